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
// reference passes to it) and exits. POSIX: on a thread of its own while the caller waits; on
// x86-64 that thread starts at a few bytes of code outside the image and never runs the image's
// code (elsewhere it starts in the image, and returns there); an abandoned call's thread, once
// the call returns, releases a reference of its own to `owner` (taken at the abandonment), the
// record and what the call answered (see outside_call.h), and ends.
bool CallAbandonable(OutsideFunction function, const char* text, uintptr_t number,
                     LibraryHandle owner, uintptr_t& result);

// From the detach handler: every CallAbandonable in progress or later answers false (or never
// answers). True when none is left running in the image's code.
// The calls in progress are abandoned at once; nothing of them is disturbed (none is cancelled):
// each goes on outside the image and its thread ends when it returns. One that had just returned
// is back in the image and counts as left running. Win32: the abandoned call's thread is its
// caller's, which never comes back. POSIX: the callers are woken and go on; on x86-64 the page
// of the calls' code stays mapped for good once a call was abandoned, since an abandoned thread
// may still run it (when none was, it is released here, or by the last caller's join).
bool AbandonBlockingCalls();

// True when AbandonBlockingCalls abandoned a call that `thread` made: the thread never comes
// back into the image's code and nothing of the library's state needs to outlive the unload for
// it, except what the abandoned call itself was handed. POSIX: always false (an abandoned call's
// caller is woken and goes on).
bool LeftInAbandonedCall(ParkingThread* thread);

}  // namespace tvmsg::platform
