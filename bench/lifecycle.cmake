# The time of LSG alone, a fresh load of the built library per iteration, with the reference
# downloader (instant) and downloaders whose GX answers after 3 s (slow) or never (blocked).
tvmsg_benchmark(lifecycle tvmsg_host_support)
foreach(_kind slow blocked)
  add_library(bench_kz_${_kind} SHARED ${tvmsg_SOURCE_DIR}/tests/fixtures/kz_block.cpp)
  target_include_directories(bench_kz_${_kind} PRIVATE ${tvmsg_SOURCE_DIR}/tools/kz)
  set_target_properties(bench_kz_${_kind} PROPERTIES OUTPUT_NAME kz CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${tvmsg_BINARY_DIR}/bench/kz_${_kind})
  add_dependencies(bench_lifecycle bench_kz_${_kind})
endforeach()
target_compile_definitions(bench_kz_slow PRIVATE KZ_BLOCK_MS=3000)
add_dependencies(bench_lifecycle tvmsg kz)
target_compile_definitions(bench_lifecycle PRIVATE
  TVMSG_LIBRARY="$<TARGET_FILE:tvmsg>" TVMSG_REFERENCE_KZ="$<TARGET_FILE:kz>"
  TVMSG_BENCH_DIR="${tvmsg_BINARY_DIR}/bench")
