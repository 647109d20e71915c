// Platform service: the refresh thread's OS thread, manual-reset events, and keeping the library
// mapped for a thread that outlives an unload.
#pragma once

#include <cstdint>

#include "platform/dynamic_library.h"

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

// Withdraws the start of a thread that has not entered entry yet, one atomic exchange against the
// thread's own claim. True when entry will never run: the thread then leaves without executing
// this library's code (Win32: its start routine lies outside the image, in memory that the thread
// frees itself), and WaitRunEnded answers true at once. False when entry has been entered, or the
// record is null.
bool WithdrawStart(ParkingThread* thread);

// True when entry has returned, waiting up to `ms` milliseconds for it. The record stays valid
// until EndParkingThread, however the thread ends.
bool WaitRunEnded(ParkingThread* thread, uint32_t ms);

// Ends a thread whose run has ended and frees the record. `insideUnload`: the caller runs in the
// library's detach handler, where a thread cannot finish exiting (rule 1 of docs/lifecycle.md)
// and the library is about to be unmapped, so the parked thread is ended where it waits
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

// A function that may block for long in code outside this library (the downloader's GX, a name
// lookup), called with the C calling convention as function(text, number).
using OutsideFunction = uintptr_t (*)(const char* text, uintptr_t number);

// Calls function(text, number) so that an unload can abandon the call (AbandonBlockingCalls).
// The call's state (a copy of `text`, `number`, the result, whether it returned or was abandoned)
// is a record of its own on the heap, shared by the caller and the unload: a late return writes
// only there, and the text stays readable for the abandoned call. True with `result` set when the
// call returned; false when it was abandoned first, `result` untouched.
// `owner`: the module `function` belongs to, a reference the caller holds (or null). Win32: the
// call runs on the calling thread through a few bytes of code outside the image; an abandoned
// call, once it returns, does not come back into the image: its thread releases `owner` (the
// reference passes to it) and exits. POSIX: on a thread of its own with cancellation enabled,
// while the caller waits; `owner` is not used.
bool CallAbandonable(OutsideFunction function, const char* text, uintptr_t number,
                     LibraryHandle owner, uintptr_t& result);

// From the detach handler: every CallAbandonable in progress or later answers false (or never
// answers). True when none is left running in the image's code.
// Win32: the calls in progress are abandoned at once (nothing of them is disturbed: each goes on
// outside the image and its thread ends when it returns); one that had just returned is back in
// the image and counts as left running. POSIX: the calls get unload_budget's
// kCallsEndByThemselvesMs to end by themselves; those still blocked then are cancelled where they
// block and joined within kCancelledCallsJoinMs, before their callers are woken; one that waits
// for the dynamic loader's lock (dladdr, dlopen: docs/lifecycle.md) can be neither, and
// returns into an unmapped library later.
bool AbandonBlockingCalls();

// True when AbandonBlockingCalls abandoned a call that `thread` made: the thread never comes
// back into the image's code and nothing of the library's state needs to outlive the unload for
// it, except what the abandoned call itself was handed. POSIX: always false (a cancelled call's
// caller is woken and goes on).
bool LeftInAbandonedCall(ParkingThread* thread);

}  // namespace tvmsg::platform
