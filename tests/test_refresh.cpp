// The refresh loop driven through a scripted client: period and cache-time rules, the cache-file
// fallback, the fallback server setting, stop during a wait and during a refresh, restart.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/group_refresh_thread.h"
#include "support/test_files.h"
#include "util/log_writer.h"
#include "util/paths.h"

namespace {

using tvmsg::GroupRefreshThread;
using tvmsg::RefreshSettings;
using tvmsg::platform::EventObject;
using tvmsg::platform::WaitManualEvent;
using tvmsg::platform::WaitResult;
using tvmsg_test::ReadFile;
using tvmsg_test::ScratchDirectory;
using tvmsg_test::WriteFile;

// Throws makes Fetch raise bad_alloc, which is a different path through the loop from an ordinary
// false.
enum class Outcome { Fails, Succeeds, Throws };
struct FetchStep {
  Outcome outcome;
  uint32_t validSeconds;  // what ValidSeconds answers after a success
};

// A client that follows a script of fetch outcomes and records what the loop asked of it. Its
// wait never sleeps: a signalled event ends it at once; otherwise the period is recorded and the
// wait "times out", or, once the script is used up, the loop is stopped.
class ScriptedClient : public tvmsg::RefreshClient {
 public:
  std::vector<FetchStep> script;
  bool cacheLoads = false;
  bool parseResult = false;
  bool fallbackThrows = false;
  // Must be set before Run, because the wait stops the loop through it. It cannot come from the
  // constructor, since the thread itself is built from the client.
  GroupRefreshThread* thread = nullptr;

  std::vector<std::string> fallbackTexts;
  std::vector<uint32_t> fetchedWith;
  std::vector<uint32_t> periods;
  std::vector<std::string> cachePaths;
  int parses = 0;
  std::optional<bool> loaded;
  tvmsg::RefreshStatus status;
  // The status as each wait between refreshes began.
  std::vector<TvmsgStatus> atWaits;

  void InstallFallbackGroup(const std::string& serverText) override {
    fallbackTexts.push_back(serverText);
    if (fallbackThrows) throw std::bad_alloc();
  }
  bool Fetch(uint32_t cacheSeconds) override {
    fetchedWith.push_back(cacheSeconds);
    const FetchStep& step = script.at(fetchedWith.size() - 1);
    if (step.outcome == Outcome::Throws) throw std::bad_alloc();
    valid_ = step.validSeconds;
    return step.outcome == Outcome::Succeeds;
  }
  uint32_t ValidSeconds() override { return valid_; }
  std::string ModuleDirectory() override { return "/host/dir/"; }
  bool LoadCache(const std::string& path) override {
    cachePaths.push_back(path);
    return cacheLoads;
  }
  bool Parse() override {
    ++parses;
    return parseResult;
  }
  void SetLoaded(bool value) override { loaded = value; }
  tvmsg::RefreshStatus* StatusRecord() override { return &status; }
  WaitResult WaitForWake(EventObject* event, uint32_t ms) override {
    if (WaitManualEvent(event, 0) == WaitResult::Signalled) return WaitResult::Signalled;
    periods.push_back(ms);
    atWaits.push_back(status.Read());
    if (fetchedWith.size() >= script.size()) thread->Stop();
    return WaitManualEvent(event, 0) == WaitResult::Signalled ? WaitResult::Signalled
                                                              : WaitResult::TimedOut;
  }

 private:
  // Zero stands for a document without ValidTime.
  uint32_t valid_ = 0;
};

// Gives a run its own folder for both INI files, so that a cache time written by one case cannot
// reach the next. It must outlive the run, which uses those paths.
class RefreshFiles {
 public:
  RefreshSettings Settings() const {
    RefreshSettings settings;
    settings.cacheTimeFile = scratch_.Path() + "tvmsg.ini";
    settings.configFile = scratch_.Path() + "tvmcdn_config.ini";
    return settings;
  }
  std::string Path(const char* name) const { return scratch_.Path() + name; }

