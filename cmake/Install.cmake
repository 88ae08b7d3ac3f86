# Installing as a Linux desktop application: the programs in bin/, the sound cues in
# share/vqx-tool/Sounds/ (where an installed tool looks for them, see config/AppPaths.cpp), a desktop
# entry per tool, the icon as SVG and PNG sizes, and the AppStream metadata. CPack turns the same
# rules into a Debian package: scripts/package.

# The tools find their sounds at ../share/vqx-tool/Sounds from their own folder, so these two stay
# as they are whatever the system's preferences for installation folders.
set(VQX_INSTALL_BINDIR bin)
set(VQX_INSTALL_DATADIR share)
# Installing and packaging take the programs as they are built, without building the tests and
# benchmarks first: build the programs, then install or package them (scripts/package does both).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vqx-tool vqx-tool-plnw RUNTIME DESTINATION ${VQX_INSTALL_BINDIR})
foreach(program vqx-sim vqx-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${VQX_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/Sounds/ DESTINATION ${VQX_INSTALL_DATADIR}/vqx-tool/Sounds
        FILES_MATCHING PATTERN "*.wav")

set(VQX_DESKTOP_ENTRIES ${CMAKE_SOURCE_DIR}/app/linux/vqx-tool.desktop
                        ${CMAKE_SOURCE_DIR}/app/linux/vqx-tool-plnw.desktop)
set(VQX_METAINFO ${CMAKE_SOURCE_DIR}/app/linux/io.github.vqxtool.VqxTool.metainfo.xml)
install(FILES ${VQX_DESKTOP_ENTRIES} DESTINATION ${VQX_INSTALL_DATADIR}/applications)
install(FILES ${VQX_METAINFO} DESTINATION ${VQX_INSTALL_DATADIR}/metainfo)

set(icon_root ${VQX_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/app/icons/vqx-tool.svg DESTINATION ${icon_root}/scalable/apps)
# The PNG sizes are rendered from the SVG by scripts/make-icons and kept in the source tree.
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/app/icons/png/vqx-tool-${size}.png
          DESTINATION ${icon_root}/${size}x${size}/apps RENAME vqx-tool.png)
endforeach()

# The Debian package. Its library dependencies come from dpkg-shlibdeps; the Japanese font is
# named here, since the tables and captions are Japanese text. Nothing runs at installation: no
# groups are created or changed (a user joins the serial port's group, see the README).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vqx-tool)
# The designed version; cmake/CPackVersion.cmake replaces it with the build's package version.
set(CPACK_PACKAGE_VERSION 20211120)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackVersion.cmake)
configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackVersion.cmake ${CMAKE_BINARY_DIR}/CPackVersion.cmake @ONLY)
set(CPACK_PACKAGE_VENDOR "The V-QX Tool team")
set(CPACK_PACKAGE_CONTACT "The V-QX Tool team <vqx-tool@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configure and service V-QX control devices over a serial cable")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Edit the key table and the transmit table of a V-QX-HV55 or V-QX-PLNW control device, keep "
       "them in files, register them into the device, pair remote controls and update the firmware. "
       "Includes the device simulator vqx-sim.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
