// Attach and detach handling.
#include "frame/attach.h"

#include <atomic>
#include <string>

#include "frame/log_writer.h"
#include "frame/server_group_manager.h"
#include "platform/profile.h"
#include "servergroups/reader_slots.h"

namespace tvmsg {
namespace {
std::atomic<const void*> moduleHandle{nullptr};
}  // namespace

void ProcessAttach(const void* handle) {
  std::string directory;
  ExecutableDirectory(directory);
  SetLogEnabled(static_cast<int32_t>(platform::ReadProfileInt(
      "Debug", "open_tvmsg_log", 0, directory + "tvmcdn_config.ini")));
  WriteLog("tvmsg", "DLL_PROCESS_ATTACH");
  moduleHandle.store(handle, std::memory_order_release);
}

void ProcessDetach(bool processTerminating) {
  if (processTerminating) {
    WriteLog("tvmsg", "DLL_PROCESS_DETACH");
    return;
  }
  if (ServerGroupManager* manager = ServerGroupManager::Existing(); manager != nullptr)
    manager->StopRefresh();
  WriteLog("tvmsg", "DLL_PROCESS_DETACH");
  ServerGroupManager::DestroyInstance(true);
}

void ThreadDetach() { ReaderSlots::ReleaseThisThread(); }

const void* ModuleHandle() { return moduleHandle.load(std::memory_order_acquire); }

}  // namespace tvmsg
