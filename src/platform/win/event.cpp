// Win32 side of the event service: CreateEventA and WaitForSingleObject.
#include "platform/event.h"

#include <windows.h>

namespace tvmsg::platform {

struct EventObject {
  HANDLE handle;
};

EventObject* CreateManualEvent(bool signalled) {
  HANDLE handle = CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  return new EventObject{handle};
}

void CloseManualEvent(EventObject* event) {
  if (event == nullptr) return;
  CloseHandle(event->handle);
  delete event;
}

void SignalManualEvent(EventObject* event) {
  if (event != nullptr) SetEvent(event->handle);
}

void ResetManualEvent(EventObject* event) {
  if (event != nullptr) ResetEvent(event->handle);
}

WaitResult WaitManualEvent(EventObject* event, uint32_t ms) {
  if (event == nullptr) return WaitResult::Failed;
  switch (WaitForSingleObject(event->handle, ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signalled;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

}  // namespace tvmsg::platform
