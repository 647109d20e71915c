// tvmsg_lifecycle_host: a host process that the lifecycle tests run in a folder of their own, so
// that a library left behind by an unload, a crash or a hang stays in that process.
//   blocked        load, LSG, wait until the downloader blocks, unload
//   late           the same, then release GX and wait for the download to end and the
//                  downloader to go (Windows)
//   cycles <n>     n times: load, LSG, (wait for the groups, or not), unload
//   upgrade        load, LSG, the groups, unload; put update/<library> in the library's place;
//                  load, LSG: the version the new library answers, and its groups
//   update <n>     twice: load, LSG, the time until the reply object is told, unload; then n
//                  times: load once (no retry), LSG, wait from nothing to a fifth more than the
//                  second of those times, unload, and see whether the image is still mapped;
//                  refused loads, images held, the unload's p50/p99 and the time waited for
//   lsg            LSG while GX blocks; release GX; LSG again from inside OnGroupsUpdated
//   retire         unload while GX blocks, retire the callback objects, release GX
//   reload         the same with a second load and LSG between the unloads
//   exit <idle|busy>  return from main with the library loaded (groups in, or GX blocked)
//   callback       unload while OnGroupsUpdated blocks, retire the objects; the callback returns
//                  once the unload waits for it past its first bound (natively, where the log
//                  says so) or once the unload has returned (Windows)
//   fifo           with SGFILE.dat a FIFO (POSIX): LSG, the refresh's end, unload
//   layout         the library and its downloader in lib/ below this program: LSG, the groups,
//                  what the callbacks saw (IL and SGFILE.dat inside the first), unload
//   lsgatload      another library loads the library and calls LSG while it is being loaded,
//                  GX blocking until released
//   exitprocess    ExitProcess while four threads call PSGBF (Windows)
//   tlscycles <n>  n times load, LSG, unload at once; the next free TLS index before and after
//                  (Windows)
//   loaderlock     LSG while GX blocks; take the loader lock as an unloading host holds it,
//                  release GX: whether the refresh still ends, with its notification (Windows)
//   latersearch <found|unload>  LSG with the downloader only in later/ (found nowhere), the
//                  first refresh's end; then either put it in place and let the next refresh come
//                  (it finds the downloader: the groups), or take the loader lock, let the next
//                  refresh come, unload while it searches, put the downloader in place and load
//                  again at once (Windows)
// After an unload the scenarios wait until nothing of the library runs any more (see
// AwaitLeftBehindThread) rather than for a time.
// Writes its findings to result.txt beside itself; exit code 0 when the scenario ran through.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include "host_library.h"
#include "quiet_callbacks.h"
#include "support/process_probe.h"
#include "tvmsg/tvmsg.h"

namespace {

using Clock = std::chrono::steady_clock;
using LsgFn = TvmsgFn_LSG;
using PsgbfFn = TvmsgFn_PSGBF;

std::atomic<int> updates{0};
// Calls that reached a callback object after the host retired it.
std::atomic<int> retiredCalls{0};
// LSG as called from inside OnGroupsUpdated, and what that call measured.
std::atomic<LsgFn> innerLsg{nullptr};
std::atomic<long long> innerLsgUs{-1};
std::atomic<int> innerLsgAnswer{-1};
// OnGroupsUpdated blocks once this is set, and says so, until released (at most 20 s).
std::atomic<bool> blockInCallback{false};
std::atomic<bool> insideBlockingCallback{false};
std::atomic<bool> releaseCallback{false};
std::atomic<bool> blockingCallbackReturned{false};
// The threads of this process before it loaded the library.
int threadsAtStart = -1;

long long Microseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}
long long Milliseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class Groups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override;
};
// When the reply object was told last (the last of a refresh's notifications).
std::atomic<Clock::rep> repliesToldAt{0};
class Replies : public tvmsg_host::QuietReplies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {
    repliesToldAt = Clock::now().time_since_epoch().count();
    ++updates;
  }
};
// What a retired object's table records: any call at all.
class RetiredGroups : public Groups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++retiredCalls; }
  void OnReply81(const SenderAddress*, const Reply81*) override { ++retiredCalls; }
};
class RetiredReplies : public Replies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++retiredCalls; }
};

