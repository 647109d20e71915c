// ServerGroupManager: creation, destruction and the refresh controls.
#include "frame/server_group_manager.h"

#include <memory>
#include <mutex>
#include <vector>

#include "frame/log_writer.h"
#include "platform/thread.h"
#include "servergroups/server_address.h"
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
// The text before any document: not the manager's, so it lasts until the unload, since a host
// may hold it without ever being told of a document.
const std::string* NoText() {
  static const std::string empty;
  return &empty;
}

// Frees a text the manager owns.
void Release(const std::string* text) {
  if (text != NoText()) delete text;
}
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
  // The thread comes back into the library's code when its download returns.
  if (insideUnload) manager->refreshThread_->KeepLibraryUntilRunEnds();
  std::lock_guard<std::mutex> hold(instanceMutex);
  if (abandoned == nullptr) abandoned = new std::vector<ServerGroupManager*>;
  abandoned->push_back(manager);
}

ServerGroupManager::RefreshThreadFactory ServerGroupManager::SetRefreshThreadFactory(
    RefreshThreadFactory factory) {
  return refreshThreadFactory.exchange(factory);
}

ServerGroupManager::ServerGroupManager()
    : loader_(*this, std::make_unique<DownloaderModule>()), documentText_(NoText()) {}

ServerGroupManager::~ServerGroupManager() {
  delete refreshThread_;
  Release(documentText_.load(std::memory_order_relaxed));
  Release(previousText_);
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
      refreshThread_->StartRefreshing(kTextRefreshThreadName);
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
  Release(previousText_);
  previousText_ = current;
  documentText_.store(next, std::memory_order_release);
}

void ServerGroupManager::InstallFallbackGroup(const std::string& serverText) {
  ServerAddress address;
  address.ParseText(serverText.c_str());
  auto group = std::make_shared<ServerGroup>();
  group->AddHost(address);
  table_.AddChild(255, group, false);
  table_.MarkChangeInstalled();
}

bool ServerGroupManager::Fetch(uint32_t cacheSeconds) { return loader_.Fetch(cacheSeconds); }

uint32_t ServerGroupManager::ValidSeconds() { return loader_.ValidSeconds(); }

std::string ServerGroupManager::ModuleDirectory() {
  return GroupDocumentLoader::ModuleDirectory(nullptr);
}

bool ServerGroupManager::LoadCache(const std::string& path) { return loader_.LoadCache(path); }

bool ServerGroupManager::Parse() { return loader_.Parse(); }

}  // namespace tvmsg
