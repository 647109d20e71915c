// ServerGroupManager: creation, destruction and the refresh controls.
#include "frame/server_group_manager.h"

#include <mutex>
#include <vector>

#include "frame/log_writer.h"
#include "platform/thread.h"
#include "util/message_box.h"
#include "util/texts.h"

namespace tvmsg {
namespace {
std::atomic<ServerGroupManager*> instance{nullptr};
// Constant-initialised, so it exists before any static constructor could call Instance.
std::mutex instanceMutex;
std::atomic<ServerGroupManager::RefreshThreadFactory> refreshThreadFactory{nullptr};
// Managers left alive for a refresh run that did not end in time; never freed, but reachable.
std::vector<ServerGroupManager*>* abandoned = nullptr;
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

void ServerGroupManager::DestroyInstance(bool insideUnload) {
  ServerGroupManager* manager;
  {
    std::lock_guard<std::mutex> hold(instanceMutex);
    manager = instance.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (manager == nullptr) return;
  if (manager->Shutdown(insideUnload)) {
    delete manager;
    return;
  }
  WriteLog("tvmsg", "%s", kRefreshBusyLine);
  // The thread will come back into the library's code when its download returns.
  if (insideUnload) platform::PinThisLibrary();
  std::lock_guard<std::mutex> hold(instanceMutex);
  if (abandoned == nullptr) abandoned = new std::vector<ServerGroupManager*>;
  abandoned->push_back(manager);
}

ServerGroupManager::RefreshThreadFactory ServerGroupManager::SetRefreshThreadFactory(
    RefreshThreadFactory factory) {
  return refreshThreadFactory.exchange(factory);
}

ServerGroupManager::ServerGroupManager() : documentText_(new std::string()) {}

ServerGroupManager::~ServerGroupManager() {
  delete refreshThread_;
  delete documentText_.load(std::memory_order_relaxed);
  delete previousText_;
}

bool ServerGroupManager::Shutdown(bool insideUnload) {
  StopRefresh();
  ScopedGuard hold(refreshLock_);
  if (refreshThread_ == nullptr) return true;
  return refreshThread_->Join(kRefreshJoinMs, insideUnload);
}

void ServerGroupManager::StartRefresh(uint32_t periodMs) {
  ScopedGuard hold(refreshLock_);
  try {
    if (refreshThread_ == nullptr) {
      RefreshThreadFactory factory = refreshThreadFactory.load();
      refreshThread_ = factory != nullptr ? factory(*this, periodMs)
                                          : new GroupRefreshThread(*this, periodMs);
    }
    if (refreshThread_ != nullptr && !refreshThread_->IsRunning()) {
      WriteLog("tvmsg", "%s", kTextStartRefreshThread);
      refreshThread_->Start(kTextRefreshThreadName);
    }
  } catch (...) {
    ShowMessageBox("dd", "test", kBoxYesNo);
  }
}

void ServerGroupManager::StopRefresh() {
  ScopedGuard hold(refreshLock_);
  if (refreshThread_ != nullptr) refreshThread_->Stop();
}

void ServerGroupManager::SetDocumentText(const std::string& text) {
  ScopedGuard hold(documentLock_);
  const std::string* current = documentText_.load(std::memory_order_relaxed);
  if (*current == text) return;
  const std::string* next = new std::string(text);
  delete previousText_;
  previousText_ = current;
  documentText_.store(next, std::memory_order_release);
}

void ServerGroupManager::InstallFallbackGroup(const std::string& /*serverText*/) {}

bool ServerGroupManager::Fetch(uint32_t /*cacheSeconds*/) { return false; }

uint32_t ServerGroupManager::ValidSeconds() { return 0; }

std::string ServerGroupManager::ModuleDirectory() {
  std::string directory;
  ExecutableDirectory(directory);
  return directory;
}

bool ServerGroupManager::LoadCache(const std::string& /*path*/) { return false; }

bool ServerGroupManager::Parse() { return false; }

}  // namespace tvmsg
