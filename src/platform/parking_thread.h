// Platform service: the refresh thread's OS thread, which starts so that an unload can withdraw
// its start and parks once its run has ended.
#pragma once

#include <cstdint>

namespace tvmsg::platform {

// One OS thread started by StartParkingThread.
struct ParkingThread;
using ThreadEntry = uint32_t (*)(void* argument);

// Starts a thread that runs entry(argument) at once (Win32: CreateThread at a start gate outside
// the image, docs/lifecycle.md).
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

// Lets a thread whose run has ended exit, without waiting for its exit: on Win32 that needs the
// loader lock, which an unload may hold while it waits for the caller (rule 1 of
// docs/lifecycle.md). The record is freed by a later call, or by EndReleasedThreads. POSIX: the
// thread is joined (its exit needs no lock of the dynamic loader).
void ReleaseParkingThread(ParkingThread* thread);
// From the detach handler, once no thread can release another: waits (within unload_budget's
// kTerminatedThreadMs) until every released thread has left the library's code, ending one that
// has not, and frees their records. True when none had to be ended.
bool EndReleasedThreads();

}  // namespace tvmsg::platform
