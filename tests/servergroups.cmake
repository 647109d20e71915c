# Tests of the server-group model: address records, groups, the table and selection, PSGBF.
target_sources(tvmsg_unit_tests PRIVATE test_servergroups.cpp test_servergroups_concurrency.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_servergroups.cpp)
# Self-registration and the registry service.
target_sources(tvmsg_unit_tests PRIVATE test_registry.cpp)
target_sources(tvmsg_unit_tests PRIVATE test_registration.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_registration.cpp)
# Libraries holding only a version record: one lower and one higher than the library's own, the
# lower one with halves of 65535 (which must print unsigned).
math(EXPR _tvmsg_higher_major "${PROJECT_VERSION_MAJOR} + 1")
set(_tvmsg_fixtures "lower:0:65535:65535:65535" "higher:${_tvmsg_higher_major}:0:0:0")
foreach(_fixture IN LISTS _tvmsg_fixtures)
  string(REPLACE ":" ";" _parts "${_fixture}")
  list(GET _parts 0 _kind)
  list(SUBLIST _parts 1 4 _numbers)
  set(_target tvmsg_version_${_kind})
  add_library(${_target} SHARED support/version_fixture.cpp)
  if(WIN32)
    tvmsg_version_record(${_target} ${_target} ${_numbers})
  else()
    list(GET _numbers 0 _ma)
    list(GET _numbers 1 _mi)
    list(GET _numbers 2 _pa)
    list(GET _numbers 3 _tw)
    target_compile_definitions(${_target} PRIVATE FIXTURE_MAJOR=${_ma} FIXTURE_MINOR=${_mi}
                                                  FIXTURE_PATCH=${_pa} FIXTURE_TWEAK=${_tw})
  endif()
  string(TOUPPER ${_kind} _upper)
  string(REPLACE ";" "." _text "${_numbers}")
  foreach(_runner tvmsg_unit_tests tvmsg_abi_tests)
    add_dependencies(${_runner} ${_target})
    target_compile_definitions(${_runner} PRIVATE
      TVMSG_${_upper}_FIXTURE="$<TARGET_FILE_NAME:${_target}>" TVMSG_${_upper}_VERSION="${_text}")
  endforeach()
endforeach()
foreach(_runner tvmsg_unit_tests tvmsg_abi_tests)
  target_compile_definitions(${_runner} PRIVATE TVMSG_LIBRARY_FILE="$<TARGET_FILE_NAME:tvmsg>"
    TVMSG_NO_RECORD_FIXTURE="$<TARGET_FILE_NAME:${_runner}>")
endforeach()
if(WIN32)
  # Wine's regsvr32 and reg against the prefix's registry (shell scripts, not run under wine).
  foreach(_case no_entry same_version_elsewhere higher_version lower_version missing_file dword
                unregister)
    add_test(NAME RegistrationWine.${_case}
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_registration_wine.sh ${_case}
                     ${tvmsg_BINARY_DIR} $<TARGET_FILE:tvmsg> $<TARGET_FILE:tvmsg_version_lower>
                     $<TARGET_FILE:tvmsg_version_higher>)
    set_tests_properties(RegistrationWine.${_case} PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# The server-group document loader.
target_sources(tvmsg_unit_tests PRIVATE test_loader.cpp)
