# Bundles the page sources under web/ into one script per page with esbuild (pinned in the
# lock file; installed from it when missing, with the page tests' accessibility checker).
include_guard(GLOBAL)

find_program(NODE node REQUIRED)
find_program(NPM npm REQUIRED)
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/node_modules/esbuild/package.json OR
   NOT EXISTS ${CMAKE_SOURCE_DIR}/node_modules/axe-core/package.json)
  message(STATUS "Installing the page tools from package-lock.json")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()

function(ambrisa_build_pages)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUT_DIR;ORIGIN" "")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
  set(stamp ${CMAKE_BINARY_DIR}/pages.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ARG_OUT_DIR}
    COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/build-pages.mjs --out ${ARG_OUT_DIR} --origin ${ARG_ORIGIN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/tools/build-pages.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Building pages"
    VERBATIM)
  add_custom_target(ambrisa_pages_built DEPENDS ${stamp})
endfunction()
