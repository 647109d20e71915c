// tvmsg_lifecycle_host: a host process that the lifecycle tests run in a folder of their own, so
// that a library left behind by an unload, or a crash, stays in that process.
//   tvmsg_lifecycle_host blocked      load, LSG, wait until the downloader blocks, unload
//   tvmsg_lifecycle_host late         the same, then wait for the download to end (Windows)
//   tvmsg_lifecycle_host cycles <n>   n times: load, LSG, (wait for the groups, or not), unload
// Writes its findings to result.txt beside itself; exit code 0 when the scenario ran through.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host_library.h"
#include "tvmsg/tvmsg.h"
#include "quiet_callbacks.h"

namespace {

using Clock = std::chrono::steady_clock;
using LsgFn = uint8_t(TVMSG_CALL*)(GroupCallback*, ReplyCallback*, uint32_t);

std::atomic<int> updates{0};

class Groups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++updates; }};

using Replies = tvmsg_host::QuietReplies;

// The host keeps its callback objects alive for as long as the process runs.
Groups groups;
Replies replies;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

long long Milliseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Loads the library beside this program and calls LSG (its answer in `loaded`); null when that
// failed.
tvmsg_host::HostLibrary* LoadAndStart(const std::string& directory, bool* loaded = nullptr) {
  auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
  LsgFn lsg = library->Loaded() ? library->Get<LsgFn>("LSG") : nullptr;
  if (lsg == nullptr) {
    std::fprintf(stderr, "cannot load the library: %s\n", library->Error().c_str());
    delete library;
    return nullptr;
  }
  bool answer = lsg(&groups, &replies, 60000) != 0;
  if (loaded != nullptr) *loaded = answer;
  return library;
}

int Blocked(const std::string& directory, std::ofstream& result, bool awaitDownload) {
  tvmsg_host::HostLibrary* library = LoadAndStart(directory);
  if (library == nullptr) return 2;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!Exists(directory + "gx_entered")) {
    if (Clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Clock::time_point start = Clock::now();
  delete library;
  result << "unload_ms=" << Milliseconds(Clock::now() - start) << "\n";
#if defined(_WIN32)
  if (awaitDownload) {
    // The thread left behind ends its run once the download fails, and the library goes with it.
    result << "mapped_after_unload=" << (GetModuleHandleA("tvmsg.dll") != nullptr) << "\n";
    Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (GetModuleHandleA("tvmsg.dll") != nullptr && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    result << "mapped_at_end=" << (GetModuleHandleA("tvmsg.dll") != nullptr) << "\n";
  }
#else
  (void)awaitDownload;
#endif
  return 0;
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
      // At once, while the thread runs its first refresh. On Windows that refresh may need the
      // loader lock that the unload holds, so the unload can take its whole bound.
    } else {
      // Once the groups are in, from an idle refresh thread.
      Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
      while (updates.load() == before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clock::time_point start = Clock::now();
    delete library;
    if (Clock::now() - start > std::chrono::milliseconds(900)) ++slow;
  }
  result << "cycles=" << count << " slow=" << slow << " updates=" << updates.load() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory = tvmsg_host::ExecutableDirectory();
  std::ofstream result(directory + "result.txt", std::ios::binary | std::ios::trunc);
  std::string mode = argc > 1 ? argv[1] : "";
  int code = 1;
  if (mode == "blocked" || mode == "late") code = Blocked(directory, result, mode == "late");
  if (mode == "cycles" && argc > 2) code = Cycles(directory, std::atoi(argv[2]), result);
  result.flush();
  return code;
}
