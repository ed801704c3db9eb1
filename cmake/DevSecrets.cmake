# Development builds make their own certificate for the stand-in service and their own
# throwaway update key pair, once per build folder. The secret key stays in the build folder.
include_guard(GLOBAL)

if(NOT AMBRISA_RELEASE AND AMBRISA_DEV_CA STREQUAL "")
  set(_cert_dir ${CMAKE_BINARY_DIR}/dev-cert)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/dev-service/make-cert.sh ${_cert_dir}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not create the development certificate (openssl)")
  endif()
  set(AMBRISA_DEV_CA ${_cert_dir}/cert.pem CACHE FILEPATH "" FORCE)
endif()

if(NOT AMBRISA_RELEASE AND AMBRISA_UPDATE_PUBKEY STREQUAL "")
  set(_key_dir ${CMAKE_BINARY_DIR}/update-key)
  if(NOT EXISTS ${_key_dir}/minisign.pub)
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${_key_dir})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${_key_dir}/minisign.pub -s ${_key_dir}/minisign.key
                    RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not create the development update key (minisign)")
    endif()
  endif()
  # The setting is the Base64 text of the whole two-line public-key file.
  execute_process(COMMAND base64 -w0 ${_key_dir}/minisign.pub OUTPUT_VARIABLE _pub_b64
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(AMBRISA_UPDATE_PUBKEY ${_pub_b64} CACHE STRING "" FORCE)
endif()

set(AMBRISA_DEV_CA_PEM "")
if(NOT AMBRISA_DEV_CA STREQUAL "")
  file(READ ${AMBRISA_DEV_CA} AMBRISA_DEV_CA_PEM)
endif()
if(AMBRISA_TEST_BUILD)
  set(AMBRISA_TEST_BUILD_BOOL true)
else()
  set(AMBRISA_TEST_BUILD_BOOL false)
endif()
