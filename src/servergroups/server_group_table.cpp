// ServerGroupTable: storing, replacing and merging groups, generations, and the selection.
#include "servergroups/server_group_table.h"

namespace tvmsg {

ServerGroupTable::ServerGroupTable() { ReaderSlots::Prepare(); }

void ServerGroupTable::PublishLocked(uint8_t key) {
  auto found = groups_.find(key);
  // Sequentially consistent with the selections' loads and their announcements (ReaderSlots).
  published_[key].store(found == groups_.end() ? nullptr : found->second.get(),
                        std::memory_order_seq_cst);
}

bool ServerGroupTable::AddChild(uint8_t key, std::shared_ptr<ServerNode> node, bool replace) {
  ScopedGuard hold(lock_);
  bool result = false;
  try {
    // Only groups are stored; the table itself, or any other node, has no list to select.
    std::shared_ptr<ServerGroup> group = std::dynamic_pointer_cast<ServerGroup>(node);
    if (group == nullptr) return false;
    auto found = groups_.find(key);
    if (found == groups_.end()) {
      groups_.emplace(key, std::move(group));
      PublishLocked(key);
      result = true;
    } else if (replace) {
      // Keep the replaced group before taking it out, so a failure cannot free it early.
      replacedRecent_.push_back(found->second);
      groups_.erase(found);
      groups_.emplace(key, std::move(group));
      PublishLocked(key);
      result = true;
    } else {
      const ServerAddress* list = nullptr;
      uint16_t count = 0;
      group->GetListHI(&list, &count);
      if (list != nullptr) {
        ServerGroup& stored = *found->second;
        for (uint16_t i = 0; i < count; ++i) stored.AddHost(ServerEndpoint(list[i]));
        // Build the merged list here, on the changing thread, rather than in a host's selection.
        stored.Rebuild();
        result = true;
      }
    }
  } catch (...) {
    result = false;
  }
  // An entry already removed by a failed replacement must not stay visible to selections.
  if (!result) PublishLocked(key);
  return result;
}

void ServerGroupTable::GetListHI(const ServerAddress**, uint16_t*) {}

bool ServerGroupTable::IsEmpty() {
  ScopedGuard hold(lock_);
  return groups_.empty();
}

void ServerGroupTable::MarkChangeInstalled() {
  std::vector<std::shared_ptr<ServerGroup>> groupsToFree;
  std::vector<ServerGroup::RetiredLists> listsToFree;
  {
    ScopedGuard hold(lock_);
    // Reserved first: a failure while the lists are handed over would free them too early.
    try {
      listsToFree.reserve(groups_.size() + replacedRecent_.size());
    } catch (...) {
      return;  // nothing aged this time: what is kept simply lives a generation longer
    }
    for (auto& entry : groups_) listsToFree.push_back(entry.second->AgeRetiredLists());
    for (auto& group : replacedRecent_) listsToFree.push_back(group->AgeRetiredLists());
    groupsToFree.swap(replacedOlder_);
    replacedOlder_.swap(replacedRecent_);
  }
  // Selections read published groups and lists without a reference of their own; one that
  // started before this point may still hold what is freed here.
  ReaderSlots::WaitForReaders();
}

uint8_t ServerGroupTable::SelectElsewhere(uint8_t reduced, const ServerAddress** list,
                                          uint16_t* count) {
  SelectionScope selection;
  return SelectAnnounced(reduced, list, count);
}

}  // namespace tvmsg
