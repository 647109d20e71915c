// POSIX side of the process-exit service: a static object made on first use, whose destructor
// marks the exit's start.
#include "platform/process_exit.h"

#include <atomic>

namespace tvmsg::platform {

namespace {
std::atomic<bool> exitBegun{false};
struct ExitSentinel {
  ~ExitSentinel() { exitBegun.store(true, std::memory_order_release); }
};
}  // namespace

// exit runs the static destructors registered after the program's start (among them those of
// every library loaded since, such as the downloader) before the loader's finalisation, which
// runs each library's destructor functions. A library linked at build time registers its own
// static objects before that point, so a sentinel among them would outlive its destructor
// function; one made on first use, once the program runs, is destroyed first. At dlclose the
// library's destructor functions run before its static objects, so the sentinel is still alive.
void ArmProcessExitDetection() { static ExitSentinel sentinel; }

bool ProcessExitBegun() { return exitBegun.load(std::memory_order_acquire); }

bool ThreadsRunThroughExit() { return true; }

}  // namespace tvmsg::platform
