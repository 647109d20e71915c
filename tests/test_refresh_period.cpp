// The refresh loop's period bounds, counted on a virtual clock: how many refreshes a fixed span of
// time holds for documents and tvmsg.ini values whose period would be 0, endless or in range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "acquisition/group_refresh_thread.h"
#include "support/test_files.h"

namespace {

using tvmsg::GroupRefreshThread;
using tvmsg::platform::EventObject;
using tvmsg::platform::WaitManualEvent;
using tvmsg::platform::WaitResult;

constexpr uint64_t kMinute = 60000;
constexpr uint64_t kDay = 24 * 60 * kMinute;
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

  void InstallFallbackGroup(const std::string&) override {}
  bool Fetch(uint32_t) override {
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

TEST(RefreshPeriod, refreshes_in_a_fixed_time_stay_within_one_minute_and_one_day) {
  const PeriodCase cases[] = {
      // 134217728 x 60 x 1000 wraps to 0 ms in 32 bits; the product itself is 255 years.
      {"ValidTime 134217728", nullptr, 60000, true, 134217728u * 60u, kDay, 2, "86400"},
      {"buftime_len=0 and no ValidTime", "0", 60000, true, 0, kDay, 9, nullptr},
      {"buftime_len=abc and no ValidTime", "abc", 60000, true, 0, kDay, 9, nullptr},
      {"buftime_len=30 (a 30 s period)", "30", 60000, true, 0, kDay, 9, nullptr},
      {"buftime_len=4294967 (a period of 49 days)", "4294967", 60000, true, 0, 3 * kDay, 25,
       nullptr},
      {"ValidTime 1: one minute, the shortest period kept", nullptr, 60000, true, 60, kDay, 1441,
       "60"},
      {"ValidTime 1440: one day, the longest period kept", nullptr, 60000, true, 86400, 3 * kDay, 4,
       "86400"},
      {"ValidTime 1441 becomes one day", nullptr, 60000, true, 86460, 3 * kDay, 4, "86400"},
      {"first period 0xFFFFFFFF and a failed first fetch", nullptr, 0xFFFFFFFFu, false, 0, 3 * kDay,
       4, nullptr},
      {"first period of two days and failed fetches", nullptr, 2 * 86400000u, false, 0, 3 * kDay, 4,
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

}  // namespace
