# Tests of src/acquisition: the crypto, the local file wrapper, the cache file and the
# downloader binding, with small downloader fixtures beside the reference one.
target_sources(tvmsg_unit_tests PRIVATE
  test_acquisition_crypto.cpp
  test_acquisition_local_file.cpp
  test_acquisition_cache.cpp
)
