// The library instance's life: the one ServerGroupManager, created on first use, and its end at
// the detach: retired within the bound, or left behind for a refresh run that did not end.
#include <atomic>
#include <mutex>
#include <vector>

#include "acquisition/group_cache_file.h"
#include "frame/server_group_manager.h"
#include "platform/process_exit.h"
#include "platform/unload_budget.h"
#include "util/log_writer.h"

namespace tvmsg {
namespace {
// Constant-initialised, so it exists before any static constructor could call Instance.
std::mutex instanceMutex;
// Managers left alive for a refresh run that did not end in time; never freed, but reachable.
std::vector<ServerGroupManager*>* abandoned = nullptr;
// Storage without a destructor: it must keep its value in an image that outlives its detach.
std::atomic<bool> imageLeftToThread{false};
}  // namespace

bool ServerGroupManager::ImageLeftToThread() {
  return imageLeftToThread.load(std::memory_order_acquire);
}

ServerGroupManager& ServerGroupManager::Create() {
  std::lock_guard<std::mutex> hold(instanceMutex);
  ServerGroupManager* manager = instance_.load(std::memory_order_relaxed);
  if (manager == nullptr) {
    platform::ArmProcessExitDetection();
    manager = new ServerGroupManager();
    instance_.store(manager, std::memory_order_release);
  }
  return *manager;
}

ServerGroupManager* ServerGroupManager::Existing() {
  return instance_.load(std::memory_order_acquire);
}

void ServerGroupManager::DestroyInstance(bool insideUnload) {
  ServerGroupManager* manager;
  {
    std::lock_guard<std::mutex> hold(instanceMutex);
    manager = instance_.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (manager == nullptr) return;
  // The host may free its callback objects as soon as the unload returns.
  manager->BeginStopping();
  if (manager->Shutdown(insideUnload)) {
    manager->state_.store(State::Retired, std::memory_order_seq_cst);
    delete manager;
    return;
  }
  WriteLog("tvmsg", "%s", kRefreshBusyLine);
  // The thread comes back into the library's code when what it waits for returns. Where the
  // platform cannot keep the library mapped for it, the unload waits longer for the run's end:
  // the run is retired and its blocking calls abandoned, so what is left is the library's own
  // work or a host callback already in progress. That wait too is bounded, in case the thread
  // waits for something the unload holds.
  if (insideUnload) {
    if (manager->refreshThread_->LeftInAbandonedCall()) {
      // Its call goes on outside the library and its thread ends as the call returns: the manager
      // (and the downloader reference, which that thread releases) is left to it.
    } else if (manager->refreshThread_->KeepLibraryUntilRunEnds()) {
      imageLeftToThread.store(true, std::memory_order_release);
    } else if (manager->refreshThread_->Join(unload_budget::kUnabandonableRunMs, true)) {
      manager->state_.store(State::Retired, std::memory_order_seq_cst);
      EndParkedSaveHelpers(true);
      delete manager;
      return;
    }
  }
  manager->state_.store(State::LeftBehind, std::memory_order_seq_cst);
  std::lock_guard<std::mutex> hold(instanceMutex);
  if (abandoned == nullptr) abandoned = new std::vector<ServerGroupManager*>;
  abandoned->push_back(manager);
}

}  // namespace tvmsg
