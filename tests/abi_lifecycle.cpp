// Unloading the built library while its refresh thread is busy, and many load/LSG/unload cycles,
// each in a host process of its own under a watchdog (tvmsg_lifecycle_host).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_library.h"
#include "support/child_process.h"
#include "support/host_folder.h"
#include "support/served_host.h"
#include "support/test_files.h"
#include "tvmsg/tvmsg.h"

namespace {

using tvmsg_test::ChildResult;
using tvmsg_test::ReadFile;

const char kDocument[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group MatchKey=\"1\">"
    "<host>10.1.0.1:8001</host></group></vodtracker></GServs>";

// The host's settings file beside the library, with the log switched on.
bool SwitchLogOn(const tvmsg_test::HostFolder& folder) {
  return tvmsg_test::WriteFile(folder.Path() + "tvmcdn_config.ini",
                               "[Debug]\r\nopen_tvmsg_log=1\r\n");
}

#if !defined(_WIN32)
// A manager or a downloader left for a thread on purpose is no leak to report.
class QuietLeaks {
 public:
  QuietLeaks() { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }
  ~QuietLeaks() { unsetenv("ASAN_OPTIONS"); }
};
#else
class QuietLeaks {
 public:
  QuietLeaks() {}
};
#endif

// A folder holding the library, the lifecycle host and one downloader.
class HostFolder : public tvmsg_test::HostFolder {
 public:
  explicit HostFolder(const std::string& downloader)
      : tvmsg_test::HostFolder("tvmsg_lifecycle_host", downloader) {}
  // Runs the host in scenario `mode`, with `argument` when it is not empty.
  ChildResult Run(const std::string& mode, const std::string& argument, uint32_t timeoutMs) {
    std::vector<std::string> arguments{mode};
    if (!argument.empty()) arguments.push_back(argument);
    return tvmsg_test::HostFolder::Run(arguments, timeoutMs);
  }
};

TEST(AbiLifecycle, unload_during_a_blocked_download_ends_within_the_bound_without_a_crash) {
  HostFolder folder(tvmsg_test::FixtureDownloader("blocking"));
  ASSERT_TRUE(folder.Ok());
  ChildResult child;
  {
    QuietLeaks quiet;
    child = folder.Run("blocked", "", 60000);
  }
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the unload hung";
  EXPECT_EQ(child.exitCode, 0);
  long unloadMs = folder.Result("unload_ms");
  EXPECT_GE(unloadMs, 0);
  EXPECT_LT(unloadMs, 2500) << "at most about 1 s, not for the download";
}

// The unload abandons the download where it is, in a wait that nothing can end or cancel (on
// POSIX one that a thread cancellation does not reach), and the image goes at once. When the
// download returns (the host releases it after the unload), its thread leaves without coming back
// into the library, giving the downloader back. A load after that works and gets its groups.
TEST(AbiLifecycle, a_download_ending_after_the_unload_leaves_without_the_library) {
  HostFolder folder(tvmsg_test::FixtureDownloader("stuck"));
  ASSERT_TRUE(folder.Ok());
  ChildResult child = folder.Run("late", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0) << "the download's return crashed the host";
  EXPECT_GE(folder.Result("unload_ms"), 0);
  EXPECT_LT(folder.Result("unload_ms"), 2500) << "at most about 1 s, not for the download";
  EXPECT_EQ(folder.Result("mapped_after_unload"), 0) << "the image was kept for the thread";
  EXPECT_EQ(folder.Result("downloader_mapped_at_end"), 0) << "the thread kept the downloader";
  EXPECT_EQ(folder.Result("quiet"), 1) << "the download's thread outlived its return";
  EXPECT_EQ(folder.Result("reload_notified"), 1) << "the next load got no groups";
  EXPECT_EQ(folder.Result("reload_selects"), 1);
}

// An unload while GX blocks, with the log on; GX fails 0.6 s after it was entered. That refresh,
// stopped, neither loads SGFILE.dat for the unload nor writes a line about that load after the
// detach line.
TEST(AbiLifecycle, a_refresh_stopped_by_an_unload_writes_no_cache_file_line) {
  HostFolder folder(tvmsg_test::FixtureDownloader("brief"));
  ASSERT_TRUE(folder.Ok());
  ASSERT_TRUE(SwitchLogOn(folder));
  ChildResult child;
  {
    QuietLeaks quiet;
    child = folder.Run("blocked", "", 60000);
  }
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  const std::string log = ReadFile(folder.Path() + "tvmsg.log");
  const size_t detach = log.find("DLL_PROCESS_DETACH");
  ASSERT_NE(detach, std::string::npos) << log;
  // 调用kz.dll下载失败 in GBK: the download's end, after the detach line. Both targets abandon the
  // download at once; natively the refresh waited for it on a thread of its own and comes back
  // (its download failed), on Windows the refresh thread is the one left in it and never comes
  // back into the library.
  const size_t failed = log.find("\xb5\xf7\xd3\xc3kz.dll\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc", detach);
#if defined(_WIN32)
  EXPECT_EQ(failed, std::string::npos) << "the abandoned download came back into the library";
#else
  EXPECT_NE(failed, std::string::npos)
      << "the refresh did not come back from the download within the bound";
#endif
  // Every line of the cache-file fallback names SGFILE.
  EXPECT_EQ(log.find("SGFILE", detach), std::string::npos) << log.substr(detach);
}

// What the host saw of its LSG while GX blocked until released: the answer 0, at once (500 ms is
// far above what LSG takes and far below the download's wait it once made), and the notification
// only after the release.
void ExpectAnsweredAtOnceWhileGxBlocks(const HostFolder& folder, const char* waited) {
  EXPECT_EQ(folder.Result("lsg_answer"), 0);
  EXPECT_GE(folder.Result("lsg_us"), 0);
  EXPECT_LT(folder.Result("lsg_us"), 500000) << waited;
  EXPECT_EQ(folder.Result("updates_while_blocked"), 0);
  EXPECT_EQ(folder.Result("updates_after_release"), 1);
}

// LSG starts the refresh and answers at once: 0 while GX blocks, 1 never before the groups;
// OnGroupsUpdated comes after the release, and an LSG from inside it answers at once too.
TEST(AbiLifecycle, LSG_answers_while_the_download_blocks_and_from_inside_the_notification) {
  HostFolder folder(tvmsg_test::FixtureDownloader("released"));
  ASSERT_TRUE(folder.Ok());
  ChildResult child = folder.Run("lsg", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  ExpectAnsweredAtOnceWhileGxBlocks(folder, "LSG waited for the download");
  EXPECT_EQ(folder.Result("inner_lsg_answer"), 0) << "loaded is set after the notification";
  EXPECT_GE(folder.Result("inner_lsg_us"), 0);
  EXPECT_LT(folder.Result("inner_lsg_us"), 500000) << "LSG inside the callback waited";
}

// Another library of the host calls LSG while it is being loaded, so under the loader's lock
// (which the refresh thread's start needs on Windows): LSG still answers at once, and the
// notification comes once the download is released.
TEST(AbiLifecycle, LSG_answers_at_once_under_another_librarys_load) {
  HostFolder folder(tvmsg_test::FixtureDownloader("released"));
  ASSERT_TRUE(folder.Ok());
#if defined(_WIN32)
  const char* fixture = "tvmsg_lsg_at_load.dll";
#else
  const char* fixture = "tvmsg_lsg_at_load.so";
#endif
  ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::RunnerDirectory() + fixture, folder.Path()));
  ChildResult child = folder.Run("lsgatload", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  ExpectAnsweredAtOnceWhileGxBlocks(folder, "LSG waited under the loader's lock");
}

// The host unloads while GX blocks, retires its callback objects (their tables now count every
// call), then GX returns a document: nothing reaches the objects and the process ends cleanly.
// With a second load and LSG at once, while the first download is still left behind: the load
// succeeds, the second library works (its fallback group at once, its groups on its own objects
// once the downloads return), and the first download's late return calls nothing.
TEST(AbiLifecycle, nothing_calls_the_host_after_an_unload_during_a_download) {
  for (const char* mode : {"retire", "reload"}) {
    SCOPED_TRACE(mode);
    HostFolder folder(tvmsg_test::FixtureDownloader("released"));
    ASSERT_TRUE(folder.Ok());
    QuietLeaks quiet;
    ChildResult child = folder.Run(mode, "", 60000);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.killed) << "the unload or the exit hung";
    EXPECT_EQ(child.exitCode, 0) << "the download returned into an unloaded library";
    EXPECT_EQ(folder.Result("calls_after_unload"), 0);
    EXPECT_GE(folder.Result("unload_ms"), 0);
    EXPECT_LT(folder.Result("unload_ms"), 2500) << "at most about 1 s";
    EXPECT_EQ(folder.Result("mapped_at_end"), 0) << "the library went with its last thread";
    EXPECT_EQ(folder.Result("quiet"), 1) << "a thread of the library's outlived the unload";
    if (std::string(mode) == "reload") {
      EXPECT_EQ(folder.Result("reloaded"), 1) << "the reload was refused";
      EXPECT_EQ(folder.Result("reload_fallback"), 1) << "a reload gave a library that works";
      EXPECT_EQ(folder.Result("reload_notified"), 1);
      EXPECT_EQ(folder.Result("reload_selects"), 1);
    }
  }
}

const char kTwoGroups[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\">"
    "<group MatchKey=\"1\"><host>10.1.0.1:8001</host></group>"
    "<group MatchKey=\"2\"><host>10.1.0.2:8002</host></group></vodtracker></GServs>";

// The library and its downloader in a folder below the host executable: tvmcdn_config.ini (here
// turning the log on), the log and SGFILE.dat are the executable's folder's, none is the
// library's. The group object is told before the reply object, and only once every group of the
// document can be selected and SGFILE.dat is complete; IL still answers 0 inside that first
// notification (the refresh sets `loaded` when the parse has returned).
TEST(AbiLifecycle, host_files_lie_beside_the_executable_and_the_notification_comes_last) {
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  const std::string lib = folder.Path() + "lib" + tvmsg_host::PathSeparator();
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directories(lib, error)) << error.message();
  ASSERT_TRUE(tvmsg_test::CopyInto(folder.Path() + tvmsg_host::LibraryFileName(), lib));
  ASSERT_TRUE(tvmsg_test::CopyInto(folder.Path() + tvmsg_test::DownloaderFileName(), lib));
  tvmsg_test::RemoveFile(folder.Path() + tvmsg_host::LibraryFileName());
  tvmsg_test::RemoveFile(folder.Path() + tvmsg_test::DownloaderFileName());
  tvmsg_test::ServeDocument(lib, kTwoGroups);
  ASSERT_TRUE(SwitchLogOn(folder));
  ChildResult child = folder.Run("layout", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("told"), 1);
  EXPECT_EQ(folder.Result("order"), 1) << "GroupCallback before ReplyCallback";
  EXPECT_EQ(folder.Result("groups_at_notification"), 2) << "told before the groups were in";
  EXPECT_EQ(folder.Result("il_at_notification"), 0);
  const std::string cacheAtNotification = ReadFile(folder.Path() + "sgfile_at_notification");
  EXPECT_FALSE(cacheAtNotification.empty()) << "told before SGFILE.dat was written";
  EXPECT_EQ(cacheAtNotification, ReadFile(folder.Path() + "SGFILE.dat"));
  EXPECT_NE(ReadFile(folder.Path() + "tvmsg.log").find("DLL_PROCESS_ATTACH"), std::string::npos);
  EXPECT_FALSE(tvmsg_test::FileExists(lib + "tvmsg.log"));
  EXPECT_TRUE(tvmsg_test::FileExists(folder.Path() + "SGFILE.dat"));
  EXPECT_FALSE(tvmsg_test::FileExists(lib + "SGFILE.dat"));
}

// A refresh busy for other reasons than a download when the unload comes: inside a host
// callback that blocks (natively the unload waits for it beyond its first bound, where nothing can
// keep the library mapped for the thread, and the callback returns during that wait; on Windows
// the thread keeps the image, and the callback returns after the unload), or (POSIX) with
// SGFILE.dat a FIFO whose open would block for ever (the refresh must end all the same). No crash,
// no call after the unload, no thread of the library's left.
TEST(AbiLifecycle, an_unload_while_the_refresh_is_busy_otherwise_is_safe) {
  std::vector<const char*> modes{"callback"};
#if !defined(_WIN32)
  modes.push_back("fifo");
#endif
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    const bool callback = std::string(mode) == "callback";
    HostFolder folder(tvmsg_test::ReferenceDownloader());
    ASSERT_TRUE(folder.Ok());
    if (callback) {
      tvmsg_test::ServeDocument(folder.Path(), kDocument);
      // The host learns from the log when the unload waits for the callback.
      ASSERT_TRUE(SwitchLogOn(folder));
    }
    QuietLeaks quiet;
    ChildResult child = folder.Run(mode, "", 60000);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.killed);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(folder.Result("calls_after_unload"), 0);
    EXPECT_EQ(folder.Result("quiet"), 1) << "a thread of the library's outlived the unload";
    EXPECT_GE(folder.Result("unload_ms"), 0);
    EXPECT_LT(folder.Result("unload_ms"), 5000);
#if !defined(_WIN32)
    if (callback)
      EXPECT_EQ(folder.Result("returned_within_unload"), 1) << "the unload left the callback";
    else
      EXPECT_EQ(folder.Result("refresh_ended"), 1) << "the refresh blocked on the FIFO";
#endif
  }
}

