# What `cmake --install` puts where, and the release packages CPack makes
# from it; scripts/package.sh builds each package in a build of its own. The
# programs and their manual pages come from rcdrop_release_program()
# (cmake/programs.cmake); this file adds what every package carries beside
# them: the licence, the guides, the sample workbook and the list files.
#   RCDROP_PACKAGE=deb  rcdrop_VERSION_ARCH.deb: the programs in /usr/bin,
#                       their pages gzip'd in /usr/share/man/man1, in
#                       /usr/share/doc/rcdrop the copyright file in Debian's
#                       format, changelog.gz and the guides gzip'd, in
#                       /usr/share/rcdrop the sample workbook and list files;
#   RCDROP_PACKAGE=tgz  rcdrop-VERSION-Linux-ARCH.tar.gz: the same under bin/
#                       and share/, nothing compressed, LICENSE beside the
#                       guides;
#   MinGW build         rcdrop-VERSION-win64.zip: the .exe files beside
#                       README.txt (the Windows guide), LICENSE.txt and
#                       rcdrop.ini, with lists\ and samples\, the text in
#                       Windows' line ends.
# Each also carries the web page where the build is given it (RCDROP_WEB_PAGE,
# the index.html of scripts/build_web.sh, which scripts/package.sh makes):
# in share/rcdrop/web/ on Linux, in web\ in the .zip.
# The version is the project's (CMakeLists.txt).

set(rcdrop_guides ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/record-types.md)
set(rcdrop_list_files
  ${PROJECT_SOURCE_DIR}/samples/lists/metadata.ini
  ${PROJECT_SOURCE_DIR}/samples/lists/drawings.ini)
set(rcdrop_sample ${PROJECT_SOURCE_DIR}/samples/sample.xls)
set(rcdrop_sample_list ${PROJECT_SOURCE_DIR}/samples/rcdrop.ini)

