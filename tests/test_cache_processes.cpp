// The cache file shared by host processes in one folder: two savers and a loader at once, each
// in a process of its own under a watchdog (tvmsg_cache_worker).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::ChildResult;

ChildResult RunWorker(const std::vector<std::string>& arguments, const std::string& directory) {
  return tvmsg_test::RunChild(tvmsg_test::BuildProgram("tvmsg_cache_worker"), arguments, directory,
                              120000);
}

// Every save replaces the file whole and every load finds a whole document: the savers' temporary
// files are their own, and a load that meets a replacement in progress waits for it.
TEST(CacheFileProcesses, two_savers_and_a_loader_share_one_cache_file) {
  tvmsg_test::ScratchDirectory dir;
  const std::string path = dir.Path() + "SGFILE.dat";
  ASSERT_EQ(RunWorker({"save", path, "1", "first"}, dir.Path()).exitCode, 0);

  const std::vector<std::vector<std::string>> workers = {
      {"save", path, "150", "one"}, {"save", path, "150", "two"}, {"load", path, "300"}};
  std::vector<ChildResult> results(workers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers.size(); ++i)
    threads.emplace_back([&, i] { results[i] = RunWorker(workers[i], dir.Path()); });
  for (std::thread& thread : threads) thread.join();

  for (size_t i = 0; i < workers.size(); ++i) {
    SCOPED_TRACE(workers[i][0] + " " + workers[i][2]);
    EXPECT_TRUE(results[i].started);
    EXPECT_FALSE(results[i].killed);
    EXPECT_EQ(results[i].exitCode, 0) << "failed saves or loads";
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"SGFILE.dat"}) << "a temporary file was left behind";
}

}  // namespace
