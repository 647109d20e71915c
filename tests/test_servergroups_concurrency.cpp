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

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#endif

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
// last notification. A reader checks each list again and again until it sees the next
// notification, which is what the host is promised, so every list it reads must stay intact: a
// list freed with the change that supersedes it is still being read when that change ends. The
// test runs for a number of changes, not for a time.
TEST(GroupTableConcurrency, host_threads_read_their_lists_while_groups_change) {
  ServerGroupTable table;
  table.SetMaskBit(2);  // keys reduce to 0..3; 3 has no group and falls back to 255
  for (uint8_t key : {0, 1, 2, 255}) ASSERT_TRUE(table.AddChild(key, Group(key, 0, 0, 3), true));
  table.MarkChangeInstalled();

  constexpr int kReaders = 4;
  constexpr uint32_t kChanges = 5000;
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
        const uint32_t now = notified.load(std::memory_order_acquire);
        seen[t].store(now, std::memory_order_release);
        uint8_t key = static_cast<uint8_t>(random());
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        uint8_t result = table.Select(&key, 0, &list, &count);
        uint8_t expected = (key & 3) == 3 ? 255 : (key & 3);
        if (result != expected) {
          failures[t] = "result " + std::to_string(result) + " for key " + std::to_string(key);
        }
        do {
          if (failures[t].empty()) failures[t] = CheckList(result, list, count);
          ++reads[t];
          std::this_thread::yield();
        } while (notified.load(std::memory_order_acquire) == now &&
                 !stop.load(std::memory_order_acquire) && failures[t].empty());
      }
    });
  }

  std::minstd_rand random(99);
  uint32_t version = 1;
  uint32_t changes = 0;
  auto anyFailure = [&] {
    for (const std::string& f : failures) {
      if (!f.empty()) return true;
    }
    return false;
  };
  while (changes < kChanges && !anyFailure()) {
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
  EXPECT_EQ(changes, kChanges);
}

}  // namespace