# rcdrop_windows_text(FROM TO [BOM]): FROM with CR LF line ends, for Notepad.
# With BOM, a text holding anything but ASCII starts with the UTF-8 byte-order
# mark, so that Notepad does not read it in the ANSI code page. A list file
# never gets one: the tool would take it for part of the first line.
function(rcdrop_windows_text from to)
  set(source ${from})
  file(READ ${from} hex HEX)
  # A byte of 0x80 or more: a high digit of 8 or more among the bytes' high
  # digits. (A pattern over the pairs, "^(..)*[89a-f]", recurses once a byte
  # and overflows CMake's stack on a long ASCII text.)
  string(REGEX REPLACE "(.)." "\\1" high_digits "${hex}")
  if(ARGN STREQUAL "BOM" AND high_digits MATCHES "[89a-f]")
    file(READ ${from} text)
    string(ASCII 239 187 191 bom)
    set(source ${PROJECT_BINARY_DIR}/package/bom/${to})
    file(WRITE ${source} "${bom}${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
  endif()
  set(out ${PROJECT_BINARY_DIR}/package/zip/${to})
  configure_file(${source} ${out} @ONLY NEWLINE_STYLE CRLF)
  get_filename_component(dir ${to} DIRECTORY)
  if(dir STREQUAL "")
    set(dir .)
  endif()
  install(FILES ${out} DESTINATION ${dir})
endfunction()

set(RCDROP_WEB_PAGE "" CACHE FILEPATH
    "The web page to install (the index.html of scripts/build_web.sh); empty: none")
if(RCDROP_WEB_PAGE)
  if(NOT EXISTS ${RCDROP_WEB_PAGE})
    message(FATAL_ERROR "RCDROP_WEB_PAGE: no file ${RCDROP_WEB_PAGE} (scripts/build_web.sh makes it)")
  endif()
  if(WIN32)
    install(FILES ${RCDROP_WEB_PAGE} DESTINATION web RENAME index.html)
  else()
    install(FILES ${RCDROP_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/web
            RENAME index.html)
  endif()
endif()

if(WIN32)
  # A Windows user gets one folder: the programs, what to read, what to edit.
  # The guide written for Windows (docs/windows/README.txt), its version filled in.
  rcdrop_windows_text(${PROJECT_SOURCE_DIR}/docs/windows/README.txt README.txt BOM)
  rcdrop_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt BOM)
  rcdrop_windows_text(${rcdrop_sample_list} rcdrop.ini)
  foreach(list_file ${rcdrop_list_files})
    get_filename_component(name ${list_file} NAME)
    rcdrop_windows_text(${list_file} lists/${name})
  endforeach()
  install(FILES ${rcdrop_sample} DESTINATION samples)
else()
  set(rcdrop_doc_dir ${CMAKE_INSTALL_DOCDIR})
  if(RCDROP_PACKAGE STREQUAL "python-deb")
    # python3-rcdrop: the Python package, its copyright file and changelog.
    set(rcdrop_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-rcdrop)
  else()
    set(rcdrop_data ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
    install(FILES ${rcdrop_sample} ${rcdrop_sample_list} DESTINATION ${rcdrop_data})
    install(FILES ${rcdrop_list_files} DESTINATION ${rcdrop_data}/lists)
  endif()
  if(RCDROP_PACKAGE MATCHES "deb$")
    # Debian's policy: documentation over 4 KiB compressed, the copyright file
    # not; the licence only there (a LICENSE file beside it would be a second
    # copy); a changelog.
    set(guides ${rcdrop_guides})
    if(RCDROP_PACKAGE STREQUAL "python-deb")
      set(guides)
    endif()
    foreach(guide ${guides})
      get_filename_component(name ${guide} NAME)
      set(gz ${PROJECT_BINARY_DIR}/package/doc/${name}.gz)
      rcdrop_gzip_file(${guide} ${gz})
      install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endforeach()

    # The licence text as the copyright format wants it: each line indented
    # by one space, an empty line written as " .".
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    string(REGEX REPLACE "\n+$" "" license "${license}")
    string(REPLACE "\n" "\n " license " ${license}")
    string(REGEX REPLACE "\n \n" "\n .\n" license "${license}")
    string(REGEX REPLACE "\n \n" "\n .\n" license "${license}")
    set(RCDROP_LICENSE_TEXT "${license}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in
                   ${PROJECT_BINARY_DIR}/package/doc/copyright @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/doc/copyright DESTINATION ${rcdrop_doc_dir})

    configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in
                   ${PROJECT_BINARY_DIR}/package/doc/changelog @ONLY)
    rcdrop_gzip_file(${PROJECT_BINARY_DIR}/package/doc/changelog
                     ${PROJECT_BINARY_DIR}/package/doc/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/package/doc/changelog.gz DESTINATION ${rcdrop_doc_dir})
  else()
    install(FILES ${rcdrop_guides} ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the rcdrop developers")
set(CPACK_PACKAGE_CONTACT ${RCDROP_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "remove chosen kinds of records from Excel 97-2003 workbooks")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
elseif(RCDROP_PACKAGE STREQUAL "deb")
  set(CPACK_GENERATOR DEB)
  # The .deb installs into /usr (CPack's default for it); its name follows
  # Debian's (rcdrop_VERSION_ARCH.deb).
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack puts the summary above it; each line stays under 80 columns.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "rcdrop copies the Workbook stream of an Excel 97-2003 binary workbook (.xls)
record by record into a new workbook, leaving out the record types named in
a list file (or every type but those a workbook needs), and reports which
types it met and which it deleted. The input file is only read. rcdrop-batch
cleans whole folder trees of workbooks in one run, several at a time.")
elseif(RCDROP_PACKAGE STREQUAL "python-deb")
  if(NOT TARGET rcdrop_python)
    message(FATAL_ERROR "python3-rcdrop needs the Python module: install python3-dev")
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME python3-rcdrop)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extension is built for one Python version, as Debian's own are.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${RCDROP_PYTHON_VERSION}~), python3 (<< ${RCDROP_PYTHON_NEXT_VERSION})")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "remove chosen kinds of records from Excel 97-2003 workbooks (Python 3)")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The rcdrop module cleans an Excel 97-2003 binary workbook (.xls) held in
memory (any bytes-like object) or in a file, as the rcdrop program does: it
leaves out the record types named (or every type but those a workbook
needs) and says what it did in a result of plain values. The GIL is
released while a workbook is cleaned.")
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME
      ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
