# Tests of src/acquisition: the crypto, the local file wrapper, the cache file and the
# downloader binding, with small downloader fixtures beside the reference one.
target_sources(tvmsg_unit_tests PRIVATE
  test_acquisition_crypto.cpp
  test_acquisition_local_file.cpp
  test_acquisition_cache.cpp
  test_acquisition_downloader.cpp
)

# Downloader fixtures, each named like the downloader library in a folder of its own under
# build/<preset>/fixtures/, from where the tests copy them into the candidate folders.
function(tvmsg_downloader_fixture folder)
  add_library(tvmsg_kz_${folder} SHARED fixtures/kz_probe.cpp)
  target_compile_definitions(tvmsg_kz_${folder} PRIVATE ${ARGN})
  set_target_properties(tvmsg_kz_${folder} PROPERTIES OUTPUT_NAME kz
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures/${folder}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures/${folder}
    CXX_VISIBILITY_PRESET hidden)
  if(WIN32)
    set_target_properties(tvmsg_kz_${folder} PROPERTIES PREFIX "")
  endif()
  add_dependencies(tvmsg_unit_tests tvmsg_kz_${folder})
endfunction()
tvmsg_downloader_fixture(probe)
tvmsg_downloader_fixture(nogx KZ_PROBE_NO_GX)
add_dependencies(tvmsg_unit_tests kz)

# The refresh thread and the manager's refresh lifecycle.
target_sources(tvmsg_unit_tests PRIVATE test_refresh.cpp test_refresh_manager.cpp)
