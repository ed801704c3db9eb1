# Development builds make their own certificate for the stand-in service and their own
# throwaway update key pair, once per build folder. The secret key stays in the build folder.
#
# Whoever holds such a folder can pose as the service and sign updates, so a release build must
# never trust either: the generated values live in ordinary variables, never in the cache a
# later configuration of the same folder would inherit, and a release configuration refuses a
# certificate, the test switches, and a folder that holds generated secrets.
include_guard(GLOBAL)

set(_cert_dir ${CMAKE_BINARY_DIR}/dev-cert)
set(_key_dir ${CMAKE_BINARY_DIR}/update-key)

if(AMBRISA_RELEASE)
  set(_refusals "")
  if(NOT "${AMBRISA_DEV_CA}" STREQUAL "")
    list(APPEND _refusals "AMBRISA_DEV_CA is set (${AMBRISA_DEV_CA}): a release trusts no certificate beyond the system's")
  endif()
  foreach(_switch AMBRISA_TEST_BUILD AMBRISA_SANITIZE)
    if(${_switch})
      list(APPEND _refusals "${_switch} is on: it is for test builds")
    endif()
  endforeach()
  foreach(_secret ${_cert_dir} ${_key_dir})
    if(EXISTS ${_secret})
      list(APPEND _refusals "${_secret} holds development secrets: configure the release in a fresh build folder")
    endif()
  endforeach()
  if(_refusals)
    list(JOIN _refusals "\n  " _text)
    message(FATAL_ERROR "not a release build:\n  ${_text}")
  endif()
endif()

# The certificate this build trusts: the one given, else (development only) a generated one.
set(_dev_ca "${AMBRISA_DEV_CA}")
if(NOT AMBRISA_RELEASE AND "${_dev_ca}" STREQUAL "")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/dev-service/make-cert.sh ${_cert_dir}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not create the development certificate (openssl)")
  endif()
  set(_dev_ca ${_cert_dir}/cert.pem)
endif()

if(NOT AMBRISA_RELEASE AND "${AMBRISA_UPDATE_PUBKEY}" STREQUAL "")
  if(NOT EXISTS ${_key_dir}/minisign.pub)
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${_key_dir})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${_key_dir}/minisign.pub -s ${_key_dir}/minisign.key
                    RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not create the development update key (minisign)")
    endif()
  endif()
  # The setting is the Base64 text of the whole two-line public-key file. Not cached: the cache
  # keeps what the user gave.
  execute_process(COMMAND base64 -w0 ${_key_dir}/minisign.pub OUTPUT_VARIABLE AMBRISA_UPDATE_PUBKEY
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(AMBRISA_DEV_CA_PEM "")
if(NOT "${_dev_ca}" STREQUAL "")
  file(READ ${_dev_ca} AMBRISA_DEV_CA_PEM)
endif()
if(AMBRISA_TEST_BUILD)
  set(AMBRISA_TEST_BUILD_BOOL true)
else()
  set(AMBRISA_TEST_BUILD_BOOL false)
endif()
