# (tests of src/acquisition are listed here)

# The refresh thread and the manager's refresh lifecycle.
target_sources(tvmsg_unit_tests PRIVATE test_refresh.cpp test_refresh_manager.cpp)
