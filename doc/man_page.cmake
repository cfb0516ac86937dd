# The tool's man page, zolmp3info(1), made by scdoc from zolmp3info.1.scd and installed gzipped
# (as Debian keeps man pages) with the tool. The page's date is the release's, not the build's,
# so that the page and its package are the same from build to build.
find_program(ZOLMP3INFO_SCDOC scdoc REQUIRED)
find_program(ZOLMP3INFO_GZIP gzip REQUIRED)
set(ZOLMP3INFO_MAN_RELEASE_EPOCH 1798113600)  # 2026-12-24, the release of 1.0.0
set(ZOLMP3INFO_MAN_DIR ${PROJECT_BINARY_DIR}/doc/man)
set(ZOLMP3INFO_MAN_PAGE ${ZOLMP3INFO_MAN_DIR}/zolmp3info.1)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/zolmp3info.1.scd ${ZOLMP3INFO_MAN_DIR}/zolmp3info.1.scd
               @ONLY)
add_custom_command(OUTPUT ${ZOLMP3INFO_MAN_PAGE} ${ZOLMP3INFO_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZOLMP3INFO_MAN_RELEASE_EPOCH}
          sh -c "\"$0\" < \"$1\" > \"$2\"" ${ZOLMP3INFO_SCDOC}
          ${ZOLMP3INFO_MAN_DIR}/zolmp3info.1.scd ${ZOLMP3INFO_MAN_PAGE}
  COMMAND ${ZOLMP3INFO_GZIP} -9nkf ${ZOLMP3INFO_MAN_PAGE}
  DEPENDS ${ZOLMP3INFO_MAN_DIR}/zolmp3info.1.scd
  COMMENT "Man page zolmp3info(1)" VERBATIM)
add_custom_target(zolmp3info_man_page ALL DEPENDS ${ZOLMP3INFO_MAN_PAGE}.gz)
install(FILES ${ZOLMP3INFO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
