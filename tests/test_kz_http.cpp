// The reference downloader in HTTP mode, loaded as the library loads it, against the test HTTP
// server: what counts as a document, each fault, the limits, redirects, the local copy and its
// revalidation, HTTPS with and without a trusted certificate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host_library.h"
#include "http_document.h"
#include "support/child_process.h"
#include "support/kz_test_server.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using GxFn = const char* (*)(const char*, uint32_t);
using FxFn = uint8_t (*)(const char*);
using tvmsg_test::KzTestServer;
using tvmsg_test::ReadFile;
using tvmsg_test::WriteFile;

long long Milliseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

const char kPath[] = "tvmomnel/vodservercfg.xml";
const char kDocument[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"7\"><vodtracker MaskBit=\"8\"><group MatchKey=\"1\">"
    "<host>10.1.0.1:8001</host></group></vodtracker></GServs>\r\n";
const char kNumbered[] = "<GServs UpdateTime=\"@N@\"></GServs>";

class KzHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(www_.Path() + "tvmomnel");
    ASSERT_TRUE(WriteFile(www_.Path() + "tvmomnel/vodservercfg.xml", kDocument));
    ASSERT_TRUE(WriteFile(www_.Path() + "tvmomnel/numbered.xml", kNumbered));
    ASSERT_TRUE(WriteFile(www_.Path() + "tvmomnel/a b%~.xml", kDocument));
    server_ = std::make_unique<KzTestServer>(www_.Path());
    ASSERT_NE(server_->Port(), 0) << "the test server did not start";
    ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::ReferenceDownloader(), folder_.Path()));
  }
  void TearDown() override {
    library_.reset();
    server_.reset();
  }

  // Writes kz.ini beside the downloader: base_url=<base> and further lines.
  void Configure(const std::string& base, const std::string& more = std::string()) {
    ASSERT_TRUE(
        WriteFile(folder_.Path() + "kz.ini", "[Download]\r\nbase_url=" + base + "\r\n" + more));
  }
  GxFn Gx() {
    if (!library_) {
      library_ = std::make_unique<tvmsg_host::HostLibrary>(folder_.Path() +
                                                           tvmsg_test::DownloaderFileName());
      EXPECT_TRUE(library_->Loaded()) << library_->Error();
    }
    return library_->Get<GxFn>("GX");
  }
  // GX's answer as text, "(null)" for null.
  std::string Fetch(const char* path, uint32_t cacheSeconds) {
    const char* text = Gx()(path, cacheSeconds);
    return text != nullptr ? std::string(text) : std::string("(null)");
  }
  std::string CacheFile(const char* path) {
    return kz::CacheFileName(folder_.Path() + kz::kCacheFolder, path);
  }

  tvmsg_test::ScratchDirectory www_;
  tvmsg_test::ScratchDirectory folder_;
  std::unique_ptr<KzTestServer> server_;
  std::unique_ptr<tvmsg_host::HostLibrary> library_;
};

TEST_F(KzHttp, the_document_arrives_and_FX_frees_it) {
  Configure(server_->Url("ok/"));
  EXPECT_EQ(Fetch(kPath, 0), kDocument);
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].path, "/ok/tvmomnel/vodservercfg.xml");
  EXPECT_EQ(library_->Get<FxFn>("FX")(kPath), 1);
}

// A text GX handed out is freed by a later GX once its copy time (10 s) has passed, and by FX;
// HeldBytes counts what is held.
TEST_F(KzHttp, a_text_is_held_until_a_later_fetch_after_its_copy_time_or_FX) {
  using HeldFn = uint64_t (*)();
  const auto setCopySeconds = [](const char* seconds) {
#if defined(_WIN32)
    _putenv((std::string("KZ_COPY_SECONDS=") + seconds).c_str());
#else
    setenv("KZ_COPY_SECONDS", seconds, 1);
#endif
  };
  Configure(server_->Url("ok/"));
  struct Case {
    const char* copySeconds;
    bool firstKept;
  };
  for (const Case& c : {Case{"", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.copySeconds);
    library_.reset();
    setCopySeconds(c.copySeconds);  // read by the library as it loads (Windows) or on each GX
    ASSERT_EQ(Fetch(kPath, 0), kDocument);
    const HeldFn held = library_->Get<HeldFn>("HeldBytes");
    ASSERT_NE(held, nullptr);
    const uint64_t one = held();
    EXPECT_GE(one, sizeof kDocument - 1);
    ASSERT_EQ(Fetch(kPath, 0), kDocument);
    EXPECT_EQ(held(), c.firstKept ? 2 * one : one);
    EXPECT_EQ(library_->Get<FxFn>("FX")(kPath), 1);
    EXPECT_EQ(held(), 0u);
  }
  setCopySeconds("");
}

TEST_F(KzHttp, the_path_is_percent_encoded_on_the_wire) {
  Configure(server_->Url("ok"));
  EXPECT_EQ(Fetch("tvmomnel/a b%~.xml", 0), kDocument);
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].path, "/ok/tvmomnel/a%20b%25~.xml");
}

