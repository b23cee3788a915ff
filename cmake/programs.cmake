# The programs a release ships. After its add_executable(), each program says
#   rcdrop_release_program(TARGET DESCRIPTION "what it does, one line")
# and then:
#   - the Windows build puts a version resource (VERSIONINFO) and an
#     application manifest in TARGET.exe, both from the version in project();
#   - every build installs it, with its manual page docs/TARGET.1, whose .TH
#     footer must name this version (configuring fails where it does not, so
#     that a new version cannot ship a page that shows the old one);
#   - it joins the target `programs` (what a user builds) and `release`
#     (what the packages are made from).
#
# RCDROP_PACKAGE chooses the layout of the Linux packages (scripts/package.sh
# sets it; a user's build leaves it empty):
#   deb   Debian's: compressed manual pages and guides, the copyright file in
#         Debian's format, a changelog;
#   tgz   a folder that runs on older systems: the C++ runtime linked in;
#   python-deb  Debian's python3-rcdrop: the Python package alone
#         (python/CMakeLists.txt), no programs;
#   ""    `cmake --install`: the files as they are, linked as usual.
set(RCDROP_PACKAGE "" CACHE STRING "Layout of the Linux packages: deb, tgz, python-deb or empty")
set_property(CACHE RCDROP_PACKAGE PROPERTY STRINGS "" deb tgz python-deb)
if(NOT RCDROP_PACKAGE MATCHES "^(|deb|tgz|python-deb)$")
  message(FATAL_ERROR "RCDROP_PACKAGE is deb, tgz, python-deb or empty, not ${RCDROP_PACKAGE}")
endif()
if(WIN32 AND RCDROP_PACKAGE)
  message(FATAL_ERROR "RCDROP_PACKAGE is for the Linux packages; the Windows build makes the .zip")
endif()
if(RCDROP_PACKAGE STREQUAL "tgz")
  # The C++ runtime goes into the programs, so that they run on systems older
  # than the build's, which need only glibc and libgcc_s. Unused sections go
  # too: libstdc++'s random_device, never called, would ask for glibc 2.36.
  # libgcc stays shared: its static unwinder asks for glibc 2.35, where
  # everything else asks for 2.34. (scripts/check_packages.sh checks what the
  # programs need against what the README says.)
  add_link_options(-static-libstdc++ -Wl,--gc-sections)
endif()

# Whether the C++ runtime can be linked in (rcdrop_release_program below):
# some systems ship its static library apart (Fedora's libstdc++-static), and
# a build there links the shared one instead of failing.
if(NOT WIN32 AND NOT RCDROP_SHARED_RUNTIME AND NOT RCDROP_SANITIZE AND NOT RCDROP_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++)
  check_cxx_source_compiles("#include <string>
    int main(int argc, char**) { return static_cast<int>(std::string(argc, 'x').size()); }"
    RCDROP_RUNTIME_LINKS_IN)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(RCDROP_RUNTIME_LINKS_IN)
    set(RCDROP_LINK_RUNTIME_IN ON)
  else()
    message(STATUS "The C++ runtime's static library is not installed: the programs link "
                   "the shared one (a run on a small workbook then takes longer to start)")
  endif()
endif()

set(RCDROP_COPYRIGHT "Copyright (c) 2026 the rcdrop developers")
# A Debian maintainer address must name a real mail domain: this one is the
# project's own no-reply address.
set(RCDROP_MAINTAINER "rcdrop developers <maintainers@users.noreply.c-seed-4223e581.example>")

if(WIN32)
  enable_language(RC)
  # The four numbers of a Windows file version: 1.2.3 is 1,2,3,0.
  set(RCDROP_VERSION_NUMBERS)
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number "${PROJECT_VERSION_${part}}")
    if(number STREQUAL "")
      set(number 0)
    endif()
    list(APPEND RCDROP_VERSION_NUMBERS ${number})
  endforeach()
  string(REPLACE ";" "," RCDROP_VERSION_NUMBERS "${RCDROP_VERSION_NUMBERS}")
  string(REPLACE "," "." RCDROP_VERSION_DOTTED "${RCDROP_VERSION_NUMBERS}")
else()
  include(GNUInstallDirs)
endif()

add_custom_target(programs)
add_custom_target(release)
add_dependencies(release programs)

# gzip_file(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants it
# (gzip -9n: best compression, no name or time stamp inside), made by the
# target `release`.
function(rcdrop_gzip_file source output)
  find_program(RCDROP_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${RCDROP_GZIP} -DSOURCE=${source} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    VERBATIM)
  file(RELATIVE_PATH name ${PROJECT_BINARY_DIR} ${output})
  string(MAKE_C_IDENTIFIER "gzip_${name}" name)
  add_custom_target(${name} DEPENDS ${output})
  add_dependencies(release ${name})
endfunction()

function(rcdrop_release_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rcdrop_release_program(${target} DESCRIPTION \"one line\")")
  endif()
  add_dependencies(programs ${target})
  set_property(GLOBAL APPEND PROPERTY RCDROP_RELEASE_PROGRAMS ${target})

  set(page ${PROJECT_SOURCE_DIR}/docs/${target}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${target} has no manual page: docs/${target}.1")
  endif()
  # The check runs again whenever the page changes.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  file(STRINGS ${page} title REGEX "^\\.TH ")
  string(FIND "${title}" "\"${PROJECT_NAME} ${PROJECT_VERSION}\"" at)
  list(LENGTH title titles)
  if(NOT titles EQUAL 1 OR at EQUAL -1)
    message(FATAL_ERROR "docs/${target}.1: its .TH line must name \"${PROJECT_NAME} "
                        "${PROJECT_VERSION}\", the version in project(); it reads: ${title}")
  endif()

  if(WIN32)
    set(name ${target})
    set(description ${arg_DESCRIPTION})
    set(dir ${PROJECT_BINARY_DIR}/resources/${target})
    set(manifest ${dir}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${manifest} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${dir}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
    set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS ${manifest})
    install(TARGETS ${target} RUNTIME DESTINATION .)
    return()
  endif()

  # The C++ runtime linked in: loading the shared one is most of the work of a
  # run on a small workbook (the dynamic loader resolves about 1,800 of its
  # symbols: 1.4 million instructions more, on the sample, than the 0.34
  # million of the whole run without it). libgcc stays shared, as the
  # .tar.gz keeps it. Not under the sanitizers, whose runtime replaces the
  # allocator's operators.
  if(RCDROP_LINK_RUNTIME_IN)
    target_link_options(${target} PRIVATE -static-libstdc++)
  endif()

  if(RCDROP_PACKAGE STREQUAL "python-deb")
    return()  # that package holds the Python package alone
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(RCDROP_PACKAGE STREQUAL "deb")
    # As Debian strips its programs: the compilers' notes go too.
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}")
    install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
      --remove-section=.note \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)")
    set(gz ${PROJECT_BINARY_DIR}/package/man/${target}.1.gz)
    rcdrop_gzip_file(${page} ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
