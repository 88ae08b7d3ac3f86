# Installing as a Linux desktop application: the programs in bin/, the sound cues in
# share/vqx-tool/Sounds/ (whose folder tells an installed tool from a portable one, see
# config/AppPaths.cpp), a desktop entry per tool, the icon as SVG and PNG sizes, the AppStream
# metadata, the MIME types of the table and layout files, manual pages, shell completions, and the
# copyright file and changelog Debian asks for. CPack turns the same rules into a Debian package:
# scripts/package.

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

# The table file and the layout file as MIME types; the desktop entries open table files.
install(FILES ${CMAKE_SOURCE_DIR}/app/linux/vqx-tool.xml DESTINATION ${VQX_INSTALL_DATADIR}/mime/packages)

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

# Manual pages, the copyright file and the changelog are written into the build folder by
# app/linux/package-docs.cmake: the pages compressed, the changelog with the version the build wrote
# (so it always matches the package's). Every page under docs/man and every completion under
# app/linux/completions is taken; adding one is picked up at the next build.
set(VQX_MAINTAINER "The V-QX Tool team <vqx-tool@example.org>")
set(VQX_PACKAGE_DOCS_DIR ${CMAKE_BINARY_DIR}/package-docs)
set(VQX_PACKAGE_DOCS_SCRIPT ${CMAKE_SOURCE_DIR}/app/linux/package-docs.cmake)
set(VQX_CHANGELOG ${VQX_PACKAGE_DOCS_DIR}/changelog.Debian.gz)
set(VQX_COPYRIGHT ${VQX_PACKAGE_DOCS_DIR}/copyright)
find_program(GZIP_PROGRAM gzip REQUIRED)
file(GLOB VQX_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
set(VQX_MAN_PAGES)
foreach(source ${VQX_MAN_SOURCES})
  get_filename_component(page ${source} NAME)
  set(compressed ${VQX_PACKAGE_DOCS_DIR}/man1/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -DMODE=gzip -DGZIP=${GZIP_PROGRAM} -DINPUT=${source} -DOUTPUT=${compressed}
            -P ${VQX_PACKAGE_DOCS_SCRIPT}
    DEPENDS ${source} ${VQX_PACKAGE_DOCS_SCRIPT}
    VERBATIM)
  list(APPEND VQX_MAN_PAGES ${compressed})
endforeach()
add_custom_command(OUTPUT ${VQX_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND} -DMODE=copyright -DGZIP=${GZIP_PROGRAM} -DLICENSE_FILE=${CMAKE_SOURCE_DIR}/LICENSE
          -DUPSTREAM_NAME=vqx-tool -DCONTACT=${VQX_MAINTAINER} -DOUTPUT=${VQX_COPYRIGHT}
          -P ${VQX_PACKAGE_DOCS_SCRIPT}
  DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${VQX_PACKAGE_DOCS_SCRIPT}
  VERBATIM)
# The changelog is looked at on every build, after the version: a new commit changes its version
# and date (the file is rewritten only when it changes).
add_custom_target(vqx_package_docs ALL
  COMMAND ${CMAKE_COMMAND} -DMODE=changelog -DGZIP=${GZIP_PROGRAM} -DVERSION_FILE=${VQX_VERSION_FILE}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DMAINTAINER=${VQX_MAINTAINER} -DOUTPUT=${VQX_CHANGELOG}
          -P ${VQX_PACKAGE_DOCS_SCRIPT}
  BYPRODUCTS ${VQX_CHANGELOG}
  DEPENDS ${VQX_MAN_PAGES} ${VQX_COPYRIGHT}
  VERBATIM)
add_dependencies(vqx_package_docs vqx_version)

install(FILES ${VQX_MAN_PAGES} DESTINATION ${VQX_INSTALL_DATADIR}/man/man1)
install(FILES ${VQX_COPYRIGHT} ${VQX_CHANGELOG} DESTINATION ${VQX_INSTALL_DATADIR}/doc/vqx-tool)
file(GLOB VQX_COMPLETIONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/linux/completions/*)
install(FILES ${VQX_COMPLETIONS} DESTINATION ${VQX_INSTALL_DATADIR}/bash-completion/completions)
# What lintian reports about the package and why it is so: see the comments in the file.
install(FILES ${CMAKE_SOURCE_DIR}/app/linux/lintian-overrides DESTINATION ${VQX_INSTALL_DATADIR}/lintian/overrides
        RENAME vqx-tool)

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
set(CPACK_PACKAGE_CONTACT "${VQX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configure and service V-QX control devices over a serial cable")
# The long description as Debian shows it: lines under 80 characters, an empty line between
# paragraphs.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Edit the key table and the transmit table of a V-QX-HV55 or V-QX-PLNW\n"
       "control device, keep them in files, register them into the device, pair\n"
       "remote controls and update the firmware.\n"
       "\n"
       "Includes the command-line companion vqx-cli and the device simulator\n"
       "vqx-sim, which stands in for a device on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