TEST_F(KzHttp, the_variable_wins_over_kz_ini) {
  Configure("http://127.0.0.1:" + std::to_string(tvmsg_test::ClosedLocalPort()) + "/ok");
#if defined(_WIN32)
  _putenv(("KZ_BASE_URL=" + server_->Url("ok")).c_str());
#else
  setenv("KZ_BASE_URL", server_->Url("ok").c_str(), 1);
#endif
  std::string text = Fetch(kPath, 0);
#if defined(_WIN32)
  _putenv("KZ_BASE_URL=");
#else
  unsetenv("KZ_BASE_URL");
#endif
  EXPECT_EQ(text, kDocument);
}

// Each fault: no document, in bounded time, after the requests the server should have seen.
// A server that holds the head back, or never ends it, is cut off at the whole exchange's time
// (250 ms here, ten times the server's pace, so that no wait for data alone ends it) or at the
// head's size limit (long before a second); a chunked body with any fault that libcurl refuses is
// refused. The bounds stay far above the timeouts: what fails them is an exchange that would run
// on for many seconds, or for good.
TEST_F(KzHttp, faults_give_null) {
  const std::string quarterSecond = "transfer_timeout_ms=250\r\n";
  struct Case {
    std::string base;
    std::string settings;
    size_t requests;
    std::chrono::milliseconds bound = std::chrono::seconds(5);
  } cases[] = {
      {server_->Url("trickle/25"), quarterSecond, 1, std::chrono::seconds(2)},
      {server_->Url("endless"), "transfer_timeout_ms=1000\r\n", 1, std::chrono::seconds(2)},
      {server_->Url("badchunk/nothex"), "", 1},
      {server_->Url("badchunk/longhex"), "", 1},
      {server_->Url("badchunk/negative"), "", 1},
      {server_->Url("badchunk/overrun"), "", 1},
      {server_->Url("badchunk/truncated"), "", 1},
      {server_->Url("status/404"), "", 1},
      {server_->Url("status/500"), "", 1},
      {server_->Url("short"), "", 1},
      {server_->Url("reset"), "", 1},
      {server_->Url("redirect/6"), "", 6},
      {server_->Url("hang"), quarterSecond, 1, std::chrono::seconds(2)},
      // 25 ms a byte (4 s for the document): the whole exchange is bounded, not only each wait
      // for data.
      {server_->Url("drip/25"), quarterSecond, 1, std::chrono::seconds(2)},
      {server_->Url("big/1025"), "max_body_bytes=1024\r\n", 1},
      {server_->Url("bigchunked/300000"), "max_body_bytes=200000\r\n", 1},
      // The default connect timeout is 5 s.
      {server_->Url("blackhole"), "connect_timeout_ms=100\r\n", 1, std::chrono::seconds(2)},
      {"http://127.0.0.1:" + std::to_string(tvmsg_test::ClosedLocalPort()) + "/ok", "", 0},
  };
  for (const Case& c : cases) {
    Configure(c.base, c.settings);
    size_t before = server_->Requests().size();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Fetch(kPath, 0), "(null)") << c.base;
    EXPECT_LT(Milliseconds(Clock::now() - start), c.bound.count()) << c.base;
    EXPECT_EQ(server_->Requests().size() - before, c.requests) << c.base;
    EXPECT_FALSE(tvmsg_test::FileExists(CacheFile(kPath))) << c.base;
  }
}

