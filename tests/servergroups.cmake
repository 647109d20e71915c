# Tests of the server-group model: address records, groups, the table and selection, PSGBF.
target_sources(tvmsg_unit_tests PRIVATE test_servergroups.cpp test_servergroups_concurrency.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_servergroups.cpp)
