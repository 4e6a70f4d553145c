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
# The README with everything its links reach: the pages and their pictures,
# the examples, and links to the installed sample configurations, headers
# and licence text.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  COMPONENT doc
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT doc
  FILES_MATCHING PATTERN "*.cpp" PATTERN "*.py")
# jorvane_doc_link(<name under the doc directory> <absolute installed target>)
function(jorvane_doc_link name target)
  get_filename_component(link_dir ${CMAKE_INSTALL_FULL_DOCDIR}/${name} DIRECTORY)
  file(RELATIVE_PATH relative ${link_dir} ${target})
  set(link ${PROJECT_BINARY_DIR}/packaging/doc-links/${name})
  get_filename_component(build_dir ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${build_dir})
  file(CREATE_LINK ${relative} ${link} SYMBOLIC)
  get_filename_component(install_dir ${name} DIRECTORY)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_DOCDIR}/${install_dir} COMPONENT doc)
endfunction()
jorvane_doc_link(config ${CMAKE_INSTALL_FULL_DATADIR}/jorvane/config)
jorvane_doc_link(include/jorvane ${CMAKE_INSTALL_FULL_INCLUDEDIR}/jorvane)
# Debian keeps one copy of the licence for every package.
if(EXISTS /usr/share/common-licenses/Apache-2.0 AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  jorvane_doc_link(LICENSE /usr/share/common-licenses/Apache-2.0)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
endif()
# Not in /etc/udev/rules.d: an active rule would change the permissions of
# every adapter with these IDs.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/99-orvane.rules
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/config/
  DESTINATION ${JORVANE_INSTALL_CONFIGDIR}
  COMPONENT config
  FILES_MATCHING PATTERN "*.cfg")

# ---- Manual pages and bash completion ---------------------------------------
# Written at build time from the programs' own --help and command tree, so
# that they say what the programs do. help2man is needed for the pages only.
find_program(HELP2MAN_EXECUTABLE help2man)
if(HELP2MAN_EXECUTABLE)
  set(JORVANE_MAN_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/jorvane)
  set(JORVANE_MAN_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
  set(man_dir ${PROJECT_BINARY_DIR}/packaging/man)
  set(man_pages)
  # jorvane_man_page(<program target> <page> <summary> [more include files...])
  function(jorvane_man_page target page summary)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.h2m.in ${man_dir}/${page}.h2m @ONLY)
    set(includes --include=${man_dir}/${page}.h2m)
    foreach(extra IN LISTS ARGN)
      list(APPEND includes --include=${extra})
    endforeach()
    add_custom_command(OUTPUT ${man_dir}/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
              ${HELP2MAN_EXECUTABLE} --no-info --section=1 --version-string=${PROJECT_VERSION}
              --name=${summary} ${includes} --output=${page}.1 $<TARGET_FILE:${target}>
      COMMAND gzip -9 -n -f ${page}.1
      DEPENDS ${target} ${man_dir}/${page}.h2m ${ARGN}
      WORKING_DIRECTORY ${man_dir}
      VERBATIM)
    set(man_pages ${man_pages} ${man_dir}/${page}.1.gz PARENT_SCOPE)
  endfunction()

  if(TARGET jorvane_cli)
    # jorvane serve hands its --help to jorvane-serve.
    add_custom_command(OUTPUT ${man_dir}/jorvane-subcommands.h2m
      COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/man-subcommands.sh $<TARGET_FILE:jorvane_cli>
              > ${man_dir}/jorvane-subcommands.h2m
      DEPENDS jorvane_cli $<TARGET_NAME_IF_EXISTS:jorvane-serve>
              ${PROJECT_SOURCE_DIR}/packaging/man-subcommands.sh
      VERBATIM)
    jorvane_man_page(jorvane_cli jorvane "set up, check and service an Orvane arm"
                     ${man_dir}/jorvane-subcommands.h2m)
  endif()
  if(TARGET orvane-sim)
    jorvane_man_page(orvane-sim orvane-sim "a virtual Orvane arm on a pseudo-terminal")
  endif()
  if(TARGET jorvane-serve)
    jorvane_man_page(jorvane-serve jorvane-serve "an Orvane arm as a DDS node with ROS 2's names")
  endif()
  add_custom_target(jorvane_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT doc)
else()
  message(STATUS "no help2man: the programs get no manual pages")
endif()

if(TARGET jorvane_cli)
  set(completion ${PROJECT_BINARY_DIR}/packaging/completions/jorvane)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/completions)
  add_custom_command(OUTPUT ${completion}
    COMMAND $<TARGET_FILE:jorvane_cli> completion bash > ${completion}
    DEPENDS jorvane_cli
    VERBATIM)
  add_custom_target(jorvane_completion ALL DEPENDS ${completion})
  install(FILES ${completion}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT doc)
endif()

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
library libjorvane.so), the Python module jorvane, the virtual arm
orvane-sim, the service tool jorvane, the DDS node jorvane-serve, the live
view's page, the sample arm configurations, manual pages, bash completion
and the documentation with its examples.")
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
# libc's ldconfig trigger for the shared library in the loader's directory;
# the Python module's bytecode made after installing and removed before
# removing (py3compile, py3clean).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/triggers ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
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
