# The Debian package of the optimised build: `cmake --build <dir> --target
# package` (tools/dev.sh package) writes <dir>/pelorin_<version>_<arch>.deb.
# What goes where:
#   /usr/lib/pelorin        pelorin-daemon, pelorin-agent, the openfortivpn adapter
#                           and its mount point pin/ (0700)
#   /usr/bin                pelorin-ui, pelorinctl
#   /usr/lib/systemd/system the service and its cleanup unit
#   /usr/lib/tmpfiles.d, /usr/lib/sysusers.d   the socket folder, the group
#   /usr/share/applications, /usr/share/icons/hicolor   the menu entry, the icon
#   /usr/share/doc/pelorin  copyright, changelog, licenses/ (one file a project)
#   /usr/share/man          pelorinctl(1), pelorin-ui(1), pelorin-daemon(8)
# The maintainer scripts (packaging/postinst, prerm, postrm) create the group
# and start, stop and clean up the service.

foreach(target pelorin_daemon pelorinctl pelorin_agent_program pelorin_ui_program
    pelorin_openfortivpn_adapter pelorin_icon_files)
  if(NOT TARGET ${target})
    message(STATUS "No Debian package in this build: ${target} is not built")
    return()
  endif()
endforeach()

# The package's version is the one the programs print, and its times are the
# build's source date (cmake/PelorinVersion.cmake): both are read from the
# build's files when the package is made, so that a new commit needs no new
# configuration.

set(pelorin_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS pelorin_daemon pelorin_agent_program pelorin_openfortivpn_adapter
  RUNTIME DESTINATION lib/pelorin)
