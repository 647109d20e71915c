// GroupRefreshThread: the refresh loop and its period rules.
#include "acquisition/group_refresh_thread.h"

#include "platform/profile.h"
#include "util/file_names.h"
#include "util/log_writer.h"
#include "util/paths.h"
#include "util/texts.h"

namespace tvmsg {
namespace {
constexpr uint32_t kFailurePeriodMs = 1800000;
constexpr uint32_t kLongestShortPeriodMs = 1200000;
}  // namespace

template <typename Change>
void GroupRefreshThread::Record(Change change) {
  RefreshStatus* status = client_.StatusRecord();
  if (status == nullptr) return;
  try {
    status->Update(change);
  } catch (...) {
    // The status only describes the refresh; the refresh goes on without it.
  }
}

void GroupRefreshThread::RecordRefreshEnd(uint32_t outcome) {
  const int64_t now = RefreshStatus::Now();
  const uint32_t periodSeconds = (PeriodMs() + 999u) / 1000u;
  Record([&](TvmsgStatus& status) {
    status.outcome = outcome;
    ++status.refreshCount;
    if (outcome == TVMSG_OUTCOME_DOWNLOADED || outcome == TVMSG_OUTCOME_CACHE_LOADED) {
      status.source =
          outcome == TVMSG_OUTCOME_DOWNLOADED ? TVMSG_SOURCE_DOWNLOAD : TVMSG_SOURCE_CACHE_FILE;
      status.lastSuccessTime = now;
      status.consecutiveFailures = 0;
    } else {
      ++status.consecutiveFailures;
    }
    status.state = TVMSG_REFRESH_WAITING;
    status.nextRefreshTime = now + periodSeconds;
  });
}

// Periods are worked out in 64 bits: within the bounds that is the same as the 32-bit seconds x
// 1000 of the document's rule, while outside them the 32-bit product would wrap (to 0, a loop
// that spins, or to some shorter period) or come to 0xFFFFFFFF, the wait without end.
uint32_t BoundedPeriodMs(uint64_t ms) {
  if (ms < kShortestPeriodMs) return kShortestPeriodMs;
  if (ms > kLongestPeriodMs) return kLongestPeriodMs;
  return static_cast<uint32_t>(ms);
}

uint32_t StoredCacheSeconds(uint32_t stored) {
  return BoundedPeriodMs(uint64_t{stored} * 1000u) / 1000u;
}

GroupRefreshThread::GroupRefreshThread(RefreshClient& client, uint32_t firstPeriodMs,
                                       RefreshSettings settings)
    : wakeEvent_(platform::CreateManualEvent(true)),
      refreshed_(platform::CreateManualEvent(false)),
      client_(client),
      periodMs_(firstPeriodMs),
      settings_(std::move(settings)) {}

GroupRefreshThread::~GroupRefreshThread() {
  // A run still going keeps the event it waits on (the base keeps its record too).
  if (IsRunning()) return;
  platform::CloseManualEvent(wakeEvent_);
  platform::CloseManualEvent(refreshed_);
}

void GroupRefreshThread::Stop() {
  RequestStop();
  periodMs_.store(0, std::memory_order_release);
  platform::SignalManualEvent(wakeEvent_);
}

std::string GroupRefreshThread::ConfigServerText() const {
  std::string file = settings_.configFile;
  if (file.empty()) {
    std::string directory;
    ExecutableDirectory(directory);
    file = directory + kConfigFileName;
  }
  std::string host = platform::ReadProfileText("Server", "config_host", "", file);
  if (host.empty()) host = kDefaultConfigServerHost;
  return host + ":" + std::to_string(kDefaultConfigServerPort);
}

bool GroupRefreshThread::InstallFallbackGroup() {
  try {
    client_.InstallFallbackGroup(ConfigServerText());
    return true;
  } catch (...) {
    // Without a fallback group a selection finds nothing until a document arrives; the run goes on.
    return false;
  }
}

bool GroupRefreshThread::StartRefreshing(const char* name) {
  platform::ResetManualEvent(refreshed_);
  return Start(name);
}

bool GroupRefreshThread::WaitForRefresh(uint32_t ms) {
  return platform::WaitManualEvent(refreshed_, ms) == platform::WaitResult::Signalled;
}

uint32_t GroupRefreshThread::Run() {
  // Stopped before it entered (an unload right after the start): nothing to do.
  if (IsStopRequested()) {
    Record([](TvmsgStatus& status) { status.state = TVMSG_REFRESH_STOPPED; });
    platform::SignalManualEvent(refreshed_);
    return 0;
  }
  const bool fallback = InstallFallbackGroup();
  // The first wait ends at once: the event starts signalled.
  const int64_t started = RefreshStatus::Now();
  Record([&](TvmsgStatus& status) {
    if (fallback && status.source == TVMSG_SOURCE_NONE) status.source = TVMSG_SOURCE_FALLBACK_ONLY;
    status.state = TVMSG_REFRESH_WAITING;
    status.nextRefreshTime = started;
  });
  uint32_t cacheSeconds = StoredCacheSeconds(platform::ReadProfileInt(
      "main", "buftime_len", static_cast<int32_t>(kDefaultCacheSeconds), settings_.cacheTimeFile));
  for (;;) {
    platform::WaitResult waited = client_.WaitForWake(wakeEvent_, PeriodMs());
    if (IsStopRequested()) break;
    if (waited == platform::WaitResult::Signalled) {
      uint32_t outcome = TVMSG_OUTCOME_ERROR;
      try {
        outcome = Refresh(cacheSeconds);
      } catch (...) {
        // Memory exhaustion and the like: the host process must not end over a refresh, so the
        // loop goes on as after a failed download.
        WriteLog("tvmsg", "%s", kRefreshExceptionLine);
        ApplyFailurePeriod();
      }
      RecordRefreshEnd(outcome);
      platform::ResetManualEvent(wakeEvent_);
      platform::SignalManualEvent(refreshed_);
      if (IsStopRequested()) break;
    } else if (waited == platform::WaitResult::TimedOut) {
      platform::SignalManualEvent(wakeEvent_);
    } else {
      break;
    }
  }
  Record([](TvmsgStatus& status) {
    status.state = TVMSG_REFRESH_STOPPED;
    status.nextRefreshTime = 0;
  });
  platform::SignalManualEvent(refreshed_);
  return 0;
}

uint32_t GroupRefreshThread::Refresh(uint32_t& cacheSeconds) {
  const int64_t now = RefreshStatus::Now();
  Record([&](TvmsgStatus& status) {
    status.state = TVMSG_REFRESH_RUNNING;
    status.lastAttemptTime = now;
    status.nextRefreshTime = 0;
  });
  WriteLog("tvmsg", kTextRefreshStart, static_cast<int>(PeriodMs()), cacheSeconds);
  if (client_.Fetch(cacheSeconds)) {
    uint32_t valid = client_.ValidSeconds();
    WriteLog("tvmsg", kTextDownloadSucceeded, static_cast<int>(valid / 60));
    if (valid > 0) {
      // A cache time outside the bounds becomes the nearest bound, so that what is stored always
      // gives a period within them.
      cacheSeconds = BoundedPeriodMs(uint64_t{valid} * 1000u) / 1000u;
      platform::WriteProfileText("main", "buftime_len", std::to_string(cacheSeconds),
                                 settings_.cacheTimeFile);
    }
    periodMs_.store(BoundedPeriodMs(uint64_t{cacheSeconds} * 1000u), std::memory_order_release);
    return TVMSG_OUTCOME_DOWNLOADED;
  }
  // A stop (an unload) skips the fallback: nothing is loaded for it, and no line speaks of a load
  // that was not done.
  if (IsStopRequested()) return TVMSG_OUTCOME_NO_CACHE;
  WriteLog("tvmsg", "%s", kTextDownloadFailedTryCache);
  std::string path = client_.ModuleDirectory() + kCacheFileName;
  uint32_t outcome = TVMSG_OUTCOME_NO_CACHE;
  if (client_.LoadCache(path)) {
    WriteLog("tvmsg", "%s", kTextCacheLoadedParsing);
    const bool parsed = client_.Parse();
    client_.SetLoaded(parsed);
    outcome = parsed ? TVMSG_OUTCOME_CACHE_LOADED : TVMSG_OUTCOME_CACHE_REJECTED;
  } else if (!IsStopRequested()) {
    WriteLog("tvmsg", "%s", kTextLoadCacheFailed);
    // The rejected text is not in the cache file: what the fallback parses stands in for it.
    if (client_.DownloadRejected()) client_.SetLoaded(false);
  }
  ApplyFailurePeriod();
  return outcome;
}

void GroupRefreshThread::ApplyFailurePeriod() {
  const uint32_t period = PeriodMs();
  periodMs_.store(period <= kLongestShortPeriodMs ? kFailurePeriodMs : BoundedPeriodMs(period),
                  std::memory_order_release);
}

}  // namespace tvmsg
