// The reference downloader's own parts: URL parsing and joining, redirect targets, kz.ini and its
// defaults, the freshness rule and the local copy's file.
#include <gtest/gtest.h>

#include <string>

#include "http_document.h"
#include "settings.h"
#include "support/test_files.h"
#include "url.h"

namespace {

using kz::Url;

// Pins the normal form JoinUrl produces: scheme and host in lower case, the scheme's default port
// dropped (80 for http, 443 for https), backslashes turned into slashes and runs of slashes
// reduced to one. In the path only letters, digits, "-._~" and the slash stay as they are. A
// percent sign is encoded too, so "c%d" becomes "c%25d", and an encoded "?" or "#" cannot start a
// query or fragment.
TEST(KzUrl, join_puts_one_slash_between_base_and_path_and_encodes_the_path) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:8080/prefix", "tvmomnel/vodservercfg.xml",
       "http://127.0.0.1:8080/prefix/tvmomnel/vodservercfg.xml"},
      {"http://127.0.0.1:8080/prefix/", "tvmomnel/vodservercfg.xml",
       "http://127.0.0.1:8080/prefix/tvmomnel/vodservercfg.xml"},
      {"http://127.0.0.1:8080/prefix///", "tvmomnel//x.xml",
       "http://127.0.0.1:8080/prefix/tvmomnel/x.xml"},
      {"http://server", "a.xml", "http://server/a.xml"},
      {"http://server/", "a\\b.xml", "http://server/a/b.xml"},
      {"HTTP://Server.Example:80/p", "a.xml", "http://server.example/p/a.xml"},
      {"https://server:443/p", "a.xml", "https://server/p/a.xml"},
      {"https://server:8443", "a.xml", "https://server:8443/a.xml"},
      {"http://[::1]:81/p", "a.xml", "http://[::1]:81/p/a.xml"},
      {"http://h/p", "a b/c%d?e#f.xml", "http://h/p/a%20b/c%25d%3Fe%23f.xml"},
      {"http://h/p", "x+y=z&w;v@u:t", "http://h/p/x%2By%3Dz%26w%3Bv%40u%3At"},
      {"http://h/p", "\xd6\xd0-._~AZaz09", "http://h/p/%D6%D0-._~AZaz09"},
  };
  for (const Case& c : cases) {
    Url url;
    ASSERT_TRUE(kz::JoinUrl(c.base, c.path, url)) << c.base << " + " << c.path;
    EXPECT_EQ(url.Text(), c.url) << c.base << " + " << c.path;
  }
}

// A base must be an absolute http or https URL with a host, a port from 1 to 65535 if a colon is
// given, and no user name. A query or fragment is refused as well, since the path is appended to
// the end of the base.
TEST(KzUrl, bad_base_urls_and_empty_paths_are_refused) {
  const char* bases[] = {"",
                         "127.0.0.1:8080/p",
                         "ftp://server/p",
                         "file:///tmp",
                         "http://",
                         "http:///p",
                         "http://user@server/p",
                         "http://server:0/p",
                         "http://server:65536/p",
                         "http://server:80x/p",
                         "http://server:/p",
                         "http://serv er/p",
                         "http://h\xc3\xa9/p",
                         "http://[::1/p",
                         "http://server/p?q=1",
                         "http://server/p#frag"};
  for (const char* base : bases) {
    Url url;
    EXPECT_FALSE(kz::JoinUrl(base, "a.xml", url)) << base;
  }
  Url url;
  EXPECT_FALSE(kz::JoinUrl("http://server/p", "", url));
  // Two slashes and a backslash: all separators, so no path is left once they are merged, and this
  // counts as empty.
  EXPECT_FALSE(kz::JoinUrl("http://server/p", "//\\", url));
  EXPECT_TRUE(kz::JoinUrl("http://server:65535/p", "a", url));
  EXPECT_EQ(url.port, 65535);
}

