# Fails when a file of the program's system-neutral folders includes an operating-system header
# or one of the platform layer's implementation folders: only the interfaces in src/platform/
# (and its pure freedesktop rules) may be named there, so that each system's build picks its own
# implementation. Run as: cmake -DSOURCE_DIR=<checkout> -P CheckPlatformIncludes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(neutral_folders core app capture computer update)

# Angle-bracket includes allowed there: the C++ standard library and the third-party libraries
# the core is built on. Anything else (unistd.h, sys/..., windows.h, gtk/...) is a system's own.
set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
  climits clocale cmath compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
  expected filesystem format forward_list fstream functional future initializer_list iomanip ios
  iosfwd iostream istream iterator latch limits list locale map memory memory_resource mutex new
  numbers numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
  shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
  utility valarray variant vector version)
# csignal stays out on purpose: signals are how POSIX ends processes, which the platform layer does.
list(REMOVE_ITEM standard_headers csignal)
set(library_pattern
  "^(nlohmann/.*|asio/.*|asio\\.hpp|sodium\\.h|sodium/.*|archive\\.h|archive_entry\\.h|curl/.*|png\\.h|turbojpeg\\.h|zlib\\.h|brotli/.*)$")

set(failures "")
foreach(folder IN LISTS neutral_folders)
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp"
       "${SOURCE_DIR}/src/${folder}/*.h.in")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
    foreach(line IN LISTS lines)
      if(line MATCHES "<([^>]+)>")
        set(header "${CMAKE_MATCH_1}")
        list(FIND standard_headers "${header}" known)
        if(known EQUAL -1 AND NOT header MATCHES "${library_pattern}")
          string(APPEND failures "  ${shown}: <${header}> is a system header\n")
        endif()
      elseif(line MATCHES "\"([^\"]+)\"")
        set(header "${CMAKE_MATCH_1}")
        if(header MATCHES "^platform/(posix|gtk|win32|headless)/")
          string(APPEND failures "  ${shown}: \"${header}\" is one system's implementation\n")
        elseif(NOT header MATCHES "^(core|app|capture|computer|update|platform)/")
          string(APPEND failures "  ${shown}: \"${header}\" is outside the program's folders\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Only src/platform/ may name a system; found:\n${failures}")
endif()
message(STATUS "system-neutral folders include no system header")
