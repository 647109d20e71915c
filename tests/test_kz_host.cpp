// The library and a host with the reference downloader in HTTP mode against the test HTTP server:
// the document arrives, each fault gives no document and the failure period (and the groups of
// SGFILE.dat when there is one), the local copy spares requests inside the cache time and is
// revalidated after it, and a server that never answers holds neither LSG nor the unload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_document.h"
#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/child_process.h"
#include "support/kz_test_server.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::KzTestServer;
using tvmsg_test::ReadFile;
using tvmsg_test::RemoveFile;
using tvmsg_test::RunnerDirectory;
using tvmsg_test::WriteFile;
using Clock = std::chrono::steady_clock;

// Log lines of the refresh (GBK): "加载SGFILER失败", and "下载成功,缓存时间:" when a refresh
// whose fetch succeeded is done.
const char kCacheLoadFailed[] = "\xbc\xd3\xd4\xd8SGFILER\xca\xa7\xb0\xdc";
const char kRefreshSucceeded[] =
    "\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6,\xbb\xba\xb4\xe6\xca\xb1\xbc\xe4:";

const char kDocument[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"20081101\"><vodtracker MaskBit=\"4\">"
    "<group MatchKey=\"1\"><host>10.1.0.1:8001</host></group></vodtracker></GServs>\r\n";
// The server's etag mode numbers each answer.
const char kNumberedDocument[] =
    "<GServs UpdateTime=\"@N@\"><vodtracker MaskBit=\"4\">"
    "<group MatchKey=\"1\"><host>10.1.0.@N@:8001</host></group></vodtracker></GServs>";

std::atomic<int> updates{0};

class CountingGroups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override { ++updates; }
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Await(const std::function<bool()>& done, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class KzHost : public AbiTest {
 protected:
  void SetUp() override {
    updates = 0;
    Clean();
    std::filesystem::create_directories(www_.Path() + "tvmomnel");
    ASSERT_TRUE(WriteFile(www_.Path() + "tvmomnel/vodservercfg.xml", kDocument));
    server_ = std::make_unique<KzTestServer>(www_.Path());
    ASSERT_NE(server_->Port(), 0) << "the test server did not start";
    // A copy still mapped by the test before (a library kept for a busy thread) cannot be
    // replaced until that process is wholly gone.
    ASSERT_TRUE(Await(
        [] { return tvmsg_test::CopyInto(tvmsg_test::ReferenceDownloader(), RunnerDirectory()); },
        5000));
  }
  void TearDown() override {
    Unload();
    server_.reset();
    Clean();
    RemoveFile(RunnerDirectory() + tvmsg_test::DownloaderFileName());
  }
  void Clean() {
    RemoveFile(RunnerDirectory() + "SGFILE.dat");
    RemoveFile(RunnerDirectory() + "kz.ini");
    std::error_code ec;
    std::filesystem::remove_all(RunnerDirectory() + "kzcache", ec);
  }
  void Serve(const char* document) {
    ASSERT_TRUE(WriteFile(www_.Path() + "tvmomnel/vodservercfg.xml", document));
  }
  void Configure(const std::string& mode, const std::string& more = std::string()) {
    ASSERT_TRUE(WriteFile(RunnerDirectory() + "kz.ini",
                          "[Download]\r\nbase_url=" + server_->Url(mode) + "\r\n" + more));
  }
  void Start(uint32_t periodMs = 60000) {
    Load();
    Export<TvmsgFn_LSG>("LSG")(&groups_, &replies_, periodMs);
  }
  bool AwaitUpdates(int count) {
    return Await([&] { return updates.load() >= count; }, 10000);
  }
  std::string Log() { return ReadFile(RunnerDirectory() + "tvmsg.log"); }
  // Moves the fetch time of the downloader's copy of the document `seconds` back.
  bool AgeCopy(int64_t seconds) {
    const std::string file =
        kz::CacheFileName(RunnerDirectory() + kz::kCacheFolder, "tvmomnel/vodservercfg.xml");
    kz::CacheEntry entry;
    if (!kz::ReadCacheEntry(file, entry)) return false;
    entry.fetchedMs -= seconds * 1000;
    return kz::WriteCacheEntry(file, entry);
  }
  // Waits until `count` refreshes with a successful fetch have ended (the log says so), so that
  // an unload then finds the refresh thread idle.
  bool AwaitRefreshes(size_t count) {
    return Await([&] { return Occurrences(Log(), kRefreshSucceeded) >= count; }, 10000);
  }
  // The first address of the group that PSGBF picks for key 1, as a.b.c.d.
  std::string FirstServer() {
    uint8_t key = 1;
    const ServerAddress* list = nullptr;
    uint16_t count = 0;
    Export<TvmsgFn_PSGBF>("PSGBF")(&key, 0, &list, &count);
    if (count == 0) return std::string();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(list);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }

  tvmsg_test::LogSwitchFile config_{1};
  tvmsg_test::ProfileFolder profile_;
  tvmsg_test::ScratchDirectory www_;
  std::unique_ptr<KzTestServer> server_;
  CountingGroups groups_;
  tvmsg_host::QuietReplies replies_;
};

TEST_F(KzHost, the_document_arrives_over_HTTP) {
  Configure("ok");
  Start();
  ASSERT_TRUE(AwaitUpdates(1));
  // IL is set once the refresh has ended, after the host's notification.
  ASSERT_TRUE(AwaitRefreshes(1));
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 1);
  EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), kDocument);
  EXPECT_EQ(FirstServer(), "10.1.0.1");
  EXPECT_EQ(server_->Count("/ok/tvmomnel/vodservercfg.xml"), 1u);
}

