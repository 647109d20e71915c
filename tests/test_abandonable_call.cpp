// The abandonable call on its own (the ABI lifecycle tests make it through an unload): calls from
// many threads at once each get their own result, and (POSIX) a call abandoned while it blocks
// returns later without its caller and releases its record and what it answered. The suite runs
// under ThreadSanitizer, which sees nothing of the call's code and needs the joins and the handover
// of the record to be what orders the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/abandonable_call.h"
#include "support/process_probe.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "platform/posix/outside_call.h"
#endif

namespace {

using tvmsg::platform::CallAbandonable;
using tvmsg::platform::OutsideFunction;

TEST(AbandonableCallConcurrency, calls_from_many_threads_each_get_their_own_result) {
  // atoi(text) called as function(text, number): a C library function, outside the library.
  const auto function = reinterpret_cast<OutsideFunction>(reinterpret_cast<void*>(&atoi));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const int expected = t * 1000 + i;
        uintptr_t result = 0;
        if (!CallAbandonable(function, std::to_string(expected).c_str(), 0, nullptr, result) ||
            static_cast<int>(result) != expected)
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

#if !defined(_WIN32)
// Outside functions that block until a byte arrives on the pipe end `fd`, then answer a block of
// the heap: through `slot`, or as their result.
uintptr_t ReadThenAnswerThrough(uintptr_t fd, uintptr_t slot, uintptr_t, uintptr_t) {
  char byte = 0;
  if (read(static_cast<int>(fd), &byte, 1) == 1) *reinterpret_cast<void**>(slot) = std::malloc(24);
  return 0;
}
uintptr_t ReadThenAnswer(uintptr_t fd, uintptr_t, uintptr_t, uintptr_t) {
  char byte = 0;
  return read(static_cast<int>(fd), &byte, 1) == 1 ? reinterpret_cast<uintptr_t>(std::malloc(24))
                                                   : 0;
}

enum class Answer { kNone, kThroughSlot, kResult };

// A call blocked outside until the test lets it return, abandoned meanwhile. Exit codes name the
// step that failed.
void AbandonWhileBlockedThenRelease(Answer answer) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::_Exit(10);
  const int threadsBefore = tvmsg_test::ThreadCount();
  tvmsg::platform::OutsideCall call;
  call.arguments[0] = static_cast<uintptr_t>(pipeEnds[0]);
  void* slot = nullptr;
  char byte = 0;
  if (answer == Answer::kNone) {
    // read(fd, the record's copy of `byte`, 1): a C library function.
    call.function = reinterpret_cast<void*>(&read);
    call.arguments[1] = 0;
    call.arguments[2] = 1;
    call.dataArguments = 2u;
    call.data = &byte;
    call.dataSize = 1;
  } else {
    call.function = reinterpret_cast<void*>(answer == Answer::kResult ? &ReadThenAnswer
                                                                      : &ReadThenAnswerThrough);
    call.arguments[1] = 0;  // the record's copy of `slot`
    call.dataArguments = 2u;
    call.data = &slot;
    call.dataSize = sizeof slot;
    call.releaseAnswer = reinterpret_cast<void*>(&free);
    call.answerIsResult = answer == Answer::kResult;
  }
  std::atomic<int> answered{-1};
  std::thread caller([&] {
    uintptr_t result = 0;
    answered = CallAbandonable(call, result) ? 1 : 0;
  });
  // The caller and the call's thread.
  if (!tvmsg_test::AwaitTrue([&] { return tvmsg_test::ThreadCount() >= threadsBefore + 2; }, 10000))
    std::_Exit(11);
  if (!tvmsg::platform::AbandonBlockingCalls()) std::_Exit(12);
  caller.join();
  if (answered != 0) std::_Exit(13);
  // Refused at once from now on.
  uintptr_t result = 0;
  if (CallAbandonable(call, result)) std::_Exit(14);
  // The abandoned call returns now and its thread ends, freeing its answer and the record (a leak
  // of either fails the exit under LeakSanitizer, a second free under AddressSanitizer). The count
  // of threads with it is taken now: a sanitizer may have started a thread of its own since.
  const int withCall = tvmsg_test::ThreadCount();
  if (write(pipeEnds[1], "x", 1) != 1) std::_Exit(15);
  if (!tvmsg_test::AwaitTrue([&] { return tvmsg_test::ThreadCount() < withCall; }, 10000))
    std::_Exit(16);
  std::exit(0);
}

TEST(AbandonableCallConcurrency, an_abandoned_call_returns_later_without_its_caller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (Answer answer : {Answer::kNone, Answer::kThroughSlot, Answer::kResult}) {
    SCOPED_TRACE(static_cast<int>(answer));
    EXPECT_EXIT(AbandonWhileBlockedThenRelease(answer), testing::ExitedWithCode(0), "");
  }
}
#endif

}  // namespace
