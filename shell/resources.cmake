# The Windows program's resources, compiled by mingw-w64's windres: a version block and
# the strings of the identity in context/context.hpp, the paw icon group drawn at build
# time by the page's own icon code, and the manifest. Included by core.cmake.
find_program(NODE node REQUIRED)

file(STRINGS ${CMAKE_SOURCE_DIR}/context/context.hpp identity REGEX "^inline constexpr std::string_view (PRODUCT_NAME|VERSION) = ")
foreach(line IN LISTS identity)
  string(REGEX REPLACE "^inline constexpr std::string_view ([A-Z_]+) = \"([^\"]*)\";.*$" "\\1;\\2" pair "${line}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  set(NIMB_RC_${name} "${value}")
endforeach()
if(NOT NIMB_RC_PRODUCT_NAME OR NOT NIMB_RC_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "context/context.hpp names no product name and version of the form x.y.z")
endif()
string(REPLACE "." "," NIMB_RC_FIXED_VERSION "${NIMB_RC_VERSION},0")

set(icon_tools ${CMAKE_SOURCE_DIR}/frontend/tools)
set(NIMB_RC_ICON ${CMAKE_CURRENT_BINARY_DIR}/resources/quorvel-nimb.ico)
set(NIMB_RC_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/quorvel-nimb.manifest)
add_custom_command(
  OUTPUT ${NIMB_RC_ICON}
  COMMAND ${NODE} ${icon_tools}/draw-icon.mjs ${NIMB_RC_ICON} 16 24 32 48 64 256
  DEPENDS ${icon_tools}/draw-icon.mjs ${icon_tools}/paw-icon.mjs ${icon_tools}/raster.mjs
  COMMENT "Drawing the program's icon group"
  VERBATIM)
set(rc ${CMAKE_CURRENT_BINARY_DIR}/resources/resources.rc)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources.rc.in ${rc} @ONLY)
# windres does not report what it reads.
set_source_files_properties(${rc} PROPERTIES
  OBJECT_DEPENDS "${NIMB_RC_ICON};${NIMB_RC_MANIFEST};${CMAKE_SOURCE_DIR}/webshell/win32/resource_ids.h")
target_sources(quorvel-nimb PRIVATE ${rc})