 private:
  ScratchDirectory scratch_;
};

// Units differ between the fields: validSeconds and fetchedWith are in seconds, while
// firstPeriodMs and periods are in milliseconds. Both vectors have one entry for each step of the
// script.
struct PeriodCase {
  const char* what;
  uint32_t firstPeriodMs;
  const char* iniBefore;  // buftime_len in tvmsg.ini before the run, or null for no file
  std::vector<FetchStep> script;
  std::vector<uint32_t> fetchedWith;
  std::vector<uint32_t> periods;
  const char* iniAfter;  // expected "buftime_len=<value>" line, or null for no file
};

// A success with 1800 seconds gives a wait of 1800 * 1000 = 1800000 ms, and one without ValidTime
// uses the cache time in force. After a failure, a period of up to 1200000 ms becomes 1800000,
// while a longer one stays as it is. Without an INI value the cache time is 10800 seconds.
TEST(RefreshThread, period_and_cache_time_follow_each_outcome) {
  const PeriodCase cases[] = {
      {"ValidTime 30 with no INI file",
       60000,
       nullptr,
       {{Outcome::Succeeds, 1800}},
       {10800},
       {1800000},
       "buftime_len=1800"},
      {"no ValidTime keeps the INI cache time",
       60000,
       "600",
       {{Outcome::Succeeds, 0}},
       {600},
       {600000},
       "buftime_len=600"},
      {"failure after a one-minute period",
       60000,
       nullptr,
       {{Outcome::Fails, 0}},
       {10800},
       {1800000},
       nullptr},
      {"failure after a one-hour period",
       3600000,
       nullptr,
       {{Outcome::Fails, 0}},
       {10800},
       {3600000},
       nullptr},
      {"failure after exactly twenty minutes",
       1200000,
       nullptr,
       {{Outcome::Fails, 0}},
       {10800},
       {1800000},
       nullptr},
      {"failure after just over twenty minutes",
       1200001,
       nullptr,
       {{Outcome::Fails, 0}},
       {10800},
       {1200001},
       nullptr},
      {"failure after ValidTime 180",
       60000,
       nullptr,
       {{Outcome::Succeeds, 10800}, {Outcome::Fails, 0}},
       {10800, 10800},
       {10800000, 10800000},
       "buftime_len=10800"},
      {"a later document without ValidTime keeps the earlier one's",
       60000,
       nullptr,
       {{Outcome::Succeeds, 600}, {Outcome::Succeeds, 0}},
       {10800, 600},
       {600000, 600000},
       "buftime_len=600"},
      {"an exception counts as a failure and the loop goes on",
       60000,
       nullptr,
       {{Outcome::Throws, 0}, {Outcome::Succeeds, 600}},
       {10800, 10800},
       {1800000, 600000},
       "buftime_len=600"},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.what);
    RefreshFiles files;
    if (c.iniBefore != nullptr)
      WriteFile(files.Path("tvmsg.ini"),
                std::string("[main]\r\nbuftime_len=") + c.iniBefore + "\r\n");
    ScriptedClient client;
    client.script = c.script;
    // The client is passed in first and gets its pointer back afterwards. Run is called directly,
    // not through Start, so the loop works on this thread and the client's records need no lock.
    GroupRefreshThread thread(client, c.firstPeriodMs, files.Settings());
    client.thread = &thread;
    EXPECT_EQ(thread.Run(), 0u);
    EXPECT_EQ(client.fetchedWith, c.fetchedWith);
    EXPECT_EQ(client.periods, c.periods);
    std::string ini = ReadFile(files.Path("tvmsg.ini"));
    if (c.iniAfter == nullptr) {
      // A run without any success must not store a cache time.
      EXPECT_EQ(ini, "");
    } else {
      // Searched for and not compared whole, because the section header stands in the same file.
      EXPECT_NE(ini.find(c.iniAfter), std::string::npos) << ini;
    }
  }
}

