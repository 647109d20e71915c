// ServerGroupTable: the server groups keyed by one byte, and the selection behind PSGBF.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/memory_barrier.h"
#include "servergroups/reader_slots.h"
#include "servergroups/server_group.h"
#include "util/lock.h"
#include "util/log_writer.h"

namespace tvmsg {

// Up to 256 groups, one per key byte. Locks are always taken table before group.
//
// Selections do not take the table's lock: each announces itself in its thread's reader slot
// (ReaderSlots) and reads the groups published for each key. Whatever a reader may still hold is
// freed only after every selection in progress at the end of a generation has ended.
//
// Lists handed to the host outlive the change that supersedes them by one generation. Every
// AddChild belongs to the current generation; MarkChangeInstalled ends it. A group replaced (or
// an array superseded by a rebuild, after a merge) during one generation is freed when the next
// generation ends, or with the table; without MarkChangeInstalled they are kept until then. The
// refresh thread calls MarkChangeInstalled once a whole document (or the fallback group) is
// installed and before it notifies the host.
class ServerGroupTable final : public ServerNode {
 public:
  ServerGroupTable();
  ~ServerGroupTable() = default;

  // Stores a ServerGroup under key. Not stored yet: inserted, true. Stored and replace: the old
  // group is taken out (kept for a generation) and node stored, true. Stored and not replace:
  // node's addresses are added to the stored group, whose list is rebuilt; true when node had a
  // list to merge, else false and nothing changes. False for an empty or non-group node; an error
  // while the map changes is contained and answered false.
  bool AddChild(uint8_t key, std::shared_ptr<ServerNode> node, bool replace) override;
  // Leaves both outputs untouched: the table has no list of its own.
  void GetListHI(const ServerAddress** list, uint16_t* count) override;
  // True when no group is stored.
  bool IsEmpty() override;

  // The key reduced to its low maskBit bits (maskBit above 8 counts as 8).
  uint8_t MaskKey(uint8_t key) const {
    return static_cast<uint8_t>(key & keyMask_.load(std::memory_order_relaxed));
  }
  uint8_t MaskBit() const { return maskBit_.load(std::memory_order_relaxed); }
  // Sets the number of low key bits that select a group; byte stores, no lock.
  void SetMaskBit(uint8_t bits) {
    maskBit_.store(bits, std::memory_order_relaxed);
    keyMask_.store(static_cast<uint8_t>(bits >= 8 ? 0xFF : (1u << bits) - 1),
                   std::memory_order_relaxed);
  }

  // Ends the current generation: frees what the previous generation superseded, once no
  // selection in progress can still hold it. Call it holding no group's lock.
  void MarkChangeInstalled();

  // The selection of PSGBF. kind not 0: 254, nothing read or written. Else the reduced first key
  // byte, or 255 when no group is stored under it (then the fallback group's list is taken). The
  // outputs are written (by GetListHI) only when a group was found. All pointers non-null.
  // Takes no lock (but a group's lock to rebuild a stale list, and a shared reader lock for a
  // thread that found no reader slot).
  // In the header so that PSGBF, which runs for every server choice, is one function.
  uint8_t Select(const uint8_t* key, uint32_t kind, const ServerAddress** list, uint16_t* count) {
    if (kind != 0) return 254;
    const uint8_t reduced = MaskKey(key[0]);
    // The common case in line: the thread owns its home slot and is not inside a selection.
    std::atomic<uint32_t>* state = ReaderSlots::HomeStateOf(platform::CurrentThreadToken());
    const uint32_t before = state != nullptr ? state->load(std::memory_order_relaxed) : 1;
    if ((before & 1) != 0) return SelectElsewhere(reduced, list, count);
    const ReaderSlots::Announcement announced(*state, before);
    return SelectAnnounced(reduced, list, count);
  }

 private:
  // Republishes the group stored under key (or none) for selections; needs lock_ held.
  void PublishLocked(uint8_t key);
  // Select's reads for a reduced key, once the selection is announced (ReaderSlots).
  uint8_t SelectAnnounced(uint8_t reduced, const ServerAddress** list, uint16_t* count) {
    uint8_t result = reduced;
    ServerGroup* group = published_[result].load(std::memory_order_seq_cst);
    if (group == nullptr && result != 255) {
      result = 255;
      group = published_[255].load(std::memory_order_seq_cst);
    }
    // With the log off a current list is handed out here; the trace and a rebuild are
    // GetListHI's.
    if (group != nullptr && (LogEnabled() != 0 || !group->TakeCurrentList(list, count))) {
      group->GetListHI(list, count);
    }
    return result;
  }
  // Select for a thread whose home reader slot is not its own, or inside a selection.
  uint8_t SelectElsewhere(uint8_t reduced, const ServerAddress** list, uint16_t* count);

  Lock lock_;
  std::map<uint8_t, std::shared_ptr<ServerGroup>> groups_;
  std::atomic<uint8_t> maskBit_{0};
  // The low maskBit_ bits set: what MaskKey keeps of a key.
  std::atomic<uint8_t> keyMask_{0};
  std::vector<std::shared_ptr<ServerGroup>> replacedRecent_;
  std::vector<std::shared_ptr<ServerGroup>> replacedOlder_;
  // What selections read: the group stored under each key, owned by groups_ (or by the replaced
  // lists until they are freed).
  std::atomic<ServerGroup*> published_[256] = {};
};

}  // namespace tvmsg
