# Tests of the shared helpers (the local file wrapper, the texts) and the platform seam.
target_sources(tvmsg_unit_tests PRIVATE test_texts.cpp test_local_file.cpp test_profile.cpp
                                        test_callback.cpp)
