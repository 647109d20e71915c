// tvmsg_kz_peak_host: a host process for one GX call. It loads the downloader file it is given,
// calls GX for the server-group document with cache time 0, and writes
// "null=<0|1> ms=<GX's time> peak_kb=<the process's peak memory>" to the result file it is
// given. Exit code 0 when it got that far.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

// The largest the process's resident memory has been, in KiB.
uint64_t PeakKilobytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize / 1024;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  tvmsg_host::HostLibrary library(argv[1]);
  using GxFn = const char* (*)(const char*, uint32_t);
  GxFn gx = library.Loaded() ? library.Get<GxFn>("GX") : nullptr;
  if (gx == nullptr) return 2;
  const auto start = std::chrono::steady_clock::now();
  const char* text = gx("tvmomnel/vodservercfg.xml", 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::ofstream result(argv[2], std::ios::binary | std::ios::trunc);
  result << "null=" << (text == nullptr ? 1 : 0) << " ms=" << ms << " peak_kb=" << PeakKilobytes()
         << "\n";
  return result.flush() ? 0 : 3;
}
