// Server groups under load: host threads select and read lists while groups change beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_barrier.h"
#include "servergroups/reader_slots.h"
#include "servergroups/server_group.h"
#include "servergroups/server_group_table.h"

namespace {

using tvmsg::ServerEndpoint;
using tvmsg::ServerGroup;
using tvmsg::ServerGroupTable;

// Every record names its group and carries a check value, so a reader can tell a record of the
// right group from a stray or overwritten one: 10.<key>.<a>.<b> with port 1 + 7a + 13b.
uint16_t CheckPort(uint8_t a, uint8_t b) { return static_cast<uint16_t>(1 + 7 * a + 13 * b); }

ServerEndpoint Record(uint8_t key, uint8_t a, uint8_t b) {
  ServerEndpoint address;
  address.address[0] = 10;
  address.address[1] = key;
  address.address[2] = a;
  address.address[3] = b;
  address.port = CheckPort(a, b);
  return address;
}

std::shared_ptr<ServerGroup> Group(uint8_t key, uint32_t version, int first, int count) {
  auto group = std::make_shared<ServerGroup>();
  for (int i = 0; i < count; ++i) {
    group->AddHost(Record(key, static_cast<uint8_t>(version), static_cast<uint8_t>(first + i)));
  }
  group->Rebuild();
  return group;
}

// The reader's check of one delivered list: non-empty, strictly ascending, every record of the
// group the result names and with its check value. Empty text when it holds.
std::string CheckList(uint8_t result, const ServerAddress* list, uint16_t count) {
  if (list == nullptr || count == 0) return "no list";
  if (count > 1024) return "count " + std::to_string(count);
  for (uint16_t i = 0; i < count; ++i) {
    const ServerAddress& r = list[i];
    if (r.address[0] != 10 || r.address[1] != result ||
        r.port != CheckPort(r.address[2], r.address[3])) {
      return "wrong record " + ServerEndpoint(r).ToText() + " for key " + std::to_string(result);
    }
    if (i > 0 && std::memcmp(&list[i - 1], &r, 6) >= 0) return "records out of order";
  }
  return std::string();
}

// A writer installs changes (replacements and merges) one after another and tells the readers
// after each, as the refresh thread does; it starts a change only when every reader has seen the
// last notification. A reader uses each list only until it sees the next notification, which is
// what the host is promised, so every list it reads must be intact.
TEST(GroupTableConcurrency, host_threads_read_their_lists_while_groups_change) {
  ServerGroupTable table;
  table.SetMaskBit(2);  // keys reduce to 0..3; 3 has no group and falls back to 255
  for (uint8_t key : {0, 1, 2, 255}) ASSERT_TRUE(table.AddChild(key, Group(key, 0, 0, 3), true));
  table.MarkChangeInstalled();

  constexpr int kReaders = 4;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> notified{0};
  std::vector<std::atomic<uint32_t>> seen(kReaders);
  std::vector<std::string> failures(kReaders);
  std::vector<long> reads(kReaders, 0);

  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t + 1));
      while (!stop.load(std::memory_order_acquire) && failures[t].empty()) {
        seen[t].store(notified.load(std::memory_order_acquire), std::memory_order_release);
        uint8_t key = static_cast<uint8_t>(random());
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        uint8_t result = table.Select(&key, 0, &list, &count);
        uint8_t expected = (key & 3) == 3 ? 255 : (key & 3);
        if (result != expected) {
          failures[t] = "result " + std::to_string(result) + " for key " + std::to_string(key);
        } else {
          failures[t] = CheckList(result, list, count);
        }
        ++reads[t];
      }
    });
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::minstd_rand random(99);
  uint32_t version = 1;
  uint32_t changes = 0;
  auto anyFailure = [&] {
    for (const std::string& f : failures) {
      if (!f.empty()) return true;
    }
    return false;
  };
  while (std::chrono::steady_clock::now() < deadline && !anyFailure()) {
    ++version;
    for (uint8_t key : {0, 1, 2, 255}) {
      switch (random() % 3) {
        case 0:  // a new document's group for the key
          EXPECT_TRUE(table.AddChild(key, Group(key, version, 0, 1 + random() % 4), true));
          break;
        case 1:  // addresses merged in; the merge grows the group only a little
          EXPECT_TRUE(table.AddChild(key, Group(key, version, 100, 1 + random() % 2), false));
          break;
        default:
          break;
      }
    }
    table.MarkChangeInstalled();
    uint32_t now = notified.fetch_add(1, std::memory_order_acq_rel) + 1;
    ++changes;
    for (int t = 0; t < kReaders; ++t) {
      while (seen[t].load(std::memory_order_acquire) < now && failures[t].empty()) {
        std::this_thread::yield();
      }
    }
  }
  stop.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();

  for (int t = 0; t < kReaders; ++t) {
    EXPECT_EQ(failures[t], "") << "reader " << t;
    EXPECT_GT(reads[t], 0) << "reader " << t;
  }
  EXPECT_GT(changes, 10u);
}

}  // namespace

