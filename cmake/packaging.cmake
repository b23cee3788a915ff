# What `cmake --install` puts where, and the release packages CPack makes
# from it (scripts/package.sh builds all three):
#   Linux build: rcdrop-VERSION-Linux-x86_64.tar.gz and a .deb, with rcdrop in
#                bin/, the man page in share/man/man1/, the docs in
#                share/doc/rcdrop/;
#   MinGW build: rcdrop-VERSION-win64.zip with rcdrop.exe, README.txt (CR LF)
#                and a sample rcdrop.ini side by side.
# The version is the project's (CMakeLists.txt).

# The man page carries the version; the source names it @PROJECT_VERSION@.
configure_file(${PROJECT_SOURCE_DIR}/docs/rcdrop.1 ${PROJECT_BINARY_DIR}/rcdrop.1 @ONLY)

set(rcdrop_list_files
  ${PROJECT_SOURCE_DIR}/samples/lists/metadata.ini
  ${PROJECT_SOURCE_DIR}/samples/lists/drawings.ini)

if(WIN32)
  # A Windows user gets one folder: the program, what to read, what to edit.
  # Text files in Windows' line ends, so that Notepad shows them as lines.
  foreach(text README.md:README.txt samples/rcdrop.ini:rcdrop.ini)
    string(REPLACE ":" ";" pair ${text})
    list(GET pair 0 from)
    list(GET pair 1 to)
    configure_file(${PROJECT_SOURCE_DIR}/${from} ${PROJECT_BINARY_DIR}/package/${to}
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/package/${to} DESTINATION .)
  endforeach()
  foreach(list_file ${rcdrop_list_files})
    get_filename_component(name ${list_file} NAME)
    configure_file(${list_file} ${PROJECT_BINARY_DIR}/package/lists/${name} @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/package/lists/${name} DESTINATION lists)
  endforeach()
  install(TARGETS rcdrop RUNTIME DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS rcdrop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/rcdrop.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md docs/record-types.md samples/rcdrop.ini
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${rcdrop_list_files} DESTINATION ${CMAKE_INSTALL_DOCDIR}/lists)
  install(PROGRAMS scripts/clean_many.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME rcdrop)
set(CPACK_PACKAGE_VENDOR "rcdrop")
set(CPACK_PACKAGE_CONTACT "rcdrop developers <rcdrop@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "removes chosen kinds of records from Excel 97-2003 workbooks (.xls)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME rcdrop-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME rcdrop-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  # The .deb installs into /usr (CPack's default for it); its name follows
  # Debian's (rcdrop_VERSION_ARCH.deb).
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Copies the Workbook stream of an .xls file record by record into rcdrop_out.xls,\n leaving out the record types named in rcdrop.ini, and prints a report.")
endif()
include(CPack)