// Natively, a host that returns from main with the library (and its downloader) loaded, the
// refresh idle or inside a download, ends with its exit code and its buffered output. The exit
// destroys the library's static objects while the refresh goes on, logging: under ThreadSanitizer
// (make test-tsan) nothing the refresh touches may be among them. On Windows the same exit path
// is the detach handler's with the process terminating.
TEST(AbiLifecycle, exit_with_the_library_loaded_keeps_the_exit_code_and_the_output) {
  struct Case {
    const char* state;
    std::string downloader;
  };
  for (const Case& c : {Case{"idle", tvmsg_test::ReferenceDownloader()},
                        Case{"busy", tvmsg_test::FixtureDownloader("blocking")}}) {
    SCOPED_TRACE(c.state);
    HostFolder folder(c.downloader);
    ASSERT_TRUE(folder.Ok());
    tvmsg_test::ServeDocument(folder.Path(), kDocument);
    ASSERT_TRUE(SwitchLogOn(folder));
    QuietLeaks quiet;
    ChildResult child = folder.Run("exit", c.state, 60000);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.killed);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(ReadFile(folder.Path() + "out.txt"), "ready=1\nlast line\n");
    // The exit path writes its line, and only that: no refresh line comes after it.
    const std::string log = ReadFile(folder.Path() + "tvmsg.log");
    const std::string last = "\tDLL_PROCESS_DETACH\r\n";
    EXPECT_TRUE(log.size() > last.size() &&
                log.compare(log.size() - last.size(), last.size(), last) == 0)
        << log;
  }
}

