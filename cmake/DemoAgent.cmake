# Bundles the demo agent under tools/demo-agent/ into one CommonJS script,
# resources/cli/ambrisa.js in the build folder, which the desktop starts with `node ... serve`.
# esbuild comes from the lock file, installed by Pages.cmake when missing. A package.json saying
# "commonjs" is written beside the script so that a build folder inside the source tree does not
# inherit "type": "module" from the repository's package.json.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Pages.cmake)

file(GLOB AMBRISA_DEMO_AGENT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/demo-agent/*.js ${CMAKE_SOURCE_DIR}/tools/demo-agent/*.mjs)
set(AMBRISA_DEMO_AGENT_SCRIPT ${CMAKE_BINARY_DIR}/resources/cli/ambrisa.js)

add_custom_command(
  OUTPUT ${AMBRISA_DEMO_AGENT_SCRIPT} ${CMAKE_BINARY_DIR}/resources/cli/package.json
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/demo-agent/bundle.mjs --out ${AMBRISA_DEMO_AGENT_SCRIPT}
  DEPENDS ${AMBRISA_DEMO_AGENT_SOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Bundling the demo agent"
  VERBATIM)
add_custom_target(ambrisa_demo_agent ALL DEPENDS ${AMBRISA_DEMO_AGENT_SCRIPT})
