// POSIX: the event's record, which the parking threads also keep by value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/event.h"

namespace tvmsg::platform {

struct EventObject {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

namespace posix {

inline void Signal(EventObject& event) {
  {
    std::lock_guard<std::mutex> hold(event.mutex);
    event.signalled = true;
  }
  event.changed.notify_all();
}

inline bool Wait(EventObject& event, uint32_t ms) {
  std::unique_lock<std::mutex> hold(event.mutex);
  if (ms == kWaitForever) {
    event.changed.wait(hold, [&] { return event.signalled; });
    return true;
  }
  return event.changed.wait_for(hold, std::chrono::milliseconds(ms),
                                [&] { return event.signalled; });
}

}  // namespace posix
}  // namespace tvmsg::platform