// Windows only (ExitProcess): threads that the exit ends inside a log line may hold the log's lock
// or the time zone's; the detach handler must wait for neither. Twenty exits with the log on, each
// within the watchdog's 20 s. Only hangs count: Wine's own teardown of a process whose threads
// spin at ExitProcess crashes now and then whatever those threads run (7 of 40 exits of a program
// that does not load the library).
TEST(AbiLifecycle, ExitProcess_while_threads_select_with_the_log_on_never_hangs) {
#if defined(_WIN32)
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  ASSERT_TRUE(SwitchLogOn(folder));
  int hung = 0;
  for (int run = 0; run < 20; ++run) {
    ChildResult child = folder.Run("exitprocess", "", 20000);
    ASSERT_TRUE(child.started);
    if (child.killed) ++hung;
  }
  EXPECT_EQ(hung, 0) << "exits that hung";
  EXPECT_NE(ReadFile(folder.Path() + "tvmsg.log").find("DLL_PROCESS_DETACH"), std::string::npos);
#else
  GTEST_SKIP() << "ExitProcess is Windows's";
#endif
}

// Windows only: the refresh run, once entered, needs the loader lock for nothing, also with the
// log on: a whole refresh (the download's end, the cache file, the parse, the notification, the
// period) ends while the host holds that lock, as an unloading host does. Work that waits for it
// would, inside an unload, keep the image for the thread and refuse the next load.
TEST(AbiLifecycle, a_refresh_ends_while_the_host_holds_the_loader_lock) {
#if defined(_WIN32)
  HostFolder folder(tvmsg_test::FixtureDownloader("released"));
  ASSERT_TRUE(folder.Ok());
  ASSERT_TRUE(SwitchLogOn(folder));
  ChildResult child = folder.Run("loaderlock", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("ended_under_lock"), 1) << "the refresh waited for the loader lock";
  EXPECT_EQ(folder.Result("updates_under_lock"), 2) << "both objects are told";
#else
  GTEST_SKIP() << "the loader lock is Windows's";
#endif
}

