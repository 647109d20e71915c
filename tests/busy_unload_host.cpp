// tvmsg_busy_unload_host: a host process that unloads the library while the refresh is busy with
// its own work, run by the tests in a folder of their own:
//   names          load, LSG (timed), wait until the first lookup of a test name began, unload
//   parse <bytes>  the served document lacks its closing tags: load, LSG, and the time from the
//                  log's line that the download is in to the status's rejected download (the
//                  whole parse), unload; append the closing tags; load, LSG, wait for that line
//                  again and then until this process holds <bytes> more memory (the parse builds
//                  the document's tree, the cache file's save runs beside it), unload (the test
//                  turns the log on)
// Each wait gives up after 20 s. After the unload the host retires its callback objects and waits
// (at most 10 s) until nothing of the library runs any more: its threads are gone (and on Windows
// its image is unmapped), so that what is counted then is final.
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
#include <iterator>
#include <new>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <netdb.h>
#include <time.h>
#endif

#include "host_library.h"
#include "quiet_callbacks.h"
#include "support/process_probe.h"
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

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 调用kz.dll下载成功 in GBK: the log's line once the downloaded text is copied, right before the
// parse begins.
const char kDownloadSucceeded[] = "\xb5\xf7\xd3\xc3kz.dll\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6";
// The closing tags that the served document lacks until the second load.
const char kClosingTags[] = "</group></vodtracker></GServs>\r\n";

// Whether the log beside this program says `count` times that a download is in.
bool DownloadsLogged(const std::string& directory, int count) {
  const std::string log = ReadWhole(directory + "tvmsg.log");
  int found = 0;
  for (size_t at = log.find(kDownloadSucceeded); at != std::string::npos;
       at = log.find(kDownloadSucceeded, at + 1))
    ++found;
  return found >= count;
}

TvmsgStatus Status(const tvmsg_host::HostLibrary& library) {
  TvmsgStatus status{};
  library.Get<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus")(&status, sizeof status);
  return status;
}

// The first load of "parse": how long the whole parse of the served text takes (-1 when it was
// not seen), up to the rejection that the missing closing tags bring at its end; then the
// library is unloaded with its refresh waiting and the tags are appended.
long long WholeParseMs(const std::string& directory) {
  auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
  LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
  if (lsg == nullptr) return -1;
  lsg(groups, replies, 60000);
  long long ms = -1;
  if (tvmsg_test::AwaitTrue([&] { return DownloadsLogged(directory, 1); }, 20000)) {
    const Clock::time_point copied = Clock::now();
    if (tvmsg_test::AwaitTrue([&] { return Status(*library).download == TVMSG_DOWNLOAD_REJECTED; },
                              20000))
      ms = Milliseconds(Clock::now() - copied);
  }
  tvmsg_test::AwaitTrue([&] { return Status(*library).state == TVMSG_REFRESH_WAITING; }, 20000);
  delete library;
  const char sep = tvmsg_host::PathSeparator();
  std::ofstream(directory + "kzroot" + sep + "tvmomnel" + sep + "vodservercfg.xml",
                std::ios::binary | std::ios::app)
      << kClosingTags;
  return ms;
}

// Whether any of the library's code can still run: a thread more than before the load, or (Windows,
// where a thread may keep the image for itself) the image still mapped. A count the system does
// not give counts as running.
bool LibraryRuns(int threadsBefore) {
#if defined(_WIN32)
  if (GetModuleHandleA("tvmsg.dll") != nullptr) return true;
#endif
  const int threads = tvmsg_test::ThreadCount();
  return threadsBefore < 0 || threads < 0 || threads > threadsBefore;
}

int Unload(const std::string& directory, std::ofstream& result, const std::string& busy,
           size_t parseBytes) {
  const int threadsBefore = tvmsg_test::ThreadCount();
  if (busy == "parse") result << "parse_ms=" << WholeParseMs(directory) << "\n";
  auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
  LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
  if (lsg == nullptr) return 2;
  const int updatesBefore = updates.load();
  Clock::time_point called = Clock::now();
  lsg(groups, replies, 60000);
  result << "lsg_us="
         << std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - called).count()
         << "\n";
  bool busyNow = false;
  if (busy == "names") {
    busyNow = tvmsg_test::AwaitTrue([&] { return Lookups(directory) > 0; }, 20000);
  } else if (busy == "parse") {
    busyNow = tvmsg_test::AwaitTrue([&] { return DownloadsLogged(directory, 2); }, 20000);
    const size_t copied = tvmsg_test::MemoryInUse();
    busyNow =
        busyNow && tvmsg_test::AwaitTrue(
                       [&] { return tvmsg_test::MemoryInUse() >= copied + parseBytes; }, 20000);
  }
  result << "busy_at_unload=" << busyNow << "\n";
  const int lookupsAtUnload = Lookups(directory);
  Clock::time_point start = Clock::now();
  delete library;
  result << "unload_ms=" << Milliseconds(Clock::now() - start) << "\n";
  RetireObjects();
  // A refresh that went on after the unload would keep its thread; one left in an abandoned
  // lookup ends with that lookup.
  const bool quiet = tvmsg_test::AwaitTrue([&] { return !LibraryRuns(threadsBefore); }, 10000);
  result << "quiet=" << quiet << "\nupdates_before_unload=" << updates.load() - updatesBefore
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
  // ThreadSanitizer starts a thread of its own when the process starts its first thread: that one
  // is counted with the host's.
  std::thread([] {}).join();
  std::string directory = tvmsg_host::ExecutableDirectory();
  std::ofstream result(directory + "result.txt", std::ios::binary | std::ios::trunc);
  std::string mode = argc > 1 ? argv[1] : "";
  int code = 1;
  if (mode == "names" || mode == "parse")
    code = Unload(directory, result, mode,
                  argc > 2 ? static_cast<size_t>(std::strtoull(argv[2], nullptr, 10)) : 0);
  result.flush();
  return code;
}
