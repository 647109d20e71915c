// The main job through the built library, as a host runs it: LSG starts the refresh, the
// reference downloader serves the document, the host is told, and IL, GetXML and PSGBF answer;
// then the same from the cache file alone, with the downloader failing.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::LogSwitchFile;
using tvmsg_test::ReadFile;
using tvmsg_test::RemoveFile;
using tvmsg_test::RunnerDirectory;
using Clock = std::chrono::steady_clock;

std::atomic<int> groupUpdates{0};
std::atomic<int> replyUpdates{0};

class HostGroups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    if (one == 1 && zero == 0) ++groupUpdates;
  }
};

class HostReplies : public tvmsg_host::QuietReplies {
 public:
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    if (one == 1 && zero == 0) ++replyUpdates;
  }
};

const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
    "<GServs ValidTime=\"30\" UpdateTime=\"20081101\">\r\n"
    "  <vodtracker MaskBit=\"4\">\r\n"
    "    <group MatchKey=\"1\"><host>10.1.0.1:8001</host><host>10.1.0.2:8002</host></group>\r\n"
    "    <group MatchKey=\"2\"><host>10.2.0.1:8003</host></group>\r\n"
    "  </vodtracker>\r\n"
    "  <vodheart><group MatchKey=\"3\"><host>10.3.0.1:9000</host></group></vodheart>\r\n"
    "</GServs>\r\n";

// The 6 bytes of a record: the address in network order, then the port low byte first.
std::vector<uint8_t> Record(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return {a, b, c, d, static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)};
}

class AbiEndToEnd : public AbiTest {
 protected:
  void SetUp() override {
    groupUpdates = 0;
    replyUpdates = 0;
    RemoveFile(cacheFile_);
    ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::ReferenceDownloader(), RunnerDirectory()));
    tvmsg_test::ServeDocument(RunnerDirectory(), kDocument);
  }
  void TearDown() override {
    Unload();
    RemoveFile(RunnerDirectory() + tvmsg_test::DownloaderFileName());
    tvmsg_test::RemoveServedDocuments(RunnerDirectory());
    RemoveFile(cacheFile_);
  }

  // LSG with both objects, then waits (at most `seconds`) until both were told of the groups.
  void StartAndAwaitGroups(int seconds = 10) {
    Export<TvmsgFn_LSG>("LSG")(&groups_, &replies_, 60000);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    while ((groupUpdates < 1 || replyUpdates < 1) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(groupUpdates.load(), 1);
    ASSERT_EQ(replyUpdates.load(), 1);
  }

  // IL once the first refresh has ended (at most 10 s later). The refresh sets `loaded`, and then
  // the cache time, after the host's notification: IL read as soon as the notification came may
  // still answer 0.
  uint8_t AwaitLoaded() {
    auto status = Export<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus");
    TvmsgStatus record{};
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while ((status(&record, sizeof record) == 0 || record.refreshCount == 0) &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Export<TvmsgFn_IL>("IL")();
  }

  // PSGBF for one key byte: the key used and the records received.
  uint8_t Select(uint8_t key, std::vector<std::vector<uint8_t>>& records) {
    const ServerAddress* list = nullptr;
    uint16_t count = 0;
    uint8_t used = Export<TvmsgFn_PSGBF>("PSGBF")(&key, 0, &list, &count);
    records.clear();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(list);
    for (uint16_t i = 0; i < count; ++i) records.emplace_back(bytes + 6 * i, bytes + 6 * i + 6);
    return used;
  }

  void ExpectDocumentGroups() {
    std::vector<std::vector<uint8_t>> records;
    EXPECT_EQ(Select(0x11, records), 1) << "MaskBit 4 keeps the low four bits";
    EXPECT_EQ(records, (std::vector<std::vector<uint8_t>>{Record(10, 1, 0, 1, 8001),
                                                          Record(10, 1, 0, 2, 8002)}));
    EXPECT_EQ(Select(0x02, records), 2);
    EXPECT_EQ(records, std::vector<std::vector<uint8_t>>{Record(10, 2, 0, 1, 8003)});
    EXPECT_EQ(Select(0x03, records), 255) << "vodheart groups are not installed";
    EXPECT_EQ(records, std::vector<std::vector<uint8_t>>{Record(127, 0, 0, 1, 17788)})
        << "the fallback group holds the default configuration server";
  }

  LogSwitchFile config_{-1};
  tvmsg_test::ProfileFolder profile_;
  HostGroups groups_;
  HostReplies replies_;
  std::string cacheFile_ = RunnerDirectory() + "SGFILE.dat";
};

TEST_F(AbiEndToEnd, served_document_reaches_the_host) {
  Load();
  StartAndAwaitGroups();
  EXPECT_EQ(AwaitLoaded(), 1);
  EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), kDocument);
  ExpectDocumentGroups();
  // The cache file beside the executable: a 16-byte digest and the Base32 text of the document.
  std::string cache = ReadFile(cacheFile_);
  EXPECT_EQ(cache.size(), 16 + (8 * std::strlen(kDocument) + 4) / 5);
  // ValidTime 30 became the cache time.
  EXPECT_NE(ReadFile(profile_.IniPath()).find("buftime_len=1800"), std::string::npos);
  // The refresh thread now waits 30 minutes: unloading must not wait out the 1000 ms bound.
  Clock::time_point start = Clock::now();
  Unload();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(AbiEndToEnd, failing_downloader_falls_back_to_the_cache_file) {
  Load();
  StartAndAwaitGroups();
  Unload();
  std::string cache = ReadFile(cacheFile_);
  ASSERT_FALSE(cache.empty());

  tvmsg_test::ServeDocument(RunnerDirectory(), "");  // GX now answers null
  groupUpdates = 0;
  replyUpdates = 0;
  Load();
  StartAndAwaitGroups();
  EXPECT_EQ(AwaitLoaded(), 1);
  EXPECT_STREQ(Export<TvmsgFn_GetXML>("GetXML")(), kDocument);
  ExpectDocumentGroups();
  EXPECT_EQ(ReadFile(cacheFile_), cache) << "a failed download leaves the cache file alone";
}

