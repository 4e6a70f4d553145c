# The C++ library for other projects: libjorvane-core.so.<major> (the SONAME
# follows project(VERSION)) beside libjorvane-core.a, the public headers, the
# CMake package (jorvane::core, jorvane::core_static) and jorvane.pc.
# The JNI library keeps the name libjorvane.so that System.loadLibrary
# ("jorvane") asks for; it links the static objects and exports only the
# native methods.

if(WIN32)
  return()  # 32-bit Windows ships jorvane.dll alone
endif()

include(CMakePackageConfigHelpers)

set_target_properties(jorvane_core PROPERTIES OUTPUT_NAME jorvane-core EXPORT_NAME core_static)

# The shared library is the static one's position-independent objects,
# linked whole: nothing is compiled twice, and a source a layer adds to
# jorvane_core lands in both.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/jorvane_core_shared.cpp
     CONTENT "// libjorvane-core.so holds the objects of libjorvane-core.a.\n")
add_library(jorvane_core_shared SHARED ${PROJECT_BINARY_DIR}/jorvane_core_shared.cpp)
target_link_libraries(jorvane_core_shared
  PUBLIC Threads::Threads
  PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,jorvane_core>")
target_include_directories(jorvane_core_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(jorvane_core_shared PUBLIC cxx_std_17)
set_target_properties(jorvane_core_shared PROPERTIES
  OUTPUT_NAME jorvane-core
  EXPORT_NAME core
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT JORVANE_SANITIZE AND NOT JORVANE_FUZZ)
  target_link_options(jorvane_core_shared PRIVATE -Wl,--no-undefined)
endif()
target_compile_features(jorvane_core PUBLIC cxx_std_17)

install(TARGETS jorvane_core_shared jorvane_core EXPORT jorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS ${JORVANE_LIBRARY_PERMISSIONS}
    COMPONENT core NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS ${JORVANE_LIBRARY_PERMISSIONS}
    COMPONENT dev)
# `--strip` (and cpack) strip only programs and shared objects; the archive
# loses its debug sections here, as Debian's own tools do it, and with them
# the paths of this build.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
                            --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:jorvane_core>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()"
  COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/jorvane ${PROJECT_BINARY_DIR}/include/jorvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

# ---- CMake package: find_package(jorvane 0.1) -----------------------------
set(jorvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/jorvane)
install(EXPORT jorvaneTargets
  NAMESPACE jorvane::
  DESTINATION ${jorvane_cmake_dir}
  COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/jorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/jorvaneConfig.cmake
  INSTALL_DESTINATION ${jorvane_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/jorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/jorvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/jorvaneConfigVersion.cmake
  DESTINATION ${jorvane_cmake_dir}
  COMPONENT dev)

# ---- pkg-config: jorvane.pc ------------------------------------------------
# The prefix is written when installing, not when configuring: cpack
# installs into /usr whatever the build was configured with, and
# `cmake --install --prefix` may choose yet another.
set(prefix "@prefix@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/jorvane.pc.in
               ${PROJECT_BINARY_DIR}/pkgconfig/jorvane.pc.in @ONLY)
unset(prefix)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/jorvane.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/jorvane.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/jorvane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
