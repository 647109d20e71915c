# Tests of the library frame: diagnostic log, manager, exports, attach and detach.
target_sources(tvmsg_unit_tests PRIVATE test_log.cpp test_manager.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_frame.cpp)

# The library's lifecycle and main job as a host sees them: end to end in the runner, and unload
# scenarios in tvmsg_lifecycle_host, a host process of their own.
target_sources(tvmsg_abi_tests PRIVATE
  abi_end_to_end.cpp
  abi_lifecycle.cpp
  support/child_process.cpp
  support/served_host.cpp
)
add_executable(tvmsg_lifecycle_host lifecycle_host.cpp)
target_link_libraries(tvmsg_lifecycle_host PRIVATE tvmsg_host_support)
add_dependencies(tvmsg_abi_tests tvmsg_lifecycle_host kz)
# Downloaders whose GX blocks, for good or for 1.5 s, in build/<preset>/fixtures/<folder>/.
function(tvmsg_blocking_downloader folder)
  add_library(tvmsg_kz_${folder} SHARED fixtures/kz_block.cpp)
  target_compile_definitions(tvmsg_kz_${folder} PRIVATE ${ARGN})
  set_target_properties(tvmsg_kz_${folder} PROPERTIES OUTPUT_NAME kz
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures/${folder}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures/${folder}
    CXX_VISIBILITY_PRESET hidden)
  if(WIN32)
    set_target_properties(tvmsg_kz_${folder} PROPERTIES PREFIX "")
  endif()
  add_dependencies(tvmsg_abi_tests tvmsg_kz_${folder})
endfunction()
tvmsg_blocking_downloader(blocking)
tvmsg_blocking_downloader(slow KZ_BLOCK_MS=1500)