// The loop's log lines with their arguments: the period and cache time of each refresh, the
// document's ValidTime in minutes, the fallback to the cache file and its failure.
TEST(RefreshThread, log_lines_carry_the_period_and_the_cache_times) {
  std::string directory;
  ASSERT_TRUE(tvmsg::ExecutableDirectory(directory));
  const std::string log = directory + "tvmsg.log";
  // This log lies beside the test executable and may hold lines from earlier runs, so only the
  // text added after this size is examined.
  const size_t before = ReadFile(log).size();
  RefreshFiles files;
  ScriptedClient client;
  // The first refresh starts with 60000 ms and 10800 s. Its success sets 1800 s, so the second
  // starts with 1800000 ms and 1800 s, then fails. The cache file does not load either, which
  // gives the last two messages.
  client.script = {{Outcome::Succeeds, 1800}, {Outcome::Fails, 0}};
  GroupRefreshThread thread(client, 60000, files.Settings());
  client.thread = &thread;
  tvmsg::SetLogEnabled(1);
  thread.Run();
  tvmsg::SetLogEnabled(0);
  std::vector<std::string> messages;
  const std::string added = ReadFile(log).substr(before);
  for (size_t at = 0; at < added.size();) {
    size_t end = added.find("\r\n", at);
    if (end == std::string::npos) break;
    size_t tab = added.find('\t', at);
    // Takes what lies between the tab and the CR LF, leaving out the time stamp, which changes
    // from run to run.
    messages.push_back(added.substr(tab + 1, end - tab - 1));
    at = end + 2;
  }
  // 开始下载,周期:<ms>(ms),缓存时间:<s>(s) / 下载成功,缓存时间:<min>(mim) /
  // 下载失败,尝试从SGFILE加载 / 加载SGFILER失败, in GBK.
  const std::string start = "\xbf\xaa\xca\xbc\xcf\xc2\xd4\xd8,\xd6\xdc\xc6\xda:";
  const std::string cache = "(ms),\xbb\xba\xb4\xe6\xca\xb1\xbc\xe4:";
  // Comparing the whole list also checks the order and that no other line was added. The 30 is
  // 1800 seconds in minutes.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                start + "60000" + cache + "10800(s)",
                "\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6,\xbb\xba\xb4\xe6\xca\xb1\xbc\xe4:30(mim)",
                start + "1800000" + cache + "1800(s)",
                "\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc,\xb3\xa2\xca\xd4\xb4\xd3SGFILE\xbc\xd3\xd4\xd8",
                "\xbc\xd3\xd4\xd8SGFILER\xca\xa7\xb0\xdc",
            }));
}

