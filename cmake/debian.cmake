# Debian packages, written by CPack's DEB generator:
#
#   cmake --build build --target package
#
# gives build/kerv_VERSION_amd64.deb (the programs, their man pages and the
# bash completion), libkerv2_VERSION_amd64.deb (the shared library) and
# libkerv-dev_VERSION_amd64.deb (headers, static library, the libkerv.so
# link, kerv.pc and the CMake package), split as Debian splits its own
# libraries: the programs are linked statically and need none of the others.
# Each install rule of cmake/install.cmake names its package's component.
# Installed under /usr whatever CMAKE_INSTALL_PREFIX says.

set(KERV_DEB_MAINTAINER "kerv authors <kerv-authors@users.noreply.example>"
  CACHE STRING "Maintainer field of the Debian packages")

# The licence travels as Debian's copyright file (machine-readable, the MIT
# text of LICENSE as its Expat licence), and a native package's changelog
# is /usr/share/doc/PACKAGE/changelog.gz; both are made here from LICENSE and
# the version, and each package carries its own.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kerv_license_lines)
set(kerv_license_text "")
set(kerv_copyright "")
foreach(line IN LISTS kerv_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(kerv_copyright ${CMAKE_MATCH_1})
  elseif(kerv_copyright AND line STREQUAL "")
    string(APPEND kerv_license_text " .\n")
  elseif(kerv_copyright)
    string(APPEND kerv_license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" kerv_license_text "${kerv_license_text}")
if(NOT kerv_copyright)
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line for the Debian copyright file")
endif()
set(kerv_debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${kerv_debian_dir}/copyright @ONLY)
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH where it is set, for a
# reproducible package.
string(TIMESTAMP KERV_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# Gzipped, as the man pages are, when the packages are written.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${kerv_debian_dir}/changelog @ONLY)

set(KERV_DEB_PROGRAMS kerv)
set(KERV_DEB_RUNTIME libkerv${PROJECT_VERSION_MAJOR})
set(KERV_DEB_DEVELOPMENT libkerv-dev)
file(WRITE ${kerv_debian_dir}/shlibs
  "libkerv ${PROJECT_VERSION_MAJOR} ${KERV_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
# Only in the packages: a plain `cmake --install` leaves these out.
foreach(component programs runtime development)
  string(TOUPPER ${component} upper)
  install(FILES ${kerv_debian_dir}/copyright ${kerv_debian_dir}/changelog
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KERV_DEB_${upper}}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  # What lintian flags on purpose, each with its reason.
  set(overrides ${CMAKE_CURRENT_LIST_DIR}/debian/${KERV_DEB_${upper}}.lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME ${KERV_DEB_${upper}} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kerv)
set(CPACK_PACKAGE_VENDOR "the kerv authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KERV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Man pages and the changelogs are gzipped in the packages, not in a plain
# install, and the compilers' .comment sections are dropped
# (cmake/debian/prebuild.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/prebuild.cmake)
set(CPACK_KERV_OBJCOPY ${CMAKE_OBJCOPY})

# The libraries' dependencies are read from the ELF files by dpkg-shlibdeps
# (dpkg-dev, with file); without it they are stated by hand, without versions.
find_program(KERV_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KERV_FILE file)
if(KERV_DPKG_SHLIBDEPS AND KERV_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps or file not found (dpkg-dev, file): the Debian packages' dependencies are stated by hand")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${KERV_DEB_PROGRAMS})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "file compressor for the Kerv format
kerv compresses files to FILE.cmp and restores them, tests and lists
compressed files, with the options of gzip: -d, -c, -k, --rm, -f, -t, -l,
-r. Kervcomp and Kervdec compress and restore one file each, asking for
names at the console when none is given.

The format is an 8-byte header and groups of a flag byte and up to eight
literal bytes or 2-byte references into a 4,096-byte window. Every byte
the compressor writes is fixed by an exhaustive longest-match search, so
any two builds write the same file.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KERV_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# libkerv2's shlibs file, from which dpkg-shlibdeps gives a program linked
# with the library its dependency, and libc's trigger that updates the
# loader's cache on install and removal.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${kerv_debian_dir}/shlibs
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library for the Kerv compressed file format
libkerv packs data into the Kerv compressed file format and unpacks it,
with the same bytes as the kerv command, from C (kerv/kerv.h) and C++20
(kerv/kerv.hpp).

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${KERV_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${KERV_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library for the Kerv compressed file format - development files
libkerv packs data into the Kerv compressed file format and unpacks it,
with the same bytes as the kerv command, from C (kerv/kerv.h) and C++20
(kerv/kerv.hpp).

This package holds the headers, the static library, kerv.pc for
pkg-config and the CMake package (find_package(kerv)).")

include(CPack)
