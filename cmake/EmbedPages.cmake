# ambrisa_embed_pages(TARGET <library> DIST_DIR <dir> [DEPENDS <targets or files>...])
#
# Builds the embed-pages tool, runs it on the built pages in DIST_DIR and compiles the result
# into the static library <library>, which defines amb::embedded_files().
#
# DEPENDS must include a FILE that the page build writes every time it runs (its outputs or its
# stamp file), not only its target: a target alone merely orders the steps, so Ninja would judge
# the embedded copy fresh before the pages are rewritten and embed stale pages until the next
# build. Besides, the tool writes a depfile listing the folder and every page it read, so a page
# changed, added or removed by hand is embedded again too.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(AMB_EMBED_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(AMB_EMBED_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(AMB_EMBED_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(AMB_EMBED_PNG REQUIRED IMPORTED_TARGET GLOBAL libpng)

# Depfile paths are taken as written (they are absolute); recorded here for the function below.
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 NEW)
endif()

set(_AMB_EMBED_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

function(ambrisa_embed_pages)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;DIST_DIR" "DEPENDS")
  if(NOT ARG_TARGET OR NOT ARG_DIST_DIR)
    message(FATAL_ERROR "ambrisa_embed_pages: TARGET and DIST_DIR are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambrisa_embed_pages: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  set(file_dependency FALSE)
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(NOT TARGET "${dependency}")
      set(file_dependency TRUE)
    endif()
  endforeach()
  if(NOT file_dependency)
    message(WARNING "ambrisa_embed_pages: DEPENDS names no file the page build writes; "
                    "edited pages would be embedded one build late")
  endif()

  # The tool runs on the build machine; a cross build must bring one built for the host.
  if(CMAKE_CROSSCOMPILING AND NOT TARGET embed-pages)
    message(FATAL_ERROR "ambrisa_embed_pages: cross builds need a host embed-pages imported as target 'embed-pages'")
  endif()
  if(NOT TARGET embed-pages)
    set(tool_dir "${_AMB_EMBED_SOURCE_ROOT}/tools/embed-pages")
    add_executable(embed-pages
      "${tool_dir}/main.cpp"
      "${tool_dir}/html_script.cpp"
      "${tool_dir}/source_writer.cpp"
      "${tool_dir}/icons.cpp")
    target_compile_features(embed-pages PRIVATE cxx_std_20)
    target_include_directories(embed-pages PRIVATE "${_AMB_EMBED_SOURCE_ROOT}/src")
    target_link_libraries(embed-pages PRIVATE PkgConfig::AMB_EMBED_BROTLIENC PkgConfig::AMB_EMBED_SODIUM
                          PkgConfig::AMB_EMBED_PNG)
  endif()

  get_filename_component(dist_dir "${ARG_DIST_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_data.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND embed-pages --out "${generated}" --depfile "${generated}.d" "${dist_dir}"
    DEPENDS embed-pages ${ARG_DEPENDS}
    DEPFILE "${generated}.d"
    COMMENT "Embedding pages from ${dist_dir}"
    VERBATIM)

  add_library(${ARG_TARGET} STATIC "${generated}")
  target_compile_features(${ARG_TARGET} PUBLIC cxx_std_20)
  target_include_directories(${ARG_TARGET} PRIVATE "${_AMB_EMBED_SOURCE_ROOT}/src")
  target_link_libraries(${ARG_TARGET} PUBLIC PkgConfig::AMB_EMBED_BROTLIDEC)
endfunction()

# ambrisa_embed_icons(TARGET <library> PNGS <files>...)
#
# Compiles the program's PNG icons into the static library <library>, which defines
# amb::embedded_icons() and amb::tray_icon_rgba(). Needs the embed-pages tool, so it comes after
# ambrisa_embed_pages.
function(ambrisa_embed_icons)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET" "PNGS")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_data.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND embed-pages --icons --out "${generated}" ${ARG_PNGS}
    DEPENDS embed-pages ${ARG_PNGS}
    COMMENT "Embedding icons"
    VERBATIM)
  add_library(${ARG_TARGET} STATIC "${generated}")
  target_compile_features(${ARG_TARGET} PUBLIC cxx_std_20)
  target_include_directories(${ARG_TARGET} PRIVATE "${_AMB_EMBED_SOURCE_ROOT}/src")
endfunction()
