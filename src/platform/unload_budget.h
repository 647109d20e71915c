// The time budgets of an unload, in one place, with the worst case of each path through it.
#pragma once

#include <cstdint>

namespace tvmsg::unload_budget {

// How long the detach handler waits for the refresh run to end once it has been asked to stop.
inline constexpr uint32_t kRunEndMs = 1000;
// The abandonable calls (a download, a name lookup) have no budget: the unload abandons them at
// once on both targets, and they go on outside the image, undisturbed.
// Win32: how long the handle of a parked thread that the detach ended (TerminateThread) is waited
// for; it is signalled at once in practice, the bound only keeps a fault from hanging the host.
inline constexpr uint32_t kTerminatedThreadMs = 1000;
// POSIX: how much longer an unload waits for a run that it can neither leave behind (nothing keeps
// an unloaded object mapped) nor abandon: a host callback in progress, or the run's own code
// waiting for the dynamic loader's lock (docs/lifecycle.md).
inline constexpr uint32_t kUnabandonableRunMs = 10000;
// POSIX, the log on: how long the detach at process exit waits for log lines that other threads
// are writing (exit leaves them running), so that its own line is the log's last. A line is one
// short append; the bound only keeps a stalled file system from holding the exit.
inline constexpr uint32_t kExitLogLinesMs = 100;

// Each path's worst case, from the detach handler's start to its return (docs/lifecycle.md):
//   refresh never started, or idle in its wait                 a few ms (stop, wake, join)
//   refresh started but not yet in its run (Win32)             0 ms of waiting: the start is
//                                                              withdrawn
//   refresh inside a download or a name lookup      Win32      0 ms of waiting: the call is
//                                                              abandoned, its thread leaves
//                                                              without the image
//                                                   POSIX      0 ms for the call (abandoned, its
//                                                              thread leaves without the image),
//                                                              then the run's end, within
//                                                              kRunEndMs
//   refresh busy in the library's own work                     kRunEndMs (the work gives up for
//                                                              the unload long before)
//   refresh inside a host callback or the loader   Win32       kRunEndMs, then the image is kept
//                                                              for the thread (the next load is
//                                                              refused until it ends)
//                                                   POSIX      kRunEndMs + kUnabandonableRunMs =
//                                                              11 s
//   process exit (any state)                                   no wait, but for log lines in
//                                                              progress (POSIX, the log on),
//                                                              within kExitLogLinesMs
}  // namespace tvmsg::unload_budget