// The current URL has a port, a folder and a query so that each form shows what it inherits.
// "c.xml" replaces "doc.xml" and drops "?x=1"; "?y=2" keeps the document and replaces the query;
// "//other/z" takes over the scheme but not port 8080. Extra ".." steps stop at the root, the
// fragment is cut off, and outer spaces are trimmed while inner ones become %20.
TEST(KzUrl, redirect_targets_resolve_against_the_current_url) {
  Url from;
  ASSERT_TRUE(kz::ParseUrl("http://h:8080/a/b/doc.xml?x=1", from));
  struct Case {
    const char* location;
    const char* to;
  } cases[] = {
      {"http://other:81/z", "http://other:81/z"},
      {"HTTPS://Other/z", "https://other/z"},
      {"//other/z", "http://other/z"},
      {"/z/y", "http://h:8080/z/y"},
      {"c.xml", "http://h:8080/a/b/c.xml"},
      {"../c.xml", "http://h:8080/a/c.xml"},
      {"../../../../c.xml", "http://h:8080/c.xml"},
      {"./c/./d/../e.xml", "http://h:8080/a/b/c/e.xml"},
      {"?y=2", "http://h:8080/a/b/doc.xml?y=2"},
      {"/z#frag", "http://h:8080/z"},
      {" /with space ", "http://h:8080/with%20space"},
      {"/\xd6\xd0", "http://h:8080/%D6%D0"},
  };
  for (const Case& c : cases) {
    Url to;
    ASSERT_TRUE(kz::ResolveLocation(from, c.location, to)) << c.location;
    EXPECT_EQ(to.Text(), c.to) << c.location;
  }
  Url to;
  // An empty target is an error rather than a redirect to the same URL, and a redirect cannot
  // leave http and https.
  EXPECT_FALSE(kz::ResolveLocation(from, "", to));
  EXPECT_FALSE(kz::ResolveLocation(from, "ftp://h/z", to));
  EXPECT_FALSE(kz::ResolveLocation(from, "javascript:x", to));
}

TEST(KzSettings, defaults_without_a_file) {
  // The second argument is the variable's value, null when it is not set.
  kz::Settings s = kz::ParseSettings("", nullptr);
  EXPECT_EQ(s.baseUrl, "");
  EXPECT_EQ(s.caFile, "");
  EXPECT_EQ(s.connectTimeoutMs, 5000u);
  EXPECT_EQ(s.transferTimeoutMs, 30000u);
  EXPECT_EQ(s.maxBodyBytes, 16u * 1024 * 1024);
}

TEST(KzSettings, the_download_section_sets_each_value_and_the_variable_wins) {
  // The base_url under [Other] must not leak into the result. Section and key names match in any
  // case, blanks around key and value are trimmed, and lines may end in CRLF or LF within one
  // file.
  const std::string ini =
      "; notes\r\n[Other]\r\nbase_url=http://wrong/\r\n[download]\r\n"
      "  BASE_URL = http://127.0.0.1:81/p \r\nca_file=/etc/ca.pem\r\n# more\r\n"
      "connect_timeout_ms=250\r\ntransfer_timeout_ms=1500\nmax_body_bytes=1024\n";
  kz::Settings s = kz::ParseSettings(ini, nullptr);
  EXPECT_EQ(s.baseUrl, "http://127.0.0.1:81/p");
  EXPECT_EQ(s.caFile, "/etc/ca.pem");
  EXPECT_EQ(s.connectTimeoutMs, 250u);
  EXPECT_EQ(s.transferTimeoutMs, 1500u);
  EXPECT_EQ(s.maxBodyBytes, 1024u);
  EXPECT_EQ(kz::ParseSettings(ini, "http://env/").baseUrl, "http://env/");
  // A variable that is set but empty counts as not set, so it does not blank out the file's value.
  EXPECT_EQ(kz::ParseSettings(ini, "").baseUrl, "http://127.0.0.1:81/p") << "an empty variable";
  EXPECT_EQ(kz::ParseSettings("", "http://env/").baseUrl, "http://env/");
}

TEST(KzSettings, numbers_that_are_not_whole_positive_or_in_range_keep_the_default) {
  // The last value is larger than 64 bits can hold, so it must be rejected and not wrapped into
  // something plausible.
  const char* values[] = {"", "0", "-5", "12abc", "0x10", "1.5", "99999999999999999999"};
  for (const char* value : values) {
    std::string ini = std::string("[Download]\nconnect_timeout_ms=") + value +
                      "\ntransfer_timeout_ms=" + value + "\nmax_body_bytes=" + value + "\n";
    kz::Settings s = kz::ParseSettings(ini, nullptr);
    EXPECT_EQ(s.connectTimeoutMs, 5000u) << value;
    EXPECT_EQ(s.transferTimeoutMs, 30000u) << value;
    EXPECT_EQ(s.maxBodyBytes, 16u * 1024 * 1024) << value;
  }
  // The limits are inclusive: one hour for a timeout and 1 GiB for the body. One more than that
  // falls back to the default and is not clamped to the limit.
  kz::Settings top = kz::ParseSettings(
      "[Download]\ntransfer_timeout_ms=3600000\nmax_body_bytes=1073741824\n", nullptr);
  EXPECT_EQ(top.transferTimeoutMs, 3600000u);
  EXPECT_EQ(top.maxBodyBytes, 1073741824u);
  EXPECT_EQ(kz::ParseSettings("[Download]\nmax_body_bytes=1073741825\n", nullptr).maxBodyBytes,
            16u * 1024 * 1024);
  kz::Settings over = kz::ParseSettings(
      "[Download]\nconnect_timeout_ms=3600001\ntransfer_timeout_ms=3600001\n", nullptr);
  EXPECT_EQ(over.connectTimeoutMs, 5000u);
  EXPECT_EQ(over.transferTimeoutMs, 30000u);
}

