// DownloaderModule: the four places the downloader library is searched in, the box when it is
// found nowhere, the entry points GX and FX, and the log lines of a download.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "acquisition/downloader_module.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "support/test_files.h"
#include "tvmsg/tvmsg.h"
#include "util/log_writer.h"
#include "util/message_box.h"
#include "util/texts.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using tvmsg::DownloaderModule;
using tvmsg::DownloaderPaths;
using tvmsg::platform::RegistryRoot;
using tvmsg::platform::RegistryType;
using tvmsg::platform::RegistryValue;

// The tests write the default value of this key, which is where candidate 3 gets its file name.
const char kRegistryKey[] = "tavimo\\Quillbox";

// A string and not a char, so that it can stand first in a concatenation; the function-local
// static keeps the returned reference valid.
const std::string& Sep() {
  static const std::string sep(1, tvmsg::platform::PathSeparator());
  return sep;
}
// Fixtures are built and copied under this same name, so the module's search finds them just as it
// finds the reference downloader.
std::string LibraryName() { return tvmsg::platform::LibraryFileNameFor("kz"); }
// A built downloader: "kz" (the reference one) or a fixture folder name.
std::string Built(const std::string& which) {
  // Goes one folder up from the test runner: "kz" is found in ../kz, and a fixture such as "probe"
  // in ../fixtures/probe.
  std::string base = tvmsg_test::RunnerDirectory() + ".." + Sep();
  return base + (which == "kz" ? "kz" : "fixtures" + Sep() + which) + Sep() + LibraryName();
}

// The hook is a plain function pointer without a context argument, so what it records has to be
// static. SetUp resets count alone; text, caption and style mean something only after count has
// risen.
struct Boxes {
  static inline int count = 0;
  static inline std::string text, caption;
  static inline unsigned style = 0;
  static int Hook(const char* t, const char* c, unsigned s) {
    ++count;
    text = t;
    caption = c;
    style = s;
    return tvmsg::kBoxNoAnswer;
  }
};

// Scratch layout: this library at <root>a/b/self, the host at <root>exe/host, a registry target
// at <root>reg/. Candidate folders: 1 = a/b, 2 = exe, 3 = reg, 4 = a.
class Downloader : public ::testing::Test {
 protected:
  // The environment is set before the first registry call, and an inherited KZ_DOCROOT is removed
  // because it would replace the document roots that Place fills.
  void SetUp() override {
#if defined(_WIN32)
    _putenv("KZ_DOCROOT=");
#else
    unsetenv("KZ_DOCROOT");
    setenv("TVMSG_REGISTRY_FILE", (root_.Path() + "registry.txt").c_str(), 1);
#endif
    ClearRegistry();
    for (const char* d : {"a/b", "exe", "reg"}) fs::create_directories(fs::path(root_.Path()) / d);
    paths_.explicitNames = true;
    // Neither self.lib nor host.exe is created: the search needs their folders, not the files.
    paths_.ownFile = Folder(1) + Sep() + "self.lib";
    paths_.executableFile = Folder(2) + Sep() + "host.exe";
    paths_.box = &Boxes::Hook;
    Boxes::count = 0;
  }
  // The keys are deleted while the variable still names this test's registry file; the other order
  // would aim the deletion elsewhere.
  void TearDown() override {
    ClearRegistry();
#if !defined(_WIN32)
    unsetenv("TVMSG_REGISTRY_FILE");
#endif
  }
  // The subkey goes before its parent. The results are ignored, since in SetUp there may be
  // nothing to delete.
  static void ClearRegistry() {
    tvmsg::platform::DeleteRegistryKey(RegistryRoot::ClassesRoot, kRegistryKey);
    tvmsg::platform::DeleteRegistryKey(RegistryRoot::ClassesRoot, "tavimo");
  }
  // Returns the folder without a trailing separator, so callers add Sep() themselves.
  std::string Folder(int candidate) const {
    switch (candidate) {
      case 1:
        return root_.Path() + "a" + Sep() + "b";
      case 2:
        return root_.Path() + "exe";
      case 3:
        return root_.Path() + "reg";
      default:
        return root_.Path() + "a";
    }
  }
  // Copies the built downloader `which` into the folder of `candidate`; with the reference one,
  // its document root there answers "who" with the candidate's number.
  void Place(int candidate, const std::string& which = "kz") {
    std::string dir = Folder(candidate);
    // Overwriting lets a test place a second copy in a folder that already has one.
    fs::copy_file(Built(which), dir + Sep() + LibraryName(), fs::copy_options::overwrite_existing);
    fs::create_directories(dir + Sep() + "kzroot");
    // A failed ASSERT here leaves Place but not the calling test, which goes on to its own checks.
    ASSERT_TRUE(tvmsg_test::WriteFile(dir + Sep() + "kzroot" + Sep() + "who",
                                      "candidate " + std::to_string(candidate)));
  }
  void SetRegistry(const RegistryValue& value) {
    ASSERT_TRUE(
        tvmsg::platform::WriteRegistryDefault(RegistryRoot::ClassesRoot, kRegistryKey, value));
  }
  void PointRegistryAtCandidate3() {
    RegistryValue value;
    value.type = RegistryType::String;
    // The value is the full name of the library file, not its folder.
    value.text = Folder(3) + Sep() + LibraryName();
    SetRegistry(value);
  }
  // Turns a failure into text, so a failed comparison prints either the winning candidate or
  // "(failed)".
  std::string Who(DownloaderModule& module) {
    return module.Download("who", 60) ? module.GetText() : "(failed)";
  }

