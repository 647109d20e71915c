// ServerGroupManager: the one process-wide object behind the exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "servergroups/server_group_table.h"

namespace tvmsg {

class ServerGroupManager {
 public:
  // The one manager, created on first use; safe when several threads make the first call at once.
  static ServerGroupManager& Instance();
  // The manager if one exists, else null; creates nothing.
  static ServerGroupManager* Existing();
  // Destroys the manager, if there is one, and clears the process-wide pointer.
  static void DestroyInstance();

  ServerGroupManager(const ServerGroupManager&) = delete;
  ServerGroupManager& operator=(const ServerGroupManager&) = delete;

  // Starts the refresh thread with the given first period unless it already runs.
  void StartRefresh(uint32_t periodMs);
  // Asks the refresh thread to stop and wakes it; does not wait.
  void StopRefresh();

  uint32_t HeaderFlag() const { return headerFlag_.load(std::memory_order_relaxed); }
  void SetHeaderFlag(uint32_t value) { headerFlag_.store(value, std::memory_order_relaxed); }

  // The host's callback objects (null when not registered); not owned.
  void* GroupCallback() const { return groupCallback_.load(std::memory_order_acquire); }
  void* ReplyCallback() const { return replyCallback_.load(std::memory_order_acquire); }
  void SetGroupCallback(void* object) { groupCallback_.store(object, std::memory_order_release); }
  void SetReplyCallback(void* object) { replyCallback_.store(object, std::memory_order_release); }

  bool Loaded() const { return loaded_.load(std::memory_order_acquire) != 0; }
  void SetLoaded(bool value) { loaded_.store(value ? 1 : 0, std::memory_order_release); }

  // The NUL-terminated text of the last accepted document; empty (never null) before one.
  const char* DocumentText() const { return documentText_.c_str(); }

  // The server groups that PSGBF selects from; lives as long as the manager.
  ServerGroupTable& Table() { return table_; }

 private:
  ServerGroupManager();
  ~ServerGroupManager();

  std::atomic<uint32_t> headerFlag_{0};
  std::atomic<void*> groupCallback_{nullptr};
  std::atomic<void*> replyCallback_{nullptr};
  std::atomic<uint8_t> loaded_{0};
  std::string documentText_;
  ServerGroupTable table_;
};

}  // namespace tvmsg
