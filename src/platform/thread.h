// Platform service: the refresh thread's OS thread, manual-reset events, and keeping the library
// mapped for a thread that outlives an unload.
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

// One OS thread started by StartParkingThread.
struct ParkingThread;
using ThreadEntry = uint32_t (*)(void* argument);

// Starts a thread that runs entry(argument) at once (Win32: _beginthreadex).
// When entry returns, the thread marks its run ended and parks: it signals and waits in one kernel
// call (SignalObjectAndWait), so from then on no instruction of this library runs on it until
// EndParkingThread. Null when the thread cannot be created.
ParkingThread* StartParkingThread(ThreadEntry entry, void* argument);

// True when entry has returned, waiting up to `ms` milliseconds for it. The record stays valid
// until EndParkingThread, however the thread ends.
bool WaitRunEnded(ParkingThread* thread, uint32_t ms);

// Ends a thread whose run has ended and frees the record. `insideUnload`: the caller runs in the
// library's detach handler, where a thread cannot finish exiting (Win32 loader lock) and the
// library is about to be unmapped, so the parked thread is ended where it waits
// (TerminateThread); otherwise it is released and returns normally, and this waits for it.
void EndParkingThread(ParkingThread* thread, bool insideUnload);

// For a thread whose run has not ended when the detach handler must return: keeps this library
// and the libraries it imports mapped, and lets the thread release them itself once its run ends
// (FreeLibraryAndExitThread), so that the library is unmapped only then. The record must not be
// ended or freed afterwards. False when the platform cannot: the POSIX stand-in (glibc unmaps an
// object once its dlclose has begun, whatever its destructors do: a dlopen with RTLD_NODELETE
// from a destructor is measured to be ignored on glibc 2.36).
bool KeepLibraryForThread(ParkingThread* thread);

// What a thread that takes the library with it (see KeepLibraryForThread) calls last before it
// releases the library: the entry point's release of what the runtime holds for the image (its
// TLS index). Set at attach; null does nothing.
using FinalRelease = void (*)();
void SetFinalRelease(FinalRelease release);

// True when a thread that has not entered its run yet cannot enter it while the library's detach
// handler runs (Win32: a thread's start-up waits for the loader lock that the detach holds).
bool StartWaitsForLoaderLock();

// Runs entry(argument), a call that may block for long in code outside this library (a download,
// a file that never opens), so that an unload can abandon it. POSIX: on a thread of its own with
// cancellation enabled while the caller waits; true when entry returned, false when the calls
// were abandoned first (then nothing may be assumed of what entry did, and `argument` must stay
// valid until the caller's own frame ends). Win32: on the calling thread (an unload leaves that
// thread the library instead, see KeepLibraryForThread); always true.
using BlockingEntry = void (*)(void* argument);
bool RunBlockingCall(BlockingEntry entry, void* argument);

// From the detach handler: every RunBlockingCall in progress or later answers false. The calls
// in progress get most of `ms` milliseconds to end by themselves; those still blocked then are
// cancelled where they block and waited for in the rest, before their callers are woken. True
// when none is left running; a call that waits for what the unload holds (the dynamic loader's
// lock: dladdr, dlopen) can neither end nor be cancelled, and returns into an unmapped library
// later. Win32: does nothing, true.
bool AbandonBlockingCalls(uint32_t ms);

// RunBlockingCall for a callable object.
template <typename F>
bool RunAbandonable(F& call) {
  return RunBlockingCall([](void* argument) { (*static_cast<F*>(argument))(); }, &call);
}

}  // namespace tvmsg::platform
