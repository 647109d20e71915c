// The whole refresh as a host sees it, from LSG to OnGroupsUpdated on both callback objects, over
// the 4 KB, 1 MB and 16 MB server-group documents: a fresh load of the built library per
// iteration, the reference downloader serving the document from its folder, the cache file
// written beside the benchmark. Beside the time, what the process's memory did (Linux
// /proc/self/status), per byte of the document:
//   peak_rss_per_doc_byte    the resident peak during the refresh over the resident size before LSG
//   retained_per_doc_byte    the resident size once the refresh has ended, over that before LSG
//   library_peak_per_doc_byte, library_retained_per_doc_byte
//                            the same less what the reference downloader says it holds of the
//                            texts it handed out (its HeldBytes): the library's own share. The
//                            downloader keeps its copy of the document until its next fetch or
//                            FX, which the library calls at its unload.
// The load and the unload are not timed; before LSG the benchmark gives the C library's free
// memory back (malloc_trim) and resets the peak (/proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "host_library.h"
#include "quiet_callbacks.h"
#include "tvmsg/tvmsg.h"

namespace {

namespace fs = std::filesystem;

// Counts the notifications of both objects.
struct Notified {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;

  void Add() {
    std::lock_guard<std::mutex> hold(lock);
    ++count;
    changed.notify_all();
  }
  bool AwaitBoth(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, bound, [this] { return count >= 2; });
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    count = 0;
  }
};
Notified notified;

class Groups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { notified.Add(); }
};
class Replies : public tvmsg_host::QuietReplies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { notified.Add(); }
};
Groups groups;
Replies replies;

// A field of /proc/self/status in bytes (its value is in kB).
double StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024.0;
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Copies `file` into `folder` under a new inode: a library from an earlier run of the benchmark
// may still be mapped there, and writing over its file would change its code under it.
void CopyAside(const fs::path& file, const fs::path& folder) {
  const fs::path target = folder / file.filename();
  const fs::path next = target.string() + ".new";
  fs::copy_file(file, next, fs::copy_options::overwrite_existing);
  fs::rename(next, target);
}

// A folder holding the library and the reference downloader, which serves the document of `size`.
std::string HostFolder(const std::string& size, uint64_t& documentBytes) {
  fs::path folder = fs::path(TVMSG_BENCH_DIR) / ("refresh_" + size);
  fs::create_directories(folder / "kzroot" / "tvmomnel");
  CopyAside(TVMSG_LIBRARY, folder);
  CopyAside(TVMSG_REFERENCE_KZ, folder);
  const fs::path document = fs::path(TVMSG_BENCH_DATA_DIR) / ("servergroups-" + size + ".xml");
  const fs::path served = folder / "kzroot" / "tvmomnel" / "vodservercfg.xml";
  fs::copy_file(document, served, fs::copy_options::overwrite_existing);
  documentBytes = fs::file_size(served);
  return (folder / fs::path(TVMSG_LIBRARY).filename()).string();
}

void Refresh(benchmark::State& state, const std::string& size) {
  uint64_t documentBytes = 0;
  const std::string library = HostFolder(size, documentBytes);
  // tvmsg.ini of the refresh thread goes to the bench folder, not the user's.
  setenv("TVMSG_PROFILE_DIR", TVMSG_BENCH_DIR, 1);
  // The downloader stays loaded between the iterations (the library's load of it finds this one),
  // so that its load and its HTTP client's start-up are not timed with every refresh.
  const std::string downloader =
      (fs::path(library).parent_path() / fs::path(TVMSG_REFERENCE_KZ).filename()).string();
  void* kept = dlopen(downloader.c_str(), RTLD_NOW);
  if (kept == nullptr) {
    state.SkipWithError("cannot load the downloader");
    return;
  }
  using HeldBytesFn = uint64_t (*)();
  const auto heldBytes = reinterpret_cast<HeldBytesFn>(dlsym(kept, "HeldBytes"));
  double peak = 0, retained = 0, downloaderHeld = 0;
  for (auto _ : state) {
    tvmsg_host::HostLibrary loaded(library);
    auto lsg = loaded.Get<TvmsgFn_LSG>("LSG");
    auto il = loaded.Get<TvmsgFn_IL>("IL");
    if (lsg == nullptr || il == nullptr) {
      state.SkipWithError("cannot load the library");
      break;
    }
    notified.Reset();
    // What earlier iterations freed is given back first, so that each starts from the same floor.
    malloc_trim(0);
    ResetPeak();
    const double before = StatusBytes("VmRSS");
    const double heldBefore = heldBytes != nullptr ? static_cast<double>(heldBytes()) : 0;
    const auto start = std::chrono::steady_clock::now();
    lsg(&groups, &replies, 60000);
    const bool told = notified.AwaitBoth(std::chrono::seconds(60));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The refresh ends just after the notification, when it sets what IL answers.
    while (told && il() == 0) std::this_thread::yield();
    if (!told) {
      state.SkipWithError("no OnGroupsUpdated within 60 s");
      break;
    }
    peak += (StatusBytes("VmHWM") - before) / static_cast<double>(documentBytes);
    retained += (StatusBytes("VmRSS") - before) / static_cast<double>(documentBytes);
    // The downloader holds the one text from its GX to the end, the peak included.
    if (heldBytes != nullptr)
      downloaderHeld +=
          (static_cast<double>(heldBytes()) - heldBefore) / static_cast<double>(documentBytes);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["peak_rss_per_doc_byte"] = peak / n;
    state.counters["retained_per_doc_byte"] = retained / n;
    if (heldBytes != nullptr) {
      state.counters["library_peak_per_doc_byte"] = (peak - downloaderHeld) / n;
      state.counters["library_retained_per_doc_byte"] = (retained - downloaderHeld) / n;
    }
  }
  state.counters["doc_bytes"] = static_cast<double>(documentBytes);
  dlclose(kept);
}

}  // namespace

BENCHMARK_CAPTURE(Refresh, 4k, std::string("4k"))
    ->Name("refresh/tvmsg/4k")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Refresh, 1m, std::string("1m"))
    ->Name("refresh/tvmsg/1m")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Refresh, 16m, std::string("16m"))
    ->Name("refresh/tvmsg/16m")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

BENCHMARK_MAIN();
