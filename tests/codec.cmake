# Tests of the tracker message codec: the buffer operations, and the builders and the reply
# dispatcher through the built library.
target_sources(tvmsg_unit_tests PRIVATE test_codec.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_codec_requests.cpp abi_codec_replies.cpp
                                       abi_codec_concurrency.cpp)
