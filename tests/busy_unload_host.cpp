// tvmsg_busy_unload_host: a host process that unloads the library 100 ms after LSG while the
// refresh is busy with its own work, run by the tests in a folder of their own:
//   unload [names] load, LSG (timed), wait 100 ms (with "names": and until the first lookup of a
//                  test name began, at most 10 s), unload, retire the callback objects, wait 2 s
// Natively this program also answers every name lookup of the names ending in ".invalid" (the
// library resolves them through getaddrinfo, and this definition takes the place of the C
// library's), so that no lookup leaves the machine: each fails after the milliseconds of the
// environment variable TVMSG_TEST_RESOLVE_MS. Other names go to the C library. Under Wine a
// library preloaded into the process does the same (tests/fixtures/wine_resolver.c) and counts
// the lookups in the file "lookups" beside this program.
// Writes its findings to result.txt beside itself; exit code 0 when the scenario ran through.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <netdb.h>
#include <time.h>
#endif

#include "host_library.h"
#include "quiet_callbacks.h"
#include "tvmsg/tvmsg.h"

namespace {

using Clock = std::chrono::steady_clock;
using LsgFn = uint8_t(TVMSG_CALL*)(GroupCallback*, ReplyCallback*, uint32_t);

std::atomic<int> updates{0};
std::atomic<int> retiredCalls{0};
std::atomic<int> lookups{0};

class Groups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++updates; }
};
class Replies : public tvmsg_host::QuietReplies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++updates; }
};
class RetiredGroups : public Groups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++retiredCalls; }
};
class RetiredReplies : public Replies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++retiredCalls; }
};

// The objects live in storage of their own, so that the host can swap their tables for ones
// that count every call once it has unloaded the library.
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

// The lookups of test names so far.
int Lookups(const std::string& directory) {
#if defined(_WIN32)
  std::ifstream counted(directory + "lookups", std::ios::binary | std::ios::ate);
  return counted ? static_cast<int>(counted.tellg()) : 0;
#else
  (void)directory;
  return lookups.load();
#endif
}

long long Milliseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

int Unload(const std::string& directory, std::ofstream& result, bool awaitLookup) {
  auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
  LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
  if (lsg == nullptr) return 2;
  Clock::time_point called = Clock::now();
  lsg(groups, replies, 60000);
  result << "lsg_us="
         << std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - called).count()
         << "\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A slow machine (a sanitizer's build) may not have come to the names yet.
  for (Clock::time_point until = Clock::now() + std::chrono::seconds(10);
       awaitLookup && Lookups(directory) == 0 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int lookupsAtUnload = Lookups(directory);
  Clock::time_point start = Clock::now();
  delete library;
  result << "unload_ms=" << Milliseconds(Clock::now() - start) << "\n";
  RetireObjects();
  // Long enough for a refresh that went on after the unload to look up two more slow names.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  result << "updates_before_unload=" << updates.load()
         << "\ncalls_after_unload=" << retiredCalls.load()
         << "\nlookups_before_unload=" << lookupsAtUnload
         << "\nlookups_at_end=" << Lookups(directory) << "\n";
  return 0;
}

}  // namespace

#if !defined(_WIN32)
// Exported with default visibility whatever the build's default: the library must find it.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node,
                                                                  const char* service,
                                                                  const addrinfo* hints,
                                                                  addrinfo** res) {
  const size_t length = node != nullptr ? std::strlen(node) : 0;
  static const char kTestDomain[] = ".invalid";
  if (length >= sizeof kTestDomain - 1 &&
      std::strcmp(node + length - (sizeof kTestDomain - 1), kTestDomain) == 0) {
    ++lookups;
    // A sleep is where a cancelled lookup ends, as a real one ends in its socket wait. Its time
    // is no local of this frame: a cancellation's unwind would leave the sanitizer's guard zones
    // around it on the stack.
    static const timespec delay = [] {
      const char* ms = std::getenv("TVMSG_TEST_RESOLVE_MS");
      const long value = ms != nullptr ? std::atol(ms) : 0;
      return timespec{value / 1000, value % 1000 * 1000000L};
    }();
    nanosleep(&delay, nullptr);
    return EAI_NONAME;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Lookup next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next != nullptr ? next(node, service, hints, res) : EAI_FAIL;
}
#endif

int main(int argc, char** argv) {
  std::string directory = tvmsg_host::ExecutableDirectory();
  std::ofstream result(directory + "result.txt", std::ios::binary | std::ios::trunc);
  std::string mode = argc > 1 ? argv[1] : "";
  int code = 1;
  if (mode == "unload")
    code = Unload(directory, result, argc > 2 && std::string(argv[2]) == "names");
  result.flush();
  return code;
}