// Windows only: no downloader was found at LSG, so a later refresh searches for one, which
// loads libraries. Found: the downloader put in place meanwhile gives the groups. Unload: the
// host holds the loader lock (as an unloading host does) while that search runs and unloads: the
// unload neither waits for the search nor keeps the image, a load at once works and gets its
// groups from the downloader there now, and the abandoned search gives back what it loaded.
// (The host cuts the 30 minutes until that refresh short; natively the later search is a
// downloader test.)
TEST(AbiLifecycle, a_later_refresh_finds_the_downloader_and_its_search_never_holds_an_unload) {
#if defined(_WIN32)
  for (const char* how : {"found", "unload"}) {
    SCOPED_TRACE(how);
    HostFolder folder(tvmsg_test::ReferenceDownloader());
    ASSERT_TRUE(folder.Ok());
    tvmsg_test::ServeDocument(folder.Path(), kDocument);
    const std::string later = folder.Path() + "later";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directories(later, error)) << error.message();
    std::filesystem::rename(folder.Path() + tvmsg_test::DownloaderFileName(),
                            later + "/" + tvmsg_test::DownloaderFileName(), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(SwitchLogOn(folder));
    ChildResult child = folder.Run("latersearch", how, 60000);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.killed);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(folder.Result("first_download"), TVMSG_DOWNLOAD_NO_LIBRARY);
    if (std::string(how) == "found") {
      EXPECT_EQ(folder.Result("found_later"), 1) << "the later refresh did not find it";
      EXPECT_EQ(folder.Result("selects"), 1);
      continue;
    }
    EXPECT_EQ(folder.Result("searching"), 1);
    EXPECT_GE(folder.Result("unload_us"), 0);
    EXPECT_LT(folder.Result("unload_us"), 50000) << "the unload waited for the search";
    EXPECT_EQ(folder.Result("mapped_after_unload"), 0) << "the image was kept for the search";
    EXPECT_EQ(folder.Result("placed"), 1);
    EXPECT_EQ(folder.Result("reloaded"), 1) << "the load right after the unload was refused";
    EXPECT_EQ(folder.Result("reload_notified"), 1);
    EXPECT_EQ(folder.Result("reload_selects"), 1);
    EXPECT_EQ(folder.Result("downloader_mapped_at_end"), 0) << "the search kept the downloader";
    EXPECT_EQ(folder.Result("quiet"), 1) << "the search's thread outlived its load";
    std::printf("unload during the search: %ld us\n", folder.Result("unload_us"));
  }
