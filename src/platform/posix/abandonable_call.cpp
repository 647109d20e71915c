// POSIX side of the abandonable call: each call on a thread of its own, with cancellation
// enabled, that an unload cancels where it blocks (pthread_cancel at a cancellation point).
#include "platform/abandonable_call.h"

#include <pthread.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unload_budget.h"

namespace tvmsg::platform {
namespace {

// One abandonable call: its arguments, its result and its end, shared by the caller, the thread
// that makes the call and AbandonBlockingCalls.
struct BlockingCall {
  pthread_t thread{};
  OutsideFunction function = nullptr;
  std::string text;
  bool hasText = false;
  uintptr_t number = 0;
  uintptr_t result = 0;
  bool ended = false;
  // The caller and, once it took the record, AbandonBlockingCalls; under blocking.mutex.
  int owners = 1;
};

// The calls in progress. The condition is a plain pthread one, never destroyed: at process exit
// a caller may still wait on it, and a std::condition_variable's destruction would wait for that
// caller for ever.
struct BlockingCalls {
  std::mutex mutex;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  std::vector<BlockingCall*> calls;
  bool abandoned = false;
  // Set once the abandoned calls' threads have been dealt with; their callers wait for it.
  bool settled = false;

  void NotifyAll() { pthread_cond_broadcast(&changed); }
  template <typename Done>
  void Wait(std::unique_lock<std::mutex>& hold, Done done) {
    while (!done()) pthread_cond_wait(&changed, hold.mutex()->native_handle());
  }
  // False when the deadline passed first.
  template <typename Done>
  bool WaitUntil(std::unique_lock<std::mutex>& hold, const timespec& deadline, Done done) {
    while (!done())
      if (pthread_cond_timedwait(&changed, hold.mutex()->native_handle(), &deadline) != 0)
        return done();
    return true;
  }
};
BlockingCalls blocking;

// The realtime clock's now plus `ms`, for the timed waits.
timespec RealtimeIn(uint32_t ms) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// The end of a call that returned, in a frame of its own.
__attribute__((noinline)) void ReportEnded(BlockingCall* call) {
  {
    std::lock_guard<std::mutex> hold(blocking.mutex);
    call->ended = true;
  }
  blocking.NotifyAll();
}

// No local of this frame has its address taken (glibc takes null for the previous states): a
// cancellation unwinds the frame without its epilogue, and AddressSanitizer's guard zones around
// such a local would stay poisoned on the stack that the thread's exit then uses.
void* BlockingTrampoline(void* argument) {
  BlockingCall* call = static_cast<BlockingCall*>(argument);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  call->result = call->function(call->hasText ? call->text.c_str() : nullptr, call->number);
  // From here on nothing may cancel the thread: it only reports the end.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  ReportEnded(call);
  return nullptr;
}

}  // namespace

bool CallAbandonable(OutsideFunction function, const char* text, uintptr_t number,
                     LibraryHandle /*owner*/, uintptr_t& result) {
  BlockingCall* call = new BlockingCall;
  call->function = function;
  call->hasText = text != nullptr;
  if (text != nullptr) call->text = text;
  call->number = number;
  std::unique_lock<std::mutex> hold(blocking.mutex);
  if (blocking.abandoned) {
    delete call;
    return false;
  }
  // The caller's own cancellation state is left alone; the new thread sets its own.
  if (pthread_create(&call->thread, nullptr, &BlockingTrampoline, call) != 0) {
    hold.unlock();
    result = function(call->hasText ? call->text.c_str() : nullptr, number);
    delete call;
    return true;
  }
  blocking.calls.push_back(call);
  blocking.Wait(hold, [&] { return call->ended || blocking.settled; });
  auto listed = std::find(blocking.calls.begin(), blocking.calls.end(), call);
  if (listed == blocking.calls.end()) {
    // AbandonBlockingCalls took the record and joins its thread; the last owner frees it.
    bool ended = call->ended;
    if (ended) result = call->result;
    if (--call->owners == 0) delete call;
    return ended;
  }
  blocking.calls.erase(listed);
  hold.unlock();
  pthread_join(call->thread, nullptr);
  result = call->result;
  delete call;
  return true;
}

bool AbandonBlockingCalls() {
  std::vector<BlockingCall*> calls;
  {
    std::unique_lock<std::mutex> hold(blocking.mutex);
    blocking.abandoned = true;
    calls.swap(blocking.calls);
    for (BlockingCall* call : calls) ++call->owners;
    // Most of the budget goes to letting the calls end by themselves: cancelling one unwinds code
    // that is not the library's, which may not expect it (a catch-all that does not rethrow ends
    // the process).
    blocking.WaitUntil(hold, RealtimeIn(unload_budget::kCallsEndByThemselvesMs), [&] {
      return std::all_of(calls.begin(), calls.end(), [](BlockingCall* c) { return c->ended; });
    });
    for (BlockingCall* call : calls)
      if (!call->ended) pthread_cancel(call->thread);
  }
  const timespec deadline = RealtimeIn(unload_budget::kCancelledCallsJoinMs);
  std::vector<bool> joined;
  for (BlockingCall* call : calls)
    joined.push_back(pthread_timedjoin_np(call->thread, nullptr, &deadline) == 0);
  bool allEnded = true;
  {
    std::lock_guard<std::mutex> hold(blocking.mutex);
    for (size_t i = 0; i < calls.size(); ++i) {
      // A thread blocked where no cancellation reaches it keeps its record for good.
      if (!joined[i])
        allEnded = false;
      else if (--calls[i]->owners == 0)
        delete calls[i];
    }
    blocking.settled = true;
  }
  blocking.NotifyAll();
  return allEnded;
}

bool LeftInAbandonedCall(ParkingThread* /*thread*/) { return false; }

}  // namespace tvmsg::platform
