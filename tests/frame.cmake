# Tests of the library frame: diagnostic log, manager, exports, attach and detach.
target_sources(tvmsg_unit_tests PRIVATE test_log.cpp test_manager.cpp test_network_startup.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_frame.cpp abi_status.cpp)

# The library's lifecycle and main job as a host sees them: end to end in the runner, and unload
# scenarios in tvmsg_lifecycle_host, a host process of their own.
target_sources(tvmsg_abi_tests PRIVATE
  abi_end_to_end.cpp
  abi_lifecycle.cpp
  support/child_process.cpp
  support/host_folder.cpp
  support/served_host.cpp
)
# A later build of the library (the next tweak number, in its version record and TvmsgGetVersion)
# under the same file name in update/, which the update test puts in the library's place.
math(EXPR _tvmsg_update_tweak "${PROJECT_VERSION_TWEAK} + 1")
get_target_property(_tvmsg_library_sources tvmsg SOURCES)
list(FILTER _tvmsg_library_sources EXCLUDE REGEX "\\.rc$")
list(TRANSFORM _tvmsg_library_sources PREPEND ${tvmsg_SOURCE_DIR}/ REGEX "^src/")
add_library(tvmsg_update SHARED ${_tvmsg_library_sources})
target_link_libraries(tvmsg_update PRIVATE tvmsg_core)
target_compile_definitions(tvmsg_update PRIVATE TVMSG_BUILDING
                                                TVMSG_BUILD_TWEAK=${_tvmsg_update_tweak})
tvmsg_version_record(tvmsg_update tvmsg ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR}
                     ${PROJECT_VERSION_PATCH} ${_tvmsg_update_tweak})
get_target_property(_tvmsg_link_options tvmsg LINK_OPTIONS)
if(_tvmsg_link_options)
  target_link_options(tvmsg_update PRIVATE ${_tvmsg_link_options})
endif()
set_target_properties(tvmsg_update PROPERTIES
  OUTPUT_NAME tvmsg
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/update
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/update)
if(WIN32)
  set_target_properties(tvmsg_update PROPERTIES PREFIX "")
  target_link_libraries(tvmsg_update PRIVATE -Wl,--enable-stdcall-fixup)
endif()
add_dependencies(tvmsg_abi_tests tvmsg_update)
target_compile_definitions(tvmsg_abi_tests PRIVATE
  TVMSG_UPDATE_LIBRARY="$<TARGET_FILE:tvmsg_update>" TVMSG_UPDATE_TWEAK=${_tvmsg_update_tweak})

add_executable(tvmsg_lifecycle_host lifecycle_host.cpp)
target_link_libraries(tvmsg_lifecycle_host PRIVATE tvmsg_host_support)
add_dependencies(tvmsg_abi_tests tvmsg_lifecycle_host kz)
# Downloaders whose GX blocks, for good, for 1.5 s or 0.6 s, or until the test releases it.
tvmsg_downloader_fixture(blocking fixtures/kz_block.cpp tvmsg_abi_tests)
tvmsg_downloader_fixture(slow fixtures/kz_block.cpp tvmsg_abi_tests KZ_BLOCK_MS=1500)
tvmsg_downloader_fixture(brief fixtures/kz_block.cpp tvmsg_abi_tests KZ_BLOCK_MS=600)
tvmsg_downloader_fixture(released fixtures/kz_block.cpp tvmsg_abi_tests KZ_BLOCK_UNTIL_RELEASED)
# A library that loads the library and calls LSG while it is itself being loaded.
add_library(tvmsg_lsg_at_load SHARED fixtures/lsg_at_load.cpp)
target_link_libraries(tvmsg_lsg_at_load PRIVATE tvmsg_host_support)
set_target_properties(tvmsg_lsg_at_load PROPERTIES CXX_VISIBILITY_PRESET hidden PREFIX "")
add_dependencies(tvmsg_abi_tests tvmsg_lsg_at_load)

