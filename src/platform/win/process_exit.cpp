// Win32 side of the process-exit service: nothing to detect.
#include "platform/process_exit.h"

namespace tvmsg::platform {

// Windows tells the entry point whether the process is ending.
void ArmProcessExitDetection() {}
bool ProcessExitBegun() { return false; }
bool ThreadsRunThroughExit() { return false; }

}  // namespace tvmsg::platform
