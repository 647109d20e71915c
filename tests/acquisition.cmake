# Tests of src/acquisition: the crypto, the cache file and the downloader binding, with small
# downloader fixtures beside the reference one.
target_sources(tvmsg_unit_tests PRIVATE
  test_acquisition_crypto.cpp
  test_acquisition_cache.cpp
  test_acquisition_downloader.cpp
)

# Downloaders that record their calls, one without GX.
tvmsg_downloader_fixture(probe fixtures/kz_probe.cpp tvmsg_unit_tests)
tvmsg_downloader_fixture(nogx fixtures/kz_probe.cpp tvmsg_unit_tests KZ_PROBE_NO_GX)
add_dependencies(tvmsg_unit_tests kz)

# The refresh thread and the manager's refresh lifecycle.
target_sources(tvmsg_unit_tests PRIVATE test_refresh.cpp test_refresh_manager.cpp test_refresh_period.cpp
                                        test_refresh_status.cpp)

# Host processes sharing one cache file.
add_executable(tvmsg_cache_worker cache_worker.cpp)
target_link_libraries(tvmsg_cache_worker PRIVATE tvmsg_core)
target_sources(tvmsg_abi_tests PRIVATE test_cache_processes.cpp)
add_dependencies(tvmsg_abi_tests tvmsg_cache_worker)