namespace {

// Here the writer does not wait for anyone: the library's own reads inside a selection must still
// never meet a freed group or list (AddressSanitizer and ThreadSanitizer watch this one). The
// reader looks only at what the selection itself answered. A change that frees too early meets a
// selection only when its reader was preempted inside it: natively under AddressSanitizer that
// took from 7000 to 73000 changes in ten runs, so the writer, which starts once every reader is
// selecting, makes 100000. ThreadSanitizer, which needs no preemption to see such a free race with
// a selection, saw it within the first 1000 in each of five runs; and the Windows build, where each
// change costs more (its process-wide barrier), crashed on it in each of six runs of 5000 under
// Wine: those two make 5000.
TEST(GroupTableConcurrency, selections_stay_safe_while_changes_follow_each_other_unpaced) {
  ServerGroupTable table;
  table.SetMaskBit(1);
  for (uint8_t key : {0, 1}) ASSERT_TRUE(table.AddChild(key, Group(key, 0, 0, 2), true));

  constexpr int kReaders = 4;
#if defined(_WIN32) || defined(__SANITIZE_THREAD__)
  constexpr uint32_t kVersions = 5000;
#else
  constexpr uint32_t kVersions = 100000;
#endif
  std::atomic<bool> stop{false};
  std::atomic<int> selecting{0};
  std::vector<int> wrong(kReaders, 0);
  std::vector<long> selections(kReaders, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      for (uint8_t key = static_cast<uint8_t>(t); !stop.load(std::memory_order_acquire); ++key) {
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        if (table.Select(&key, 0, &list, &count) != (key & 1) || list == nullptr || count == 0) {
          ++wrong[t];
        }
        if (selections[t]++ == 0) selecting.fetch_add(1, std::memory_order_release);
        std::this_thread::yield();
      }
    });
  }
  while (selecting.load(std::memory_order_acquire) < kReaders) std::this_thread::yield();
  for (uint32_t version = 1; version <= kVersions; ++version) {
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

// What another thread can tell of a thread: the processor time it has used, and (where the
// system says) whether it is blocked. Bind runs on the thread itself.
class ThreadObserver {
 public:
  ThreadObserver() = default;
  ThreadObserver(const ThreadObserver&) = delete;
  ThreadObserver& operator=(const ThreadObserver&) = delete;
  ~ThreadObserver() {
#if defined(_WIN32)
    if (thread_ != nullptr) CloseHandle(thread_);
#endif
  }
  void Bind() {
#if defined(_WIN32)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
#else
    pthread_getcpuclockid(pthread_self(), &clock_);
    tid_ = static_cast<long>(syscall(SYS_gettid));
#endif
    bound_.store(true, std::memory_order_release);
  }
  bool Bound() const { return bound_.load(std::memory_order_acquire); }
  // The thread's processor time in microseconds, or -1.
  int64_t Micros() const {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread_, &created, &exited, &kernel, &user)) return -1;
    auto ticks = [](const FILETIME& t) {
      return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10;
#else
    timespec t{};
    if (clock_gettime(clock_, &t) != 0) return -1;
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
#endif
  }
  // True when the system shows the thread sleeping (in a lock); false when it runs, may run, or
  // the system does not say (Windows).
  bool Blocked() const {
#if defined(_WIN32)
    return false;
#else
    std::ifstream in("/proc/self/task/" + std::to_string(tid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
#endif
  }
  static bool TellsBlocked() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
  }

 private:
  std::atomic<bool> bound_{false};
#if defined(_WIN32)
  HANDLE thread_ = nullptr;
#else
  clockid_t clock_{};
  long tid_ = 0;
#endif
};

// How long a wait must have run on the processor, still waiting, to show it waits for a
// selection: long past anything the wait does before it looks at the selections.
constexpr int64_t kWaitedMicros = 20000;

// Runs ReaderSlots::WaitForReaders on a thread of its own while another holds a selection open
// (without a slot when `taken` is given), and checks that the wait does not end before the
// selection does, and ends after. The selection in a slot is waited for by spinning: the wait has
// not ended after it has spun for kWaitedMicros of its own processor time. A selection under a
// shared lock is waited for in the lock: the wait has not ended once the system shows the waiting
// thread asleep, or (where it does not show that) after this thread has spun for kWaitedMicros
// of processor time beside it while a selection in a slot had it spinning first.
void ExpectTheWaitOutlastsASelection(std::mutex* lock, std::vector<uintptr_t>* taken) {
  std::atomic<bool> entered{false}, leave{false}, waited{false}, leaveSlot{false};
  std::atomic<bool> endedEarly{false};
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
  // Under the shared locks, a selection in a slot beside it first shows the wait spinning.
  std::atomic<bool> slotEntered{taken == nullptr};
  std::thread inSlot;
  if (taken != nullptr) {
    inSlot = std::thread([&] {
      {
        // A slot for this thread, every other one taken again.
        std::lock_guard<std::mutex> hold(*lock);
        for (uintptr_t token : *taken) ReaderSlots::Release(token);
        taken->clear();
        EXPECT_NE(ReaderSlots::StateOf(tvmsg::platform::CurrentThreadToken()), nullptr);
        TakeEveryFreeSlot(*taken);
      }
      SelectionScope selection;
      slotEntered.store(true);
      while (!leaveSlot.load()) std::this_thread::yield();
    });
  }
  while (!slotEntered.load()) std::this_thread::yield();
  ThreadObserver observed;
  std::thread writer([&] {
    observed.Bind();
    ReaderSlots::WaitForReaders();
    endedEarly.store(!leave.load());
    waited.store(true);
  });
  while (!observed.Bound()) std::this_thread::yield();
  const int64_t start = observed.Micros();
  ASSERT_GE(start, 0);
  // Only a fault ends these loops at the deadline: the wait neither spins nor ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto beforeDeadline = [&] {
    if (std::chrono::steady_clock::now() < deadline) return true;
    ADD_FAILURE() << "the wait neither ended nor went on";
    return false;
  };
  while (!waited.load() && observed.Micros() - start < kWaitedMicros && beforeDeadline())
    std::this_thread::yield();
  EXPECT_FALSE(waited.load()) << "the wait passed a selection in a slot";
  if (taken != nullptr) {
    leaveSlot.store(true);
    inSlot.join();
    ThreadObserver self;
    self.Bind();
    const int64_t selfStart = self.Micros();
    while (!waited.load() && !observed.Blocked() &&
           (ThreadObserver::TellsBlocked() || self.Micros() - selfStart < kWaitedMicros) &&
           beforeDeadline())
      std::this_thread::yield();
    EXPECT_FALSE(waited.load()) << "the wait passed a selection under a shared lock";
  }
  leave.store(true);
  inside.join();
  writer.join();
  EXPECT_TRUE(waited.load());
  EXPECT_FALSE(endedEarly.load());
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
