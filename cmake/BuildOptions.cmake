# Checks the build settings that go into the generated Info map (Core/Platform/Info.cpp.in), so
# that a bad value stops the configuration instead of the application at its start. Included by
# the top-level CMakeLists.txt; tests run it alone in script mode:
#   cmake -DPENWISE_PRODUCTION_URL=... -DPENWISE_BACKEND_BASE_URL=... -P cmake/BuildOptions.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# host[:port][/path]: the characters an address of the service may use, and never a quote,
# a parenthesis or white space (the values are pasted into C++ raw strings).
set(_penwise_url_rest "(:[0-9]+)?(/[A-Za-z0-9._~%!$&'*+,;=:@/-]*)?$")

function(penwise_check_build_options)
  if(NOT "${PENWISE_PRODUCTION_URL}" MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?${_penwise_url_rest}")
    message(FATAL_ERROR "PENWISE_PRODUCTION_URL must be an https address (https://host[:port][/path]); "
                        "got \"${PENWISE_PRODUCTION_URL}\"")
  endif()
  if(NOT "${PENWISE_BACKEND_BASE_URL}" STREQUAL ""
     AND NOT "${PENWISE_BACKEND_BASE_URL}" MATCHES
             "^(https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|http://(127\\.0\\.0\\.1|localhost))${_penwise_url_rest}")
    message(FATAL_ERROR "PENWISE_BACKEND_BASE_URL must be empty, an https address, or http to 127.0.0.1 or "
                        "localhost; got \"${PENWISE_BACKEND_BASE_URL}\"")
  endif()
  if(DEFINED PENWISE_BUILD_NUMBER AND NOT "${PENWISE_BUILD_NUMBER}" MATCHES "^[0-9A-Za-z._-]+$")
    message(FATAL_ERROR "PENWISE_BUILD_NUMBER must be letters, digits, '.', '_' or '-'; got \"${PENWISE_BUILD_NUMBER}\"")
  endif()
  if(DEFINED PENWISE_BUNDLE_IDENTIFIER AND NOT "${PENWISE_BUNDLE_IDENTIFIER}" MATCHES "^[A-Za-z0-9][A-Za-z0-9.-]*$")
    message(FATAL_ERROR "PENWISE_BUNDLE_IDENTIFIER must be a reverse-DNS name; got \"${PENWISE_BUNDLE_IDENTIFIER}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  penwise_check_build_options()
endif()
