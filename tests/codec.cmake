# Tests of the tracker message codec: the buffer operations, and the builders and the reply
# dispatcher through the built library.
target_sources(tvmsg_unit_tests PRIVATE test_codec.cpp)
target_sources(tvmsg_abi_tests PRIVATE abi_codec_requests.cpp abi_codec_replies.cpp
                                       abi_codec_concurrency.cpp)
# The decodes whose callbacks do a host's work, ten times over in one process: a fault that shows
# in some runs only (a corrupted heap) gets ten chances, on each target.
add_test(NAME AbiCodecConcurrency.callbacks_that_work_repeated
         COMMAND tvmsg_abi_tests --gtest_repeat=10
                 --gtest_filter=AbiCodecConcurrency.decodes_on_many_threads_whose_callbacks_do_work)
set_tests_properties(AbiCodecConcurrency.callbacks_that_work_repeated PROPERTIES TIMEOUT 300
                     RUN_SERIAL TRUE ${TVMSG_ABI_TEST_PROPERTIES})
