// ServerNode's base behaviour and ServerGroup: addresses, the published list and its trace.
#include "servergroups/server_group.h"

#include <new>

#include "util/log_writer.h"

namespace tvmsg {

bool ServerNode::AddChild(uint8_t, std::shared_ptr<ServerNode>, bool) { return false; }
bool ServerNode::IsEmpty() { return true; }
uint32_t ServerNode::Count() { return 0; }
bool ServerNode::Rebuild() { return false; }
void ServerNode::FreeList() {}

ServerGroup::~ServerGroup() { FreeList(); }

bool ServerGroup::AddHost(const ServerEndpoint& address) {
  if (!address.IsValid()) return false;
  ScopedGuard hold(lock_);
  if (addresses_.size() >= kMaxAddresses) return false;
  if (!addresses_.insert(address).second) return false;
  addressCount_.store(static_cast<uint32_t>(addresses_.size()), std::memory_order_release);
  return true;
}

bool ServerGroup::IsEmpty() { return addressCount_.load(std::memory_order_acquire) == 0; }

uint32_t ServerGroup::Count() { return addressCount_.load(std::memory_order_acquire); }

void ServerGroup::GetListHI(const ServerAddress** list, uint16_t* count) {
  // Checked once: with the log off the trace costs nothing on this hot path.
  const bool logging = LogEnabled() != 0;
  if (logging) WriteLog("sg", "GetListHI_begin");
  // The list is current when it exists, is not empty and counts every address. Selections run
  // on many host threads at once, so a current list is taken without the group's lock; only a
  // stale one is rebuilt under it.
  const List* current = list_.load(std::memory_order_seq_cst);
  if (current == nullptr || current->count == 0 ||
      current->count != addressCount_.load(std::memory_order_acquire)) {
    ScopedGuard hold(lock_);
    current = list_.load(std::memory_order_acquire);
    if (current == nullptr || current->count == 0 || current->count != addresses_.size()) {
      current = Rebuild() ? list_.load(std::memory_order_acquire) : nullptr;
    }
  }
  if (logging) WriteLog("sg", "GetListHI_gethi_end");
  if (current != nullptr) {
    if (logging) WriteLog("sg", "GetListHI_ok");
    *list = current->records.get();
    *count = current->count;
    if (logging) {
      for (uint16_t i = 0; i < current->count; ++i) {
        const ServerAddress& record = current->records[i];
        WriteLog("sg", "%d.%d.%d.%d:%d,", record.address[0], record.address[1], record.address[2],
                 record.address[3], static_cast<int>(record.port));
      }
    }
  } else {
    if (logging) WriteLog("sg", "GetListHI_failed");
    *list = nullptr;
    *count = 0;
  }
}

bool ServerGroup::Rebuild() {
  ScopedGuard hold(lock_);
  if (addresses_.empty()) return false;
  try {
    size_t n = addresses_.size();
    std::unique_ptr<List> fresh(new (std::nothrow) List);
    if (fresh == nullptr) return false;
    fresh->records.reset(new (std::nothrow) ServerAddress[n]);
    if (fresh->records == nullptr) return false;
    size_t i = 0;
    for (const ServerEndpoint& address : addresses_) fresh->records[i++] = address;
    fresh->count = static_cast<uint16_t>(n);
    // The host may still be reading the array it was handed: keep it instead of freeing it.
    retiredRecent_.reserve(retiredRecent_.size() + 1);
    List* previous = list_.exchange(fresh.release(), std::memory_order_seq_cst);
    if (previous != nullptr) retiredRecent_.emplace_back(previous);
    return true;
  } catch (...) {
    return false;
  }
}

void ServerGroup::FreeList() {
  ScopedGuard hold(lock_);
  delete list_.exchange(nullptr, std::memory_order_acq_rel);
  retiredRecent_.clear();
  retiredOlder_.clear();
}

ServerGroup::RetiredLists ServerGroup::AgeRetiredLists() {
  ScopedGuard hold(lock_);
  RetiredLists done = std::move(retiredOlder_);
  retiredOlder_ = std::move(retiredRecent_);
  retiredRecent_.clear();
  return done;
}

}  // namespace tvmsg