// The largest document the project ships (the generator's 16m sample, which the build writes),
// served with no configuration file: the default document limit lets it in, and the refresh
// installs it and keeps it in the cache file.
TEST_F(AbiEndToEnd, the_largest_sample_loads_with_the_default_settings) {
  const char sep = RunnerDirectory().back();
  const std::string sample =
      RunnerDirectory() + ".." + sep + "fixtures" + sep + "samples" + sep + "servergroups-16m.xml";
  const std::string text = ReadFile(sample);
  ASSERT_GT(text.size(), 16000000u) << sample;
  const std::string config = RunnerDirectory() + "tvmcdn_config.ini";
  RemoveFile(config);
  ASSERT_FALSE(tvmsg_test::FileExists(config));
  tvmsg_test::ServeDocument(RunnerDirectory(), text);
  Load();
  // A sanitized build parses it many times slower.
  StartAndAwaitGroups(120);
  EXPECT_EQ(AwaitLoaded(), 1);
  const char* xml = Export<TvmsgFn_GetXML>("GetXML")();
  ASSERT_NE(xml, nullptr);
  EXPECT_TRUE(xml == text) << "GetXML is not the sample";
  EXPECT_EQ(ReadFile(cacheFile_).size(), 16 + (8 * text.size() + 4) / 5);
  std::vector<std::vector<uint8_t>> records;
  EXPECT_NE(Select(0x01, records), 255) << "no group of the sample was installed";
  EXPECT_FALSE(records.empty());
}

TEST_F(AbiEndToEnd, LSG_after_a_document_starts_nothing_and_answers_1) {
  Load();
  StartAndAwaitGroups();
  ASSERT_EQ(AwaitLoaded(), 1);
  EXPECT_EQ(Export<TvmsgFn_LSG>("LSG")(nullptr, nullptr, 1000), 1);
  EXPECT_EQ(groupUpdates.load(), 1);
}

}  // namespace
