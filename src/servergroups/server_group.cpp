// ServerNode's base behaviour and ServerGroup: addresses, the flat list and its trace.
#include "servergroups/server_group.h"

#include <new>

#include "frame/log_writer.h"

namespace tvmsg {

bool ServerNode::AddChild(uint8_t, std::shared_ptr<ServerNode>, bool) { return false; }
std::shared_ptr<ServerNode> ServerNode::GetChild(uint8_t) { return nullptr; }
bool ServerNode::IsEmpty() { return true; }
uint32_t ServerNode::Count() { return 0; }
bool ServerNode::Rebuild() { return false; }
void ServerNode::FreeList() {}

ServerGroup::~ServerGroup() { FreeList(); }

bool ServerGroup::AddHost(const ServerAddress& address) {
  if (!address.IsValid()) return false;
  ScopedGuard hold(lock_);
  if (addresses_.size() >= kMaxAddresses) return false;
  return addresses_.insert(address).second;
}

bool ServerGroup::IsEmpty() { return addresses_.empty(); }

uint32_t ServerGroup::Count() {
  ScopedGuard hold(lock_);
  return static_cast<uint32_t>(addresses_.size());
}

bool ServerGroup::ListCurrentLocked() const {
  return list_ != nullptr && listCount_ > 0 && listCount_ == addresses_.size();
}

void ServerGroup::GetListHI(const ServerAddressRecord** list, uint16_t* count) {
  ScopedGuard hold(lock_);
  WriteLog("sg", "GetListHI_begin");
  bool current = ListCurrentLocked() || Rebuild();
  WriteLog("sg", "GetListHI_gethi_end");
  if (current) {
    WriteLog("sg", "GetListHI_ok");
    *list = list_.get();
    *count = listCount_;
    // The record texts cost more than the whole selection; build them only for an open log.
    if (LogEnabled() != 0) {
      for (uint16_t i = 0; i < listCount_; ++i) {
        WriteLog("sg", "%s,", ServerAddress(list_[i]).ToText().c_str());
      }
    }
  } else {
    WriteLog("sg", "GetListHI_failed");
    *list = nullptr;
    *count = 0;
  }
}

bool ServerGroup::Rebuild() {
  ScopedGuard hold(lock_);
  if (addresses_.empty()) return false;
  try {
    size_t n = addresses_.size();
    std::unique_ptr<ServerAddressRecord[]> fresh(new (std::nothrow) ServerAddressRecord[n]);
    if (fresh == nullptr) return false;
    size_t i = 0;
    for (const ServerAddress& address : addresses_) fresh[i++] = address;
    // The host may still be reading the array it was handed: keep it instead of freeing it.
    if (list_ != nullptr) retiredRecent_.push_back(std::move(list_));
    list_ = std::move(fresh);
    listCount_ = static_cast<uint16_t>(n);
    return true;
  } catch (...) {
    return false;
  }
}

void ServerGroup::FreeList() {
  ScopedGuard hold(lock_);
  list_.reset();
  listCount_ = 0;
  retiredRecent_.clear();
  retiredOlder_.clear();
}

void ServerGroup::AgeRetiredLists() {
  ScopedGuard hold(lock_);
  retiredOlder_ = std::move(retiredRecent_);
  retiredRecent_.clear();
}

}  // namespace tvmsg
