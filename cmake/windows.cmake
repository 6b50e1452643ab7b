# What only a Windows build has: the release zip, and the check that the
# programs in it need no DLL beyond Windows' own. Included from the
# top-level CMakeLists.txt when the target is Windows.
#
#   cmake --build --preset windows --target windows_zip

# Every program that ships; the zip and the imports check both take it.
set(KERV_WINDOWS_PROGRAMS Kervcomp Kervdec kerv_command)

set(kerv_zip ${PROJECT_BINARY_DIR}/kerv-${PROJECT_VERSION}-win64.zip)
set(kerv_program_files)
foreach(program IN LISTS KERV_WINDOWS_PROGRAMS)
  list(APPEND kerv_program_files $<TARGET_FILE:${program}>)
endforeach()
add_custom_command(OUTPUT ${kerv_zip}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/package-windows.sh ${CMAKE_COMMAND} ${kerv_zip}
          ${PROJECT_SOURCE_DIR} ${KERV_MAN_DIR} ${kerv_program_files}
  DEPENDS ${KERV_WINDOWS_PROGRAMS} ${PROJECT_SOURCE_DIR}/scripts/package-windows.sh
          ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
          ${KERV_MAN_PAGES}
  COMMENT "Writing kerv-${PROJECT_VERSION}-win64.zip"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${kerv_zip})

if(KERV_BUILD_TESTS AND KERV_MINGW_OBJDUMP)
  add_test(NAME windows_system_imports
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/system_imports.sh ${KERV_MINGW_OBJDUMP}
            ${kerv_program_files})
endif()

