// The refresh loop's period bounds, counted on a virtual clock: how many refreshes a fixed span of
// time holds for documents and tvmsg.ini values whose period would be 0, would wrap, would be
// endless or is in range, and the cache times handed to the fetches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/group_refresh_thread.h"
#include "support/test_files.h"

namespace {

using tvmsg::GroupRefreshThread;
using tvmsg::platform::EventObject;
using tvmsg::platform::WaitManualEvent;
using tvmsg::platform::WaitResult;

constexpr uint64_t kMinute = 60000;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kDay = 24 * kHour;
// More refreshes than any case may see: a loop that spins is stopped here.
constexpr int kSpinning = 10000;

// A client whose waits advance a virtual clock instead of sleeping: a wait that would end past
// the horizon stops the loop. Every fetch succeeds with `validSeconds` or fails.
class VirtualClockClient : public tvmsg::RefreshClient {
 public:
  GroupRefreshThread* thread = nullptr;
  bool fetchSucceeds = true;
  uint32_t validSeconds = 0;
  uint64_t horizonMs = 0;
  uint64_t nowMs = 0;
  int refreshes = 0;
  std::vector<uint32_t> cacheTimes;  // of the first fetches
  std::vector<uint32_t> waits;       // the first waits after a refresh

  void InstallFallbackGroup(const std::string&) override {}
  bool Fetch(uint32_t cacheSeconds) override {
    if (cacheTimes.size() < 3) cacheTimes.push_back(cacheSeconds);
    if (++refreshes >= kSpinning) thread->Stop();
    return fetchSucceeds;
  }
  uint32_t ValidSeconds() override { return validSeconds; }
  std::string ModuleDirectory() override { return std::string(); }
  bool LoadCache(const std::string&) override { return false; }
  bool Parse() override { return false; }
  void SetLoaded(bool) override {}
  WaitResult WaitForWake(EventObject* event, uint32_t ms) override {
    if (WaitManualEvent(event, 0) == WaitResult::Signalled) return WaitResult::Signalled;
    if (waits.size() < 3) waits.push_back(ms);
    if (nowMs + ms > horizonMs) {
      thread->Stop();
      return WaitResult::Signalled;
    }
    nowMs += ms;
    return WaitResult::TimedOut;
  }
};

struct PeriodCase {
  const char* what;
  const char* iniBefore;  // buftime_len before the run, or null for no tvmsg.ini
  uint32_t firstPeriodMs;
  bool fetchSucceeds;
  uint32_t validSeconds;  // ValidTime x 60 in 32 bits, as the loader computes it
  uint64_t spanMs;
  int refreshes;         // in the span, the one at its start included
  const char* iniAfter;  // expected buftime_len afterwards, or null for untouched
};

TEST(RefreshPeriod, refreshes_in_a_fixed_time_follow_the_period_within_its_32_bit_bounds) {
  const PeriodCase cases[] = {
      // 134217728 x 60 wraps to 3758096384 s in 32 bits, whose x 1000 would wrap again.
      {"ValidTime 134217728", nullptr, 60000, true, 134217728u * 60u, 100 * kDay, 3, "4294967"},
      {"ValidTime 71583, just over the longest period", nullptr, 60000, true, 71583u * 60u,
       100 * kDay, 3, "4294967"},
      {"ValidTime 2880: two days", nullptr, 60000, true, 2880u * 60u, 5 * kDay, 3, "172800"},
      {"ValidTime 1441 is kept", nullptr, 60000, true, 86460, 3 * kDay, 3, "86460"},
      {"ValidTime 1: one minute, the shortest period kept", nullptr, 60000, true, 60, kHour, 61,
       "60"},
      {"buftime_len=172800 and no ValidTime", "172800", 60000, true, 0, 5 * kDay, 3, nullptr},
      {"buftime_len=0 and no ValidTime", "0", 60000, true, 0, kHour, 61, nullptr},
      {"buftime_len=abc and no ValidTime", "abc", 60000, true, 0, kHour, 61, nullptr},
      {"buftime_len=30 (a 30 s period)", "30", 60000, true, 0, kHour, 61, nullptr},
      {"buftime_len=4294967 (a period of 49 days)", "4294967", 60000, true, 0, 100 * kDay, 3,
       nullptr},
      {"buftime_len=-1 (4294967295 s)", "-1", 60000, true, 0, 100 * kDay, 3, nullptr},
      {"first period 0xFFFFFFFF and failed fetches", nullptr, 0xFFFFFFFFu, false, 0, 100 * kDay, 3,
       nullptr},
      {"first period of two days and failed fetches", nullptr, 2 * 86400000u, false, 0, 3 * kDay, 2,
       nullptr},
      {"first period of one hour and failed fetches", nullptr, 3600000, false, 0, kDay, 25,
       nullptr},
      {"failed fetches after a one-minute first period", nullptr, 60000, false, 0, kDay, 49,
       nullptr},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.what);
    tvmsg_test::ScratchDirectory scratch;
    tvmsg::RefreshSettings settings;
    settings.cacheTimeFile = scratch.Path() + "tvmsg.ini";
    settings.configFile = scratch.Path() + "tvmcdn_config.ini";
    const std::string before =
        c.iniBefore == nullptr ? "" : std::string("[main]\r\nbuftime_len=") + c.iniBefore + "\r\n";
    if (c.iniBefore != nullptr) tvmsg_test::WriteFile(settings.cacheTimeFile, before);

    VirtualClockClient client;
    client.fetchSucceeds = c.fetchSucceeds;
    client.validSeconds = c.validSeconds;
    client.horizonMs = c.spanMs;
    GroupRefreshThread thread(client, c.firstPeriodMs, settings);
    client.thread = &thread;
    EXPECT_EQ(thread.Run(), 0u);
    EXPECT_EQ(client.refreshes, c.refreshes);

    const std::string ini = tvmsg_test::ReadFile(settings.cacheTimeFile);
    if (c.iniAfter == nullptr) {
      EXPECT_EQ(ini, before);
    } else {
      EXPECT_NE(ini.find(std::string("buftime_len=") + c.iniAfter + "\r"), std::string::npos)
          << ini;
    }
  }
}

