# Tests of the shared helpers and the platform seam.
target_sources(tvmsg_unit_tests PRIVATE test_texts.cpp test_profile.cpp test_callback.cpp)