  tvmsg_test::ScratchDirectory root_;
  DownloaderPaths paths_;
};

TEST_F(Downloader, candidates_are_tried_in_order) {
  // Stops here if the downloader was not built, which would otherwise look like a broken search.
  ASSERT_TRUE(fs::exists(Built("kz"))) << Built("kz");
  // Each round places copies at candidate k and every later one; the first must win.
  for (int k = 4; k >= 1; --k) {
    // Copies of earlier rounds stay: in round 2 folders 2, 3 and 4 hold one, and the answer must
    // be "candidate 2".
    Place(k);
    if (k == 3) PointRegistryAtCandidate3();
    // A new module each round, because one that has loaded its library does not search again.
    DownloaderModule module(paths_);
    EXPECT_EQ(Who(module), "candidate " + std::to_string(k));
  }
  EXPECT_EQ(Boxes::count, 0);
}

TEST_F(Downloader, registry_value_types) {
  Place(3);
  // Candidate 4 is there so that an ignored registry value shows as "candidate 4" and not as a
  // failed download.
  Place(4);
  RegistryValue value;
  value.type = RegistryType::ExpandString;
  value.text = Folder(3) + Sep() + LibraryName();
  SetRegistry(value);
  {
    DownloaderModule module(paths_);
    EXPECT_EQ(Who(module), "candidate 3") << "REG_EXPAND_SZ is a file name too";
    EXPECT_EQ(module.Library().registryValue, value.text);
  }
  // value.text still holds a good file name, so the type has to decide.
  value.type = RegistryType::Dword;
  value.number = 7;
  SetRegistry(value);
  {
    DownloaderModule module(paths_);
    EXPECT_EQ(Who(module), "candidate 4") << "a REG_DWORD value is ignored";
  }
  EXPECT_EQ(Boxes::count, 0);
}

TEST_F(Downloader, one_folder_up_falls_back_to_the_executable) {
  // Used for its side effects: the library is removed again below, while the document root in exe
  // stays and would answer "candidate 2" if the wrong folder were used.
  Place(2);
  fs::copy_file(Built("kz"), root_.Path() + LibraryName());
  fs::create_directories(root_.Path() + "kzroot");
  ASSERT_TRUE(tvmsg_test::WriteFile(root_.Path() + "kzroot" + Sep() + "who", "above exe"));
  // With the library still here, candidate 2 would win before candidate 4 is tried.
  fs::remove(Folder(2) + Sep() + LibraryName());
  // No name for this library: candidate 4 cuts the executable's name instead.
  paths_.ownFile.clear();
  // Cutting <root>exe/host.exe by its file name and then by its folder leaves <root>, where the
  // copy with "above exe" lies.
  DownloaderModule module(paths_);
  EXPECT_EQ(Who(module), "above exe");
}

