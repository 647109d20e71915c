// Platform service: manual-reset events.
#pragma once

#include <cstdint>

namespace tvmsg::platform {

// A manual-reset event (Win32 CreateEventA; POSIX: a mutex, a condition variable and a flag).
struct EventObject;

// Creates an event, signalled or not. Null when the platform refuses.
EventObject* CreateManualEvent(bool signalled);
// Closes the event; null does nothing. No thread may be waiting on it.
void CloseManualEvent(EventObject* event);
// Signals the event: every wait ends until it is reset.
void SignalManualEvent(EventObject* event);
// Resets the event to non-signalled.
void ResetManualEvent(EventObject* event);

enum class WaitResult { Signalled, TimedOut, Failed };
// The wait that never times out (Win32 INFINITE).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// Waits up to `ms` milliseconds for the event. A null event answers Failed at once.
WaitResult WaitManualEvent(EventObject* event, uint32_t ms);

}  // namespace tvmsg::platform
