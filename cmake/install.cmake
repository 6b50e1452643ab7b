# Install rules: the programs (Kervcomp, Kervdec, kerv), their man pages, the
# bash completion of kerv, the public headers, the static and the shared
# library, a CMake package (find_package(kerv) gives kerv::kerv, the static
# library, and kerv::kerv_shared) and a pkg-config file. Included at the end
# of the top-level CMakeLists.txt, so the targets of lib/ and programs/ exist
# by now.
#
#   cmake --install build --prefix /usr/local
#
# Every installed path is relative to the prefix chosen at install time, so the
# same build can be installed anywhere (tests/cli/install.sh installs into a
# temporary directory).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KERV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kerv)
# Named in the CMake package (kerv_LICENSE) and in kerv.pc; the text is LICENSE.
set(KERV_LICENSE MIT)

# kerv.hpp uses std::span: whoever includes it needs C++20. Recorded on the
# targets so that CMake consumers get the flag from the package (kerv.h is
# plain C99 and needs nothing).
target_compile_features(kerv PUBLIC cxx_std_20)
target_compile_features(kerv_shared PUBLIC cxx_std_20)

# What linking the static library takes besides, for pkg-config --static:
# the C++ runtime (a C program links with cc) and the encoder's threads
# (CMake consumers get Threads::Threads through the package). A library built
# with sanitizers can only be linked with them; carry the flag into the
# installed package and kerv.pc so that a consumer links as it stands.
set(KERV_PC_EXTRA_LIBS "")
set(KERV_PC_PRIVATE_LIBS "-lstdc++ -lm -pthread")
if(KERV_SANITIZE)
  set(KERV_SANITIZE_LINK -fsanitize=${KERV_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links the sanitizers' C++ parts only into C++ programs; a C
    # program needs them too, for the library's C++ code, and the C++
    # runtime they stand on.
    list(APPEND KERV_SANITIZE_LINK -fsanitize-link-c++-runtime -lstdc++)
  endif()
  target_link_options(kerv INTERFACE $<INSTALL_INTERFACE:${KERV_SANITIZE_LINK}>)
  target_link_options(kerv_shared INTERFACE $<INSTALL_INTERFACE:${KERV_SANITIZE_LINK}>)
  list(JOIN KERV_SANITIZE_LINK " " KERV_SANITIZE_LINK_TEXT)
  string(APPEND KERV_PC_EXTRA_LIBS " ${KERV_SANITIZE_LINK_TEXT}")
endif()

# Each rule names its component, the Debian package it goes in
# (cmake/debian.cmake): programs (kerv), runtime (libkerv2), development
# (libkerv-dev). A plain `cmake --install` installs them all.
install(TARGETS Kervcomp Kervdec kerv_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT programs)

install(TARGETS kerv kerv_shared EXPORT kervTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kerv/kerv.h ${PROJECT_SOURCE_DIR}/include/kerv/kerv_stream.h
  ${PROJECT_SOURCE_DIR}/include/kerv/kerv.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kerv COMPONENT development)

install(EXPORT kervTargets
  NAMESPACE kerv::
  FILE kervTargets.cmake
  DESTINATION ${KERV_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kervConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kervConfig.cmake
  INSTALL_DESTINATION ${KERV_CMAKE_DIR})
# Same major version: 2.x releases keep the API and, like every release, the
# compressed format, which has no version field of its own.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kervConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kervConfig.cmake ${PROJECT_BINARY_DIR}/kervConfigVersion.cmake
  DESTINATION ${KERV_CMAKE_DIR} COMPONENT development)

# kerv.pc finds its prefix from its own place (${pcfiledir}), so it stays right
# for whatever --prefix the install is given.
file(RELATIVE_PATH KERV_PC_TO_PREFIX
  /kerv-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kerv-prefix)
string(REGEX REPLACE "/$" "" KERV_PC_TO_PREFIX "${KERV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kerv.pc.in ${PROJECT_BINARY_DIR}/kerv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kerv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# A Debian package carries the licence in its copyright file instead.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kerv
  COMPONENT license)

# bash-completion loads a command's completion from this folder by its name.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/kerv.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kerv
    COMPONENT programs)
endif()

install(FILES ${KERV_MAN_PAGES}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
