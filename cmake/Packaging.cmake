# The Debian package jorvane_<version>-<release>_<arch>.deb, made by `cpack`
# (CPack's DEB generator) from whatever `cmake --install` installs, and the
# documents that belong to every installation. Included last, after every
# subdirectory has made its install rules.
#
# How a new piece joins the installation and the package:
#  1. Its own CMakeLists.txt installs what it makes with install() (or
#     install_jar), destinations relative to the prefix from GNUInstallDirs
#     (${CMAKE_INSTALL_BINDIR}, ${CMAKE_INSTALL_LIBDIR},
#     ${CMAKE_INSTALL_DATADIR}/jorvane/<piece>, ${CMAKE_INSTALL_DOCDIR}; never
#     an absolute path), and a COMPONENT named after the piece (python,
#     web, dds, ...). Every component goes into the one package; nothing
#     needs listing here. A Python module for Debian's /usr/bin/python3
#     goes to lib/python3/dist-packages (not the multiarch library
#     directory), a web page under ${CMAKE_INSTALL_DATADIR}/jorvane.
#  2. Shared objects get PERMISSIONS ${JORVANE_LIBRARY_PERMISSIONS}. A piece
#     that links jorvane::core (the static, position-independent library in
#     this tree) needs no library path once installed: no RPATH, which
#     Debian forbids.
#  3. dpkg-shlibdeps finds the shared libraries it links. Anything else it
#     needs at run time (an interpreter, a JVM, a data package) it names
#     with jorvane_package_depends("python3 (>= 3.11)"), from its own
#     CMakeLists.txt.
#  4. scripts/test-package.sh installs the package and checks that all of
#     it goes away on removal; a check that the installed piece works (run
#     from its installed place, with nothing of the build tree) belongs
#     there too.

if(WIN32)
  return()
endif()

# ---- Documents ----------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT doc)
# Not in /etc/udev/rules.d: an active rule would change the permissions of
# every adapter with these IDs.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/99-orvane.rules
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/config/
  DESTINATION ${JORVANE_INSTALL_CONFIGDIR}
  COMPONENT config
  FILES_MATCHING PATTERN "*.cfg")

set(JORVANE_DEB_RELEASE 1)
set(JORVANE_DEB_VERSION ${PROJECT_VERSION}-${JORVANE_DEB_RELEASE})
set(JORVANE_MAINTAINER "jorvane developers <dev@jorvane.invalid>")

# Debian's changelog, compressed the way dpkg expects (no name, no time
# stamp). Its date follows SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP JORVANE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9 -n -c changelog.Debian > changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  VERBATIM)
add_custom_target(jorvane_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT doc)

# ---- The package ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "jorvane developers")
set(CPACK_PACKAGE_CONTACT "${JORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive an Orvane robot arm over a serial line")
set(CPACK_PACKAGE_DESCRIPTION
"jorvane drives an Orvane robot arm (five or six motor modules behind a
master controller, a gripper and its sensors) over a CRC-framed serial line:
calibration, joint and gripper moves, sensor readings and Cartesian moves
through the arm's kinematics.

This package holds the C++ library (shared and static, headers, CMake
package and pkg-config file), the Java binding (jorvane.jar and its JNI
library libjorvane.so), the virtual arm orvane-sim, the tools and the sample
arm configurations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${JORVANE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# libc's ldconfig trigger for the shared library in the loader's directory.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
get_property(jorvane_depends GLOBAL PROPERTY JORVANE_PACKAGE_DEPENDS)
list(JOIN jorvane_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The multiarch library directory comes from GNUInstallDirs at configure
# time, and only for the prefix /usr; cpack refuses a build configured for
# another prefix rather than put the libraries where nothing looks.
set(JORVANE_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/CPackOptions.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/CPackOptions.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
