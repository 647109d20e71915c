# Tests of the XML parser and node tree.
target_sources(tvmsg_unit_tests PRIVATE test_xml.cpp)
