# The Linux install: `cmake --install BUILD --prefix P` puts tarnsamples and snesbrr into
# P/bin, their manual pages into P/share/man/man1 and their bash completions into
# P/share/bash-completion/completions. The pages carry the project's version.
include(GNUInstallDirs)

set(TARN_MAN_DIR ${CMAKE_BINARY_DIR}/man)
foreach(page tarnsamples snesbrr)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${TARN_MAN_DIR}/${page}.1 @ONLY)
endforeach()

install(TARGETS tarnsamples snesbrr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARN_MAN_DIR}/tarnsamples.1 ${TARN_MAN_DIR}/snesbrr.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/completion/tarnsamples ${CMAKE_SOURCE_DIR}/docs/completion/snesbrr
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(BUILD_TESTING)
  # The pages and completions say what the programs' --help texts say.
  add_test(NAME docs.agree COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-docs.sh
           $<TARGET_FILE:tarnsamples> $<TARGET_FILE:snesbrr> ${TARN_MAN_DIR}
           ${CMAKE_SOURCE_DIR}/docs/completion ${PROJECT_VERSION})
  # An install into a fresh prefix puts every file where it belongs.
  add_test(NAME docs.install COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-install.sh
           ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-check)
endif()