TEST_F(Downloader, a_loaded_library_is_not_searched_again) {
  tvmsg_test::LogSwitchFile config(1);
  tvmsg::SetLogEnabled(1);
  Place(4);
  DownloaderModule module(paths_);
  EXPECT_EQ(Who(module), "candidate 4");
  Place(1);
  EXPECT_EQ(Who(module), "candidate 4") << "a second download searched again";
  EXPECT_FALSE(module.Download("absent", 60));
  EXPECT_EQ(module.GetText(), "candidate 4") << "a failed fetch must keep the text";
  EXPECT_FALSE(module.Download("", 60));
  EXPECT_FALSE(module.Download(nullptr, 60));
  tvmsg::SetLogEnabled(0);

  std::string log = tvmsg_test::ReadFile(tvmsg_test::RunnerDirectory() + "tvmsg.log");
  char start[256];
  std::snprintf(start, sizeof start, tvmsg::kTextKzDownloadStart, "who", 60);
  std::size_t count = 0;
  for (std::size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << "one start line per download with a path";
  EXPECT_NE(log.find(tvmsg::kTextKzDownloadSucceeded), std::string::npos);
  EXPECT_NE(log.find(std::string(tvmsg::kTextKzDownloadFailed) + "\r\n"), std::string::npos);
  EXPECT_EQ(log.find("absent\xa3\xac"), log.rfind("absent\xa3\xac")) << "one line for absent";
}

TEST_F(Downloader, reference_downloader_serves_its_document_root) {
  Place(1);
  // The file exists beside kzroot, so the refusals below come from the path and not from a missing
  // file.
  ASSERT_TRUE(tvmsg_test::WriteFile(Folder(1) + Sep() + "secret", "outside the root"));
  fs::create_directories(Folder(1) + Sep() + "kzroot" + Sep() + "tvmomnel");
  ASSERT_TRUE(tvmsg_test::WriteFile(
      Folder(1) + Sep() + "kzroot" + Sep() + "tvmomnel" + Sep() + "vodservercfg.xml", "<GServs/>"));
  {
    DownloaderModule module(paths_);
    EXPECT_TRUE(module.Download("tvmomnel/vodservercfg.xml", 10800));
    EXPECT_EQ(module.GetText(), "<GServs/>");
    EXPECT_FALSE(module.Download("../secret", 60)) << "a path left the document root";
    // Starts in a folder that exists and then climbs two levels: kzroot/tvmomnel/../../secret is
    // the same file as ../secret.
    EXPECT_FALSE(module.Download("tvmomnel/../../secret", 60));
  }
  // KZ_DOCROOT replaces the folder beside the library.
  tvmsg_test::ScratchDirectory other;
  ASSERT_TRUE(tvmsg_test::WriteFile(other.Path() + "who", "from KZ_DOCROOT"));
  // Drops the trailing separator that Path() ends with.
  std::string root = other.Path().substr(0, other.Path().size() - 1);
#if defined(_WIN32)
  _putenv(("KZ_DOCROOT=" + root).c_str());
#else
  setenv("KZ_DOCROOT", root.c_str(), 1);
#endif
  {
    DownloaderModule module(paths_);
    // The folder beside the library still has a "who" that says "candidate 1", so this answer can
    // come only from the replaced root.
    EXPECT_EQ(Who(module), "from KZ_DOCROOT");
  }
#if defined(_WIN32)
  _putenv("KZ_DOCROOT=");
#else
  // The variable belongs to the whole process and would reach tests outside this fixture, which do
  // not reset it.
  unsetenv("KZ_DOCROOT");
#endif
}

TEST_F(Downloader, fx_gets_the_last_path_or_null) {
  Place(1, "probe");
  // Hold the probe ourselves so that its log outlives each module's unload.
  tvmsg::platform::LibraryHandle probe =
      tvmsg::platform::LoadLibraryFile(Folder(1) + Sep() + LibraryName());
  ASSERT_NE(probe, nullptr);
  using LogFn = const char* (*)();
  auto probeLog = reinterpret_cast<LogFn>(tvmsg::platform::LibraryEntryPoint(probe, "ProbeLog"));
  ASSERT_NE(probeLog, nullptr);

  { DownloaderModule neverUsed(paths_); }
  EXPECT_STREQ(probeLog(), "") << "a module that never loaded called FX";
  {
    DownloaderModule module(paths_);
    EXPECT_FALSE(module.Download("missing", 5));
    EXPECT_EQ(module.LastResult(), TVMSG_DOWNLOAD_NO_TEXT);
  }
  EXPECT_STREQ(probeLog(), "FX(null)");
  {
    DownloaderModule module(paths_);
    EXPECT_TRUE(module.Download("first", 10800));
    EXPECT_EQ(module.LastResult(), TVMSG_DOWNLOAD_ACCEPTED);
    EXPECT_EQ(module.GetText(), "probe:first:10800");
    EXPECT_TRUE(module.Download("second", 1800));
    EXPECT_FALSE(module.Download("missing", 1800));
    EXPECT_EQ(module.GetText(), "probe:second:1800");
  }
  EXPECT_STREQ(probeLog(), "FX(null)FX(second)");
  tvmsg::platform::ReleaseLibrary(probe);
  EXPECT_EQ(Boxes::count, 0);
}

// A text longer than [Cache] max_document_bytes is refused as the download comes in, before it
// is copied or parsed; the earlier text stays.
TEST_F(Downloader, texts_over_the_document_limit_are_refused) {
  Place(1, "probe");
  const std::string config = tvmsg_test::RunnerDirectory() + "tvmcdn_config.ini";
  struct Case {
    const char* setting;  // max_document_bytes, or null for none
    const char* path;     // GX answers "probe:<path>:60"
    bool accepted;
  };
  const Case cases[] = {
      {"17", "abcdefgh", true},    // 17 bytes
      {"17", "abcdefghi", false},  // 18 bytes
      {"0", "abcdefghi", true},    // 0 means the default of 16 MiB
      {"-5", "abcdefghi", true},  {"abc", "abcdefghi", true}, {nullptr, "abcdefghi", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "none") << " " << c.path);
    if (c.setting != nullptr) {
      ASSERT_TRUE(tvmsg_test::WriteFile(
          config, std::string("[Cache]\r\nmax_document_bytes=") + c.setting + "\r\n"));
    } else {
      tvmsg_test::RemoveFile(config);
    }
    DownloaderModule module(paths_);
    ASSERT_TRUE(module.Download("first", 60));
    EXPECT_EQ(module.Download(c.path, 60), c.accepted);
    EXPECT_EQ(module.LastResult(), c.accepted ? TVMSG_DOWNLOAD_ACCEPTED : TVMSG_DOWNLOAD_TOO_LARGE);
    EXPECT_EQ(module.GetText(),
              c.accepted ? "probe:" + std::string(c.path) + ":60" : std::string("probe:first:60"));
  }
  tvmsg_test::RemoveFile(config);
}

