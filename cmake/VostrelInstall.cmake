# VostrelInstall.cmake - what `cmake --install` puts where, the manual page
# configured with the project's version, and the Windows resource.
#
# On Linux: the program, the manual page (compressed), and the user's README
# (packaging/debian/README), LICENSE, the Debian copyright and changelog in
# the documentation folder. On Windows
# everything lies side by side, as a zip user expects it: vostrel.exe, the
# manual as plain text and README and LICENSE, all three with CR LF line ends.
include(GNUInstallDirs)

# The date of the manual page's text, in the form every man reader parses.
set(VOSTREL_MANUAL_DATE 2026-12-22)
set(vostrel_manual ${PROJECT_BINARY_DIR}/doc/vostrel.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/vostrel.1.in ${vostrel_manual} @ONLY)

if(WIN32)
  # Version information and the manifest, from the one version.
  enable_language(RC)
  set(VOSTREL_VERSION_MINOR 0)
  set(VOSTREL_VERSION_PATCH 0)
  if(DEFINED PROJECT_VERSION_MINOR AND NOT PROJECT_VERSION_MINOR STREQUAL "")
    set(VOSTREL_VERSION_MINOR ${PROJECT_VERSION_MINOR})
  endif()
  if(DEFINED PROJECT_VERSION_PATCH AND NOT PROJECT_VERSION_PATCH STREQUAL "")
    set(VOSTREL_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  endif()
  set(VOSTREL_VERSION_QUAD
      ${PROJECT_VERSION_MAJOR}.${VOSTREL_VERSION_MINOR}.${VOSTREL_VERSION_PATCH}.0)
  set(VOSTREL_MANIFEST ${PROJECT_BINARY_DIR}/packaging/vostrel.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vostrel.manifest.in
                 ${VOSTREL_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vostrel.rc.in
                 ${PROJECT_BINARY_DIR}/packaging/vostrel.rc @ONLY)
  target_sources(vostrel PRIVATE ${PROJECT_BINARY_DIR}/packaging/vostrel.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/packaging/vostrel.rc APPEND PROPERTY
               OBJECT_DEPENDS ${VOSTREL_MANIFEST})

  # The header names Windows Vista (6.0) as the oldest system: the thread
  # runtime linked in imports GetTickCount64, which Vista brought; the
  # linker's default, 4.0, would promise more than the imports keep. No link
  # time in the header, so that the same sources give the same bytes; and an
  # optimised build is stripped by the linker, since strip would write the
  # time of stripping (or SOURCE_DATE_EPOCH) into the header again
  # (VostrelPackage.cmake leaves CPack's strip off for the zip).
  target_link_options(vostrel PRIVATE
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
    -Wl,--major-os-version,6 -Wl,--minor-os-version,0
    -Wl,--no-insert-timestamp
    $<$<CONFIG:Release,MinSizeRel>:-s>)

  # Plain text without overstriking, for a reader with no man.
  find_program(VOSTREL_GROFF groff)
  if(NOT VOSTREL_GROFF)
    message(FATAL_ERROR "The Windows manual is made with groff: apt-get install groff-base")
  endif()
  set(vostrel_text_manual ${PROJECT_BINARY_DIR}/doc/vostrel.txt)
  add_custom_command(OUTPUT ${vostrel_text_manual}
    COMMAND ${VOSTREL_GROFF} -man -T ascii -P -bcou ${vostrel_manual} > vostrel.lf.txt
    COMMAND ${CMAKE_COMMAND} -DIN=vostrel.lf.txt -DOUT=${vostrel_text_manual}
            -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${vostrel_manual} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
    COMMENT "Plain-text manual with CR LF line ends")
  add_custom_target(vostrel_text_manual ALL DEPENDS ${vostrel_text_manual})

  # README.txt is written for the zip's users (packaging/windows), not the
  # developers' README.md.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
                 ${PROJECT_BINARY_DIR}/doc/README.lf.txt @ONLY)
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_BINARY_DIR}/doc/README.lf.txt
                          -DOUT=${PROJECT_BINARY_DIR}/doc/README.txt
                          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE
                          -DOUT=${PROJECT_BINARY_DIR}/doc/LICENSE.txt
                          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

  install(TARGETS vostrel RUNTIME DESTINATION .)
  install(FILES ${vostrel_text_manual} DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/doc/README.txt DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/doc/LICENSE.txt DESTINATION .)
else()
  # Debian keeps manual pages and changelogs compressed, without a time
  # stamp in the gzip header, so that the same sources give the same bytes.
  find_program(VOSTREL_GZIP gzip REQUIRED)
  set(vostrel_manual_gz ${vostrel_manual}.gz)
  add_custom_command(OUTPUT ${vostrel_manual_gz}
    COMMAND ${VOSTREL_GZIP} -9 -n -c ${vostrel_manual} > ${vostrel_manual_gz}
    DEPENDS ${vostrel_manual}
    COMMENT "Compressing the manual page")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND ${VOSTREL_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/doc/changelog
            > ${PROJECT_BINARY_DIR}/doc/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
    COMMENT "Compressing the changelog")
  add_custom_target(vostrel_docs ALL
    DEPENDS ${vostrel_manual_gz} ${PROJECT_BINARY_DIR}/doc/changelog.gz)

  install(TARGETS vostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${vostrel_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The user's README (packaging/debian), not the developers' README.md.
  install(FILES packaging/debian/README LICENSE packaging/debian/copyright
                ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
