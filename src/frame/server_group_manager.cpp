// ServerGroupManager: the manager's state and the refresh controls. The one instance's
// creation and its end at the detach are in library_instance.cpp.
#include "frame/server_group_manager.h"

#include <chrono>
#include <memory>
#include <utility>

#include "acquisition/group_cache_file.h"
#include "frame/attach.h"
#include "platform/abandonable_call.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/unload_budget.h"
#include "servergroups/server_endpoint.h"
#include "util/log_writer.h"
#include "util/message_box.h"
#include "util/paths.h"
#include "util/texts.h"

namespace tvmsg {

bool ServerGroupManager::Move(State from, State to) {
  return state_.compare_exchange_strong(from, to, std::memory_order_seq_cst);
}

void ServerGroupManager::BeginStopping() {
  if (!Move(State::Attached, State::Stopping)) Move(State::Running, State::Stopping);
}

void ServerGroupManager::SetRefreshThreadFactory(RefreshThreadFactory factory) {
  ScopedGuard hold(refreshLock_);
  refreshThreadFactory_ = std::move(factory);
}

void ServerGroupManager::SetMessageBoxHook(MessageBoxHook hook) {
  ScopedGuard hold(refreshLock_);
  messageBoxHook_ = hook;
}

ServerGroupManager::ServerGroupManager()
    : loader_(*this, std::make_unique<DownloaderModule>(ModuleHandle())) {}

ServerGroupManager::~ServerGroupManager() { delete refreshThread_; }

bool ServerGroupManager::Shutdown(bool insideUnload) {
  StopRefresh();
  // A download or cache read that blocks outside the library ends here, within the bound.
  if (insideUnload) platform::AbandonBlockingCalls();
  ScopedGuard hold(refreshLock_);
  if (refreshThread_ == nullptr) return true;
  // Left in an abandoned call, the thread never comes back into the library: nothing to wait for.
  if (insideUnload && refreshThread_->LeftInAbandonedCall()) return false;
  if (!refreshThread_->Join(unload_budget::kRunEndMs, insideUnload)) return false;
  // The cache save's helpers that the run left parked for the unload.
  EndParkedSaveHelpers(insideUnload);
  return true;
}

void ServerGroupManager::StartRefresh(uint32_t periodMs) {
  ScopedGuard hold(refreshLock_);
  // A detach has begun: nothing starts any more (the detach stops and joins under this lock).
  if (Stopping()) return;
  try {
    if (refreshThread_ == nullptr) {
      refreshThread_ = refreshThreadFactory_ ? refreshThreadFactory_(*this, periodMs)
                                             : new GroupRefreshThread(*this, periodMs);
    }
    if (refreshThread_ != nullptr && !refreshThread_->IsRunning()) {
      WriteLog("tvmsg", "%s", kTextStartRefreshThread);
      PrepareRefresh();
      if (refreshThread_->StartRefreshing(kTextRefreshThreadName))
        Move(State::Attached, State::Running);
    }
  } catch (...) {
    ShowMessageBox("dd", "test", kBoxYesNo, messageBoxHook_);
  }
}

void ServerGroupManager::StopRefresh() {
  ScopedGuard hold(refreshLock_);
  if (refreshThread_ != nullptr) refreshThread_->Stop();
}

void ServerGroupManager::PrepareRefresh() {
  std::string directory;
  ExecutableDirectory(directory);
  loader_.Downloader().Prepare();
  // The cache save's first digest context and digest load the provider's libraries.
  const platform::HashContext context = platform::AcquireHashContext();
  uint8_t digest[16];
  platform::Md5Digest(context, "", 0, digest);
  platform::ReleaseHashContext(context);
  // The runtime looks the precise system clock up in kernel32 on the first reading of the wall
  // clock (the status's stamps).
  (void)std::chrono::system_clock::now();
  if (refreshThread_ != nullptr) {
    preparedServerText_ = refreshThread_->ConfigServerText();
    preparedWithoutLookup_ = preparedAddress_.ParseTextWithoutLookup(preparedServerText_.c_str());
  }
}

void ServerGroupManager::SetDocumentText(const std::string& text) {
  TakeDocumentText(std::string(text));
}

void ServerGroupManager::InstallFallbackGroup(const std::string& serverText) {
  ServerEndpoint address = preparedAddress_;
  // A host name, or a text that changed after the start (the configuration file was edited), is
  // resolved here, on the refresh thread: LSG answers at once whatever the resolver does. A lookup
  // is abandoned by an unload as the document's names are.
  if (!preparedWithoutLookup_ || serverText != preparedServerText_)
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

bool ServerGroupManager::LoadCache(const std::string& path) {
  // An unload waits: nothing to load for (and the file status below may wait for its lock).
  if (Stopping()) return false;
  // Only a regular file (or none) is read: the open of a FIFO or a device could block the
  // refresh for ever, and an unload with it.
  if (platform::PathKindOf(path) == platform::PathKind::kOther) return false;
  return loader_.LoadCache(path);
}

bool ServerGroupManager::Parse() { return loader_.Parse(); }

}  // namespace tvmsg
