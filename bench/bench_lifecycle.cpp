// LSG's own time, a fresh load of the built library per iteration: lifecycle/lsg/instant with the
// reference downloader serving a document, lifecycle/lsg/slow with a GX that answers after 3 s,
// lifecycle/lsg/blocked with one that never answers. The load and the unload are not timed.
// The unload's own time (dlclose) after LSG: lifecycle/unload/idle once the groups are in and the
// refresh waits for its period, lifecycle/unload/starting at once after LSG, lifecycle/unload/busy
// while GX blocks for good (the call is abandoned).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host_library.h"
#include "quiet_callbacks.h"
#include "tvmsg/tvmsg.h"

namespace {

namespace fs = std::filesystem;

tvmsg_host::QuietGroups groups;
tvmsg_host::QuietReplies replies;

// A folder holding the library beside the downloader of `kind` (and, for the reference one, the
// document it serves), named after `use` (the kind when empty). Each benchmark has its own: a
// copy over a library that an earlier one's downloader still maps would change it under that.
std::string HostFolder(const std::string& kind, const std::string& use = "") {
  fs::path folder = fs::path(TVMSG_BENCH_DIR) / ("lifecycle_" + (use.empty() ? kind : use));
  fs::create_directories(folder / "kzroot" / "tvmomnel");
  fs::copy_file(TVMSG_LIBRARY, folder / fs::path(TVMSG_LIBRARY).filename(),
                fs::copy_options::overwrite_existing);
  fs::path downloader = kind == "instant" ? fs::path(TVMSG_REFERENCE_KZ)
                                          : fs::path(TVMSG_BENCH_DIR) / ("kz_" + kind) / "libkz.so";
  fs::copy_file(downloader, folder / downloader.filename(), fs::copy_options::overwrite_existing);
  std::ofstream(folder / "kzroot" / "tvmomnel" / "vodservercfg.xml")
      << "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group "
         "MatchKey=\"1\"><host>10.1.0.1:8001</host></group></vodtracker></GServs>";
  return (folder / fs::path(TVMSG_LIBRARY).filename()).string();
}

void Lsg(benchmark::State& state, const std::string& kind) {
  const std::string library = HostFolder(kind);
  // tvmsg.ini of the refresh thread goes to the bench folder, not the user's.
  setenv("TVMSG_PROFILE_DIR", TVMSG_BENCH_DIR, 1);
  for (auto _ : state) {
    tvmsg_host::HostLibrary loaded(library);
    TvmsgFn_LSG lsg = loaded.Get<TvmsgFn_LSG>("LSG");
    if (lsg == nullptr) {
      state.SkipWithError("cannot load the library");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lsg(&groups, &replies, 60000));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// Counts the notifications of the reply object.
std::atomic<int> notified{0};
class CountingReplies : public tvmsg_host::QuietReplies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++notified; }
};
CountingReplies countingReplies;

// Waits up to 10 s for `done`; false when it did not come.
template <typename Done>
bool AwaitFor(Done done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Unload(benchmark::State& state, const std::string& when) {
  const std::string kind = when == "busy" ? "blocked" : "instant";
  const std::string library = HostFolder(kind, "unload_" + when);
  const fs::path entered = fs::path(library).parent_path() / "gx_entered";
  setenv("TVMSG_PROFILE_DIR", TVMSG_BENCH_DIR, 1);
  for (auto _ : state) {
    fs::remove(entered);
    auto* loaded = new tvmsg_host::HostLibrary(library);
    TvmsgFn_LSG lsg = loaded->Get<TvmsgFn_LSG>("LSG");
    if (lsg == nullptr) {
      state.SkipWithError("cannot load the library");
      delete loaded;
      break;
    }
    const int before = notified.load();
    lsg(&groups, &countingReplies, 60000);
    bool ready = true;
    if (when == "idle") ready = AwaitFor([&] { return notified.load() > before; });
    if (when == "busy") ready = AwaitFor([&] { return fs::exists(entered); });
    if (!ready) {
      state.SkipWithError("the refresh never got there");
      delete loaded;
      break;
    }
    auto start = std::chrono::steady_clock::now();
    delete loaded;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

BENCHMARK_CAPTURE(Unload, idle, std::string("idle"))
    ->Name("lifecycle/unload/idle")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(Unload, starting, std::string("starting"))
    ->Name("lifecycle/unload/starting")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(Unload, busy, std::string("busy"))
    ->Name("lifecycle/unload/busy")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

BENCHMARK_CAPTURE(Lsg, instant, std::string("instant"))
    ->Name("lifecycle/lsg/instant")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(Lsg, slow, std::string("slow"))
    ->Name("lifecycle/lsg/slow")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(Lsg, blocked, std::string("blocked"))
    ->Name("lifecycle/lsg/blocked")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
