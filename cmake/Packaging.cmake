# Install rules and the Debian package (scripts/make-deb.sh builds it from a release build).
#
#   /usr/lib/ambrisa/ambrisa       the program, beside what it looks up through /proc/self/exe
#   /usr/lib/ambrisa/resources/    the same shape as the release archive
#   /usr/bin/ambrisa               a relative link to the program (no wrapper: it would be the
#                                  program /proc/self/exe names)
#   /usr/share/...                 desktop entry, metainfo, icons, manual page, copyright, changelog
#
# With AMBRISA_PACKAGE_MANAGED the install also writes the marker that tells the program a
# package manager owns it (it then leaves updates to that manager) and which link starts it (for
# its start-at-login entry); make-deb.sh turns it on.
include_guard(GLOBAL)
include(GNUInstallDirs)

option(AMBRISA_PACKAGE_MANAGED "Install the marker that says a package manager owns this copy" OFF)
set(AMBRISA_PACKAGE_MAINTAINER "Ambrisa desktop developers <desktop@ambrisa.example>" CACHE STRING
    "Maintainer named in the package and its changelog")

set(AMB_APP_ID com.ambrisa.desktop)
set(AMB_PACKAGE_NAME ambrisa-desktop)
set(AMB_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/ambrisa)
# The release date is the day of configuration; SOURCE_DATE_EPOCH pins it for reproducible builds.
string(TIMESTAMP AMB_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP AMB_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(_pkg ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/ambrisa.desktop.in ${_pkg}/${AMB_APP_ID}.desktop @ONLY)
configure_file(packaging/metainfo.xml.in ${_pkg}/${AMB_APP_ID}.metainfo.xml @ONLY)
# The marker records the link the package starts the program by, from the program's folder:
# CPack installs under its own prefix (/usr), not the configured one, and a relative path is
# right under either.
file(RELATIVE_PATH AMB_LAUNCHER_FROM_PROGRAM ${CMAKE_INSTALL_PREFIX}/${AMB_LIB_DIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ambrisa)
configure_file(packaging/package-managed.in ${_pkg}/package-managed @ONLY)
configure_file(packaging/ambrisa.1.in ${_pkg}/ambrisa.1 @ONLY)
configure_file(packaging/changelog.in ${_pkg}/changelog @ONLY)

# Debian's machine-readable copyright file, made from LICENSE: its notice line, then the text
# below the notice as the Expat licence (Debian's name for MIT), each line indented, empty ones ".".
file(STRINGS LICENSE _license_lines)
set(_notice "")
set(_body "")
set(_in_body FALSE)
foreach(_line IN LISTS _license_lines)
  if(_line MATCHES "^Copyright \\(c\\) (.*)$")
    set(_notice "${CMAKE_MATCH_1}")
    set(_in_body TRUE)
  elseif(_in_body)
    if(_line STREQUAL "")
      string(APPEND _body " .\n")
    else()
      string(APPEND _body " ${_line}\n")
    endif()
  endif()
endforeach()
if(_notice STREQUAL "")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line")
endif()
string(REGEX REPLACE "^ \\.\n" "" _body "${_body}")
file(WRITE ${_pkg}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${AMB_PACKAGE_NAME}\n"
  "Source: ${AMBRISA_SERVICE_ORIGIN}\n\n"
  "Files: *\n"
  "Copyright: ${_notice}\n"
  "License: Expat\n${_body}")

# Debian wants the manual page and the changelog compressed, without a name or time stamp.
find_program(GZIP gzip REQUIRED)
foreach(_doc ambrisa.1 changelog)
  add_custom_command(OUTPUT ${_pkg}/${_doc}.gz
    COMMAND ${GZIP} -9nc ${_pkg}/${_doc} > ${_pkg}/${_doc}.gz
    DEPENDS ${_pkg}/${_doc} VERBATIM)
  list(APPEND _compressed ${_pkg}/${_doc}.gz)
endforeach()
add_custom_target(ambrisa_packaging_docs ALL DEPENDS ${_compressed})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS ambrisa ambrisa-agent-entry RUNTIME DESTINATION ${AMB_LIB_DIR})
# The agent script starts with "#!": such a file is installed executable.
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/ DESTINATION ${AMB_LIB_DIR}/resources
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN "ambrisa.js" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(AMBRISA_PACKAGE_MANAGED)
  install(FILES ${_pkg}/package-managed DESTINATION ${AMB_LIB_DIR}/resources)
endif()
file(RELATIVE_PATH _link_target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${AMB_LIB_DIR}/ambrisa)
file(MAKE_DIRECTORY ${_pkg}/bin)
file(CREATE_LINK ${_link_target} ${_pkg}/bin/ambrisa SYMBOLIC)
install(FILES ${_pkg}/bin/ambrisa DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${AMB_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${AMB_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size 32 48 64 128 256)
  set(_png ${CMAKE_SOURCE_DIR}/icons/${_size}x${_size}.png)
  if(_size EQUAL 256)
    set(_png ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
  endif()
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${AMB_APP_ID}.png)
endforeach()
install(FILES ${_pkg}/ambrisa.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/copyright ${_pkg}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${AMB_PACKAGE_NAME})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${AMB_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${AMBRISA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${AMBRISA_SERVICE_ORIGIN})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Computer area's agents run on Node.js, which the program refuses before version 20; an
# unversioned relation would let an older one in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nodejs (>= 20)")
# Agents run inside bubblewrap's view of the system; without it they are not started until the
# user lifts the limit for a folder.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The program is stripped into the package and its symbols go to a -dbgsym package beside it.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for the Ambrisa chat service")
# CPack puts the summary above this and indents it as Debian wants, an empty line becoming " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ambrisa shows the service's chat in a window of its own and lives in the
tray. It adds what a web page cannot do by itself: a quick-ask popup
summoned from any application with Ctrl+Alt+Space, regions of the screen
cut into pictures for a question, coding agents that work on the user's
project folders (with Node.js 20 or newer), desktop notifications, start at
login and links of its own ambrisa: scheme.

Installed from this package, the program announces new versions and leaves
installing them to the system's package manager.")
include(CPack)
