# How the two libraries are installed for other projects, in the component "sdk": the library
# (static, or shared with BUILD_SHARED_LIBS=ON) with the libraries it carries along, its public
# headers under include/kelo/ spelled as in this tree (#include "kelo_proc_sdk/logger.hpp"), a CMake
# package for find_package(NAME 0.1 CONFIG) with the imported targets kelo::..., and a pkg-config
# file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kelo)

# kelo_install_library(TARGET EXPORT_NAME NAME DESCRIPTION TEXT [ALSO TARGET...]
#                      [CMAKE_DEPENDENCIES "PACKAGE [ARGUMENT...]"...] [CMAKE_LINK_DEPENDENCIES PACKAGE...]
#                      [PC_REQUIRES MODULE...] [PC_LINK_REQUIRES MODULE...])
#
# The package is named after TARGET. ALSO names the targets it carries (installed beside it, in
# its export). CMAKE_DEPENDENCIES are the find_dependency() arguments of the packages whose
# targets the users' targets name; the LINK ones are needed only to link a static library, as
# are PC_LINK_REQUIRES in the pkg-config file's Requires (Requires.private for a shared one).
function(kelo_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME;DESCRIPTION"
    "ALSO;CMAKE_DEPENDENCIES;CMAKE_LINK_DEPENDENCIES;PC_REQUIRES;PC_LINK_REQUIRES")
  set(package ${target})
  set(targets ${target} ${arg_ALSO})
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  set(staging ${CMAKE_CURRENT_BINARY_DIR}/${package}-package)

  # 0.x: the minor version is the interface's, as in the CMake package's compatibility rule. A
  # shared library finds the ones it needs beside itself, wherever the tree is installed.
  set_target_properties(${targets} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    INSTALL_RPATH $ORIGIN)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME})
  install(TARGETS ${targets} EXPORT ${package}-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk NAMELINK_COMPONENT sdk
    FILE_SET HEADERS DESTINATION ${KELO_INSTALL_INCLUDEDIR} COMPONENT sdk
    INCLUDES DESTINATION ${KELO_INSTALL_INCLUDEDIR})
  install(EXPORT ${package}-targets NAMESPACE kelo:: DESTINATION ${package_dir} COMPONENT sdk)

  set(dependencies ${arg_CMAKE_DEPENDENCIES})
  set(pc_requires ${arg_PC_REQUIRES})
  set(pc_requires_private "")
  if(BUILD_SHARED_LIBS)
    set(pc_requires_private ${arg_PC_LINK_REQUIRES})
  else()
    list(APPEND dependencies ${arg_CMAKE_LINK_DEPENDENCIES})
    list(APPEND pc_requires ${arg_PC_LINK_REQUIRES})
  endif()
  list(TRANSFORM dependencies REPLACE "(.+)" "find_dependency(\\1)")
  list(JOIN dependencies "\n" KELO_FIND_DEPENDENCIES)
  set(KELO_PACKAGE ${package})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/library-config.cmake.in
    ${staging}/${package}-config.cmake INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${staging}/${package}-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${staging}/${package}-config.cmake ${staging}/${package}-config-version.cmake
    DESTINATION ${package_dir} COMPONENT sdk)

  # pkg-config: the same libraries, definitions and language standard as the CMake targets (g++ 12
  # defaults to gnu++17, in which the headers' coroutines do not compile). The prefix is the one
  # the tree is installed under, which `cmake --install --prefix` may change, so the file is
  # written at install time; under /usr, pkg-config then knows the directories for the system's
  # and leaves them out of the flags.
  set(pc_cflags "-I\${includedir}/kelo -std=c++20")
  set(pc_libs "-L\${libdir}")
  foreach(each IN LISTS targets)
    string(APPEND pc_libs " -l${each}")
    get_target_property(definitions ${each} INTERFACE_COMPILE_DEFINITIONS)
    if(definitions)
      list(TRANSFORM definitions PREPEND " -D")
      list(JOIN definitions "" definitions)
      string(APPEND pc_cflags "${definitions}")
    endif()
  endforeach()
  if("Threads" IN_LIST arg_CMAKE_DEPENDENCIES AND CMAKE_THREAD_LIBS_INIT)
    string(APPEND pc_cflags " ${CMAKE_THREAD_LIBS_INIT}")
    string(APPEND pc_libs " ${CMAKE_THREAD_LIBS_INIT}")
  endif()
  list(JOIN pc_requires ", " pc_requires)
  list(JOIN pc_requires_private ", " pc_requires_private)
  set(pc_prefix "@CMAKE_INSTALL_PREFIX@")  # left for the install
  configure_file(${PROJECT_SOURCE_DIR}/packaging/library.pc.in ${staging}/${package}.pc.in @ONLY)
  install(CODE "
    configure_file(\"${staging}/${package}.pc.in\" \"${staging}/installed/${package}.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
      FILES \"${staging}/installed/${package}.pc\")" COMPONENT sdk)
endfunction()
