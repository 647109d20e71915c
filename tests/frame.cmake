# Tests of the library frame: diagnostic log, manager, exports, attach and detach.
target_sources(tvmsg_unit_tests PRIVATE test_log.cpp test_manager.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_frame.cpp)
