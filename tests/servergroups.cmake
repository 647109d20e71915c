# (tests of src/servergroups are listed here)
# Self-registration and the registry service.
target_sources(tvmsg_unit_tests PRIVATE test_registry.cpp)
