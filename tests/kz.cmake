# Tests of the reference downloader: its URL and settings code in the unit runner, and the built
# downloader library against the test HTTP server (tests/support/kz_http_server.py).
target_sources(tvmsg_unit_tests PRIVATE test_kz_settings.cpp test_kz_http.cpp test_kz_answer.cpp
  support/served_host.cpp)
target_sources(tvmsg_test_support PRIVATE support/kz_test_server.cpp)
target_compile_definitions(tvmsg_test_support PRIVATE
  KZ_TEST_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/kz_http_server.py"
  KZ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
target_link_libraries(tvmsg_unit_tests PRIVATE kz_http)
# A host process for one GX call that reports its time and its peak memory.
add_executable(tvmsg_kz_peak_host kz_peak_host.cpp)
target_link_libraries(tvmsg_kz_peak_host PRIVATE tvmsg_host_support)
if(WIN32)
  target_link_libraries(tvmsg_kz_peak_host PRIVATE psapi)
endif()
target_sources(tvmsg_unit_tests PRIVATE support/child_process.cpp)
add_dependencies(tvmsg_unit_tests tvmsg_kz_peak_host kz)
if(WIN32)
  target_link_libraries(tvmsg_test_support PUBLIC ws2_32)
endif()

# The library with the downloader in HTTP mode, as a host runs it; and a host process for a
# server that never answers.
target_sources(tvmsg_abi_tests PRIVATE test_kz_host.cpp)
target_link_libraries(tvmsg_abi_tests PRIVATE kz_http)  # to age the downloader's copy
add_executable(tvmsg_kz_http_host kz_http_host.cpp)
target_link_libraries(tvmsg_kz_http_host PRIVATE tvmsg_host_support)
add_dependencies(tvmsg_abi_tests tvmsg_kz_http_host kz)

# kz.dll imports system DLLs only: the runtime is linked in, Winsock, Schannel and CryptoAPI are
# Windows'.
if(WIN32)
  add_test(NAME Build.kz_dll_imports_system_dlls_only
           COMMAND sh -c "imports=$(i686-w64-mingw32-objdump -p \"$0\" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | tr '\\n' ' '); echo \"$imports\"; [ \"$imports\" = 'CRYPT32.DLL KERNEL32.DLL MSVCRT.DLL SECUR32.DLL WS2_32.DLL ' ]"
                   $<TARGET_FILE:kz>)
endif()
if(WIN32)
  # Trusts the test certificate for kz.dll's HTTPS test, from a process of its own.
  add_executable(tvmsg_kz_trust kz_trust.cpp)
  target_link_libraries(tvmsg_kz_trust PRIVATE crypt32)
  add_dependencies(tvmsg_unit_tests tvmsg_kz_trust)
endif()
