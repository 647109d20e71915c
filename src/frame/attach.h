// The library's attach and detach handlers, called from the platform's entry point.
#pragma once

namespace tvmsg {

// Process attach: reads the diagnostic switch from tvmcdn_config.ini beside the host executable,
// logs "DLL_PROCESS_ATTACH" and records this library's module handle. False, doing nothing, when
// this image was kept mapped for a refresh thread by an earlier detach (Win32 reuses the image
// for a new load, but its C++ runtime's static objects are destroyed): the load is refused, the
// host sees it fail, and a load after that thread has ended maps a fresh image.
bool ProcessAttach(const void* moduleHandle);

// Process detach: retires the host's callback objects, stops the refresh thread, logs
// "DLL_PROCESS_DETACH" and destroys the manager. When the process is terminating, the other
// threads may have been ended holding any lock and other libraries may be finalised already
// (the downloader among them), so then it only retires the callbacks, closes the log (natively,
// where the other threads still run, after the lines they are writing) and logs its line with
// one append that takes no lock. True when no thread of this library is left running in the image.
bool ProcessDetach(bool processTerminating);

// The one "the process is ending" predicate: true from the start of a detach that is the
// process's end (ExitProcess, or natively exit), when other threads may have been ended holding
// any lock; never before.
bool ProcessEnding();

// Thread detach (a host thread ends): gives up what the thread held for its selections.
void ThreadDetach();

// The handle recorded at attach (null before).
const void* ModuleHandle();

}  // namespace tvmsg
