// The library's attach and detach handlers, called from the platform's entry point.
#pragma once

namespace tvmsg {

// Process attach: reads the diagnostic switch from tvmcdn_config.ini beside the host executable,
// logs "DLL_PROCESS_ATTACH" and records this library's module handle.
void ProcessAttach(const void* moduleHandle);

// Process detach: stops the refresh thread, logs "DLL_PROCESS_DETACH" and destroys the manager.
// When the process is terminating the other threads are gone and may have held anything, so then
// it only logs its line.
void ProcessDetach(bool processTerminating);

// Thread detach (a host thread ends): gives up what the thread held for its selections.
void ThreadDetach();

// The handle recorded at attach (null before).
const void* ModuleHandle();

}  // namespace tvmsg