# Host callbacks that throw or call back into the library, in tvmsg_callback_host.
target_sources(tvmsg_abi_tests PRIVATE abi_callbacks.cpp)
add_executable(tvmsg_callback_host callback_host.cpp)
target_link_libraries(tvmsg_callback_host PRIVATE tvmsg_host_support)
add_dependencies(tvmsg_abi_tests tvmsg_callback_host)

# Unloads while the refresh is busy with its own work, in tvmsg_busy_unload_host. Natively the
# host's getaddrinfo takes the C library's place for the library's lookups, so it is exported.
target_sources(tvmsg_abi_tests PRIVATE abi_busy_unload.cpp)
add_executable(tvmsg_busy_unload_host busy_unload_host.cpp)
target_link_libraries(tvmsg_busy_unload_host PRIVATE tvmsg_host_support)
if(NOT WIN32)
  set_target_properties(tvmsg_busy_unload_host PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(tvmsg_busy_unload_host PRIVATE ${CMAKE_DL_LIBS})
endif()
add_dependencies(tvmsg_abi_tests tvmsg_busy_unload_host)
# A downloader that hands over a file of any size at once.
tvmsg_downloader_fixture(wholefile fixtures/kz_whole_file.cpp tvmsg_abi_tests)
if(WIN32)
  # Wine resolves names through the machine's C library: a native library preloaded into the
  # runner's Wine processes, and so into the hosts they start, answers the test names in its place.
  # It is built for both of the machine's library folders ($LIB: the 32-bit Wine loader's and the
  # 64-bit shell's), with the clang and lld of the MSVC-ABI host.
  find_program(TVMSG_NATIVE_CLANG NAMES clang-14 clang PATHS /usr/lib/llvm-14/bin REQUIRED)
  set(_wine_resolver_dir ${tvmsg_BINARY_DIR}/fixtures/wine_resolver)
  set(_wine_resolvers)
  foreach(_arch i686:i386 x86_64:x86_64)
    string(REPLACE ":" ";" _arch ${_arch})
    list(GET _arch 0 _cpu)
    list(GET _arch 1 _folder)
    set(_so ${_wine_resolver_dir}/lib/${_folder}-linux-gnu/wine_resolver.so)
    add_custom_command(OUTPUT ${_so}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_wine_resolver_dir}/lib/${_folder}-linux-gnu
      COMMAND ${TVMSG_NATIVE_CLANG} --target=${_cpu}-linux-gnu -O1 -shared -fPIC -nostdlib
              -fuse-ld=lld -Wall -Wextra -Werror
              "-DTVMSG_TEST_RESOLVER_SETTINGS=\"${_wine_resolver_dir}/settings\""
              ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/wine_resolver.c -o ${_so}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/wine_resolver.c
      COMMENT "Building the resolver library preloaded under Wine (${_cpu})" VERBATIM)
    list(APPEND _wine_resolvers ${_so})
  endforeach()
  add_custom_target(tvmsg_wine_resolver DEPENDS ${_wine_resolvers})
  add_dependencies(tvmsg_abi_tests tvmsg_wine_resolver)
  set(TVMSG_ABI_TEST_PROPERTIES ENVIRONMENT "LD_PRELOAD=${_wine_resolver_dir}/$LIB/wine_resolver.so")
  target_compile_definitions(tvmsg_abi_tests PRIVATE
    TVMSG_WINE_RESOLVER_SETTINGS="${_wine_resolver_dir}/settings")
endif()
# The largest sample document the project ships, for the end-to-end test of the default limit.
set(_largest_sample ${tvmsg_BINARY_DIR}/fixtures/samples/servergroups-16m.xml)
add_custom_command(OUTPUT ${_largest_sample}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tvmsg_BINARY_DIR}/fixtures/samples
  COMMAND sh -c "python3 '${tvmsg_SOURCE_DIR}/tools/gen-servergroups.py' 16m > '${_largest_sample}'"
  DEPENDS ${tvmsg_SOURCE_DIR}/tools/gen-servergroups.py
  COMMENT "Generating the 16 MB sample document" VERBATIM)
add_custom_target(tvmsg_largest_sample DEPENDS ${_largest_sample})
add_dependencies(tvmsg_abi_tests tvmsg_largest_sample)
