# librcdrop: the C interface (src/api/rcdrop.h) on the run layer (and the
# batch's, for its JSON line), as a shared
# library that exports only the rcdrop_ functions (librcdrop.so.1 on Linux,
# rcdrop.dll with its import library on Windows) and as a static library
# holding every layer it needs (librcdrop.a), with a pkg-config file and a
# CMake package (find_package(rcdrop) gives rcdrop::rcdrop) when installed.
# Both are made of the same objects; the shared one also serves the tests,
# the static one the Python module.
include(GNUInstallDirs)

rcdrop_sources(rcdrop_api_sources ${PROJECT_SOURCE_DIR}/src/api/*.cpp)
set(rcdrop_api_header ${PROJECT_SOURCE_DIR}/src/api/rcdrop.h)

# The C front's objects: only what rcdrop.h marks is visible outside.
add_library(rcdrop_api_objects OBJECT ${rcdrop_api_sources})
target_link_libraries(rcdrop_api_objects PRIVATE rcdrop_batch)
target_include_directories(rcdrop_api_objects PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/api>)
target_compile_definitions(rcdrop_api_objects PRIVATE
  RCDROP_BUILDING_LIBRARY RCDROP_LIBRARY_VERSION="${PROJECT_VERSION}")
set_target_properties(rcdrop_api_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(rcdrop_library SHARED $<TARGET_OBJECTS:rcdrop_api_objects>)
target_link_libraries(rcdrop_library PRIVATE rcdrop_batch)
target_include_directories(rcdrop_library INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/api>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(rcdrop_library PROPERTIES
  OUTPUT_NAME rcdrop EXPORT_NAME rcdrop
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(WIN32)
  # rcdrop.dll, librcdrop.dll.a beside it; the C++ runtime inside the DLL.
  set_target_properties(rcdrop_library PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(rcdrop_library PRIVATE -static -static-libgcc -static-libstdc++)
elseif(NOT APPLE)
  # Every symbol but the rcdrop_ functions stays local, the C++ runtime's
  # and the layers' among them, so that the C++ inside can change.
  set(rcdrop_version_script ${PROJECT_SOURCE_DIR}/src/api/rcdrop.map)
  target_link_options(rcdrop_library PRIVATE
    -Wl,--version-script=${rcdrop_version_script} -Wl,--no-undefined)
  set_property(TARGET rcdrop_library APPEND PROPERTY LINK_DEPENDS ${rcdrop_version_script})
endif()

# The static library: the front and every layer's objects in one archive, so
# that a C program links it alone (with the C++ runtime and threads).
add_library(rcdrop_library_static STATIC
  $<TARGET_OBJECTS:rcdrop_api_objects> $<TARGET_OBJECTS:rcdrop_batch> $<TARGET_OBJECTS:rcdrop_run>
  $<TARGET_OBJECTS:rcdrop_filter> $<TARGET_OBJECTS:rcdrop_storage>
  $<TARGET_OBJECTS:rcdrop_files>)
target_compile_definitions(rcdrop_library_static INTERFACE RCDROP_STATIC)
target_include_directories(rcdrop_library_static INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/api>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(WIN32)
  set(rcdrop_static_needs bcrypt)
  set(rcdrop_static_libs "-lbcrypt")
else()
  set(rcdrop_static_needs Threads::Threads)
  set(rcdrop_static_libs "-lpthread")
endif()
set_target_properties(rcdrop_library_static PROPERTIES OUTPUT_NAME rcdrop EXPORT_NAME rcdrop_static
  LINKER_LANGUAGE CXX)
if(WIN32)
  # Beside the import library librcdrop.dll.a, the archive is librcdrop.a.
  set_target_properties(rcdrop_library_static PROPERTIES PREFIX "lib")
endif()

# Made of objects alone, the two need no warning flags; without them, nothing
# of the project's build but the libraries is in their exported link lists.
set_property(TARGET rcdrop_library PROPERTY LINK_LIBRARIES rcdrop_batch)
set_property(TARGET rcdrop_library PROPERTY INTERFACE_LINK_LIBRARIES "")
set_property(TARGET rcdrop_library_static PROPERTY LINK_LIBRARIES "")
set_property(TARGET rcdrop_library_static PROPERTY INTERFACE_LINK_LIBRARIES ${rcdrop_static_needs})

add_custom_target(library DEPENDS rcdrop_library rcdrop_library_static)

# Installed with `cmake --install` for a developer's use; the Linux release
# packages (RCDROP_PACKAGE) carry the programs only. The Windows .zip gets
# rcdrop.dll beside the programs, its import library in lib\ and the
# header in include\.
if(WIN32)
  add_dependencies(release rcdrop_library)
  install(TARGETS rcdrop_library RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
  install(FILES ${rcdrop_api_header} DESTINATION include)
elseif(RCDROP_PACKAGE STREQUAL "")
  install(TARGETS rcdrop_library rcdrop_library_static EXPORT rcdrop_targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${rcdrop_api_header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/rcdrop.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

  set(rcdrop_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rcdrop)
  install(EXPORT rcdrop_targets NAMESPACE rcdrop:: FILE rcdrop-targets.cmake
    DESTINATION ${rcdrop_cmake_dir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/rcdrop-config.cmake.in
    ${PROJECT_BINARY_DIR}/library/rcdrop-config.cmake INSTALL_DESTINATION ${rcdrop_cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/rcdrop-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/library/rcdrop-config.cmake
    ${PROJECT_BINARY_DIR}/library/rcdrop-config-version.cmake DESTINATION ${rcdrop_cmake_dir})

  # pkg-config: the shared library by default, the static one with --static.
  # The prefix is found from the file's own place, so that an install with
  # --prefix elsewhere (or a copied tree) still names itself.
  set(RCDROP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(RCDROP_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(RCDROP_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(RCDROP_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(RCDROP_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(RCDROP_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  set(RCDROP_PC_STATIC_LIBS "-lstdc++ ${rcdrop_static_libs}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/rcdrop.pc.in ${PROJECT_BINARY_DIR}/library/rcdrop.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/library/rcdrop.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
