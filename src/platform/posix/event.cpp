// POSIX side of the event service: a mutex, a condition variable and a flag.
#include "platform/event.h"

#include "event_object.h"

namespace tvmsg::platform {

using posix::Signal;
using posix::Wait;

EventObject* CreateManualEvent(bool signalled) {
  EventObject* event = new EventObject;
  event->signalled = signalled;
  return event;
}

void CloseManualEvent(EventObject* event) { delete event; }

void SignalManualEvent(EventObject* event) {
  if (event != nullptr) Signal(*event);
}

void ResetManualEvent(EventObject* event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> hold(event->mutex);
  event->signalled = false;
}

WaitResult WaitManualEvent(EventObject* event, uint32_t ms) {
  if (event == nullptr) return WaitResult::Failed;
  return Wait(*event, ms) ? WaitResult::Signalled : WaitResult::TimedOut;
}

}  // namespace tvmsg::platform