struct Fault {
  const char* mode;
  const char* settings;
};
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.mode; }

class KzHostFault : public KzHost, public ::testing::WithParamInterface<Fault> {
 protected:
  TvmsgStatus Status() {
    TvmsgStatus status{};
    Export<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus")(&status, sizeof status);
    return status;
  }
  // LSG with a period of 50 ms; the fetch fails. The loop then waits for the failure period of
  // 30 minutes, not for LSG's period: its status, once the refresh has ended, says the next one
  // is due 1800 s after that end, and the server has seen that one request.
  void FailingRun(bool expectCache) {
    const std::string prefix = "/" + std::string(GetParam().mode);
    Configure(GetParam().mode, GetParam().settings);
    size_t before = server_->Count(prefix);
    size_t failedBefore = Occurrences(Log(), kCacheLoadFailed);
    int updatesBefore = updates.load();
    Start(50);
    ASSERT_TRUE(server_->AwaitCount(prefix, before + 1, 10000));
    if (expectCache) {
      ASSERT_TRUE(AwaitUpdates(updatesBefore + 1)) << "the groups of SGFILE.dat";
    } else {
      ASSERT_TRUE(
          Await([&] { return Occurrences(Log(), kCacheLoadFailed) > failedBefore; }, 10000));
    }
    // The refresh has ended (IL is set after the host's notification).
    const uint32_t outcome = expectCache ? TVMSG_OUTCOME_CACHE_LOADED : TVMSG_OUTCOME_NO_CACHE;
    TvmsgStatus status{};
    ASSERT_TRUE(Await(
        [&] {
          status = Status();
          return status.state == TVMSG_REFRESH_WAITING && status.outcome == outcome;
        },
        10000))
        << "state " << status.state << ", outcome " << status.outcome;
    if (expectCache) {
      EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 1);
      EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), kDocument);
      EXPECT_EQ(FirstServer(), "10.1.0.1");
    } else {
      EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 0);
      EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), "");
      EXPECT_EQ(FirstServer(), "127.0.0.1") << "the fallback group";
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_EQ(status.refreshCount, 1u);
    EXPECT_EQ(status.download, TVMSG_DOWNLOAD_NO_TEXT);
    EXPECT_GE(status.nextRefreshTime, status.lastAttemptTime + 1800) << "the failure period";
    EXPECT_LE(status.nextRefreshTime, now + 1800) << "the failure period, from the refresh's end";
    EXPECT_EQ(server_->Count(prefix), before + 1) << "a retry within LSG's period";
    Unload();
  }
};

TEST_P(KzHostFault, gives_no_document_and_the_failure_period_then_the_cache_file) {
  FailingRun(false);
  Configure("ok");
  Start();
  ASSERT_TRUE(AwaitUpdates(1));
  ASSERT_TRUE(AwaitRefreshes(1));
  Unload();
  ASSERT_TRUE(tvmsg_test::FileExists(RunnerDirectory() + "SGFILE.dat"));
  FailingRun(true);
}

