// The host extensions through the built library: TvmsgGetVersion, and TvmsgGetStatus before LSG,
// after a download, after a rejected download that the cache file replaced, with the fallback
// group alone, inside OnGroupsUpdated and from several host threads while the refresh runs.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::RemoveFile;
using tvmsg_test::RunnerDirectory;
using Clock = std::chrono::steady_clock;

const char kDocument[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"20081101\">\r\n"
    "  <vodtracker MaskBit=\"4\">\r\n"
    "    <group MatchKey=\"1\"><host>10.1.0.1:8001</host></group>\r\n"
    "    <group MatchKey=\"2\"><host>10.2.0.1:8003</host></group>\r\n"
    "    <group MatchKey=\"2\"><host>10.2.0.2:8003</host></group>\r\n"
    "  </vodtracker>\r\n"
    "</GServs>\r\n";

int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What OnGroupsUpdated saw when it read the status.
std::mutex seenLock;
std::vector<TvmsgStatus> seenInCallback;
TvmsgFn_TvmsgGetStatus getStatusInCallback = nullptr;

class StatusGroups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {
    TvmsgStatus status{};
    if (getStatusInCallback(&status, sizeof status) != sizeof status) return;
    std::lock_guard<std::mutex> hold(seenLock);
    // Copied bytewise: GCC 12 takes a packed record's copy into a vector for a dangling pointer.
    seenInCallback.emplace_back();
    std::memcpy(&seenInCallback.back(), &status, sizeof status);
  }
};

class AbiStatus : public AbiTest {
 protected:
  void SetUp() override {
    RemoveFile(cacheFile_);
    ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::ReferenceDownloader(), RunnerDirectory()));
    std::lock_guard<std::mutex> hold(seenLock);
    seenInCallback.clear();
  }
  void TearDown() override {
    Unload();
    getStatusInCallback = nullptr;
    RemoveFile(RunnerDirectory() + tvmsg_test::DownloaderFileName());
    tvmsg_test::RemoveServedDocuments(RunnerDirectory());
    RemoveFile(cacheFile_);
  }
  void Load() {
    AbiTest::Load();
    getStatus_ = Export<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus");
    getStatusInCallback = getStatus_;
  }
  TvmsgStatus Status() {
    TvmsgStatus status;
    std::memset(&status, 0xAB, sizeof status);
    EXPECT_EQ(getStatus_(&status, sizeof status), sizeof status);
    EXPECT_EQ(status.size, sizeof status);
    return status;
  }
  // LSG, then the status once the first refresh has ended (at most 10 s).
  TvmsgStatus StartAndAwaitRefresh() {
    Export<TvmsgFn_LSG>("LSG")(&groups_, nullptr, 60000);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    TvmsgStatus status = Status();
    while (status.refreshCount == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      status = Status();
    }
    EXPECT_EQ(status.refreshCount, 1u);
    return status;
  }
  // A refresh that ended started at or after `before` and is waiting for its next one, due one
  // period after it ended.
  static void ExpectWaiting(const TvmsgStatus& status, int64_t before, int64_t periodSeconds) {
    const int64_t now = WallSeconds();
    EXPECT_EQ(status.state, TVMSG_REFRESH_WAITING);
    EXPECT_GE(status.lastAttemptTime, before);
    EXPECT_LE(status.lastAttemptTime, now);
    EXPECT_GE(status.nextRefreshTime, status.lastAttemptTime + periodSeconds);
    EXPECT_LE(status.nextRefreshTime, now + periodSeconds);
  }
  static void ExpectDocument(const TvmsgStatus& status) {
    EXPECT_EQ(status.updateTime, 20081101u);
    EXPECT_EQ(status.validTime, 30u);
    EXPECT_EQ(status.groupCount, 2u) << "two groups under key 2 are one";
  }

  tvmsg_test::LogSwitchFile config_{-1};
  tvmsg_test::ProfileFolder profile_;
  StatusGroups groups_;
  TvmsgFn_TvmsgGetStatus getStatus_ = nullptr;
  std::string cacheFile_ = RunnerDirectory() + "SGFILE.dat";
};

// The same, in a suite that ThreadSanitizer runs too.
class AbiStatusConcurrency : public AbiStatus {};

TEST_F(AbiStatus, version_is_the_headers) {
  Load();
  uint32_t v[4] = {99, 99, 99, 99};
  Export<TvmsgFn_TvmsgGetVersion>("TvmsgGetVersion")(&v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(v[0], uint32_t{TVMSG_VERSION_MAJOR});
  EXPECT_EQ(v[1], uint32_t{TVMSG_VERSION_MINOR});
  EXPECT_EQ(v[2], uint32_t{TVMSG_VERSION_PATCH});
  EXPECT_EQ(v[3], uint32_t{TVMSG_VERSION_TWEAK});
  uint32_t minor = 99;
  Export<TvmsgFn_TvmsgGetVersion>("TvmsgGetVersion")(nullptr, &minor, nullptr, nullptr);
  EXPECT_EQ(minor, uint32_t{TVMSG_VERSION_MINOR});
}

// Before LSG nothing has run; a record of a newer header gets zeros past this one, an older
// one only its fields.
TEST_F(AbiStatus, before_LSG_nothing_has_run) {
  Load();
  const TvmsgStatus status = Status();
  TvmsgStatus zero{};
  zero.size = sizeof zero;
  EXPECT_EQ(std::memcmp(&status, &zero, sizeof zero), 0);
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 0);
  EXPECT_EQ(Status().state, TVMSG_REFRESH_IDLE) << "the status started nothing";

  unsigned char newer[80];
  std::memset(newer, 0xAB, sizeof newer);
  EXPECT_EQ(getStatus_(reinterpret_cast<TvmsgStatus*>(newer), 72), sizeof(TvmsgStatus));
  for (int i = 4; i < 72; ++i) ASSERT_EQ(newer[i], 0) << i;
  EXPECT_EQ(newer[72], 0xAB);
  EXPECT_EQ(getStatus_(nullptr, sizeof(TvmsgStatus)), 0u);
}