// Two days as the document gives them, and as tvmsg.ini keeps them: the period, the stored value
// and the cache time of every fetch are exactly the document's rule.
TEST(RefreshPeriod, a_period_of_two_days_is_kept_whole) {
  struct Case {
    const char* what;
    const char* iniBefore;
    uint32_t validSeconds;
    std::vector<uint32_t> cacheTimes;
  };
  const Case cases[] = {
      {"ValidTime 2880", nullptr, 2880u * 60u, {10800, 172800, 172800}},
      {"buftime_len=172800", "172800", 0, {172800, 172800, 172800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tvmsg_test::ScratchDirectory scratch;
    tvmsg::RefreshSettings settings;
    settings.cacheTimeFile = scratch.Path() + "tvmsg.ini";
    settings.configFile = scratch.Path() + "tvmcdn_config.ini";
    if (c.iniBefore != nullptr)
      tvmsg_test::WriteFile(settings.cacheTimeFile,
                            std::string("[main]\r\nbuftime_len=") + c.iniBefore + "\r\n");
    VirtualClockClient client;
    client.validSeconds = c.validSeconds;
    client.horizonMs = 5 * kDay;
    GroupRefreshThread thread(client, 60000, settings);
    client.thread = &thread;
    thread.Run();
    EXPECT_EQ(client.cacheTimes, c.cacheTimes);
    EXPECT_EQ(client.waits, (std::vector<uint32_t>{172800000u, 172800000u, 172800000u}));
    EXPECT_NE(tvmsg_test::ReadFile(settings.cacheTimeFile).find("buftime_len=172800\r"),
              std::string::npos);
  }
}

}  // namespace
