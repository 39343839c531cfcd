# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where the desktop looks for it, and the Debian
# package `cpack -G DEB` makes of the same files.
include(GNUInstallDirs)

# The name the desktop knows the program by: its desktop entry, metainfo,
# icon and MIME package all carry it.
set(KARTOLIN_APP_ID de.kartolin.kartolin)
# The date of the release PROJECT_VERSION names (metainfo and manual page).
set(KARTOLIN_RELEASE_DATE 2026-12-20)

# The command line and launcher on the PATH, the window program beside the
# other helper programs.
if(TARGET kartolin)
  install(TARGETS kartolin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET kartolin-sync)
  install(TARGETS kartolin-sync RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kartolin)
endif()
if(TARGET kartolin-gui)
  install(TARGETS kartolin-gui RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kartolin)
  # The launcher finds the window program by its place relative to its own
  # directory, as installed, or at the installed place itself.  In the build
  # tree a marker beside the programs lets it take the one beside itself.
  file(WRITE ${CMAKE_BINARY_DIR}/.kartolin-build-tree "The launcher takes the programs beside it.\n")
  cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_LIBEXECDIR BASE_DIRECTORY ${CMAKE_INSTALL_FULL_BINDIR}
             OUTPUT_VARIABLE kartolin_libexec_from_bin)
  if(TARGET kartolin_ops)
    target_compile_definitions(kartolin_ops PRIVATE
      KARTOLIN_LIBEXEC_FROM_BIN="${kartolin_libexec_from_bin}/kartolin"
      KARTOLIN_LIBEXEC_INSTALLED="${CMAKE_INSTALL_FULL_LIBEXECDIR}/kartolin")
  endif()
endif()

set(KARTOLIN_DATA ${CMAKE_SOURCE_DIR}/data)
set(KARTOLIN_GENERATED ${CMAKE_BINARY_DIR}/data)
configure_file(${KARTOLIN_DATA}/${KARTOLIN_APP_ID}.metainfo.xml.in
               ${KARTOLIN_GENERATED}/${KARTOLIN_APP_ID}.metainfo.xml @ONLY)
configure_file(${KARTOLIN_DATA}/kartolin.1.in ${KARTOLIN_GENERATED}/kartolin.1 @ONLY)

install(FILES ${KARTOLIN_DATA}/${KARTOLIN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KARTOLIN_DATA}/${KARTOLIN_APP_ID}.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${KARTOLIN_GENERATED}/${KARTOLIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${KARTOLIN_DATA}/icons/${size}x${size}/${KARTOLIN_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KARTOLIN_DATA}/icons/${KARTOLIN_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page goes in compressed, as Debian keeps them.
find_program(KARTOLIN_GZIP gzip)
if(KARTOLIN_GZIP)
  add_custom_command(
    OUTPUT ${KARTOLIN_GENERATED}/kartolin.1.gz
    COMMAND ${KARTOLIN_GZIP} -9 -n -f -k ${KARTOLIN_GENERATED}/kartolin.1
    DEPENDS ${KARTOLIN_GENERATED}/kartolin.1
    COMMENT "Compressing the manual page")
  add_custom_target(kartolin_manpage ALL DEPENDS ${KARTOLIN_GENERATED}/kartolin.1.gz)
  install(FILES ${KARTOLIN_GENERATED}/kartolin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${KARTOLIN_GENERATED}/kartolin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The help window (F1) shows the installed manual page: found from the
# window program's own place, or at the installed place itself.
if(KARTOLIN_GZIP)
  set(kartolin_manual_name kartolin.1.gz)
else()
  set(kartolin_manual_name kartolin.1)
endif()
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_MANDIR BASE_DIRECTORY ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kartolin
           OUTPUT_VARIABLE kartolin_man_from_libexec)
# The help window's manual: the same page as HTML, with its headings and
# the links to them, made by groff when the program is built.
find_program(KARTOLIN_GROFF groff)
if(KARTOLIN_GROFF)
  add_custom_command(
    OUTPUT ${KARTOLIN_GENERATED}/kartolin.html
    COMMAND ${KARTOLIN_GROFF} -Thtml -man -Kutf8 -P-r -P-l ${KARTOLIN_GENERATED}/kartolin.1 > ${KARTOLIN_GENERATED}/kartolin.html
    DEPENDS ${KARTOLIN_GENERATED}/kartolin.1
    COMMENT "The manual page as HTML for the help window")
  add_custom_target(kartolin_help ALL DEPENDS ${KARTOLIN_GENERATED}/kartolin.html)
  install(FILES ${KARTOLIN_GENERATED}/kartolin.html DESTINATION ${CMAKE_INSTALL_DATADIR}/kartolin)
endif()
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_DATADIR BASE_DIRECTORY ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kartolin
           OUTPUT_VARIABLE kartolin_data_from_libexec)
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/manual.cpp PROPERTIES COMPILE_DEFINITIONS
  "KARTOLIN_MANUAL_FROM_PROGRAM=\"${kartolin_man_from_libexec}/man1/${kartolin_manual_name}\";KARTOLIN_MANUAL_INSTALLED=\"${CMAKE_INSTALL_FULL_MANDIR}/man1/${kartolin_manual_name}\";KARTOLIN_HELP_FROM_PROGRAM=\"${kartolin_data_from_libexec}/kartolin/kartolin.html\";KARTOLIN_HELP_INSTALLED=\"${CMAKE_INSTALL_FULL_DATADIR}/kartolin/kartolin.html\"")

# The licence and the history, where Debian keeps them for every package
# (the changelog compressed, as the manual page).
install(FILES ${KARTOLIN_DATA}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kartolin)
if(KARTOLIN_GZIP)
  add_custom_command(
    OUTPUT ${KARTOLIN_GENERATED}/changelog.gz
    COMMAND ${KARTOLIN_GZIP} -9 -n -c ${KARTOLIN_DATA}/changelog > ${KARTOLIN_GENERATED}/changelog.gz
    DEPENDS ${KARTOLIN_DATA}/changelog
    COMMENT "Compressing the changelog")
  add_custom_target(kartolin_changelog ALL DEPENDS ${KARTOLIN_GENERATED}/changelog.gz)
  install(FILES ${KARTOLIN_GENERATED}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kartolin)
endif()

# The Debian package.  Its dependencies come from the shared libraries the
# executables link (dpkg-shlibdeps).
set(KARTOLIN_MAINTAINER "Das Kartolin-Projekt <kartolin@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kartolin)
set(CPACK_PACKAGE_VENDOR "Das Kartolin-Projekt")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KARTOLIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "address-card database for postal addresses (German)")
set(CPACK_PACKAGE_DESCRIPTION
  "Kartolin keeps postal addresses in address files (*.ADB) exactly as the\n\
old Windows program of the same name wrote them, so old files open\n\
unchanged, byte for byte. Addresses are edited one at a time, searched by\n\
up to seven fields, printed as cards, lists or address labels, and\n\
exchanged with other programs as vCard or CSV from the command line.\n\
The user interface is in German.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The labels are set in DejaVu Sans, which no shared library names.
# SQLite and CUPS's library are loaded on demand (dlopen), which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libsqlite3-0, libcups2")
# What Qt draws itself (an edit's context menu) in German, from Qt's own
# translations; man renders the manual page for the help window (F1).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, man-db")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
include(CPack)