TEST_F(Downloader, box_when_found_nowhere) {
  DownloaderModule module(paths_);
  EXPECT_FALSE(module.Download("who", 60));
  EXPECT_EQ(module.LastResult(), TVMSG_DOWNLOAD_NO_LIBRARY);
  EXPECT_EQ(Boxes::count, 1);
  EXPECT_EQ(Boxes::text, tvmsg::kTextKzLoadFailed);
  EXPECT_EQ(Boxes::caption, "KZ.DLL");
  EXPECT_EQ(Boxes::style, 0x10u) << "MB_OK | MB_ICONERROR";
  EXPECT_FALSE(module.Download("who", 60));
  EXPECT_EQ(Boxes::count, 2) << "every download repeats the search while it fails";
  EXPECT_FALSE(module.Download("", 60));
  EXPECT_EQ(Boxes::count, 2) << "an empty path must not search";

  // Found later: the next download loads it.
  Place(2);
  EXPECT_EQ(Who(module), "candidate 2");
  EXPECT_EQ(Boxes::count, 2);
}

// The search at the start (LSG's, on the host's thread) found nothing: the first download takes
// that answer (its box, no second search), and a later one, as the refresh makes on its own
// thread, searches again and finds the library put in place meanwhile.
TEST_F(Downloader, a_library_missing_at_the_start_is_found_by_a_later_download) {
  DownloaderModule module(paths_);
  module.Prepare();
  EXPECT_EQ(Boxes::count, 0) << "the search at the start shows no box";
  Place(1);
  EXPECT_FALSE(module.Download("who", 60)) << "the first download searched again";
  EXPECT_EQ(module.LastResult(), TVMSG_DOWNLOAD_NO_LIBRARY);
  EXPECT_EQ(Boxes::count, 1);
  std::string who;
  std::thread([&] { who = Who(module); }).join();
  EXPECT_EQ(who, "candidate 1");
  EXPECT_NE(module.Library().FX, nullptr);
  EXPECT_EQ(Boxes::count, 1);
}