// Endless header lines as fast as the connection takes them: GX gives up at the head's size
// limit, long before its time, and the host's memory stays small (the whole process's peak,
// measured in a process of its own).
TEST_F(KzHttp, endless_headers_leave_the_host_small) {
  Configure(server_->Url("endless"), "transfer_timeout_ms=4000\r\n");
  const std::string result = folder_.Path() + "peak.txt";
  tvmsg_test::ChildResult child = tvmsg_test::RunChild(
      tvmsg_test::BuildProgram("tvmsg_kz_peak_host"),
      {folder_.Path() + tvmsg_test::DownloaderFileName(), result}, folder_.Path(), 30000);
  ASSERT_TRUE(child.started);
  ASSERT_FALSE(child.killed);
  ASSERT_EQ(child.exitCode, 0);
  unsigned null = 0, ms = 0, peakKb = 0;
  ASSERT_EQ(std::sscanf(ReadFile(result).c_str(), "null=%u ms=%u peak_kb=%u", &null, &ms, &peakKb),
            3)
      << ReadFile(result);
  EXPECT_EQ(null, 1u);
  EXPECT_LT(ms, 5000u);
  EXPECT_LT(peakKb, 64u * 1024) << "the head is bounded, and so is the memory it takes";
}

TEST_F(KzHttp, five_redirects_and_a_body_at_the_cap_are_fine) {
  Configure(server_->Url("redirect/5"));
  EXPECT_EQ(Fetch(kPath, 0), kDocument);
  EXPECT_EQ(server_->Count("/redirect/"), 5u);
  EXPECT_EQ(server_->Count("/ok/"), 1u);
  Configure(server_->Url("big/1024"), "max_body_bytes=1024\r\n");
  EXPECT_EQ(Fetch(kPath, 0).size(), 1024u);
  Configure(server_->Url("bigchunked/200000"), "max_body_bytes=200000\r\n");
  EXPECT_EQ(Fetch(kPath, 0).size(), 200000u);
}

TEST_F(KzHttp, a_copy_inside_the_cache_time_makes_no_request_and_an_older_one_is_revalidated) {
  Configure(server_->Url("ok"));
  EXPECT_EQ(Fetch(kPath, 600), kDocument);
  EXPECT_EQ(Fetch(kPath, 600), kDocument);
  ASSERT_EQ(server_->Requests().size(), 1u) << "the second came from kzcache";
  // Make the copy ten minutes old: the next call asks with its validators and gets 304.
  kz::CacheEntry entry;
  ASSERT_TRUE(kz::ReadCacheEntry(CacheFile(kPath), entry));
  EXPECT_EQ(entry.body, kDocument);
  ASSERT_FALSE(entry.etag.empty());
  entry.fetchedMs -= 600000;
  ASSERT_TRUE(kz::WriteCacheEntry(CacheFile(kPath), entry));
  EXPECT_EQ(Fetch(kPath, 600), kDocument);
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].ifNoneMatch, entry.etag);
  EXPECT_NE(requests[1].ifModifiedSince, "-");
  kz::CacheEntry confirmed;
  ASSERT_TRUE(kz::ReadCacheEntry(CacheFile(kPath), confirmed));
  EXPECT_GT(confirmed.fetchedMs, entry.fetchedMs + 500000) << "the 304 renewed the copy";
  EXPECT_EQ(Fetch(kPath, 600), kDocument);
  EXPECT_EQ(server_->Requests().size(), 2u);
  // Cache time 0 always asks.
  EXPECT_EQ(Fetch(kPath, 0), kDocument);
  EXPECT_EQ(server_->Requests().size(), 3u);
}

TEST_F(KzHttp, a_changed_ETag_brings_the_new_document) {
  Configure(server_->Url("etag"));
  const char path[] = "tvmomnel/numbered.xml";
  EXPECT_EQ(Fetch(path, 0), "<GServs UpdateTime=\"1\"></GServs>");
  EXPECT_EQ(Fetch(path, 0), "<GServs UpdateTime=\"2\"></GServs>");
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].ifNoneMatch, "-");
  EXPECT_EQ(requests[1].ifNoneMatch, "\"1\"");
  kz::CacheEntry entry;
  ASSERT_TRUE(kz::ReadCacheEntry(CacheFile(path), entry));
  EXPECT_EQ(entry.etag, "\"2\"");
  EXPECT_EQ(entry.body, "<GServs UpdateTime=\"2\"></GServs>");
}

