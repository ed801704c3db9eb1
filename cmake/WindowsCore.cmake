# The Windows build (cmake/mingw-w64-x86_64.cmake): what is not the web-view shell, and its tests,
# run under Wine (label "windows"). Included from the top CMakeLists.txt, which stops after it.
set(AMB_PLATFORM win32)

# nlohmann-json and asio are header-only: the cross compiler sees Debian's copies through a
# folder that holds only them (the whole of /usr/include would bring glibc's headers along).
set(AMB_THIRD_PARTY ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${AMB_THIRD_PARTY})
foreach(item nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${item})
    message(FATAL_ERROR "/usr/include/${item} is missing: install nlohmann-json3-dev and libasio-dev")
  endif()
  file(CREATE_LINK /usr/include/${item} ${AMB_THIRD_PARTY}/${item} SYMBOLIC)
endforeach()

set(AMBRISA_TEST_BUILD_BOOL false)
set(AMBRISA_DEV_CA_PEM "")
configure_file(src/core/build_config.h.in ${CMAKE_BINARY_DIR}/generated/core/build_config.h @ONLY)

# Rules that need no third-party library beyond the header-only ones: text, links, the UI
# language, the updater's manifest, versions, archive names and release comment, capture's
# region and cutting rules, and the agent host's reading of agent output and finding of Node.js.
add_library(ambrisa_core STATIC
  src/core/utf8.cpp src/core/url.cpp src/core/ui_language.cpp
  src/update/manifest.cpp src/update/semver.cpp src/update/archive_names.cpp
  src/update/release_comment.cpp
  src/capture/region.cpp
  src/computer/line_reader.cpp src/computer/error_tail.cpp src/computer/node_locator.cpp
  src/platform/win32/wide_text.cpp src/platform/win32/long_path.cpp
  src/platform/win32/child_process.cpp src/platform/run_captured.cpp src/platform/win32/files.cpp
  src/platform/win32/environment.cpp src/platform/win32/user_language.cpp)
target_include_directories(ambrisa_core PUBLIC src ${CMAKE_BINARY_DIR}/generated)
target_include_directories(ambrisa_core SYSTEM PUBLIC ${AMB_THIRD_PARTY})
# Windows 10 interfaces; the wide-character ones throughout (text turns UTF-8 at the layer's edge).
target_compile_definitions(ambrisa_core PUBLIC _WIN32_WINNT=0x0A00 UNICODE _UNICODE NOMINMAX
                           WIN32_LEAN_AND_MEAN)
find_package(Threads REQUIRED)
target_link_libraries(ambrisa_core PUBLIC Threads::Threads)

if(AMBRISA_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