TEST(KzSettings, kz_ini_is_read_from_the_folder_given) {
  tvmsg_test::ScratchDirectory folder;
  ASSERT_TRUE(tvmsg_test::WriteFile(folder.Path() + "kz.ini",
                                    "[Download]\r\nbase_url=http://127.0.0.1:9/x\r\n"));
  std::string path = folder.Path();
  // Path() ends with a separator; without it LoadSettings has to put one before "kz.ini" itself.
  path.pop_back();
  EXPECT_EQ(kz::LoadSettings(path).baseUrl, "http://127.0.0.1:9/x");
}

// Times are in milliseconds and the cache time in seconds: 95 percent of 60 s is 57,000 ms, so an
// age of 56,999 is fresh and 57,000 is not.
TEST(KzCache, a_copy_is_fresh_below_95_percent_of_the_cache_time) {
  const int64_t t = 1'800'000'000'000;
  EXPECT_TRUE(kz::Fresh(t, t, 60));
  EXPECT_TRUE(kz::Fresh(t, t + 56'999, 60));
  EXPECT_FALSE(kz::Fresh(t, t + 57'000, 60));
  EXPECT_FALSE(kz::Fresh(t, t + 60'000, 60)) << "a refresh after the cache time asks again";
  EXPECT_FALSE(kz::Fresh(t, t, 0)) << "cache time 0 always asks";
  EXPECT_FALSE(kz::Fresh(t, t - 1, 60)) << "a copy from the future (the clock went back)";
  // An age of 900 ms for each second of cache time is 90 percent, hence fresh. Both sides of the
  // comparison are in the trillions of milliseconds, far beyond 32 bits.
  EXPECT_TRUE(kz::Fresh(t, t + 4'294'967'295LL * 900, 4'294'967'295u)) << "no 32-bit overflow";
}

TEST(KzCache, an_entry_round_trips_and_a_cut_or_foreign_file_is_no_entry) {
  tvmsg_test::ScratchDirectory folder;
  std::string dir = folder.Path() + "kzcache";
  std::string file = kz::CacheFileName(dir, "tvmomnel/vodservercfg.xml");
  // The slash is encoded, so every copy is a single file directly in the cache folder and a path
  // creates no subfolders.
  EXPECT_EQ(file.substr(dir.size() + 1), "tvmomnel%2Fvodservercfg.xml");
  // The body holds a blank line and mixed line ends, and the time needs more than 32 bits, so
  // splitting the body at a blank line, translating line ends or narrowing the time would show up
  // below.
  kz::CacheEntry entry{"http://h/p/tvmomnel/vodservercfg.xml", 1234567890123, "\"abc\"",
                       "Wed, 23 Dec 2026 12:00:00 GMT", std::string("<GServs>\n\n</GServs>\r\n")};
  ASSERT_TRUE(kz::WriteCacheEntry(file, entry));
  kz::CacheEntry read;
  ASSERT_TRUE(kz::ReadCacheEntry(file, read));
  EXPECT_EQ(read.url, entry.url);
  EXPECT_EQ(read.fetchedMs, entry.fetchedMs);
  EXPECT_EQ(read.etag, entry.etag);
  EXPECT_EQ(read.lastModified, entry.lastModified);
  EXPECT_EQ(read.body, entry.body);

  // The file's length must match the entry exactly, so a half-written copy or one with trailing
  // bytes is never taken for a document.
  std::string bytes = tvmsg_test::ReadFile(file);
  ASSERT_TRUE(tvmsg_test::WriteFile(file, bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(kz::ReadCacheEntry(file, read)) << "one byte short";
  ASSERT_TRUE(tvmsg_test::WriteFile(file, bytes + "x"));
  EXPECT_FALSE(kz::ReadCacheEntry(file, read)) << "one byte over";
  ASSERT_TRUE(tvmsg_test::WriteFile(file, "<GServs/>"));
  EXPECT_FALSE(kz::ReadCacheEntry(file, read));
  EXPECT_FALSE(kz::ReadCacheEntry(dir + "/none", read));
}

}  // namespace