TEST_F(KzHttp, a_failure_serves_no_old_copy_and_another_base_url_does_not_use_it) {
  Configure(server_->Url("ok"));
  EXPECT_EQ(Fetch(kPath, 600), kDocument);
  Configure(server_->Url("status/500"));
  EXPECT_EQ(Fetch(kPath, 600), "(null)") << "the copy belongs to another URL";
  EXPECT_EQ(server_->Count("/status/500/"), 1u);
}

#if defined(_WIN32)
// Adds the test certificate to the current user's root store, or removes it, through
// tvmsg_kz_trust (kz.dll checks certificates against the Windows store only). A process's chain
// engine keeps the roots it read first, so the store is changed from another process, before
// this one makes its first exchange. 0 when that worked.
int KzTrust(const char* action) {
  tvmsg_test::ChildResult child = tvmsg_test::RunChild(tvmsg_test::BuildProgram("tvmsg_kz_trust"),
                                                       {action, tvmsg_test::KzTestCertificate()},
                                                       tvmsg_test::RunnerDirectory(), 30000);
  return child.started && !child.killed ? child.exitCode : -1;
}

// Trusts the test certificate while it lives.
class TrustedCertificate {
 public:
  TrustedCertificate() : ok_(KzTrust("add") == 0) {}
  ~TrustedCertificate() { KzTrust("remove"); }
  bool Ok() const { return ok_; }

 private:
  bool ok_;
};
#endif

// Before any trust is added: Windows' chain engine keeps the roots it has read for the process.
TEST_F(KzHttp, https_refuses_a_certificate_the_system_does_not_trust) {
#if defined(_WIN32)
  ASSERT_EQ(KzTrust("remove"), 0) << "whatever an earlier run left";
#endif
  KzTestServer tls(www_.Path(), true);
  ASSERT_NE(tls.Port(), 0);
  Configure("https://localhost:" + std::to_string(tls.Port()) + "/ok");
  EXPECT_EQ(Fetch(kPath, 0), "(null)");
  EXPECT_EQ(tls.Count("/ok/"), 0u);
}

TEST_F(KzHttp, https_with_a_trusted_certificate_checks_the_host_name) {
#if defined(_WIN32)
  TrustedCertificate trusted;
  ASSERT_TRUE(trusted.Ok());
  const std::string trust;
#else
  const std::string trust = "ca_file=" + tvmsg_test::KzTestCertificate() + "\r\n";
#endif
  KzTestServer tls(www_.Path(), true);
  ASSERT_NE(tls.Port(), 0);
  Configure("https://localhost:" + std::to_string(tls.Port()) + "/ok", trust);
  EXPECT_EQ(Fetch(kPath, 0), kDocument);
  Configure(tls.Url("ok"), trust);
  EXPECT_EQ(Fetch(kPath, 0), "(null)") << "the certificate names localhost, not 127.0.0.1";
  EXPECT_EQ(tls.Count("/ok/"), 1u) << "only the matching exchange got as far as a request";
}

// Over TLS too, a held-back or endless head and a faulty chunked body end the exchange in time.
TEST_F(KzHttp, https_keeps_the_deadline_and_the_bounds) {
#if defined(_WIN32)
  TrustedCertificate trusted;
  ASSERT_TRUE(trusted.Ok());
  const std::string trust;
#else
  const std::string trust = "ca_file=" + tvmsg_test::KzTestCertificate() + "\r\n";
#endif
  KzTestServer tls(www_.Path(), true);
  ASSERT_NE(tls.Port(), 0);
  const std::string base = "https://localhost:" + std::to_string(tls.Port()) + "/";
  for (const char* mode : {"trickle/25", "endless", "badchunk/overrun"}) {
    Configure(base + mode, trust + "transfer_timeout_ms=250\r\n");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Fetch(kPath, 0), "(null)") << mode;
    EXPECT_LT(Milliseconds(Clock::now() - start), 2000) << mode;
  }
  Configure(base + "ok", trust);
  EXPECT_EQ(Fetch(kPath, 0), kDocument) << "the same server answers a good exchange";
}

}  // namespace
