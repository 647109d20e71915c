# Benchmarks of the tracker message codec: builds and decodes beside memcpy of their bytes.
tvmsg_benchmark(codec)
# The reply bodies come from the tests' wire writer, which shares no code with the library.
target_include_directories(bench_codec PRIVATE ${tvmsg_SOURCE_DIR}/tests)
