# Read by cpack when it runs (CPACK_PROJECT_CONFIG_FILE): the package takes the version the last
# build wrote, so a package made after new commits carries their count.
if(EXISTS "@VQX_VERSION_FILE@")
  file(STRINGS "@VQX_VERSION_FILE@" vqx_package_version LIMIT_COUNT 1)
  set(CPACK_PACKAGE_VERSION "${vqx_package_version}")
  set(CPACK_DEBIAN_PACKAGE_VERSION "${vqx_package_version}")
endif()
