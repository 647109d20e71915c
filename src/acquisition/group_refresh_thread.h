// GroupRefreshThread: the refresh loop that installs the fallback group and fetches the
// server-group document at once and after every period, falling back to the cache file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "acquisition/refresh_status.h"
#include "acquisition/worker_thread.h"
#include "platform/event.h"

namespace tvmsg {

// What a refresh run works on: the document loader, the group table and the manager's flag. The
// manager implements it; tests give the loop a scripted one.
class RefreshClient {
 public:
  // Parses `serverText` (host:port) into an address and adds a group holding it under key 255
  // without replacing a group already there. May throw; the loop ignores the failure.
  virtual void InstallFallbackGroup(const std::string& serverText) = 0;
  // The loader's Fetch: download, cache, parse and install; true when a document was accepted.
  virtual bool Fetch(uint32_t cacheSeconds) = 0;
  // True when the last Fetch failed because the downloaded text was rejected: `loaded` is then
  // the cache fallback's to set, even when the cache file does not load.
  virtual bool DownloadRejected() { return false; }
  // ValidTime x 60 of the last document with the right root.
  virtual uint32_t ValidSeconds() = 0;
  // The host executable's directory, ending in the path separator (empty when unknown).
  virtual std::string ModuleDirectory() = 0;
  // Loads the cache file at `path` into the loader's text; true when a text was recovered.
  virtual bool LoadCache(const std::string& path) = 0;
  // Parses and installs the loader's current text; true when it was a server-group document.
  virtual bool Parse() = 0;
  // Stores the manager's `loaded` flag.
  virtual void SetLoaded(bool loaded) = 0;
  // Where the loop records what it does (TvmsgGetStatus); null records nothing.
  virtual RefreshStatus* StatusRecord() { return nullptr; }
  // The wait between refreshes; tests replace it to run the loop without waiting.
  virtual platform::WaitResult WaitForWake(platform::EventObject* event, uint32_t ms) {
    return platform::WaitManualEvent(event, ms);
  }

 protected:
  ~RefreshClient() = default;
};

// Where the loop keeps and finds its settings.
struct RefreshSettings {
  // The private-profile file of [main] buftime_len; a bare name lies in the platform's default
  // place for profile files.
  std::string cacheTimeFile = "tvmsg.ini";
  // The host's configuration file with [Server] config_host; empty means tvmcdn_config.ini beside
  // the host executable.
  std::string configFile;
};

inline constexpr uint32_t kDefaultCacheSeconds = 10800;
inline constexpr uint32_t kDefaultConfigServerPort = 17788;
inline constexpr char kDefaultConfigServerHost[] = "localhost";
// The bounds of every period the loop sets after a refresh: one minute (a period of 0 would spin)
// and the longest whole number of seconds whose 32-bit product with 1000 neither wraps nor
// becomes the wait without end, 0xFFFFFFFF (4294967 s, about 49.7 days).
inline constexpr uint32_t kShortestPeriodMs = 60000;
inline constexpr uint32_t kLongestPeriodMs = 4294967000u;
// `ms` moved into [kShortestPeriodMs, kLongestPeriodMs].
uint32_t BoundedPeriodMs(uint64_t ms);
// The cache time to use for the "buftime_len" value `stored`: itself when its period lies
// within the bounds, else the nearest bound's seconds (0 and text give 60).
uint32_t StoredCacheSeconds(uint32_t stored);
// Logged when a refresh ended in an exception.
inline constexpr char kRefreshExceptionLine[] = "Refresh_exception";

class GroupRefreshThread : public WorkerThread {
 public:
  // `client` must outlive the thread. The first wait uses `firstPeriodMs` but ends at once, since
  // the wake event starts signalled.
  GroupRefreshThread(RefreshClient& client, uint32_t firstPeriodMs,
                     RefreshSettings settings = RefreshSettings());
  ~GroupRefreshThread() override;

  // What StopRefresh does: request the stop, set the period to 0 and signal the wake event, so
  // that a wait ends at once and a refresh in progress ends the run when it is done.
  void Stop();

  uint32_t PeriodMs() const { return periodMs_.load(std::memory_order_acquire); }

  // Starts the thread as WorkerThread::Start does, without waiting for anything: LSG answers at
  // once whatever the download does.
  bool StartRefreshing(const char* name);
  // Waits up to `ms` for the end of the next refresh (or of the run) since StartRefreshing; true
  // when it came. For tests and tools.
  bool WaitForRefresh(uint32_t ms);

  // The loop: fallback group, cache time, then waits and refreshes until a stop. Returns 0.
  uint32_t Run() override;

  // The default configuration server as host:port, its host name read from [Server] config_host
  // of the configuration file ("localhost" when missing or empty).
  std::string ConfigServerText() const;

 private:
  // False when building the fallback group failed.
  bool InstallFallbackGroup();
  // One refresh; answers its TVMSG_OUTCOME_*.
  uint32_t Refresh(uint32_t& cacheSeconds);
  void ApplyFailurePeriod();
  // Applies `change` to the client's status record, if it has one.
  template <typename Change>
  void Record(Change change);
  void RecordRefreshEnd(uint32_t outcome);

  platform::EventObject* wakeEvent_;
  // Signalled after each refresh and when the run ends.
  platform::EventObject* refreshed_;
  RefreshClient& client_;
  std::atomic<uint32_t> periodMs_;
  RefreshSettings settings_;
};

}  // namespace tvmsg
