// ServerNode and ServerGroup: a group of server addresses with the flat list handed to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "servergroups/server_endpoint.h"
#include "util/lock.h"

namespace tvmsg {

// The base of groups and the table. It has no virtual destructor: nodes live in shared pointers
// created for the concrete class, which destroy them as that class.
class ServerNode {
 public:
  ServerNode(const ServerNode&) = delete;
  ServerNode& operator=(const ServerNode&) = delete;

  // Stores node under key (replacing or merging into what is stored). The base answers false.
  virtual bool AddChild(uint8_t key, std::shared_ptr<ServerNode> node, bool replace);
  // Hands out the node's address list: *list and *count (both non-null).
  virtual void GetListHI(const ServerAddress** list, uint16_t* count) = 0;
  // True when the node holds nothing. The base answers true.
  virtual bool IsEmpty();
  // The number of addresses held. The base answers 0.
  virtual uint32_t Count();
  // Rebuilds the flat list from the addresses; true when a list was installed. Base: false.
  virtual bool Rebuild();
  // Releases the flat list. The base does nothing.
  virtual void FreeList();

 protected:
  ServerNode() = default;
  ~ServerNode() = default;
};

// An ordered set of distinct, valid addresses and the flat array of them that the host receives.
// The current array is published for lock-free readers; arrays replaced by a Rebuild are kept
// (see AgeRetiredLists) so that a host still reading one is not left with freed memory.
class ServerGroup final : public ServerNode {
 public:
  // The most addresses a group holds: the host's count is 16 bits.
  static constexpr size_t kMaxAddresses = 0xFFFF;

  // One flat array with its count; never changed once published.
  struct List {
    std::unique_ptr<ServerAddress[]> records;
    uint16_t count = 0;
  };
  using RetiredLists = std::vector<std::unique_ptr<List>>;

  ServerGroup() = default;
  ~ServerGroup();

  // Adds the address if it IsValid and the group holds fewer than kMaxAddresses; leaves the
  // list stale until the next Rebuild. True when the address was added.
  bool AddHost(const ServerEndpoint& address);

  // Writes the current list and its count, rebuilding it first (under the group's lock) when it
  // has fallen behind the addresses; null and 0 when the group has no address (or no array could
  // be made). A current list is read without the lock: call it from a table's Select, on the
  // thread that changes the table, or on a group no other thread sees. Logs the trace on "sg".
  void GetListHI(const ServerAddress** list, uint16_t* count) override;
  // GetListHI's quiet way for a selection: writes the list and its count and answers true when
  // the list is current, else writes nothing and answers false. No trace, no rebuild, no lock.
  bool TakeCurrentList(const ServerAddress** list, uint16_t* count) const {
    // Sequentially consistent with the replacing exchange in Rebuild and with the announcement
    // of the selection that reads it (ReaderSlots); on x86 a plain load all the same.
    const List* current = list_.load(std::memory_order_seq_cst);
    if (current == nullptr || current->count == 0 ||
        current->count != addressCount_.load(std::memory_order_acquire)) {
      return false;
    }
    *list = current->records.get();
    *count = current->count;
    return true;
  }
  // True when no address is held.
  bool IsEmpty() override;
  uint32_t Count() override;
  // Publishes a new array of the addresses in set order; the previous array is kept, not freed.
  // False (the list unchanged) when there is no address or the array cannot be made.
  bool Rebuild() override;
  // Frees the current array and every kept one. For the group's end only.
  void FreeList() override;

  // Hands back (for the caller to free once no reader can hold them) the arrays kept since the
  // call before last, and keeps those replaced since the last call.
  RetiredLists AgeRetiredLists();

 private:
  Lock lock_;
  std::set<ServerEndpoint> addresses_;
  // Mirrors addresses_.size() for readers that do not take the lock.
  std::atomic<uint32_t> addressCount_{0};
  std::atomic<List*> list_{nullptr};
  RetiredLists retiredRecent_;
  RetiredLists retiredOlder_;
};

}  // namespace tvmsg
