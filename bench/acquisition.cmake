# Benchmarks of src/acquisition: Blowfish beside OpenSSL's, Base32, the cache file.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
tvmsg_benchmark(acquisition OpenSSL::Crypto)
