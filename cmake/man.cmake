# The man pages, with the version of the build: man/NAME.1.in becomes
# NAME.1 in the build tree, which is what is installed and packaged.
set(KERV_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(KERV_MAN_PAGES "")
foreach(page IN ITEMS Kervcomp.1 Kervdec.1 kerv.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${KERV_MAN_DIR}/${page} @ONLY)
  list(APPEND KERV_MAN_PAGES ${KERV_MAN_DIR}/${page})
endforeach()