#else
  GTEST_SKIP() << "the loader lock is Windows's";
#endif
}

// Windows only: each load of a library built with the static runtime allocated a TLS index that
// no unload gave back, until loads failed after about a thousand. 3,000 cycles with the
// reference downloader in one process (three times that limit, and within the watchdog on a
// loaded machine: each cycle under Wine takes 10-20 ms), and the next free index where it was.
TEST(AbiLifecycle, thousands_of_load_LSG_unload_cycles_leave_no_TLS_index_behind) {
#if defined(_WIN32)
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  ChildResult child = folder.Run("tlscycles", "3000", 110000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("cycles"), 3000);
  EXPECT_GE(folder.Result("tls_before"), 0);
  EXPECT_EQ(folder.Result("tls_after"), folder.Result("tls_before"));
#else
  GTEST_SKIP() << "TLS indexes are Windows's";
#endif
}

// The host's update cycle: load, LSG, a wait from nothing to a little more than a whole refresh
// (as long as one takes here), unload, load again at once. Every load succeeds, its instance
// works, and no unload leaves the image mapped (a refresh thread that had not entered its run yet
// once held it, and the next load was refused). With the log on, the refresh thread also writes
// lines; a large document is saved with the help of threads that start and end in every refresh
// (whose end once waited for the loader lock the unload held).
void ExpectTheUpdateCycleReloadsEveryTime(const char* name, bool logOn,
                                          const std::string& document) {
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  tvmsg_test::ServeDocument(folder.Path(), document);
  if (logOn) {
    ASSERT_TRUE(SwitchLogOn(folder));
  }
  ChildResult child = folder.Run("update", "200", 240000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the watchdog ended a hung host";
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("cycles"), 200);
  EXPECT_EQ(folder.Result("refused"), 0) << "loads refused right after an unload";
  EXPECT_EQ(folder.Result("held"), 0) << "images still mapped after the unload returned";
  EXPECT_EQ(folder.Result("not_working"), 0) << "instances whose fallback group never came";
  EXPECT_GT(folder.Result("refresh_us"), 0) << "the refresh was not timed";
  std::printf("%s: refresh %ld us, unload p50 %ld us, p99 %ld us\n", name,
              folder.Result("refresh_us"), folder.Result("unload_p50_us"),
              folder.Result("unload_p99_us"));
}