INSTANTIATE_TEST_SUITE_P(Modes, KzHostFault,
                         ::testing::Values(Fault{"status/404", ""}, Fault{"status/500", ""},
                                           Fault{"short", ""}, Fault{"reset", ""},
                                           Fault{"redirect/6", ""},
                                           Fault{"hang", "transfer_timeout_ms=100\r\n"},
                                           Fault{"big/1025", "max_body_bytes=1024\r\n"}),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           std::string name = param.param.mode;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

// The cache time that GX receives is the refresh thread's: 1800 s after a document with ValidTime
// 30. A host started again within it gets the downloader's copy without a request; once the copy
// is older (made so by moving its fetch time back) the next start revalidates it.
TEST_F(KzHost, a_refresh_inside_the_cache_time_makes_no_request_and_one_after_it_revalidates) {
  Configure("ok");
  Start();
  ASSERT_TRUE(AwaitUpdates(1));
  ASSERT_TRUE(AwaitRefreshes(1));
  Unload();
  Start();
  ASSERT_TRUE(AwaitUpdates(2));
  ASSERT_TRUE(AwaitRefreshes(2));
  EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), kDocument);
  EXPECT_EQ(server_->Count("/ok/"), 1u) << "the second start came from kzcache";
  Unload();
  ASSERT_TRUE(AgeCopy(1800));
  Start();
  ASSERT_TRUE(AwaitUpdates(3));
  ASSERT_TRUE(AwaitRefreshes(3));
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 1) << "the 304 kept the document";
  EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), kDocument);
  std::vector<tvmsg_test::ServedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].ifNoneMatch, "-");
  EXPECT_NE(requests[1].ifNoneMatch, "-");
  EXPECT_NE(requests[1].ifModifiedSince, "-");
}

TEST_F(KzHost, a_changed_ETag_installs_the_new_document) {
  Serve(kNumberedDocument);
  Configure("etag");
  Start();
  ASSERT_TRUE(AwaitUpdates(1));
  ASSERT_TRUE(AwaitRefreshes(1));
  EXPECT_EQ(FirstServer(), "10.1.0.1");
  Unload();
  ASSERT_TRUE(AgeCopy(10800));
  Start();
  ASSERT_TRUE(AwaitUpdates(2));
  ASSERT_TRUE(AwaitRefreshes(2));
  EXPECT_EQ(FirstServer(), "10.1.0.2");
  std::string xml = Export<TvmsgFn_GetXML>("GetXML")();
  EXPECT_NE(xml.find("UpdateTime=\"2\""), std::string::npos) << xml;
  std::vector<tvmsg_test::ServedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].ifNoneMatch, "\"1\"");
}

// In a host process of its own under a watchdog: the refresh thread stays in the download (the
// default transfer timeout is 30 s) while LSG returns and the library is unloaded.
TEST(KzHostNeverAnswers, LSG_returns_at_once_and_the_unload_within_its_bound) {
  tvmsg_test::ScratchDirectory www;
  KzTestServer server(www.Path());
  ASSERT_NE(server.Port(), 0);
  tvmsg_test::ScratchDirectory folder;
  tvmsg_test::ProfileFolder profile;
  const std::string host = tvmsg_test::BuildProgram("tvmsg_kz_http_host");
  ASSERT_TRUE(
      tvmsg_test::CopyInto(RunnerDirectory() + tvmsg_host::LibraryFileName(), folder.Path()));
  ASSERT_TRUE(tvmsg_test::CopyInto(host, folder.Path()));
  ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::ReferenceDownloader(), folder.Path()));
  ASSERT_TRUE(
      WriteFile(folder.Path() + "kz.ini", "[Download]\r\nbase_url=" + server.Url("hang") + "\r\n"));
#if !defined(_WIN32)
  // The manager is left alive for the thread still in its download; that is no leak to report.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  tvmsg_test::ChildResult child =
      tvmsg_test::RunChild(folder.Path() + host.substr(RunnerDirectory().size()),
                           {server.LogFile()}, folder.Path(), 30000);
#if !defined(_WIN32)
  unsetenv("ASAN_OPTIONS");
#endif
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the host hung";
  EXPECT_EQ(child.exitCode, 0);
  std::string result = ReadFile(folder.Path() + "result.txt");
  long lsgMs = -1, unloadMs = -1;
  std::istringstream in(result);
  std::string word;
  while (in >> word) {
    if (word.rfind("lsg_ms=", 0) == 0) lsgMs = std::atol(word.c_str() + 7);
    if (word.rfind("unload_ms=", 0) == 0) unloadMs = std::atol(word.c_str() + 10);
  }
  ASSERT_GE(lsgMs, 0) << result;
  ASSERT_GE(unloadMs, 0) << result;
  EXPECT_LT(lsgMs, 250) << "LSG waits for nothing";
  EXPECT_LT(unloadMs, 1500) << "the unload waits at most its bound of 1000 ms";
  EXPECT_EQ(server.Count("/hang/"), 1u);
}

}  // namespace
