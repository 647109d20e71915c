// Unloading the built library while the refresh is busy with its own long work (a large document
// being parsed, host names being resolved), each in a host process of its own under a watchdog
// (tvmsg_busy_unload_host). The host unloads once it sees the work in progress, and counts what
// happened after the unload once nothing of the library runs any more.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host_library.h"
#include "support/child_process.h"
#include "support/host_folder.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::ChildResult;

// A folder holding the library, the host program and a downloader that serves kzroot/ beside it.
class BusyHostFolder : public tvmsg_test::HostFolder {
 public:
  explicit BusyHostFolder(const std::string& downloader = tvmsg_test::ReferenceDownloader())
      : tvmsg_test::HostFolder("tvmsg_busy_unload_host", downloader) {}
};

// A manager or a downloader left for a thread on purpose is no leak to report; the lookups of the
// test names take `resolveMs` each, and under Wine the resolver library preloaded into the runner
// and the hosts it starts (tests/CMakeLists.txt) counts them in the file "lookups" of `folder`.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(int resolveMs, const std::string& folder = std::string()) {
    Set("ASAN_OPTIONS", "detect_leaks=0");
    Set("TVMSG_TEST_RESOLVE_MS", std::to_string(resolveMs));
#if defined(_WIN32)
    // The preloaded library reads its settings from a file the build named (a Windows process
    // cannot change the Unix environment of the processes it starts).
    tvmsg_test::WriteFile(WindowsPath(TVMSG_WINE_RESOLVER_SETTINGS),
                          std::to_string(resolveMs) + " " + UnixPath(folder + "lookups") + "\n");
#else
    (void)folder;
#endif
  }
  ~ChildEnvironment() {
    for (const char* name : {"ASAN_OPTIONS", "TVMSG_TEST_RESOLVE_MS"}) Set(name, nullptr);
  }

 private:
  static void Set(const char* name, const std::string& value) { Set(name, value.c_str()); }
  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
#endif
  }
#if defined(_WIN32)
  // The Unix name of a file, which the preloaded library opens (Wine's own conversion).
  static std::string UnixPath(const std::string& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    std::wstring wide(path.begin(), path.end());
    char* unix = convert != nullptr ? convert(wide.c_str()) : nullptr;
    std::string out = unix != nullptr ? unix : "";
    if (unix != nullptr) HeapFree(GetProcessHeap(), 0, unix);
    return out;
  }
  // The Windows name of a Unix file (Wine's drive Z: is the Unix root).
  static std::string WindowsPath(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return "Z:" + path;
  }
#endif
};

// Test names have a first label longer than the 63 bytes a name's label may have: should their
// lookup reach the C library's resolver after all, it fails them without sending a query.
const std::string kLongLabel(64, 'x');

// One group of `count` hosts named h<i>xxx...x.tvmsg-test.invalid.
std::string DocumentOfNames(int count) {
  std::string text =
      "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\">"
      "<group MatchKey=\"1\">";
  for (int i = 0; i < count; ++i)
    text += "<host>h" + std::to_string(i) + kLongLabel + ".tvmsg-test.invalid:8000</host>";
  return text + "</group></vodtracker></GServs>";
}

// What every busy unload must leave: no hang, no crash, nothing called of the host's after it,
// and no thread of the library's once an abandoned call has returned.
void ExpectCleanUnload(const BusyHostFolder& folder, const ChildResult& child) {
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the unload hung";
  EXPECT_EQ(child.exitCode, 0) << "the refresh ran on in an unloaded library";
  EXPECT_EQ(folder.Result("busy_at_unload"), 1) << "the unload did not come while the work ran";
  EXPECT_EQ(folder.Result("quiet"), 1) << "the library still ran 10 s after the unload";
  EXPECT_EQ(folder.Result("calls_after_unload"), 0);
  EXPECT_GE(folder.Result("unload_ms"), 0);
}

// Host names whose lookups never leave the machine: natively the host program answers them, under
// Wine a library preloaded into its processes (after 5 ms each for 2,000 names, a resolver that
// answers "no such name" from its cache; after 1 s each for 30, one that is slow). The unload comes
// while they are looked up one by one (once the first lookup began); it must end within about the
// 1 s bound, not after the names, call nothing of the host's, and leave no refresh that goes on
// looking names up (on Windows the library's image stays mapped for such a thread; natively it
// would be unmapped).
TEST(AbiBusyUnload, an_unload_while_host_names_are_resolved_ends_within_the_bound) {
  struct Case {
    const char* what;
    int names;
    int resolveMs;
  };
  for (const Case& c :
       {Case{"2000 unresolvable names", 2000, 5}, Case{"30 slow names", 30, 1000}}) {
    SCOPED_TRACE(c.what);
    BusyHostFolder folder;
    ASSERT_TRUE(folder.Ok());
    tvmsg_test::ServeDocument(folder.Path(), DocumentOfNames(c.names));
    ChildResult child;
    {
      ChildEnvironment environment(c.resolveMs, folder.Path());
      child = folder.Run({"names"}, 60000);
    }
    ExpectCleanUnload(folder, child);
    std::printf("%s: unload took %ld ms\n", c.what, folder.Result("unload_ms"));
    const long before = folder.Result("lookups_before_unload");
    EXPECT_GE(before, 1) << "the unload came before the names";
    EXPECT_LE(folder.Result("lookups_at_end") - before, 1)
        << "names were looked up after the unload";
    EXPECT_LT(folder.Result("unload_ms"), 2000) << "about 1 s at most";
  }
}

