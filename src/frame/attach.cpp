// Attach and detach handling.
#include "frame/attach.h"

#include <atomic>
#include <string>

#include "frame/network_startup.h"
#include "frame/server_group_manager.h"
#include "platform/hash.h"
#include "platform/parking_thread.h"
#include "platform/process_exit.h"
#include "platform/profile.h"
#include "platform/unload_budget.h"
#include "servergroups/reader_slots.h"
#include "util/file_names.h"
#include "util/log_writer.h"
#include "util/paths.h"

namespace tvmsg {
namespace {
std::atomic<const void*> moduleHandle{nullptr};
// Constant-initialised with no destructor to speak of: read by static objects' destructors.
std::atomic<bool> processEnding{false};
}  // namespace

bool ProcessEnding() { return processEnding.load(std::memory_order_acquire); }

bool ProcessAttach(const void* handle) {
  if (ServerGroupManager::ImageLeftToThread()) return false;
  std::string directory;
  ExecutableDirectory(directory);
  SetLogEnabled(static_cast<int32_t>(
      platform::ReadProfileInt("Debug", "open_tvmsg_log", 0, directory + kConfigFileName)));
  PrepareLogWithoutWaiting("tvmsg");
  WriteLog("tvmsg", "DLL_PROCESS_ATTACH");
  moduleHandle.store(handle, std::memory_order_release);
  return true;
}

bool ProcessDetach(bool processTerminating) {
  // The detach of a refused load: the image belongs to the thread left behind.
  if (ServerGroupManager::ImageLeftToThread()) return false;
  if (processTerminating) {
    processEnding.store(true, std::memory_order_release);
    // A refresh thread that still runs (natively the exit does not end it) calls the host no more.
    if (ServerGroupManager* manager = ServerGroupManager::Existing(); manager != nullptr)
      manager->BeginStopping();
    // Natively the refresh may be inside a line: it ends first, and no line comes after this one.
    CloseLogForExit(platform::ThreadsRunThroughExit() ? unload_budget::kExitLogLinesMs : 0);
    WriteLogWithoutWaiting("DLL_PROCESS_DETACH");
    // The runtime destroys the static objects after this returns; networking stays as it is.
    return true;
  }
  if (ServerGroupManager* manager = ServerGroupManager::Existing(); manager != nullptr) {
    manager->BeginStopping();
    manager->StopRefresh();
  }
  WriteLog("tvmsg", "DLL_PROCESS_DETACH");
  ReleaseLogWithoutWaiting();
  ServerGroupManager::DestroyInstance(true);
  platform::EndReleasedThreads();
  platform::ReleaseKeptHashContext();
  return !ServerGroupManager::ImageLeftToThread();
}

void ThreadDetach() { ReaderSlots::ReleaseThisThread(); }

const void* ModuleHandle() { return moduleHandle.load(std::memory_order_acquire); }

}  // namespace tvmsg
