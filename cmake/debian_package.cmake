# The Debian package, kesmzn_<version>_amd64.deb, by CPack's DEB generator: `cpack` in this build
# folder (scripts/package.sh) packages what `cmake --install` installs, from the objects already built,
# stripped on the way.

# The service and an example of its settings. Both are where the unit's own lines look (/usr/bin/kesmzn,
# /etc/kesmzn/%i.yaml), whatever the prefix; the unit goes to systemd's folder for units of packages.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(KESMZN_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
endif()
if(NOT KESMZN_SYSTEMD_UNIT_DIR)
  set(KESMZN_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/dist/kesmzn-serve@.service DESTINATION ${KESMZN_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/example.yaml DESTINATION /etc/kesmzn)

# The package's documents: its copyright and its changelog, whose latest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/debian/changelog latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "^kesmzn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "dist/debian/changelog starts with \"${latest_entry}\": its latest entry must be for "
                      "version ${PROJECT_VERSION}, the project's")
endif()
set(package_docs ${CMAKE_INSTALL_DATADIR}/doc/kesmzn)
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright DESTINATION ${package_docs})
kesmzn_install_gzipped(${PROJECT_SOURCE_DIR}/dist/debian/changelog ${package_docs})

# Files under /etc are the administrator's once installed: dpkg keeps their changes on upgrade and
# leaves them at removal (only purge takes them).
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/kesmzn/example.yaml\n")

# cpack installs without building everything first (its preinstall step would build the tests too):
# scripts/package.sh builds what the package takes, kesmzn_installed.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kesmzn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kesmzn maintainers <maintainers@users.noreply.c-seed-48f2dba3.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver, command and MQTT/Modbus gateway for MINTZ - EAGEL zone panels")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kesmzn reads and writes the zones and modes of a MINTZ - EAGEL system panel\n"
  "on its serial line through the panel's driver, libkesmzn. The kesmzn command\n"
  "commissions, checks and watches a panel; kesmzn serve is a gateway that\n"
  "publishes zones, modes and events on MQTT and as Modbus TCP registers, run\n"
  "by systemd as kesmzn-serve@SITE with its settings in /etc/kesmzn/SITE.yaml.\n"
  "kesmzn-panel simulates a panel for tests and training.")
# The libraries' own packages, as dpkg-shlibdeps finds them from the programs' links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