# The openfortivpn adapter mounts its private copies of /etc/hosts and the
# PPP options on this empty folder, in a mount namespace of its own.
install(DIRECTORY DESTINATION lib/pelorin/pin
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
install(TARGETS pelorin_ui_program pelorinctl RUNTIME DESTINATION bin)
install(FILES "${CMAKE_BINARY_DIR}/systemd/pelorin-daemon.service"
  "${CMAKE_BINARY_DIR}/systemd/pelorin-daemon-cleanup.service"
  DESTINATION lib/systemd/system)
install(FILES "${pelorin_packaging}/tmpfiles.conf" DESTINATION lib/tmpfiles.d RENAME pelorin.conf)
install(FILES "${pelorin_packaging}/sysusers.conf" DESTINATION lib/sysusers.d RENAME pelorin.conf)
install(FILES "${pelorin_packaging}/pelorin.desktop" DESTINATION share/applications)

# The manual pages, with the build's version and source date in their title
# lines, compressed as Debian wants them.
set(pelorin_manual_pages pelorinctl.1 pelorin-ui.1 pelorin-daemon.8)
set(pelorin_compressed_manual_pages)
foreach(page ${pelorin_manual_pages})
  set(compressed "${CMAKE_BINARY_DIR}/package/man/${page}.gz")
  add_custom_command(OUTPUT "${compressed}"
    COMMAND "${CMAKE_COMMAND}" "-DPAGE=${pelorin_packaging}/man/${page}"
      "-DOUTPUT=${CMAKE_BINARY_DIR}/package/man/${page}" "-DVERSION_FILE=${PELORIN_VERSION_FILE}"
      "-DSOURCE_DATE_FILE=${PELORIN_SOURCE_DATE_FILE}"
      -P "${pelorin_packaging}/manual_page.cmake"
    COMMAND gzip -9n -f "${CMAKE_BINARY_DIR}/package/man/${page}"
    DEPENDS "${pelorin_packaging}/man/${page}" "${pelorin_packaging}/manual_page.cmake"
      "${PELORIN_VERSION_FILE}" "${PELORIN_SOURCE_DATE_FILE}"
    COMMENT "The manual page ${page}")
  string(REGEX MATCH "[0-9]$" section "${page}")
  install(FILES "${compressed}" DESTINATION share/man/man${section})
  list(APPEND pelorin_compressed_manual_pages "${compressed}")
endforeach()
add_custom_target(pelorin_manual_pages ALL DEPENDS ${pelorin_compressed_manual_pages})
# What lintian is told to accept, each with its reason.
install(FILES "${pelorin_packaging}/lintian-overrides" DESTINATION share/lintian/overrides
  RENAME pelorin)

# The icon: the drawing for any size, and the painter's images at the usual
# sizes, made by the build from the code that draws the window icon.
set(pelorin_icon_stamp "${CMAKE_BINARY_DIR}/icons/hicolor.stamp")
add_custom_command(OUTPUT "${pelorin_icon_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${CMAKE_BINARY_DIR}/icons/hicolor"
  COMMAND pelorin_icon_files "${CMAKE_BINARY_DIR}/icons/hicolor"
    "${PROJECT_SOURCE_DIR}/ui/icons/pelorin.svg"
  COMMAND "${CMAKE_COMMAND}" -E touch "${pelorin_icon_stamp}"
  DEPENDS pelorin_icon_files "${PROJECT_SOURCE_DIR}/ui/icons/pelorin.svg"
  COMMENT "The program's icon at the theme's sizes")
add_custom_target(pelorin_icon_images ALL DEPENDS "${pelorin_icon_stamp}")
install(FILES "${PROJECT_SOURCE_DIR}/ui/icons/pelorin.svg"
  DESTINATION share/icons/hicolor/scalable/apps)
install(DIRECTORY "${CMAKE_BINARY_DIR}/icons/hicolor/" DESTINATION share/icons/hicolor)

# Documentation: the copyright file, the changelog (compressed, as Debian
# wants it), and the licence texts of the libraries the programs link or
# embed and of the programs the service runs, taken from the Debian packages
# installed for the build.
set(pelorin_doc share/doc/pelorin)
install(FILES "${pelorin_packaging}/copyright" DESTINATION ${pelorin_doc})
# The changelog's version and date are the build's (its source date: the
# commit's time), taken when the package is made.
set(PELORIN_PACKAGE_MAINTAINER "Pelorin maintainers <maintainers@pelorin.example>")
install(CODE "
  file(STRINGS \"${PELORIN_VERSION_FILE}\" pelorin_version LIMIT_COUNT 1)
  file(STRINGS \"${PELORIN_SOURCE_DATE_FILE}\" pelorin_epoch LIMIT_COUNT 1)
  set(ENV{SOURCE_DATE_EPOCH} \"\${pelorin_epoch}\")
  string(TIMESTAMP pelorin_changelog_date \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
  set(pelorin_changelog \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${pelorin_doc}/changelog\")
  file(WRITE \"\${pelorin_changelog}\"
    \"pelorin (\${pelorin_version}) stable; urgency=medium\\n\\n\"
    \"  * Pelorin \${pelorin_version}.\\n\\n\"
    \" -- ${PELORIN_PACKAGE_MAINTAINER}  \${pelorin_changelog_date}\\n\")
  file(REMOVE \"\${pelorin_changelog}.gz\")
  execute_process(COMMAND gzip -9n \"\${pelorin_changelog}\" COMMAND_ERROR_IS_FATAL ANY)
")
# <project> <Debian package whose copyright file holds its licence>
set(pelorin_licences
  Qt libqt6core6
  Qt-Declarative libqt6qml6
  nlohmann-json nlohmann-json3-dev
  Asio libasio-dev
  OpenSSL libssl3
  libcurl libcurl4
  libsystemd libsystemd0
  openfortivpn openfortivpn
  pppd ppp
  wireguard-go wireguard-go
  wireguard-tools wireguard-tools)
while(pelorin_licences)
  list(POP_FRONT pelorin_licences project debian_package)
  install(FILES "/usr/share/doc/${debian_package}/copyright"
    DESTINATION ${pelorin_doc}/licenses RENAME ${project})
endwhile()

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelorin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")  # the build's, when the package is made
set(CPACK_PACKAGE_VENDOR "Pelorin")
set(CPACK_PACKAGE_CONTACT "${PELORIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN connection manager for corporate networks and own exits")
set(CPACK_PACKAGE_DESCRIPTION
  "Pelorin connects the computer to corporate networks behind FortiGate SSL VPN\n"
  "gateways (through openfortivpn and pppd) and sends internet traffic through\n"
  "a WireGuard tunnel to the user's own exit server, keeping routes and DNS\n"
  "as the enabled connections need. It holds a root service, a per-user\n"
  "agent, a desktop window with a tray icon, and the command pelorinctl.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE pelorin_architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT pelorin_architecture)
  set(pelorin_architecture amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${pelorin_architecture}")
# What the programs link comes from dpkg-shlibdeps; the packages of the
# programs they run (platform-linux/network/system_programs.h, checked by
# the package's test), the QML modules the interface imports and Qt's own
# translations are named here. systemd-resolved, which split DNS needs, is
# only recommended: installing it changes how the whole computer resolves
# names, and the window says when a connection needs it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "openfortivpn, ppp, ca-certificates, wireguard-tools, wireguard-go, iproute2, iputils-ping, \
openssh-client, kmod, systemd, libglib2.0-bin, qml6-module-qtqml, \
qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qml6-module-qtquick, \
qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-window, \
qml6-module-qtquick-layouts, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, \
qt6-translations-l10n, libsecret-tools, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd-resolved, fonts-noto-color-emoji, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${pelorin_packaging}/postinst" "${pelorin_packaging}/prerm" "${pelorin_packaging}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Read when the package is made: the build's version, the package's file name
# pelorin_<version>_<architecture>.deb, and the archive's times, the source
# date (read by cpack from the environment).
set(pelorin_cpack_settings "${CMAKE_BINARY_DIR}/package/cpack_settings.cmake")
file(WRITE "${pelorin_cpack_settings}"
  "file(STRINGS \"${PELORIN_VERSION_FILE}\" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)\n"
  "set(CPACK_DEBIAN_FILE_NAME \"pelorin_\${CPACK_PACKAGE_VERSION}_${pelorin_architecture}.deb\")\n"
  "file(STRINGS \"${PELORIN_SOURCE_DATE_FILE}\" pelorin_epoch LIMIT_COUNT 1)\n"
  "set(ENV{SOURCE_DATE_EPOCH} \"\${pelorin_epoch}\")\n")
set(CPACK_PROJECT_CONFIG_FILE "${pelorin_cpack_settings}")
include(CPack)

# The settings of this build, for the package's test to build the interface
# again, independently, as this build does: cmake -C <this file>.
set(pelorin_rebuild_settings "# The build's settings (cmake/PelorinPackage.cmake).\n")
foreach(variable CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE
    CMAKE_EXE_LINKER_FLAGS PELORIN_BUILD_TESTS PELORIN_BUILD_BENCHMARKS PELORIN_HARDENING
    PELORIN_SANITIZE PELORIN_FUZZ PELORIN_CATALOG_KEY_K1)
  if(DEFINED CACHE{${variable}})
    get_property(type CACHE ${variable} PROPERTY TYPE)
    if(NOT type MATCHES "^(BOOL|FILEPATH|PATH|STRING)$")
      set(type STRING)
    endif()
    string(APPEND pelorin_rebuild_settings
      "set(${variable} [==[$CACHE{${variable}}]==] CACHE ${type} \"\")\n")
  endif()
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/package/rebuild-settings.cmake" "${pelorin_rebuild_settings}")

# The package's checks (lintian, its contents, an install and purge in an
# overlay of the machine's root): `ctest -L package` after the package target.
add_test(NAME pelorin_package_checks
  COMMAND bash "${pelorin_packaging}/package_test.sh" "${CMAKE_BINARY_DIR}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
set_tests_properties(pelorin_package_checks PROPERTIES LABELS package TIMEOUT 900
  SKIP_RETURN_CODE 77)
