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
# doc/vostrel.1.in is the page of both systems: the lines between the
# comments .\" {OTHER and .\" }OTHER, for the other system, are dropped
# with the marks of this one's, and the version and date filled in.
if(WIN32)
  set(vostrel_manual_keep windows)
  set(vostrel_manual_drop posix)
else()
  set(vostrel_manual_keep posix)
  set(vostrel_manual_drop windows)
endif()
file(READ ${PROJECT_SOURCE_DIR}/doc/vostrel.1.in vostrel_page)
set(vostrel_open "\n.\\\" {${vostrel_manual_drop}\n")
set(vostrel_close "\n.\\\" }${vostrel_manual_drop}\n")
while(TRUE)
  string(FIND "${vostrel_page}" "${vostrel_open}" vostrel_at)
  if(vostrel_at EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${vostrel_page}" ${vostrel_at} -1 vostrel_rest)
  string(FIND "${vostrel_rest}" "${vostrel_close}" vostrel_end)
  if(vostrel_end EQUAL -1)
    message(FATAL_ERROR "doc/vostrel.1.in: a {${vostrel_manual_drop} block without its end")
  endif()
  string(LENGTH "${vostrel_close}" vostrel_close_length)
  math(EXPR vostrel_after "${vostrel_end} + ${vostrel_close_length} - 1")
  string(SUBSTRING "${vostrel_page}" 0 ${vostrel_at} vostrel_before)
  string(SUBSTRING "${vostrel_rest}" ${vostrel_after} -1 vostrel_rest)
  set(vostrel_page "${vostrel_before}${vostrel_rest}")
endwhile()
string(REPLACE "\n.\\\" {${vostrel_manual_keep}\n" "\n" vostrel_page "${vostrel_page}")
string(REPLACE "\n.\\\" }${vostrel_manual_keep}\n" "\n" vostrel_page "${vostrel_page}")
file(CONFIGURE OUTPUT ${vostrel_manual} CONTENT "${vostrel_page}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/vostrel.1.in)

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

  # Plain text without overstriking, for a reader with no man: the Windows
  # manual, the page's Windows blocks kept (above).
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
  # stamp in the header, so that the same sources give the same bytes; made
  # with Python's own zlib (cmake/deflate.py), which checks what it wrote.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(vostrel_deflate ${PROJECT_SOURCE_DIR}/cmake/deflate.py)
  set(vostrel_manual_gz ${vostrel_manual}.gz)
  add_custom_command(OUTPUT ${vostrel_manual_gz}
    COMMAND Python3::Interpreter ${vostrel_deflate} ${vostrel_manual} ${vostrel_manual_gz}
    DEPENDS ${vostrel_manual} ${vostrel_deflate}
    COMMENT "Compressing the manual page")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND Python3::Interpreter ${vostrel_deflate} ${PROJECT_BINARY_DIR}/doc/changelog
            ${PROJECT_BINARY_DIR}/doc/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog ${vostrel_deflate}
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