TEST(AbiLifecycle, the_update_cycle_reloads_every_time) {
  ExpectTheUpdateCycleReloadsEveryTime("log off", false, kDocument);
}

TEST(AbiLifecycle, the_update_cycle_reloads_every_time_with_the_log_on) {
  ExpectTheUpdateCycleReloadsEveryTime("log on", true, kDocument);
}

TEST(AbiLifecycle, the_update_cycle_reloads_every_time_with_a_large_document) {
  std::string document = kDocument;
  document.insert(document.find('>'), " Pad=\"" + std::string(300000, 'p') + "\"");
  ExpectTheUpdateCycleReloadsEveryTime("large document", false, document);
}

// The update itself: unload, the file replaced by a later build of the library, load: the later
// version answers, gets its groups and selects from them.
TEST(AbiLifecycle, a_later_build_put_in_the_librarys_place_answers_after_the_reload) {
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  tvmsg_test::ServeDocument(folder.Path(), kDocument);
  const std::string update = folder.Path() + "update";
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directories(update, error)) << error.message();
  ASSERT_TRUE(tvmsg_test::CopyInto(TVMSG_UPDATE_LIBRARY, update + tvmsg_host::PathSeparator()));
  ChildResult child = folder.Run("upgrade", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("tweak_before"), TVMSG_VERSION_TWEAK);
  EXPECT_EQ(folder.Result("held"), 0);
  EXPECT_EQ(folder.Result("tweak_after"), TVMSG_UPDATE_TWEAK) << "the old build answered";
  EXPECT_EQ(folder.Result("notified_after"), 1);
  EXPECT_EQ(folder.Result("selects_after"), 1);
}

TEST(AbiLifecycle, load_LSG_unload_cycles_neither_crash_nor_hang) {
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  tvmsg_test::ServeDocument(folder.Path(), kDocument);
  ChildResult child = folder.Run("cycles", "200", 240000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the watchdog ended a hung host";
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("cycles"), 200);
  EXPECT_GE(folder.Result("updates"), 180) << "nine cycles in ten wait for their groups";
}

}  // namespace