namespace {

// Here the writer does not wait for anyone: the library's own reads inside a selection must still
// never meet a freed group or list (AddressSanitizer and ThreadSanitizer watch this one). The
// reader looks only at what the selection itself answered.
TEST(GroupTableConcurrency, selections_stay_safe_while_changes_follow_each_other_unpaced) {
  ServerGroupTable table;
  table.SetMaskBit(1);
  for (uint8_t key : {0, 1}) ASSERT_TRUE(table.AddChild(key, Group(key, 0, 0, 2), true));

  constexpr int kReaders = 4;
  std::atomic<bool> stop{false};
  std::vector<int> wrong(kReaders, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      for (uint8_t key = static_cast<uint8_t>(t); !stop.load(std::memory_order_acquire); ++key) {
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        if (table.Select(&key, 0, &list, &count) != (key & 1) || list == nullptr || count == 0) {
          ++wrong[t];
        }
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (uint32_t version = 1; std::chrono::steady_clock::now() < deadline; ++version) {
    uint8_t key = static_cast<uint8_t>(version & 1);
    table.AddChild(key, Group(key, version, 0, 2), (version & 2) != 0);
    table.MarkChangeInstalled();
  }
  stop.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kReaders; ++t) EXPECT_EQ(wrong[t], 0) << "reader " << t;
}

}  // namespace

namespace {

using tvmsg::ReaderSlots;
using tvmsg::SelectionScope;

// Tokens that no thread has: thread ids and pthread_t values are both even.
uintptr_t FakeToken(uint32_t i) { return (static_cast<uintptr_t>(i) << 1) | 1; }

// Takes every free slot for tokens of no thread, keeping them in `taken`: they are all taken when
// thousands of tokens in a row, with homes all over, find none free.
void TakeEveryFreeSlot(std::vector<uintptr_t>& taken) {
  static uint32_t next = 0;
  for (uint32_t misses = 0; misses < 4096; ++next) {
    if (ReaderSlots::StateOf(FakeToken(next)) != nullptr) {
      taken.push_back(FakeToken(next));
      misses = 0;
    } else {
      ++misses;
    }
  }
}

// Leaves the calling thread without a slot while every slot is taken. (A thread may take over the
// slot of an ended thread with its identity, so it gives that back first, under `lock`.)
void GoWithoutASlot(std::mutex& lock, std::vector<uintptr_t>& taken) {
  std::lock_guard<std::mutex> hold(lock);
  ReaderSlots::ReleaseThisThread();
  TakeEveryFreeSlot(taken);
}

// Runs ReaderSlots::WaitForReaders on a thread of its own while another holds a selection open
// (without a slot when `taken` is given), and checks that the wait does not end before the
// selection does, and ends after.
void ExpectTheWaitOutlastsASelection(std::mutex* lock, std::vector<uintptr_t>* taken) {
  std::atomic<bool> entered{false}, leave{false}, waited{false};
  std::thread inside([&] {
    if (taken != nullptr) {
      GoWithoutASlot(*lock, *taken);
      EXPECT_EQ(ReaderSlots::StateOf(tvmsg::platform::CurrentThreadToken()), nullptr);
    }
    SelectionScope selection;
    entered.store(true);
    while (!leave.load()) std::this_thread::yield();
  });
  while (!entered.load()) std::this_thread::yield();
  std::thread writer([&] {
    ReaderSlots::WaitForReaders();
    waited.store(true);
  });
  // A wait that ended now would have passed a selection still in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited.load());
  leave.store(true);
  inside.join();
  writer.join();
  EXPECT_TRUE(waited.load());
}

TEST(ReaderSlotsConcurrency, a_change_waits_for_the_selection_in_progress) {
  ExpectTheWaitOutlastsASelection(nullptr, nullptr);
}

// With every slot taken, threads select under the shared locks: the answers stay right while
// changes follow each other unpaced, and a change still waits for such a selection.
TEST(ReaderSlotsConcurrency, threads_without_a_slot_select_under_the_shared_locks) {
  std::mutex lock;
  std::vector<uintptr_t> taken;
  TakeEveryFreeSlot(taken);
  EXPECT_GE(taken.size(), ReaderSlots::kSlots - 16);
  EXPECT_EQ(ReaderSlots::StateOf(FakeToken(0xFFFFFF)), nullptr);

  ServerGroupTable table;
  table.SetMaskBit(1);
  for (uint8_t key : {0, 1}) ASSERT_TRUE(table.AddChild(key, Group(key, 0, 0, 2), true));
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::vector<std::string> failures(3);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      GoWithoutASlot(lock, taken);
      ++ready;
      while (ready.load() < 3) std::this_thread::yield();
      if (ReaderSlots::StateOf(tvmsg::platform::CurrentThreadToken()) != nullptr) {
        failures[t] = "found a slot";
        return;
      }
      for (uint8_t key = static_cast<uint8_t>(t); !stop.load() && failures[t].empty(); ++key) {
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        const uint8_t result = table.Select(&key, 0, &list, &count);
        // Changes are not paced here, so the list may be gone once Select has returned: only
        // what the selection answered is checked (the sanitizers watch its own reads).
        if (result != (key & 1) || list == nullptr || count == 0) {
          failures[t] = "result " + std::to_string(result) + " count " + std::to_string(count);
        }
      }
    });
  }
  for (uint32_t version = 1; version < 300; ++version) {
    uint8_t key = static_cast<uint8_t>(version & 1);
    table.AddChild(key, Group(key, version, 0, 2), (version & 2) != 0);
    table.MarkChangeInstalled();
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < 3; ++t) EXPECT_EQ(failures[t], "") << "reader " << t;

  ExpectTheWaitOutlastsASelection(&lock, &taken);

  for (uintptr_t token : taken) ReaderSlots::Release(token);
  EXPECT_NE(ReaderSlots::StateOf(FakeToken(0xFFFFFF)), nullptr) << "a freed slot is taken again";
  ReaderSlots::Release(FakeToken(0xFFFFFF));
}

}  // namespace
