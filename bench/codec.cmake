# Benchmarks of the tracker message codec: builds and decodes beside memcpy of their bytes.
tvmsg_benchmark(codec)
