# Run by CPack once the components are staged and before the packages are
# written. Man pages and changelogs are gzipped as Debian wants them (gzip
# -9n: no name or time inside, for a reproducible package), and the
# compilers' identification (.comment) is dropped from the programs and
# libraries, which CPack has stripped of their symbols already, where the
# toolchain has an objcopy.
file(GLOB_RECURSE kerv_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS kerv_staged)
  if(IS_SYMLINK ${path})
    continue()
  endif()
  if(path MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$|/share/doc/[^/]+/changelog$")
    set(command gzip -9nf ${path})
  elseif(NOT CPACK_KERV_OBJCOPY)
    continue()
  elseif(path MATCHES "/bin/[^/]+$|\\.so(\\.[0-9]+)*$")
    set(command ${CPACK_KERV_OBJCOPY} --remove-section=.comment ${path})
  elseif(path MATCHES "\\.a$")
    set(command ${CPACK_KERV_OBJCOPY} -D --remove-section=.comment ${path})
  else()
    continue()
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${command} failed (${status})")
  endif()
endforeach()
