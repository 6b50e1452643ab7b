# The library again, as libkerv.so.MAJOR, built from the same sources as the
# static one (compiled a second time, position-independent, so that the
# static library and the programs linked with it stay as they are). Only what
# the headers mark KERV_API is exported; the SONAME changes with the major
# version, as the API does. Included from the top-level CMakeLists.txt once
# every folder has added its sources to `kerv`.
get_target_property(KERV_SOURCES kerv SOURCES)
add_library(kerv_shared SHARED ${KERV_SOURCES})
add_library(kerv::kerv_shared ALIAS kerv_shared)
set_target_properties(kerv_shared PROPERTIES
  OUTPUT_NAME kerv
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(kerv_shared PRIVATE KERV_BUILDING_SHARED
  $<TARGET_PROPERTY:kerv,COMPILE_DEFINITIONS>)
target_include_directories(kerv_shared
  PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kerv_shared PRIVATE Threads::Threads)
if(NOT WIN32 AND NOT APPLE)
  target_link_options(kerv_shared PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map)
  set_property(TARGET kerv_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
  # Every symbol resolved at link time, but for the sanitizers' runtime,
  # which clang links into the program only.
  if(NOT KERV_SANITIZE)
    target_link_options(kerv_shared PRIVATE -Wl,--no-undefined)
  endif()
endif()
