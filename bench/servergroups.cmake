# Benchmarks of the server-group model: the PSGBF selection, with the export itself linked in.
tvmsg_benchmark(servergroups)
target_sources(bench_servergroups PRIVATE ${tvmsg_SOURCE_DIR}/src/frame/exports_groups.cpp)
