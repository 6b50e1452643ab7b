# Install rules: the programs (Kervcomp, Kervdec, kerv), their man pages, the public header, the
# static library, a CMake package (find_package(kerv) gives kerv::kerv) and a
# pkg-config file. Included at the end of the top-level CMakeLists.txt, so the
# targets of compressor/ and decompressor/ exist by now.
#
#   cmake --install build --prefix /usr/local
#
# Every installed path is relative to the prefix chosen at install time, so the
# same build can be installed anywhere (tests/cli/install.sh installs into a
# temporary directory).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KERV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kerv)

# The public header uses std::span: whoever includes it needs C++20. Recorded
# on the target so that CMake consumers get the flag from the package.
target_compile_features(kerv PUBLIC cxx_std_20)

# A library built with sanitizers can only be linked with them; carry the flag
# into the installed package and kerv.pc so that a consumer links as it stands.
# The encoder's threads: -pthread for pkg-config consumers (CMake ones get
# Threads::Threads through the package).
set(KERV_PC_EXTRA_LIBS " -pthread")
if(KERV_SANITIZE)
  target_link_options(kerv INTERFACE $<INSTALL_INTERFACE:-fsanitize=${KERV_SANITIZE}>)
  string(APPEND KERV_PC_EXTRA_LIBS " -fsanitize=${KERV_SANITIZE}")
endif()

install(TARGETS Kervcomp Kervdec kerv_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS kerv EXPORT kervTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kerv/kerv.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kerv)

install(EXPORT kervTargets
  NAMESPACE kerv::
  FILE kervTargets.cmake
  DESTINATION ${KERV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kervConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kervConfig.cmake
  INSTALL_DESTINATION ${KERV_CMAKE_DIR})
# Same major version: 1.x releases keep the API and, like every release, the
# compressed format, which has no version field of its own.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kervConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kervConfig.cmake ${PROJECT_BINARY_DIR}/kervConfigVersion.cmake
  DESTINATION ${KERV_CMAKE_DIR})

# kerv.pc finds its prefix from its own place (${pcfiledir}), so it stays right
# for whatever --prefix the install is given.
file(RELATIVE_PATH KERV_PC_TO_PREFIX
  /kerv-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kerv-prefix)
string(REGEX REPLACE "/$" "" KERV_PC_TO_PREFIX "${KERV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kerv.pc.in ${PROJECT_BINARY_DIR}/kerv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kerv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/man/Kervcomp.1 ${PROJECT_SOURCE_DIR}/man/Kervdec.1
  ${PROJECT_SOURCE_DIR}/man/kerv.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