// Windows: the entry points that the refresh thread's search reads from a module's export
// directory are the loader's own, and an export the loader finds in another module (a forward)
// counts as missing.
TEST(DownloaderExports, entry_points_read_without_the_loader_are_the_loaders_own) {
#if defined(_WIN32)
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  int own = 0, forwarded = 0;
  for (const char* name :
       {"GetProcAddress", "LoadLibraryExA", "FreeLibraryAndExitThread", "HeapAlloc", "Sleep",
        "WaitForSingleObject", "CreateFileA", "GetTickCount", "lstrlenA", "VirtualAlloc",
        "GetModuleFileNameA", "NoSuchEntryPoint", "getprocaddress"}) {
    void* loader = reinterpret_cast<void*>(GetProcAddress(kernel, name));
    MEMORY_BASIC_INFORMATION where{};
    const bool inModule = loader != nullptr && VirtualQuery(loader, &where, sizeof where) != 0 &&
                          where.AllocationBase == kernel;
    EXPECT_EQ(tvmsg::platform::LibraryExportOutsideLoader(kernel, name),
              inModule ? loader : nullptr)
        << name;
    own += inModule;
    forwarded += loader != nullptr && !inModule;
  }
  EXPECT_GT(own, 0);
  EXPECT_GT(forwarded, 0) << "no forwarded export was met";
#else
  GTEST_SKIP() << "dlsym is the loader's own";
#endif
}

// Downloads that fail while the box of the first failure is still on screen show no other box:
// an unattended host collects at most one. Once it is closed, the next failure shows it again.
TEST_F(Downloader, no_second_box_while_the_first_is_on_screen) {
  static bool open;
  open = true;
  paths_.boxOpen = [] { return open; };
  DownloaderModule module(paths_);
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(module.Download("who", 60));
  EXPECT_EQ(Boxes::count, 1);
  open = false;
  EXPECT_FALSE(module.Download("who", 60));
  EXPECT_EQ(Boxes::count, 2) << "the box comes back once the first was closed";
}

// The platform's box that does not wait is on screen while its thread runs. Under Wine with no
// display the box answers at once, so its thread ends by itself; the POSIX stand-in leaves nothing
// on screen.
TEST(DownloaderBox, the_platform_box_is_open_until_its_thread_ends) {
  tvmsg::platform::DetachedBox* box =
      tvmsg::platform::ShowOwnerlessBoxDetached("probe", "tvmsg test", tvmsg::kBoxOk);
#if defined(_WIN32)
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < 1000 && tvmsg::platform::DetachedBoxOpen(box); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(tvmsg::platform::DetachedBoxOpen(box)) << "the box's thread did not end";
#else
  EXPECT_EQ(box, nullptr);
  EXPECT_FALSE(tvmsg::platform::DetachedBoxOpen(box));
#endif
  tvmsg::platform::ReleaseDetachedBox(box);
}

TEST_F(Downloader, library_without_gx_fails_quietly) {
  Place(1, "nogx");
  {
    DownloaderModule module(paths_);
    EXPECT_FALSE(module.Download("who", 60));
    EXPECT_EQ(module.LastResult(), TVMSG_DOWNLOAD_NO_ENTRY);
    EXPECT_FALSE(module.Download("who", 60));
    EXPECT_NE(module.Library().module, nullptr);
    EXPECT_EQ(module.Library().GX, nullptr);
    EXPECT_NE(module.Library().FX, nullptr);
    EXPECT_EQ(module.GetText(), "");
  }
  EXPECT_EQ(Boxes::count, 0);
}

}  // namespace
