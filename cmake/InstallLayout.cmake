# Where installed files go (GNUInstallDirs, relative to the prefix), the
# version header every program prints, and the hook through which a piece of
# the project names a Debian package it needs at run time. Included right
# after project(), before any subdirectory installs something.

include(GNUInstallDirs)

# The sample configurations; the library looks for a configuration named
# without a folder there, relative to its program's prefix.
set(JORVANE_INSTALL_CONFIGDIR ${CMAKE_INSTALL_DATADIR}/jorvane/config)

# Directories made by the installation stay readable by every user whatever
# the umask of the one who installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Libraries are not programs: Debian wants them without the execute bit.
set(JORVANE_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in
               ${PROJECT_BINARY_DIR}/include/jorvane/common/Version.h @ONLY)

# jorvane_package_depends(<debian dependency>...)
# A run-time dependency that dpkg-shlibdeps cannot see (an interpreter, a
# JVM, a data package), e.g. jorvane_package_depends("python3 (>= 3.11)").
function(jorvane_package_depends)
  set_property(GLOBAL APPEND PROPERTY JORVANE_PACKAGE_DEPENDS ${ARGN})
endfunction()
