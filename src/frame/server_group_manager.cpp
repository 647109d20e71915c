// ServerGroupManager: creation, destruction and the refresh controls.
#include "frame/server_group_manager.h"

#include <mutex>

namespace tvmsg {
namespace {
std::atomic<ServerGroupManager*> instance{nullptr};
// Constant-initialised, so it exists before any static constructor could call Instance.
std::mutex instanceMutex;
}  // namespace

ServerGroupManager& ServerGroupManager::Instance() {
  ServerGroupManager* manager = instance.load(std::memory_order_acquire);
  if (manager != nullptr) return *manager;
  std::lock_guard<std::mutex> hold(instanceMutex);
  manager = instance.load(std::memory_order_relaxed);
  if (manager == nullptr) {
    manager = new ServerGroupManager();
    instance.store(manager, std::memory_order_release);
  }
  return *manager;
}

ServerGroupManager* ServerGroupManager::Existing() {
  return instance.load(std::memory_order_acquire);
}

void ServerGroupManager::DestroyInstance() {
  std::lock_guard<std::mutex> hold(instanceMutex);
  delete instance.exchange(nullptr, std::memory_order_acq_rel);
}

ServerGroupManager::ServerGroupManager() = default;

ServerGroupManager::~ServerGroupManager() { StopRefresh(); }

void ServerGroupManager::StartRefresh(uint32_t /*periodMs*/) {
  // No refresh thread exists yet in this build step; LSG only registers the callbacks.
}

void ServerGroupManager::StopRefresh() {}

}  // namespace tvmsg
