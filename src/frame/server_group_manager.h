// ServerGroupManager: the one process-wide object behind the exports. Its creation and its end
// at the detach (the instance's life) are defined in library_instance.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "acquisition/group_refresh_thread.h"
#include "acquisition/refresh_status.h"
#include "frame/document_texts.h"
#include "servergroups/group_document_loader.h"
#include "servergroups/server_endpoint.h"
#include "servergroups/server_group_table.h"
#include "util/lock.h"
#include "util/message_box.h"

namespace tvmsg {

// Logged when the refresh run has not ended within the bounded wait of destruction and the
// manager is left alive for it.
inline constexpr char kRefreshBusyLine[] = "Refresh_busy,manager_left_alive";

class ServerGroupManager final : private RefreshClient, private LoaderOwner {
 public:
  // The one manager, created on first use; safe when several threads make the first call at once.
  static ServerGroupManager& Instance() {
    ServerGroupManager* manager = instance_.load(std::memory_order_acquire);
    return manager != nullptr ? *manager : Create();
  }
  // The manager if one exists, else null; creates nothing.
  static ServerGroupManager* Existing();
  // Stops the refresh thread and destroys the manager, if there is one, clearing the pointer; the
  // instance begins stopping first, so that no host callback object is called from then on.
  // When the refresh run has not ended within 1000 ms, nothing it uses is destroyed: the manager
  // is left behind, the fact is logged, and inside an unload the library stays mapped until the
  // thread's run has ended (Win32), or the unload waits for that end (POSIX, where blocking calls
  // are abandoned first). `insideUnload`: called from the detach handler.
  static void DestroyInstance(bool insideUnload = false);
  // True once an unload has kept this library's image mapped for a refresh thread (Win32).
  static bool ImageLeftToThread();

  ServerGroupManager(const ServerGroupManager&) = delete;
  ServerGroupManager& operator=(const ServerGroupManager&) = delete;

  // Creates the refresh thread with the given first period on the first call, and starts it
  // (logging the start) unless it runs or the instance is stopping. An exception shows the "dd"
  // box and is swallowed.
  void StartRefresh(uint32_t periodMs);
  // Asks the refresh thread to stop and wakes it; does not wait.
  void StopRefresh();
  // What the refresh thread's first run needs from the loader, done on the calling thread (rule
  // 2 of docs/lifecycle.md): the host executable's and this library's file names, a search for
  // the downloader library that shows no box (a failed one is repeated, with its box, by the first
  // download), and the
  // fallback group's address when it needs no name lookup (a dotted address or localhost). A
  // host name is left to the run: LSG never waits for a resolver.
  void PrepareRefresh();
  // The instance's state (docs/lifecycle.md). It only moves forward:
  //   Attached -> Running -> Stopping -> Retired or LeftBehind, and Attached -> Stopping.
  //   Attached    created by the first export that needs it; no refresh thread has started.
  //   Running     StartRefresh has started the refresh thread.
  //   Stopping    the detach handler has begun (an unload's, or the process's end): every piece
  //               of work gives up at its next check, no host callback object is called any more
  //               (a call already in progress returns by itself: the bounded join waits for it),
  //               and no refresh starts.
  //   Retired     the detach has ended the refresh run, or there was none: nothing of the instance
  //               runs any more, and it is destroyed next.
  //   LeftBehind  the detach returned with the refresh run still going (in an abandoned call, or
  //               with the image kept for its thread): the instance belongs to that run for good.
  enum class State : uint8_t { Attached, Running, Stopping, Retired, LeftBehind };
  State CurrentState() const { return state_.load(std::memory_order_seq_cst); }
  // From the detach handler (and DestroyInstance): Attached or Running becomes Stopping.
  void BeginStopping();
  // The one "stopping" predicate that work and host calls read: from Stopping on.
  bool Stopping() const override { return CurrentState() >= State::Stopping; }
  // The refresh thread, null before the first StartRefresh.
  GroupRefreshThread* RefreshThread() const { return refreshThread_; }

