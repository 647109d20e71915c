// tvmsg_kz_http_host: a host process for a downloader whose server never answers. It loads the
// library beside itself, calls LSG, waits until the request file it is given holds a line (the
// server has the request), unloads, and writes lsg_ms=<LSG's time> unload_ms=<the unload's time>
// to result.txt beside itself. Exit code 0 when it got that far.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "host_library.h"
#include "quiet_callbacks.h"
#include "tvmsg/tvmsg.h"

namespace {

using Clock = std::chrono::steady_clock;

tvmsg_host::QuietGroups groups;
tvmsg_host::QuietReplies replies;

long long Milliseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string directory = tvmsg_host::ExecutableDirectory();
  std::ofstream result(directory + "result.txt", std::ios::binary | std::ios::trunc);
  auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
  TvmsgFn_LSG lsg = library->Loaded() ? library->Get<TvmsgFn_LSG>("LSG") : nullptr;
  if (lsg == nullptr) return 2;
  Clock::time_point start = Clock::now();
  lsg(&groups, &replies, 60000);
  result << "lsg_ms=" << Milliseconds(Clock::now() - start) << "\n";
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream requests(argv[1], std::ios::binary);
    std::string line;
    if (requests && std::getline(requests, line) && !line.empty()) break;
    if (Clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  start = Clock::now();
  delete library;
  result << "unload_ms=" << Milliseconds(Clock::now() - start) << "\n";
  result.flush();
  return 0;
}
