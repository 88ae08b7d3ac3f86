# Read by cpack when it runs (CPACK_PROJECT_CONFIG_FILE): the package takes the version the last
# build wrote, so a package made after new commits carries their count. Without that file nothing
# has been built to package: build first (scripts/package does).
if(NOT EXISTS "@VQX_VERSION_FILE@")
  message(FATAL_ERROR "No package version in @VQX_VERSION_FILE@: build the programs and the "
                      "vqx_package_docs target first (scripts/package does both)")
endif()
file(STRINGS "@VQX_VERSION_FILE@" vqx_package_version LIMIT_COUNT 1)
set(CPACK_PACKAGE_VERSION "${vqx_package_version}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${vqx_package_version}")
