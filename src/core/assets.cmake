# Built-in data of tessel_archive, included from src/core/CMakeLists.txt after
# the tessel_archive module is defined:
#   - the font MTLc3m.ttf, embedded from the installed Debian package
#     fonts-motoya-l-cedar (no copy in the repository);
#   - the 43 music archives, written at build time by tools/gen_mda_assets.cpp.

find_file(TESSEL_BUILTIN_FONT MTLc3m.ttf
  HINTS /usr/share/fonts/truetype/motoya-l-cedar
  PATHS /usr/share/fonts /usr/local/share/fonts
  PATH_SUFFIXES truetype/motoya-l-cedar motoya-l-cedar
  DOC "The built-in font (Debian package fonts-motoya-l-cedar)")
if(NOT TESSEL_BUILTIN_FONT)
  message(FATAL_ERROR "MTLc3m.ttf not found: install the package fonts-motoya-l-cedar")
endif()
file(SIZE ${TESSEL_BUILTIN_FONT} _tessel_font_size)
if(NOT _tessel_font_size EQUAL 1924864)
  message(FATAL_ERROR "${TESSEL_BUILTIN_FONT} has ${_tessel_font_size} bytes, expected 1924864")
endif()

set(_tessel_font_asm ${CMAKE_CURRENT_LIST_DIR}/assets_font.S)
set_source_files_properties(${_tessel_font_asm} PROPERTIES
  COMPILE_DEFINITIONS "TESSEL_FONT_FILE=\"${TESSEL_BUILTIN_FONT}\""
  OBJECT_DEPENDS ${TESSEL_BUILTIN_FONT})

add_executable(tessel_gen_mda_assets ${PROJECT_SOURCE_DIR}/tools/gen_mda_assets.cpp)
target_include_directories(tessel_gen_mda_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
set(_tessel_mda_cpp ${CMAKE_CURRENT_BINARY_DIR}/assets_mda_data.cpp)
add_custom_command(OUTPUT ${_tessel_mda_cpp}
  COMMAND tessel_gen_mda_assets ${_tessel_mda_cpp}
  DEPENDS tessel_gen_mda_assets
  COMMENT "Writing the built-in music archives"
  VERBATIM)

target_sources(tessel_archive PRIVATE ${_tessel_font_asm} ${_tessel_mda_cpp})
target_compile_definitions(tessel_archive PRIVATE TESSEL_HAVE_BUILTIN_ASSETS=1)
