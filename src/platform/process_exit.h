// Platform service: telling a detach at process exit from one at unload.
#pragma once

namespace tvmsg::platform {

// Tells a detach at process exit from one at unload where the platform does not (POSIX; on Windows
// the entry point is told and these do nothing). Arm it once the host's program runs, before this
// library loads other libraries or starts threads; from then on ProcessExitBegun() turns true as
// soon as the process's exit starts destroying static objects, before any library's destructor
// functions run, and stays false through an unload.
void ArmProcessExitDetection();
bool ProcessExitBegun();

// Whether the library's other threads still run during the detach at process exit: natively exit
// ends no thread; on Windows ExitProcess has ended them all before the entry point is told.
bool ThreadsRunThroughExit();

}  // namespace tvmsg::platform
