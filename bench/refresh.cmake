# The whole refresh through the built library and the reference downloader, over the documents
# that xml.cmake writes.
tvmsg_benchmark(refresh tvmsg_host_support)
add_dependencies(bench_refresh tvmsg kz bench_xml_data)
target_compile_definitions(bench_refresh PRIVATE
  TVMSG_LIBRARY="$<TARGET_FILE:tvmsg>" TVMSG_REFERENCE_KZ="$<TARGET_FILE:kz>"
  TVMSG_BENCH_DIR="${tvmsg_BINARY_DIR}/bench" TVMSG_BENCH_DATA_DIR="${_xml_bench_data}")