  // Test seam: how StartRefresh creates the refresh thread; `client` is this manager. An empty
  // factory restores the default. The factory may throw; StartRefresh contains it.
  using RefreshThreadFactory =
      std::function<GroupRefreshThread*(RefreshClient& client, uint32_t periodMs)>;
  void SetRefreshThreadFactory(RefreshThreadFactory factory);
  // Test seam: shows the box of a failed start in place of the platform's; null restores it.
  void SetMessageBoxHook(MessageBoxHook hook);

  uint32_t HeaderFlag() const { return headerFlag_.load(std::memory_order_relaxed); }
  void SetHeaderFlag(uint32_t value) { headerFlag_.store(value, std::memory_order_relaxed); }

  // The host's callback objects (null when not registered); not owned.
  void* GroupCallback() const override { return groupCallback_.load(std::memory_order_acquire); }
  void* ReplyCallback() const override { return replyCallback_.load(std::memory_order_acquire); }
  void SetGroupCallback(void* object) { groupCallback_.store(object, std::memory_order_release); }
  void SetReplyCallback(void* object) { replyCallback_.store(object, std::memory_order_release); }

  bool Loaded() const { return loaded_.load(std::memory_order_acquire) != 0; }
  void SetLoaded(bool value) override { loaded_.store(value ? 1 : 0, std::memory_order_release); }

  // The NUL-terminated text of the last accepted document; empty (never null) before one. A
  // pointer handed out stays readable until the document after the next one is accepted; the
  // empty text stays readable for ever (DocumentTexts).
  const char* DocumentText() const { return documentTexts_.Current(); }
  // Accepts a new document text; a text equal to the current one keeps the current pointer.
  void SetDocumentText(const std::string& text) override;
  void TakeDocumentText(std::string&& text) override { documentTexts_.Take(std::move(text)); }
  // How many document texts the manager holds: the current one and the one it replaced.
  int TextsHeld() const { return documentTexts_.Held(); }

  // What the refresh has done (TvmsgGetStatus); any thread may read it at any time.
  const RefreshStatus& Status() const { return status_; }

  // The server groups that PSGBF selects from; lives as long as the manager.
  ServerGroupTable& Table() override { return table_; }
  // Fetches, caches, parses and installs the server-group document.
  GroupDocumentLoader& Loader() { return loader_; }

 private:
  // Instance's slow way: creates the manager under the instance lock unless another thread has.
  static ServerGroupManager& Create();
  // The manager, or null; in the header so that Instance's common case is inlined into the
  // exports that run for every packet.
  static inline std::atomic<ServerGroupManager*> instance_{nullptr};

  ServerGroupManager();
  ~ServerGroupManager();

  // Stops the refresh thread and waits for it; false when its run has not ended in time.
  bool Shutdown(bool insideUnload);
  // Moves the state from `from` to `to`; false, changing nothing, when it was not `from`.
  bool Move(State from, State to);

  void InstallFallbackGroup(const std::string& serverText) override;
  bool Fetch(uint32_t cacheSeconds) override;
  bool DownloadRejected() override { return loader_.DownloadRejected(); }
  uint32_t ValidSeconds() override;
  std::string ModuleDirectory() override;
  bool LoadCache(const std::string& path) override;
  bool Parse() override;
  RefreshStatus* StatusRecord() override { return &status_; }

  std::atomic<uint32_t> headerFlag_{0};
  std::atomic<void*> groupCallback_{nullptr};
  std::atomic<void*> replyCallback_{nullptr};
  GroupDocumentLoader loader_;
  GroupRefreshThread* refreshThread_ = nullptr;
  Lock refreshLock_;
  RefreshThreadFactory refreshThreadFactory_;
  MessageBoxHook messageBoxHook_ = nullptr;
  ServerGroupTable table_;
  // The fallback server text and its address as PrepareRefresh found them (the address only when
  // it took no lookup); written before the thread starts, read by its run.
  std::string preparedServerText_;
  ServerEndpoint preparedAddress_;
  bool preparedWithoutLookup_ = false;
  std::atomic<uint8_t> loaded_{0};
  DocumentTexts documentTexts_;
  // Written by the refresh thread and the loader it drives.
  RefreshStatus status_;
  std::atomic<State> state_{State::Attached};
};

}  // namespace tvmsg
