# Joins the dashboard's parts into the one page the service compiles in (page/README.md).
#
# The shell, page/shell.html, is the page with a directive on a line of its own wherever a part
# goes:
#
#     <!--#include file="scripts/client.js" -->
#
# The directive's line becomes the part (a file under page/), every line of it indented as far as
# the directive is; empty lines stay empty. A part that the build makes from the others, such as
# the icon style sheet's link (subset_icons.py), is named the same way with `generated` for `file`
# and comes from the build's folder:
#
#     <!--#include generated="icon-stylesheet.html" -->
# Parts are taken from the shell only, in its order, so
# the shell alone says the page's order. A missing part, a part named twice, a part that does not
# end with a line feed, or a directive that is not alone on its line fails the build.
#
# Included from the service's CMakeLists.txt after icons.cmake (whose folder holds the generated
# parts), this file adds the build step that writes the page to
# ${kelo_page_file} (kelo_indexer_ui/index.html in the build directory), re-run whenever the shell,
# a part it includes or this file changes. Run as a script it is that step:
#
#   cmake -DSHELL=page/shell.html -DGENERATED_DIR=dir -DOUTPUT=index.html -DDEPFILE=index.html.d -P join.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)

  get_filename_component(parts_dir "${SHELL}" DIRECTORY)
  file(READ "${SHELL}" rest)
  set(page "")
  set(included "")
  set(included_files "")
  set(directive_start "<!--#include ")
  while(TRUE)
    string(FIND "${rest}" "${directive_start}" at)
    if(at EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(SUBSTRING "${rest}" ${at} -1 rest)
    # The directive's indentation: the spaces between the last line feed and the directive.
    if(NOT before MATCHES "(^|\n)( *)$")
      string(REGEX MATCH "[^\n]*$" line_start "${before}")
      message(FATAL_ERROR "${SHELL}: a directive must stand alone on its line, after \"${line_start}\"")
    endif()
    set(indent "${CMAKE_MATCH_2}")
    string(LENGTH "${before}" before_length)
    string(LENGTH "${indent}" indent_length)
    math(EXPR kept "${before_length} - ${indent_length}")
    string(SUBSTRING "${before}" 0 ${kept} before)
    if(NOT rest MATCHES "^<!--#include (file|generated)=\"([a-z0-9/._-]+)\" -->\n")
      string(REGEX MATCH "^[^\n]*" line "${rest}")
      message(FATAL_ERROR "${SHELL}: not a directive this join knows: \"${line}\"")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    string(LENGTH "${CMAKE_MATCH_0}" directive_length)
    string(SUBSTRING "${rest}" ${directive_length} -1 rest)
    if(name IN_LIST included)
      message(FATAL_ERROR "${SHELL}: ${name} is included twice")
    endif()
    list(APPEND included "${name}")
    if(kind STREQUAL "file")
      set(part_file "${parts_dir}/${name}")
    else()
      set(part_file "${GENERATED_DIR}/${name}")
    endif()
    list(APPEND included_files "${part_file}")
    if(NOT EXISTS "${part_file}")
      message(FATAL_ERROR "${SHELL}: the part ${name} does not exist")
    endif()
    file(READ "${part_file}" part)
    if(NOT part MATCHES "\n$")
      message(FATAL_ERROR "${part_file} must end with a line feed")
    endif()
    # Every line that is not empty gets the directive's indentation.
    string(REGEX REPLACE "\n([^\n])" "\n${indent}\\1" part "\n${part}")
    string(SUBSTRING "${part}" 1 -1 part)
    string(APPEND page "${before}${part}")
  endwhile()
  string(APPEND page "${rest}")

  file(WRITE "${OUTPUT}.tmp" "${page}")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  # What the page was made of, so that the build runs this again when one of them changes.
  set(dependencies "${SHELL}")
  list(APPEND dependencies ${included_files})
  list(TRANSFORM dependencies REPLACE " " "\\\\ ")
  list(JOIN dependencies " \\\n  " dependencies)
  file(WRITE "${DEPFILE}" "${OUTPUT}: \\\n  ${dependencies}\n")
  return()
endif()

set(kelo_page_shell "${CMAKE_CURRENT_LIST_DIR}/shell.html")
set(kelo_page_file "${CMAKE_CURRENT_BINARY_DIR}/index.html")
add_custom_command(
  OUTPUT "${kelo_page_file}"
  COMMAND "${CMAKE_COMMAND}" "-DSHELL=${kelo_page_shell}" "-DGENERATED_DIR=${kelo_icon_dir}"
          "-DOUTPUT=${kelo_page_file}" "-DDEPFILE=${kelo_page_file}.d" -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${kelo_page_shell}" "${CMAKE_CURRENT_LIST_FILE}" "${kelo_icon_dir}/icon-stylesheet.html"
  DEPFILE "${kelo_page_file}.d"
  COMMENT "Joining the dashboard page from kelo_indexer_ui/page/"
  VERBATIM)