// What the loop records for TvmsgGetStatus after each kind of refresh: the outcome, where the
// groups came from, the failures in a row and, while it waits, when the next refresh is due.
TEST(RefreshThread, status_records_each_outcome) {
  struct Case {
    const char* what;
    std::vector<FetchStep> script;
    bool cacheLoads;
    bool parseResult;
    bool fallbackThrows;
    uint32_t outcome;
    uint32_t source;
    uint32_t failures;
    bool succeeded;  // lastSuccessTime set
  };
  const Case cases[] = {
      {"download",
       {{Outcome::Succeeds, 1800}},
       false,
       false,
       false,
       TVMSG_OUTCOME_DOWNLOADED,
       TVMSG_SOURCE_DOWNLOAD,
       0,
       true},
      {"cache file",
       {{Outcome::Fails, 0}},
       true,
       true,
       false,
       TVMSG_OUTCOME_CACHE_LOADED,
       TVMSG_SOURCE_CACHE_FILE,
       0,
       true},
      {"cache file rejected",
       {{Outcome::Fails, 0}},
       true,
       false,
       false,
       TVMSG_OUTCOME_CACHE_REJECTED,
       TVMSG_SOURCE_FALLBACK_ONLY,
       1,
       false},
      {"no cache file",
       {{Outcome::Fails, 0}},
       false,
       false,
       false,
       TVMSG_OUTCOME_NO_CACHE,
       TVMSG_SOURCE_FALLBACK_ONLY,
       1,
       false},
      {"exception",
       {{Outcome::Throws, 0}},
       false,
       false,
       false,
       TVMSG_OUTCOME_ERROR,
       TVMSG_SOURCE_FALLBACK_ONLY,
       1,
       false},
      {"no fallback group",
       {{Outcome::Fails, 0}},
       false,
       false,
       true,
       TVMSG_OUTCOME_NO_CACHE,
       TVMSG_SOURCE_NONE,
       1,
       false},
      {"failures after a download keep its source",
       {{Outcome::Succeeds, 1800}, {Outcome::Fails, 0}, {Outcome::Throws, 0}},
       false,
       false,
       false,
       TVMSG_OUTCOME_ERROR,
       TVMSG_SOURCE_DOWNLOAD,
       2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefreshFiles files;
    ScriptedClient client;
    client.script = c.script;
    client.cacheLoads = c.cacheLoads;
    client.parseResult = c.parseResult;
    client.fallbackThrows = c.fallbackThrows;
    GroupRefreshThread thread(client, 60000, files.Settings());
    client.thread = &thread;
    const int64_t before = tvmsg::RefreshStatus::Now();
    thread.Run();
    const int64_t after = tvmsg::RefreshStatus::Now();
    ASSERT_EQ(client.atWaits.size(), c.script.size());
    const TvmsgStatus waiting = client.atWaits.back();
    EXPECT_EQ(waiting.state, TVMSG_REFRESH_WAITING);
    EXPECT_EQ(waiting.outcome, c.outcome);
    EXPECT_EQ(waiting.source, c.source);
    EXPECT_EQ(waiting.consecutiveFailures, c.failures);
    EXPECT_EQ(waiting.refreshCount, c.script.size());
    EXPECT_GE(waiting.lastAttemptTime, before);
    EXPECT_LE(waiting.lastAttemptTime, after);
    if (c.succeeded) {
      EXPECT_GE(waiting.lastSuccessTime, before);
      EXPECT_LE(waiting.lastSuccessTime, after);
    } else {
      EXPECT_EQ(waiting.lastSuccessTime, 0);
    }
    // The next refresh is due one period after the refresh ended.
    const int64_t periodSeconds = client.periods.back() / 1000;
    EXPECT_GE(waiting.nextRefreshTime, waiting.lastAttemptTime + periodSeconds);
    EXPECT_LE(waiting.nextRefreshTime, after + periodSeconds);

    const TvmsgStatus ended = client.status.Read();
    EXPECT_EQ(ended.state, TVMSG_REFRESH_STOPPED);
    EXPECT_EQ(ended.nextRefreshTime, 0);
    EXPECT_EQ(ended.outcome, c.outcome);
  }
}

TEST(RefreshThread, failed_download_falls_back_to_the_cache_file) {
  struct Case {
    bool cacheLoads;
    bool parseResult;
    std::optional<bool> loaded;
    int parses;
  };
  // When the file loads, the result of Parse is passed to SetLoaded. When it does not, neither is
  // called; the third case would parse successfully, so a wrong call would show in both the count
  // and the flag.
  const Case cases[] = {{true, true, true, 1}, {true, false, false, 1}, {false, true, {}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "cache loads " << c.cacheLoads << ", parse " << c.parseResult);
    RefreshFiles files;
    ScriptedClient client;
    client.script = {{Outcome::Fails, 0}};
    client.cacheLoads = c.cacheLoads;
    client.parseResult = c.parseResult;
    GroupRefreshThread thread(client, 60000, files.Settings());
    client.thread = &thread;
    thread.Run();
    // The file name is joined to the client's module directory, and the load is tried exactly once
    // per failed download.
    EXPECT_EQ(client.cachePaths, std::vector<std::string>{"/host/dir/SGFILE.dat"});
    EXPECT_EQ(client.parses, c.parses);
    EXPECT_EQ(client.loaded, c.loaded);
  }
}

TEST(RefreshThread, successful_download_does_not_touch_the_cache_file) {
  RefreshFiles files;
  ScriptedClient client;
  client.script = {{Outcome::Succeeds, 1800}};
  GroupRefreshThread thread(client, 60000, files.Settings());
  client.thread = &thread;
  thread.Run();
  // The cache file serves only as a fallback, so after a success there is no load and no parse.
  EXPECT_TRUE(client.cachePaths.empty());
  EXPECT_EQ(client.parses, 0);
  EXPECT_FALSE(client.loaded.has_value()) << "Fetch sets loaded itself";
}

TEST(RefreshThread, fallback_server_comes_from_the_host_configuration) {
  struct Case {
    const char* config;  // tvmcdn_config.ini, or null for none
    const char* expected;
  };
  // The port 17788 is added to whichever host is used. An empty value counts like a missing one,
  // and the key is only read from the Server section, so the last case still gives localhost.
  const Case cases[] = {
      {nullptr, "localhost:17788"},
      {"[Server]\r\nconfig_host=cfg.example.net\r\n", "cfg.example.net:17788"},
      {"[Server]\r\nconfig_host=\r\n", "localhost:17788"},
      {"[Debug]\r\nconfig_host=elsewhere\r\n", "localhost:17788"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RefreshFiles files;
    if (c.config != nullptr) WriteFile(files.Path("tvmcdn_config.ini"), c.config);
    ScriptedClient client;
    // The run goes on to fetch after installing the fallback, so the script needs one step, though
    // its outcome does not matter here.
    client.script = {{Outcome::Fails, 0}};
    GroupRefreshThread thread(client, 60000, files.Settings());
    client.thread = &thread;
    thread.Run();
    // Comparing the whole list also shows that the fallback is installed once per run.
    EXPECT_EQ(client.fallbackTexts, std::vector<std::string>{c.expected});
  }
}

TEST(RefreshThread, failing_fallback_group_does_not_stop_the_run) {
  RefreshFiles files;
  ScriptedClient client;
  client.script = {{Outcome::Fails, 0}};
  // The fallback call now throws bad_alloc. The loop has to absorb that and still reach its first
  // fetch, as the count below shows.
  client.fallbackThrows = true;
  GroupRefreshThread thread(client, 60000, files.Settings());
  client.thread = &thread;
  thread.Run();
  EXPECT_EQ(client.fetchedWith.size(), 1u);
}

// A gate that a fetch can wait behind, and a way to wait for something the other thread records.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Changed under the mutex, so a waiter cannot test the flag, miss the notification and then
    // sleep for good. The gate never closes again, so later calls to Pass go straight through.
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition covers both a gate opened before the wait began and a wake-up without cause.
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A client on a real thread with real waits: fetches succeed with ValidTime 30 (a 30-minute
// period) unless a gate holds them; the counters can be awaited from the test thread.
class ThreadedClient : public tvmsg::RefreshClient {
 public:
  // Null lets fetches through at once. Set it before Start, because the loop's thread reads it
  // without a lock.
  Gate* gate = nullptr;

  void InstallFallbackGroup(const std::string&) override { Bump(fallbacks_); }
  bool Fetch(uint32_t) override {
    // Counted before the gate, so the test can tell that a fetch is in progress while it is still
    // held.
    Bump(fetchesEntered_);
    if (gate != nullptr) gate->Pass();
    return true;
  }
  // 1800 seconds is far longer than the 10-second limits in these tests, so a run that ends in
  // time was woken by Stop and did not simply finish its wait.
  uint32_t ValidSeconds() override { return 1800; }
  std::string ModuleDirectory() override { return std::string(); }
  bool LoadCache(const std::string&) override { return false; }
  bool Parse() override { return false; }
  void SetLoaded(bool) override {}
  WaitResult WaitForWake(EventObject* event, uint32_t ms) override {
    // Polls first, so that only waits which find the event unsignalled are counted. The count
    // rises just before the real wait; a Stop that falls in between is not lost, because a manual
    // event stays signalled.
    bool longWait = WaitManualEvent(event, 0) != WaitResult::Signalled;
    if (longWait) Bump(longWaits_);
    return WaitManualEvent(event, ms);
  }

  int Fetches() { return Read(fetchesEntered_); }
  int Fallbacks() { return Read(fallbacks_); }
  // Waits (at most 10 s) until the counter reaches `count`.
  bool AwaitFetches(int count) { return Await(fetchesEntered_, count); }
  bool AwaitLongWaits(int count) { return Await(longWaits_, count); }

 private:
  // One mutex guards all the counters, which the loop's thread changes while the test reads them.
  // Each change wakes any waiting Await to test its own counter again.
  void Bump(int& counter) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++counter;
    changed_.notify_all();
  }
  int Read(int& counter) {
    std::lock_guard<std::mutex> hold(mutex_);
    return counter;
  }
  bool Await(int& counter, int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Gives false on timeout, so a stuck loop fails the test and does not hang it. At least
    // `count` is enough, because the counter may already have moved past it.
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return counter >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int fallbacks_ = 0;
  int fetchesEntered_ = 0;
  int longWaits_ = 0;
};

TEST(RefreshThreadConcurrency, stop_during_a_wait_ends_the_run_without_another_refresh) {
  RefreshFiles files;
  ThreadedClient client;
  GroupRefreshThread thread(client, 60000, files.Settings());
  ASSERT_TRUE(thread.Start("refresh"));
  EXPECT_TRUE(thread.IsRunning());
  // The refused start still changes the name, which is why the last line of this test expects
  // "again".
  EXPECT_FALSE(thread.Start("again")) << "a running thread is left alone";
  ASSERT_TRUE(client.AwaitLongWaits(1)) << "the first refresh runs at once, then a long wait";
  // The first period of 60000 ms has been replaced by the document's 1800 s * 1000.
  EXPECT_EQ(thread.PeriodMs(), 1800000u);
  thread.Stop();
  // Must succeed well within the 30-minute wait, which shows that Stop wakes the loop.
  ASSERT_TRUE(thread.Join(10000, false));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(client.Fetches(), 1);
  EXPECT_EQ(thread.Name(), "again");
}

TEST(RefreshThreadConcurrency, stop_during_a_refresh_ends_the_run_right_after_it) {
  RefreshFiles files;
  Gate gate;
  ThreadedClient client;
  client.gate = &gate;
  GroupRefreshThread thread(client, 60000, files.Settings());
  ASSERT_TRUE(thread.Start("refresh"));
  // Without this the stop could arrive before the refresh has begun, and the test would cover a
  // different case.
  ASSERT_TRUE(client.AwaitFetches(1));
  thread.Stop();
  // The fetch is still held at the gate, so this join has to give up after 50 ms and leave the
  // thread running.
  EXPECT_FALSE(thread.Join(50, false)) << "the refresh is not interrupted";
  EXPECT_TRUE(thread.IsRunning());
  // The loop can only notice the stop once the fetch returns, so the gate must open before the
  // next join.
  gate.Open();
  ASSERT_TRUE(thread.Join(10000, false));
  // The stop was noticed right after the held fetch, so no second one followed.
  EXPECT_EQ(client.Fetches(), 1);
}

TEST(RefreshThreadConcurrency, a_stopped_thread_starts_again_from_its_first_step) {
  RefreshFiles files;
  ThreadedClient client;
  GroupRefreshThread thread(client, 60000, files.Settings());
  ASSERT_TRUE(thread.Start("refresh"));
  // Makes sure that the first run has finished its refresh, so the totals below are exact.
  ASSERT_TRUE(client.AwaitLongWaits(1));
  thread.Stop();
  ASSERT_TRUE(thread.Join(10000, false));
  // The stop left the wake event signalled, so the new run refreshes at once.
  ASSERT_TRUE(thread.Start(nullptr));
  // The same client serves both runs and its counters are not reset, so the second run's long wait
  // is number 2.
  ASSERT_TRUE(client.AwaitLongWaits(2));
  // Two fallbacks show that the new run went through the opening step again and did not resume
  // inside the loop.
  EXPECT_EQ(client.Fallbacks(), 2);
  EXPECT_EQ(client.Fetches(), 2);
  thread.Stop();
  ASSERT_TRUE(thread.Join(10000, false));
  // Starting with a null name keeps the name from the first start.
  EXPECT_EQ(thread.Name(), "refresh");
}

}  // namespace