// The fallback server's host name, from [Server] config_host, takes 2 s to look up: LSG answers at
// once, the name is looked up on the refresh thread, and an unload while it is looked up ends
// within the bound, as for the document's names. The downloader is the small one that reads a
// file: the reference one's network libraries alone take milliseconds to load.
TEST(AbiBusyUnload, LSG_answers_at_once_while_the_configured_server_name_is_looked_up) {
  BusyHostFolder folder(tvmsg_test::FixtureDownloader("wholefile"));
  ASSERT_TRUE(folder.Ok());
  tvmsg_test::ServeDocument(folder.Path(), "<GServs ValidTime=\"30\" UpdateTime=\"5\"/>");
  ASSERT_TRUE(tvmsg_test::WriteFile(
      folder.Path() + "tvmcdn_config.ini",
      "[Server]\r\nconfig_host=cfg" + kLongLabel + ".tvmsg-test.invalid\r\n"));
  ChildResult child;
  {
    ChildEnvironment environment(2000, folder.Path());
    child = folder.Run({"names"}, 60000);
  }
  ExpectCleanUnload(folder, child);
  std::printf("LSG took %ld us, the unload %ld ms\n", folder.Result("lsg_us"),
              folder.Result("unload_ms"));
  EXPECT_GE(folder.Result("lsg_us"), 0);
  // LSG also acquires the digest provider's first context (under Wine about 5 ms: it loads the
  // provider's library), so that the refresh never needs the loader lock for it; the lookup it
  // must not wait for takes 2 s.
  EXPECT_LT(folder.Result("lsg_us"), 25000) << "LSG waited for the resolver";
  EXPECT_EQ(folder.Result("lookups_before_unload"), 1) << "the name was not looked up";
  EXPECT_LT(folder.Result("unload_ms"), 2000) << "about 1 s at most";
}

// A server-group document of about `bytes` bytes without its closing tags (the host appends
// them), most of it empty elements in one group.
std::string LargeDocument(size_t bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<GServs ValidTime=\"180\" "
      "UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group MatchKey=\"1\">"
      "<host>10.1.0.1:8001</host>";
  text.reserve(bytes);
  while (text.size() + 4 <= bytes) text += "<h/>";
  return text;
}

// A document of many megabytes, handed over at once by a downloader that reads it whole, with a
// document limit that lets it in. The host first times a whole parse of it (the text still lacks
// its closing tags, so that the parse fails at its end and nothing else follows), then serves it
// whole and unloads once the log says the text is in and the process has grown by 4 MB since
// (the parse's tree, and the cache file's save beside it: past the last check before the parse).
// The unload must take a small part of the whole parse (a parse that does not stop for it holds
// it for nearly all of that), end within the bound, come before the document is installed, and
// call nothing of the host's. The size keeps the whole parse far above the unload's own work:
// 32 MB take about 0.9 s natively and 0.6 s in the 32-bit process under Wine; the sanitized build
// gets 8 MB (about 2 s).
TEST(AbiBusyUnload, an_unload_while_a_large_document_is_parsed_ends_within_the_bound) {
  BusyHostFolder folder(tvmsg_test::FixtureDownloader("wholefile"));
  ASSERT_TRUE(folder.Ok());
  tvmsg_test::ServeDocument(folder.Path(), "<GServs/>");
  const char sep = folder.Path().back();
  const std::string served = folder.Path() + "kzroot" + sep + "tvmomnel" + sep + "vodservercfg.xml";
#if defined(__SANITIZE_ADDRESS__)
  const size_t megabytes = 8;
#else
  const size_t megabytes = 32;
#endif
  ASSERT_TRUE(tvmsg_test::WriteFile(served, LargeDocument(megabytes << 20)));
  ASSERT_TRUE(tvmsg_test::WriteFile(
      folder.Path() + "tvmcdn_config.ini",
      "[Cache]\r\nmax_document_bytes=200000000\r\n[Debug]\r\nopen_tvmsg_log=1\r\n"));
  ChildResult child;
  {
    ChildEnvironment environment(0, folder.Path());
    child = folder.Run({"parse", std::to_string(4 << 20)}, 60000);
  }
  ExpectCleanUnload(folder, child);
  const long parseMs = folder.Result("parse_ms");
  const long unloadMs = folder.Result("unload_ms");
  std::printf("%zu MB document: whole parse %ld ms, unload %ld ms\n", megabytes, parseMs, unloadMs);
  EXPECT_GE(parseMs, 0) << "the whole parse was not seen";
  EXPECT_LT(unloadMs, parseMs / 2) << "the parse did not stop for the unload";
  EXPECT_LT(unloadMs, 900) << "about 1 s at most";
  EXPECT_EQ(folder.Result("updates_before_unload"), 0) << "the document was in before the unload";
}

}  // namespace