void Groups::OnGroupsUpdated(uint32_t, uint32_t) {
  if (blockInCallback.exchange(false)) {
    insideBlockingCallback = true;
    tvmsg_test::AwaitTrue([] { return releaseCallback.load(); }, 20000);
    blockingCallbackReturned = true;
  }
  if (LsgFn lsg = innerLsg.exchange(nullptr); lsg != nullptr) {
    Clock::time_point start = Clock::now();
    innerLsgAnswer = lsg(this, nullptr, 60000);
    innerLsgUs = Microseconds(Clock::now() - start);
  }
  ++updates;
}

// The callback objects live in storage of their own, so that the host can retire them: their
// tables are swapped for ones that count every call.
alignas(Groups) unsigned char groupsStorage[sizeof(RetiredGroups)];
alignas(Replies) unsigned char repliesStorage[sizeof(RetiredReplies)];
Groups* groups = new (groupsStorage) Groups;
Replies* replies = new (repliesStorage) Replies;

void RetireObjects() {
  groups->~Groups();
  replies->~Replies();
  groups = new (groupsStorage) RetiredGroups;
  replies = new (repliesStorage) RetiredReplies;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

bool AwaitFile(const std::string& path, int seconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!Exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool AwaitUpdates(int count, int seconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (updates.load() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "1"; }

bool LibraryMapped() {
#if defined(_WIN32)
  return GetModuleHandleA("tvmsg.dll") != nullptr;
#else
  return false;
#endif
}

// Whether the image at `path` is still mapped, asking the loader without loading it.
bool ImageMapped(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return LibraryMapped();
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

// Loads of an image still kept for an earlier load's refresh thread are refused (Windows); the
// host tries again a little later.
std::atomic<int> refusedLoads{0};

tvmsg_host::HostLibrary* LoadRetrying(const std::string& directory) {
  for (int attempt = 0;; ++attempt) {
    auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
    if (library->Loaded() || attempt == 200) return library;
    delete library;
    ++refusedLoads;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Loads the library beside this program and calls LSG (its answer in `loaded`, its duration in
// `lsgUs`); null when that failed.
tvmsg_host::HostLibrary* LoadAndStart(const std::string& directory, bool* loaded = nullptr,
                                      long long* lsgUs = nullptr) {
  auto* library = LoadRetrying(directory);
  LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
  if (lsg == nullptr) {
    std::fprintf(stderr, "cannot load the library: %s\n", library->Error().c_str());
    delete library;
    return nullptr;
  }
  Clock::time_point start = Clock::now();
  bool answer = lsg(groups, replies, 60000) != 0;
  if (lsgUs != nullptr) *lsgUs = Microseconds(Clock::now() - start);
  if (loaded != nullptr) *loaded = answer;
  return library;
}

// Unloads and reports how long that took.
void TimedUnload(tvmsg_host::HostLibrary* library, std::ofstream& result, const char* key) {
  Clock::time_point start = Clock::now();
  delete library;
  result << key << "=" << Milliseconds(Clock::now() - start) << "\n";
}

// Waits (at most 10 s) until nothing of the library runs any more: no thread beyond the host's own
// (a refresh or a download that went on after the unload keeps one), and on Windows the image
// unmapped (a left-behind refresh thread takes it with it).
void AwaitLeftBehindThread(std::ofstream& result) {
  const bool quiet = tvmsg_test::AwaitTrue(
      [] {
        const int threads = tvmsg_test::ThreadCount();
        return !LibraryMapped() && threadsAtStart > 0 && threads > 0 && threads <= threadsAtStart;
      },
      10000);
  result << "mapped_at_end=" << LibraryMapped() << "\nquiet=" << quiet << "\n";
}

int Blocked(const std::string& directory, std::ofstream& result, bool awaitDownload) {
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  if (!AwaitFile(directory + "gx_entered", 10)) return 3;
  TimedUnload(library, result, "unload_ms");
  if (awaitDownload) {
    // The download goes on outside the library; once it returns, its thread leaves and gives the
    // downloader back.
    result << "mapped_after_unload=" << LibraryMapped() << "\n";
    Touch(directory + "gx_release");
    AwaitLeftBehindThread(result);
#if defined(_WIN32)
    Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (GetModuleHandleA("kz.dll") != nullptr && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    result << "downloader_mapped_at_end=" << (GetModuleHandleA("kz.dll") != nullptr) << "\n";
#endif
  }
  return 0;
}

int Lsg(const std::string& directory, std::ofstream& result) {
  bool loaded = true;
  long long lsgUs = -1;
  tvmsg_host::HostLibrary* library = LoadAndStart(directory, &loaded, &lsgUs);
  if (library == nullptr) return 2;
  result << "lsg_us=" << lsgUs << " lsg_answer=" << loaded << "\n";
  if (!AwaitFile(directory + "gx_entered", 10)) return 3;
  result << "updates_while_blocked=" << updates.load() << "\n";
  innerLsg = library->Get<LsgFn>("LSG");
  Touch(directory + "gx_release");
  result << "updates_after_release=" << AwaitUpdates(2, 10) << "\n";
  result << "inner_lsg_us=" << innerLsgUs.load() << " inner_lsg_answer=" << innerLsgAnswer.load()
         << "\n";
  delete library;
  return 0;
}

// LSG called by another library while it is being loaded (under the loader's lock).
int LsgAtLoad(const std::string& directory, std::ofstream& result) {
#if defined(_WIN32)
  const char* fixtureName = "tvmsg_lsg_at_load.dll";
#else
  const char* fixtureName = "tvmsg_lsg_at_load.so";
#endif
  auto* fixture = new tvmsg_host::HostLibrary(directory + fixtureName);
  if (!fixture->Loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", fixtureName, fixture->Error().c_str());
    return 2;
  }
  long long us = -1;
  int answer = -1;
  fixture->Get<void (*)(long long*, int*)>("LsgAtLoadResult")(&us, &answer);
  result << "lsg_us=" << us << " lsg_answer=" << answer << "\n";
  auto fixtureUpdates = fixture->Get<int (*)()>("LsgAtLoadUpdates");
  if (!AwaitFile(directory + "gx_entered", 10)) return 3;
  result << "updates_while_blocked=" << fixtureUpdates() << "\n";
  Touch(directory + "gx_release");
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (fixtureUpdates() < 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  result << "updates_after_release=" << fixtureUpdates() << "\n";
  fixture->Get<void (*)()>("LsgAtLoadUnload")();
  delete fixture;
  return 0;
}

bool SelectsGroupOne(const tvmsg_host::HostLibrary& library);

int Retire(const std::string& directory, std::ofstream& result, bool reload) {
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  if (!AwaitFile(directory + "gx_entered", 10)) return 3;
  TimedUnload(library, result, "unload_ms");
  // From here on every call that reaches the first load's objects is counted.
  RetireObjects();
  if (reload) {
    // A second load at once, while the first one's download still blocks: it loads, works (its
    // fallback group is there at once) and, once the downloads return, gets its groups on objects
    // of its own.
    std::remove((directory + "gx_entered").c_str());
    auto* again = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
    result << "reloaded=" << again->Loaded() << "\n";
    if (again->Loaded()) {
      static Groups secondGroups;
      static Replies secondReplies;
      const int before = updates.load();
      again->Get<LsgFn>("LSG")(&secondGroups, &secondReplies, 60000);
      auto psgbf = again->Get<PsgbfFn>("PSGBF");
      bool fallback = false;
      Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
      while (!fallback && Clock::now() < deadline) {
        const uint8_t key = 0x03;
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        fallback = psgbf(&key, 0, &list, &count) == 255 && count == 1;
        if (!fallback) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      result << "reload_fallback=" << fallback << "\n";
      AwaitFile(directory + "gx_entered", 5);
      Touch(directory + "gx_release");
      result << "reload_notified=" << AwaitUpdates(before + 2, 10)
             << " reload_selects=" << SelectsGroupOne(*again) << "\n";
      TimedUnload(again, result, "second_unload_ms");
    } else {
      delete again;
    }
  }
  Touch(directory + "gx_release");
  AwaitLeftBehindThread(result);
  result << "calls_after_unload=" << retiredCalls.load() << "\n";
  return 0;
}

// The log's line when the unload's first wait for the refresh ran out (the manager's
// kRefreshBusyLine).
const char kRefreshBusyLine[] = "Refresh_busy,manager_left_alive";

int BlockingCallback(const std::string& directory, std::ofstream& result) {
  blockInCallback = true;
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  if (!tvmsg_test::AwaitTrue([] { return insideBlockingCallback.load(); }, 10000)) return 3;
#if defined(_WIN32)
  // The image is kept for the thread: the callback returns into it after the unload.
  TimedUnload(library, result, "unload_ms");
  RetireObjects();
  releaseCallback = true;
#else
  // Nothing can keep the image for the thread: the unload waits for the callback beyond its first
  // bound, and the callback returns while it does.
  std::thread releaser([&] {
    tvmsg_test::AwaitTrue(
        [&] {
          std::ifstream log(directory + "tvmsg.log", std::ios::binary);
          std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
          return text.find(kRefreshBusyLine) != std::string::npos;
        },
        20000);
    releaseCallback = true;
  });
  TimedUnload(library, result, "unload_ms");
  result << "returned_within_unload=" << blockingCallbackReturned.load() << "\n";
  releaser.join();
  RetireObjects();
#endif
  AwaitLeftBehindThread(result);
  result << "calls_after_unload=" << retiredCalls.load() << "\n";
  return 0;
}

// What the notifications saw: the order of the objects told, whether every group of the
// document could be selected from inside the first one, what IL answered there, and SGFILE.dat as
// it was then (copied to sgfile_at_notification in the host's folder).
std::string notifiedOrder;
std::atomic<PsgbfFn> notifiedPsgbf{nullptr};
std::atomic<int> groupsAtNotification{-1};
TvmsgFn_IL notifiedIl = nullptr;
std::atomic<int> ilAtNotification{-1};
std::string hostFolder;

class OrderGroups : public Groups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {
    notifiedOrder += 'G';
    if (PsgbfFn psgbf = notifiedPsgbf.exchange(nullptr); psgbf != nullptr) {
      int found = 0;
      for (uint8_t key : {uint8_t{0x01}, uint8_t{0x02}}) {
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        if (psgbf(&key, 0, &list, &count) == key && count == 1) ++found;
      }
      groupsAtNotification = found;
      ilAtNotification = notifiedIl();
      std::ifstream cache(hostFolder + "SGFILE.dat", std::ios::binary);
      std::ofstream(hostFolder + "sgfile_at_notification", std::ios::binary) << cache.rdbuf();
    }
    ++updates;
  }
};
class OrderReplies : public Replies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {
    notifiedOrder += 'R';
    ++updates;
  }
};

int Layout(const std::string& directory, std::ofstream& result) {
  groups->~Groups();
  replies->~Replies();
  groups = new (groupsStorage) OrderGroups;
  replies = new (repliesStorage) OrderReplies;
  const std::string lib = directory + "lib" + tvmsg_host::PathSeparator();
  auto* library = new tvmsg_host::HostLibrary(lib + tvmsg_host::LibraryFileName());
  if (!library->Loaded()) return 2;
  hostFolder = directory;
  notifiedIl = library->Get<TvmsgFn_IL>("IL");
  notifiedPsgbf = library->Get<PsgbfFn>("PSGBF");
  library->Get<LsgFn>("LSG")(groups, replies, 60000);
  bool told = AwaitUpdates(2, 10);
  delete library;
  result << "told=" << told << " order=" << (notifiedOrder == "GR" ? 1 : 0)
         << " groups_at_notification=" << groupsAtNotification.load()
         << " il_at_notification=" << ilAtNotification.load() << "\n";
  return 0;
}

int Fifo(const std::string& directory, std::ofstream& result) {
#if defined(_WIN32)
  (void)directory;
  (void)result;
  return 1;
#else
  if (mkfifo((directory + "SGFILE.dat").c_str(), 0644) != 0) return 2;
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  // The refresh reads the cache file once the download failed; one that blocks on the FIFO never
  // ends, and the unload then comes while it blocks.
  auto status = library->Get<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus");
  result << "refresh_ended="
         << tvmsg_test::AwaitTrue(
                [&] {
                  TvmsgStatus record{};
                  status(&record, sizeof record);
                  return record.state == TVMSG_REFRESH_WAITING;
                },
                5000)
         << "\n";
  TimedUnload(library, result, "unload_ms");
  RetireObjects();
  AwaitLeftBehindThread(result);
  result << "calls_after_unload=" << retiredCalls.load() << "\n";
  return 0;
#endif
}

int Cycles(const std::string& directory, int count, std::ofstream& result) {
  int slow = 0;
  for (int i = 0; i < count; ++i) {
    int before = updates.load();
    bool loaded = false;
    tvmsg_host::HostLibrary* library = LoadAndStart(directory, &loaded);
    if (library == nullptr) return 2;
    if (loaded) {
      // An unload during a refresh may leave the library loaded until that refresh is done, and
      // a load meanwhile finds it with its groups in: nothing to wait for.
    } else if (i % 10 == 1) {
      // At once, while the thread runs its first refresh.
    } else {
      // Once the groups are in, from an idle refresh thread.
      AwaitUpdates(before + 1, 5);
    }
    Clock::time_point start = Clock::now();
    delete library;
    if (Clock::now() - start > std::chrono::milliseconds(900)) ++slow;
  }
  result << "cycles=" << count << " slow=" << slow << " updates=" << updates.load()
         << " refused=" << refusedLoads.load() << "\n";
  return 0;
}

// What the library at hand answers for its version's fourth number; -1 without the export.
long VersionTweak(const tvmsg_host::HostLibrary& library) {
  auto version = library.Get<TvmsgFn_TvmsgGetVersion>("TvmsgGetVersion");
  if (version == nullptr) return -1;
  uint32_t major = 0, minor = 0, patch = 0, tweak = 0;
  version(&major, &minor, &patch, &tweak);
  return static_cast<long>(tweak);
}

// Whether the library's group under key 1 can be selected.
bool SelectsGroupOne(const tvmsg_host::HostLibrary& library) {
  const uint8_t key = 0x01;
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  return library.Get<PsgbfFn>("PSGBF")(&key, 0, &list, &count) == 1 && count == 1;
}

// The host's update: unload, replace the file with a later build, load it again.
int Upgrade(const std::string& directory, std::ofstream& result) {
  const std::string path = directory + tvmsg_host::LibraryFileName();
  auto* library = new tvmsg_host::HostLibrary(path);
  if (!library->Loaded()) return 2;
  result << "tweak_before=" << VersionTweak(*library) << "\n";
  library->Get<LsgFn>("LSG")(groups, replies, 60000);
  int before = updates.load();
  if (!AwaitUpdates(before + 1, 10)) return 3;
  delete library;
  result << "held=" << ImageMapped(path) << "\n";
  {
    std::ifstream in(
        directory + "update" + tvmsg_host::PathSeparator() + tvmsg_host::LibraryFileName(),
        std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in || !out) return 4;
  }
  library = new tvmsg_host::HostLibrary(path);
  if (!library->Loaded()) {
    std::fprintf(stderr, "the later build does not load: %s\n", library->Error().c_str());
    return 5;
  }
  result << "tweak_after=" << VersionTweak(*library) << "\n";
  before = updates.load();
  library->Get<LsgFn>("LSG")(groups, replies, 60000);
  result << "notified_after=" << AwaitUpdates(before + 1, 10)
         << " selects_after=" << SelectsGroupOne(*library) << "\n";
  delete library;
  return 0;
}

// Waits `us` microseconds, finer than a sleep (a Windows sleep lasts at least a millisecond).
void Spin(long long us) {
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(us);
  while (Clock::now() < until) std::this_thread::yield();
}

// The host's update cycle: the next load comes right after the unload, without a retry.
int Update(const std::string& directory, int count, std::ofstream& result) {
  const std::string path = directory + tvmsg_host::LibraryFileName();
  // How long a refresh takes from LSG to its last notification, once the first load in the
  // process has loaded what stays loaded: the unloads below come at every point of such a
  // refresh, from before its thread has started to after it has ended.
  long long refreshUs = -1;
  for (int warm = 0; warm < 2; ++warm) {
    const int before = updates.load();
    auto* library = new tvmsg_host::HostLibrary(path);
    LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
    if (lsg == nullptr) return 2;
    const Clock::time_point called = Clock::now();
    lsg(groups, replies, 60000);
    if (!AwaitUpdates(before + 2, 10)) return 3;
    refreshUs = Microseconds(Clock::duration(repliesToldAt.load()) - called.time_since_epoch());
    delete library;
  }
  int refused = 0;
  int held = 0;
  int failed = 0;
  std::vector<long long> unloadUs;
  for (int i = 0; i < count; ++i) {
    auto* library = new tvmsg_host::HostLibrary(path);
    LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
    if (lsg == nullptr) {
      if (refused++ == 0)
        std::fprintf(stderr, "load %d refused: %s\n", i, library->Error().c_str());
      delete library;
      continue;
    }
    lsg(groups, replies, 60000);
    // Every fifth cycle checks that the instance works: its fallback group is in.
    if (i % 5 == 0) {
      auto psgbf = library->Get<PsgbfFn>("PSGBF");
      bool fallback = false;
      Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
      while (!fallback && Clock::now() < deadline) {
        const uint8_t key = 0x03;
        const ServerAddress* list = nullptr;
        uint16_t n = 0;
        fallback = psgbf(&key, 0, &list, &n) == 255 && n == 1;
        if (!fallback) std::this_thread::yield();
      }
      if (!fallback) ++failed;
    } else {
      Spin(refreshUs * (i % 20) / 16);
    }
    Clock::time_point start = Clock::now();
    delete library;
    unloadUs.push_back(Microseconds(Clock::now() - start));
    if (ImageMapped(path) && held++ == 0)
      std::fprintf(stderr, "image held after unload %d (%lld us)\n", i, unloadUs.back());
  }
  std::sort(unloadUs.begin(), unloadUs.end());
  auto percentile = [&](size_t p) {
    return unloadUs.empty() ? -1 : unloadUs[(unloadUs.size() - 1) * p / 100];
  };
  result << "refresh_us=" << refreshUs << " cycles=" << count << " refused=" << refused
         << " held=" << held << " not_working=" << failed << " unload_p50_us=" << percentile(50)
         << " unload_p99_us=" << percentile(99) << "\n";
  return 0;
}

#if defined(_WIN32)
DWORD NextFreeTlsIndex() {
  DWORD index = TlsAlloc();
  TlsFree(index);
  return index;
}

int TlsCycles(const std::string& directory, int count, std::ofstream& result) {
  // One cycle first, so that what the process allocates once anyway is in.
  delete LoadAndStart(directory);
  DWORD before = NextFreeTlsIndex();
  for (int i = 0; i < count; ++i) {
    tvmsg_host::HostLibrary* library = LoadAndStart(directory);
    if (library == nullptr) {
      result << "failed_at=" << i << "\n";
      return 2;
    }
    delete library;
  }
  result << "cycles=" << count << " tls_before=" << before << " tls_after=" << NextFreeTlsIndex()
         << "\n";
  return 0;
}
#endif

// Returns from main with the library loaded; the last line goes out through the C runtime's
// buffer, which only a complete exit flushes.
int Exit(const std::string& directory, const std::string& state) {
  FILE* out = std::fopen((directory + "out.txt").c_str(), "wb");
  if (out == nullptr) return 2;
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  bool ready = state == "busy" ? AwaitFile(directory + "gx_entered", 10) : AwaitUpdates(1, 10);
  std::fprintf(out, "ready=%d\nlast line\n", ready ? 1 : 0);
  // The library is never unloaded: the exit finds it loaded, its downloader too.
  return ready ? 0 : 3;
}

#if defined(_WIN32)
int ExitProcessWhileSelecting(const std::string& directory) {
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  auto psgbf = library->Get<PsgbfFn>("PSGBF");
  std::atomic<int> calls{0};
  for (int i = 0; i < 4; ++i) {
    std::thread([&] {
      for (;;) {
        const uint8_t key = static_cast<uint8_t>(calls.fetch_add(1));
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        psgbf(&key, 0, &list, &count);
      }
    }).detach();
  }
  while (calls.load() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ExitProcess(0);
}

// The loader lock, taken and given back as an unloading host holds it (ntdll's own calls).
struct LoaderLock {
  using LockFn = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
  using UnlockFn = LONG(WINAPI*)(ULONG, ULONG_PTR);
  LockFn lock = nullptr;
  UnlockFn unlock = nullptr;
  ULONG_PTR cookie = 0;
  LoaderLock() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    lock = reinterpret_cast<LockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlock = reinterpret_cast<UnlockFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  }
  bool Found() const { return lock != nullptr && unlock != nullptr; }
  bool Take() { return lock(0, nullptr, &cookie) == 0; }
  void GiveBack() { unlock(0, cookie); }
};

// A refresh that needs the loader lock would wait here for as long as an unloading host holds
// it, and the unload would keep the image for it. The refresh thread has entered its run (GX
// blocks), so its start-up is behind it: all that follows GX, up to the refresh's end, must run
// while this thread holds the lock.
int RefreshUnderLoaderLock(const std::string& directory, std::ofstream& result) {
  LoaderLock loaderLock;
  if (!loaderLock.Found()) return 4;
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  auto status = library->Get<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus");
  if (status == nullptr || !AwaitFile(directory + "gx_entered", 10)) return 3;
  // Wine's Windows Sockets looks its debug channel's helpers up in the loader on its first call in
  // the process (inside an abandonable call on the refresh thread, which an unload abandons):
  // that first call is made here, so that what follows measures the library's own code alone.
  using InetAddrFn = unsigned long(WINAPI*)(const char*);
  if (auto inetAddr = reinterpret_cast<InetAddrFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ws2_32.dll"), "inet_addr")))) {
    inetAddr("127.0.0.1");
  }
  if (!loaderLock.Take()) return 4;
  Touch(directory + "gx_release");
  const bool ended = tvmsg_test::AwaitTrue(
      [&] {
        TvmsgStatus record{};
        return status(&record, sizeof record) != 0 && record.refreshCount >= 1;
      },
      10000);
  const int notified = updates.load();
  loaderLock.GiveBack();
  result << "ended_under_lock=" << ended << " updates_under_lock=" << notified << "\n";
  TimedUnload(library, result, "unload_ms");
  return 0;
}

// The wait for the next refresh (30 minutes after a failed download), replaced in the library's
// import table by one that ends when the host says so: every wait of 20 minutes or more ends
// when its event is signalled (the unload's stop, the refresh's own wake-up) or, as timed out,
// at the next SetEvent(periodEnds). Shorter waits are the real ones.
using WaitFn = DWORD(WINAPI*)(HANDLE, DWORD);
WaitFn realWait = nullptr;
HANDLE periodEnds = nullptr;
std::atomic<int> periodWaits{0};

DWORD WINAPI PeriodWait(HANDLE handle, DWORD ms) {
  if (ms == INFINITE || ms < 1200000) return realWait(handle, ms);
  ++periodWaits;
  HANDLE either[2] = {handle, periodEnds};
  const DWORD got = WaitForMultipleObjects(2, either, FALSE, INFINITE);
  return got == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Points every entry of `module`'s import table that holds `from` at `to`; true when one did.
bool ReplaceImport(HMODULE module, void* from, void* to) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool replaced = false;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function != 0;
         ++t) {
      if (reinterpret_cast<void*>(t->u1.Function) != from) continue;
      DWORD old = 0;
      VirtualProtect(&t->u1.Function, sizeof t->u1.Function, PAGE_READWRITE, &old);
      t->u1.Function = reinterpret_cast<DWORD_PTR>(to);
      VirtualProtect(&t->u1.Function, sizeof t->u1.Function, old, &old);
      replaced = true;
    }
  }
  return replaced;
}

// How often the log holds the line of a download's start (开始调用kz.dll下载 in GBK).
int DownloadStartLines(const std::string& directory) {
  std::ifstream in(directory + "tvmsg.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "\xbf\xaa\xca\xbc\xb5\xf7\xd3\xc3kz.dll\xcf\xc2\xd4\xd8";
  int count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// The downloader search of a refresh after the first, when none was found at LSG: it finds one
// put in place meanwhile, and an unload while it searches under the loader lock (as another
// unloading host thread holds it) neither waits for it nor keeps the image.
int LaterSearch(const std::string& directory, std::ofstream& result, const std::string& how) {
  LoaderLock loaderLock;
  realWait = reinterpret_cast<WaitFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "WaitForSingleObject")));
  periodEnds = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!loaderLock.Found() || realWait == nullptr || periodEnds == nullptr) return 4;
  const std::string path = directory + tvmsg_host::LibraryFileName();
  const std::string waiting = directory + "later" + tvmsg_host::PathSeparator() + "kz.dll";
  auto putDownloaderInPlace = [&] {
    return MoveFileA(waiting.c_str(), (directory + "kz.dll").c_str()) != 0;
  };
  auto* library = new tvmsg_host::HostLibrary(path);
  if (!library->Loaded()) return 2;
  if (!ReplaceImport(GetModuleHandleA("tvmsg.dll"), reinterpret_cast<void*>(realWait),
                     reinterpret_cast<void*>(&PeriodWait)))
    return 5;
  auto status = library->Get<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus");
  library->Get<LsgFn>("LSG")(groups, replies, 60000);
  // The first refresh has ended (without a downloader) once its thread waits for the next.
  if (!tvmsg_test::AwaitTrue([] { return periodWaits.load() >= 1; }, 10000)) return 3;
  TvmsgStatus first{};
  status(&first, sizeof first);
  result << "first_download=" << first.download << "\n";
  if (how == "found") {
    if (!putDownloaderInPlace()) return 6;
    const int updatesBefore = updates.load();
    SetEvent(periodEnds);
    result << "found_later=" << AwaitUpdates(updatesBefore + 2, 10)
           << " selects=" << SelectsGroupOne(*library) << "\n";
    delete library;
    return 0;
  }
  if (!loaderLock.Take()) return 4;
  // The next refresh begins; once its download's start is logged, it searches (on the held
  // lock, where the loader would keep it).
  const int before = DownloadStartLines(directory);
  SetEvent(periodEnds);
  const bool searching =
      tvmsg_test::AwaitTrue([&] { return DownloadStartLines(directory) > before; }, 10000);
  const Clock::time_point start = Clock::now();
  delete library;
  result << "searching=" << searching << " unload_us=" << Microseconds(Clock::now() - start)
         << " mapped_after_unload=" << LibraryMapped() << "\n";
  // At once, still under the lock: the downloader is in place now, the library loads again.
  const bool placed = putDownloaderInPlace();
  library = new tvmsg_host::HostLibrary(path);
  result << "placed=" << placed << " reloaded=" << library->Loaded() << "\n";
  if (!library->Loaded()) std::fprintf(stderr, "reload refused: %s\n", library->Error().c_str());
  loaderLock.GiveBack();
  if (!library->Loaded()) {
    delete library;
    return 0;
  }
  const int updatesBefore = updates.load();
  library->Get<LsgFn>("LSG")(groups, replies, 60000);
  result << "reload_notified=" << AwaitUpdates(updatesBefore + 2, 10)
         << " reload_selects=" << SelectsGroupOne(*library) << "\n";
  delete library;
  // The abandoned search's thread gives back what its load took once the lock is free.
  result << "downloader_mapped_at_end="
         << !tvmsg_test::AwaitTrue([] { return GetModuleHandleA("kz.dll") == nullptr; }, 10000)
         << "\n";
  AwaitLeftBehindThread(result);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  threadsAtStart = tvmsg_test::ThreadCount();
  std::string directory = tvmsg_host::ExecutableDirectory();
  std::ofstream result(directory + "result.txt", std::ios::binary | std::ios::trunc);
  std::string mode = argc > 1 ? argv[1] : "";
  std::string argument = argc > 2 ? argv[2] : "";
  int code = 1;
  if (mode == "blocked" || mode == "late") code = Blocked(directory, result, mode == "late");
  if (mode == "cycles") code = Cycles(directory, std::atoi(argument.c_str()), result);
  if (mode == "upgrade") code = Upgrade(directory, result);
  if (mode == "update") code = Update(directory, std::atoi(argument.c_str()), result);
  if (mode == "lsg") code = Lsg(directory, result);
  if (mode == "lsgatload") code = LsgAtLoad(directory, result);
  if (mode == "retire" || mode == "reload") code = Retire(directory, result, mode == "reload");
  if (mode == "callback") code = BlockingCallback(directory, result);
  if (mode == "fifo") code = Fifo(directory, result);
  if (mode == "layout") code = Layout(directory, result);
  if (mode == "exit") {
    result.close();
    return Exit(directory, argument);
  }
#if defined(_WIN32)
  if (mode == "exitprocess") code = ExitProcessWhileSelecting(directory);
  if (mode == "tlscycles") code = TlsCycles(directory, std::atoi(argument.c_str()), result);
  if (mode == "loaderlock") code = RefreshUnderLoaderLock(directory, result);
  if (mode == "latersearch") code = LaterSearch(directory, result, argument);
#endif
  result.flush();
  return code;
}
