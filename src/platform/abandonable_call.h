// Platform service: calls into code outside the library that an unload can abandon.
#pragma once

#include <cstdint>

#include "platform/dynamic_library.h"
#include "platform/parking_thread.h"

namespace tvmsg::platform {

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