TEST_F(AbiStatus, download_and_its_document) {
  tvmsg_test::ServeDocument(RunnerDirectory(), kDocument);
  Load();
  const int64_t before = WallSeconds();
  const TvmsgStatus status = StartAndAwaitRefresh();
  EXPECT_EQ(status.outcome, TVMSG_OUTCOME_DOWNLOADED);
  EXPECT_EQ(status.download, TVMSG_DOWNLOAD_ACCEPTED);
  EXPECT_EQ(status.source, TVMSG_SOURCE_DOWNLOAD);
  EXPECT_EQ(status.consecutiveFailures, 0u);
  EXPECT_GE(status.lastSuccessTime, status.lastAttemptTime);
  ExpectDocument(status);
  ExpectWaiting(status, before, 1800);  // ValidTime 30

  // Inside OnGroupsUpdated the document is there; the refresh has not ended yet.
  std::lock_guard<std::mutex> hold(seenLock);
  ASSERT_EQ(seenInCallback.size(), 1u);
  const TvmsgStatus& inside = seenInCallback.front();
  EXPECT_EQ(inside.state, TVMSG_REFRESH_RUNNING);
  EXPECT_EQ(inside.source, TVMSG_SOURCE_DOWNLOAD);
  EXPECT_EQ(inside.download, TVMSG_DOWNLOAD_ACCEPTED);
  EXPECT_EQ(inside.outcome, TVMSG_OUTCOME_NONE);
  EXPECT_EQ(inside.refreshCount, 0u);
  ExpectDocument(inside);
}

TEST_F(AbiStatus, rejected_download_replaced_by_the_cache_file) {
  tvmsg_test::ServeDocument(RunnerDirectory(), kDocument);
  Load();
  ASSERT_EQ(StartAndAwaitRefresh().outcome, TVMSG_OUTCOME_DOWNLOADED);
  Unload();
  tvmsg_test::ServeDocument(RunnerDirectory(), "<NotGServs/>");
  {
    std::lock_guard<std::mutex> hold(seenLock);
    seenInCallback.clear();
  }
  Load();
  const int64_t before = WallSeconds();
  const TvmsgStatus status = StartAndAwaitRefresh();
  EXPECT_EQ(status.outcome, TVMSG_OUTCOME_CACHE_LOADED);
  EXPECT_EQ(status.download, TVMSG_DOWNLOAD_REJECTED);
  EXPECT_EQ(status.source, TVMSG_SOURCE_CACHE_FILE);
  EXPECT_EQ(status.consecutiveFailures, 0u);
  EXPECT_NE(status.lastSuccessTime, 0);
  ExpectDocument(status);
  ExpectWaiting(status, before, 1800);  // the failure period: 30 minutes
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 1);
  std::lock_guard<std::mutex> hold(seenLock);
  ASSERT_EQ(seenInCallback.size(), 1u);
  EXPECT_EQ(seenInCallback.front().source, TVMSG_SOURCE_CACHE_FILE);
}

TEST_F(AbiStatus, fallback_group_only) {
  Load();
  const int64_t before = WallSeconds();
  const TvmsgStatus status = StartAndAwaitRefresh();
  EXPECT_EQ(status.outcome, TVMSG_OUTCOME_NO_CACHE);
  EXPECT_EQ(status.download, TVMSG_DOWNLOAD_NO_TEXT);
  EXPECT_EQ(status.source, TVMSG_SOURCE_FALLBACK_ONLY);
  EXPECT_EQ(status.consecutiveFailures, 1u);
  EXPECT_EQ(status.lastSuccessTime, 0);
  EXPECT_EQ(status.updateTime, 0u);
  EXPECT_EQ(status.groupCount, 0u);
  ExpectWaiting(status, before, 1800);
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 0);
  std::lock_guard<std::mutex> hold(seenLock);
  EXPECT_TRUE(seenInCallback.empty());
}

// Host threads read the status all through a refresh (and OnGroupsUpdated reads it on the
// refresh thread): each record read is one the refresh wrote as a whole.
TEST_F(AbiStatusConcurrency, every_read_is_a_whole_record) {
  tvmsg_test::ServeDocument(RunnerDirectory(), kDocument);
  Load();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  auto reader = [&] {
    while (!done.load()) {
      TvmsgStatus s;
      if (getStatus_(&s, sizeof s) != sizeof s || s.size != sizeof s) ++bad;
      const bool documentSeen = s.updateTime != 0;
      if (documentSeen &&
          (s.updateTime != 20081101u || s.groupCount != 2u || s.validTime != 30u ||
           s.source != TVMSG_SOURCE_DOWNLOAD || s.download != TVMSG_DOWNLOAD_ACCEPTED))
        ++bad;
      if (s.outcome == TVMSG_OUTCOME_DOWNLOADED &&
          (!documentSeen || s.refreshCount != 1u || s.lastSuccessTime < s.lastAttemptTime ||
           s.state == TVMSG_REFRESH_RUNNING))
        ++bad;
      if (s.state == TVMSG_REFRESH_RUNNING && (s.lastAttemptTime == 0 || s.nextRefreshTime != 0))
        ++bad;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  const TvmsgStatus status = StartAndAwaitRefresh();
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(status.outcome, TVMSG_OUTCOME_DOWNLOADED);
  std::lock_guard<std::mutex> hold(seenLock);
  EXPECT_EQ(seenInCallback.size(), 1u);
}

}  // namespace
