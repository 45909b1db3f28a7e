# The icon font and its style sheet cut down to the icons the page's sources name
# (subset_icons.py), made from the vendored originals in third_party/, which stay as they are.
#
# Included from the service's CMakeLists.txt (which sets KELO_PYTHON), before join.cmake: it sets
# kelo_icon_dir, where the step writes the subset, the page's link to it (icon-stylesheet.html,
# which the shell includes as a generated part) and the list of what the service serves
# (served.txt), and kelo_icon_outputs, those files. The step runs again whenever a source of the
# page, a vendored original or the script changes.

set(kelo_icon_dir "${CMAKE_CURRENT_BINARY_DIR}/icons")
set(kelo_icon_vendored "${PROJECT_SOURCE_DIR}/third_party/bootstrap-icons/1.11.1/font")
set(kelo_icon_outputs
  "${kelo_icon_dir}/bootstrap-icons.css"
  "${kelo_icon_dir}/bootstrap-icons.woff2"
  "${kelo_icon_dir}/icon-stylesheet.html"
  "${kelo_icon_dir}/served.txt")
file(GLOB_RECURSE kelo_page_sources CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/*.html" "${CMAKE_CURRENT_LIST_DIR}/*.js" "${CMAKE_CURRENT_LIST_DIR}/*.css")
add_custom_command(
  OUTPUT ${kelo_icon_outputs}
  COMMAND "${KELO_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/subset_icons.py"
          --css "${kelo_icon_vendored}/bootstrap-icons.min.css"
          --font "${kelo_icon_vendored}/fonts/bootstrap-icons.woff2"
          --out-dir "${kelo_icon_dir}" --served-under assets/bootstrap-icons/1.11.1 ${kelo_page_sources}
  DEPENDS ${kelo_page_sources} "${kelo_icon_vendored}/bootstrap-icons.min.css"
          "${kelo_icon_vendored}/fonts/bootstrap-icons.woff2" "${CMAKE_CURRENT_LIST_DIR}/subset_icons.py"
  COMMENT "Cutting the icon font down to the page's icons"
  VERBATIM)
