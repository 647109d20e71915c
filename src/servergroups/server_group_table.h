// ServerGroupTable: the server groups keyed by one byte, and the selection behind PSGBF.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "servergroups/server_group.h"
#include "util/lock.h"

namespace tvmsg {

// Up to 256 groups, one per key byte. Locks are always taken table before group.
//
// Selections do not take the table's lock: each host thread enters a reader lock of its own (one
// of kReaderSlots, so that threads do not contend) and reads the groups published for each key.
// Whatever a reader may still hold is freed only after every reader lock has been passed once.
//
// Lists handed to the host outlive the change that supersedes them by one generation. Every
// AddChild belongs to the current generation; MarkChangeInstalled ends it. A group replaced (or
// an array superseded by a rebuild, after a merge) during one generation is freed when the next
// generation ends, or with the table; without MarkChangeInstalled they are kept until then. The refresh thread calls MarkChangeInstalled once a whole document (or the
// fallback group) is installed and before it notifies the host.
class ServerGroupTable final : public ServerNode {
 public:
  ServerGroupTable() = default;
  ~ServerGroupTable() = default;

  // Stores a ServerGroup under key. Not stored yet: inserted, true. Stored and replace: the old
  // group is taken out (kept for a generation) and node stored, true. Stored and not replace:
  // node's addresses are added to the stored group, whose list is rebuilt; true when node had a
  // list to merge, else false and nothing changes. False for an empty or non-group node; an error
  // while the map changes is contained and answered false.
  bool AddChild(uint8_t key, std::shared_ptr<ServerNode> node, bool replace) override;
  // The group stored under key, or an empty pointer.
  std::shared_ptr<ServerNode> GetChild(uint8_t key) override;
  // Leaves both outputs untouched: the table has no list of its own.
  void GetListHI(const ServerAddressRecord** list, uint16_t* count) override;
  // True when no group is stored.
  bool IsEmpty() override;

  // The key reduced to its low maskBit bits (maskBit above 8 counts as 8).
  uint8_t MaskKey(uint8_t key) const;
  uint8_t MaskBit() const { return maskBit_.load(std::memory_order_relaxed); }
  // Sets the number of low key bits that select a group; one byte store, no lock.
  void SetMaskBit(uint8_t bits) { maskBit_.store(bits, std::memory_order_relaxed); }

  // Ends the current generation: frees what the previous generation superseded, once no
  // selection in progress can still hold it. Call it holding no group's lock.
  void MarkChangeInstalled();

  // The selection of PSGBF. kind not 0: 254, nothing read or written. Else the reduced first key
  // byte, or 255 when no group is stored under it (then the fallback group's list is taken). The
  // outputs are written (by GetListHI) only when a group was found. All pointers non-null.
  // Takes only the calling thread's reader lock (and a group's lock to rebuild a stale list).
  uint8_t Select(const uint8_t* key, uint32_t kind, const ServerAddressRecord** list,
                 uint16_t* count);

 private:
  static constexpr size_t kReaderSlots = 64;
  // One reader lock per cache line, so that threads on different slots share no written line.
  struct alignas(64) ReaderSlot {
    Lock lock;
  };
  // The calling thread's reader lock.
  ReaderSlot& ReaderSlotOfThisThread();
  // Returns once every selection that was running when it was called has ended.
  void WaitForReaders();
  // Republishes the group stored under key (or none) for selections; needs lock_ held.
  void PublishLocked(uint8_t key);

  Lock lock_;
  std::map<uint8_t, std::shared_ptr<ServerGroup>> groups_;
  std::atomic<uint8_t> maskBit_{0};
  std::vector<std::shared_ptr<ServerGroup>> replacedRecent_;
  std::vector<std::shared_ptr<ServerGroup>> replacedOlder_;
  // What selections read: the group stored under each key, owned by groups_ (or by the replaced
  // lists until they are freed).
  std::atomic<ServerGroup*> published_[256] = {};
  ReaderSlot readers_[kReaderSlots];
};

}  // namespace tvmsg
