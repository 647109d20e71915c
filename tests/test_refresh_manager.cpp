// The manager's refresh controls: one thread per manager, the start log line, the "dd" box, the
// bounded wait of destruction, and the document text handed to GetXML.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "frame/server_group_manager.h"
#include "support/test_files.h"
#include "util/log_writer.h"
#include "util/message_box.h"
#include "util/texts.h"

namespace {

using tvmsg::GroupRefreshThread;
using tvmsg::ServerGroupManager;
using tvmsg::platform::EventObject;
using tvmsg::platform::WaitResult;
using tvmsg_test::LogSwitchFile;
using tvmsg_test::ReadFile;
using tvmsg_test::RunnerDirectory;
using tvmsg_test::ScratchDirectory;
using Clock = std::chrono::steady_clock;

// The client that factory-made threads use: fetches succeed with ValidTime 30, or block until
// released when `holdFetches` is set.
class HeldClient : public tvmsg::RefreshClient {
 public:
  bool holdFetches = false;

  void InstallFallbackGroup(const std::string&) override {}
  bool Fetch(uint32_t) override {
    std::unique_lock<std::mutex> hold(mutex_);
    ++fetches_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return !holdFetches || released_; });
    return true;
  }
  uint32_t ValidSeconds() override { return 1800; }
  std::string ModuleDirectory() override { return std::string(); }
  bool LoadCache(const std::string&) override { return false; }
  bool Parse() override { return false; }
  void SetLoaded(bool) override {}

  bool AwaitFetch() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return fetches_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int fetches_ = 0;
  bool released_ = false;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RefreshManager : public ::testing::Test {
 protected:
  // The manager's threads run against client_ and files_, and are counted.
  void SetUp() override {
    ServerGroupManager::DestroyInstance();
    ServerGroupManager::Instance().SetRefreshThreadFactory(
        [this](tvmsg::RefreshClient&, uint32_t periodMs) {
          ++created_;
          periodsGiven_.push_back(periodMs);
          tvmsg::RefreshSettings settings;
          settings.cacheTimeFile = files_.Path() + "tvmsg.ini";
          settings.configFile = files_.Path() + "tvmcdn_config.ini";
          return new GroupRefreshThread(client_, periodMs, settings);
        });
    tvmsg::SetLogEnabled(1);
  }
  void TearDown() override {
    ServerGroupManager::DestroyInstance();
    tvmsg::SetLogEnabled(0);
  }

  LogSwitchFile config_{-1};
  ScratchDirectory files_;
  HeldClient client_;
  int created_ = 0;
  std::vector<uint32_t> periodsGiven_;
};

TEST_F(RefreshManager, StartRefresh_creates_one_thread_and_keeps_the_first_period) {
  client_.holdFetches = true;
  ServerGroupManager& manager = ServerGroupManager::Instance();
  EXPECT_EQ(manager.RefreshThread(), nullptr);
  manager.StartRefresh(60000);
  ASSERT_NE(manager.RefreshThread(), nullptr);
  EXPECT_TRUE(manager.RefreshThread()->IsRunning());
  EXPECT_EQ(manager.RefreshThread()->Name(), tvmsg::kTextRefreshThreadName);
  manager.StartRefresh(5000);
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(periodsGiven_, std::vector<uint32_t>{60000});
  ASSERT_TRUE(client_.AwaitFetch());
  client_.Release();
  std::string log = ReadFile(RunnerDirectory() + "tvmsg.log");
  EXPECT_EQ(Count(log, tvmsg::kTextStartRefreshThread), 1u) << "no line for a running thread";
}

// The state only moves forward; once the detach has begun, nothing starts a refresh thread (a
// host thread calling LSG while the process ends, natively, would otherwise start one).
TEST_F(RefreshManager, the_state_moves_forward_and_a_stopping_instance_starts_nothing) {
  using State = ServerGroupManager::State;
  client_.holdFetches = true;
  ServerGroupManager& manager = ServerGroupManager::Instance();
  EXPECT_EQ(manager.CurrentState(), State::Attached);
  manager.StartRefresh(60000);
  EXPECT_EQ(manager.CurrentState(), State::Running);
  EXPECT_FALSE(manager.Stopping());
  ASSERT_TRUE(client_.AwaitFetch());
  manager.BeginStopping();
  manager.BeginStopping();
  EXPECT_EQ(manager.CurrentState(), State::Stopping);
  EXPECT_TRUE(manager.Stopping());
  client_.Release();

  ServerGroupManager::DestroyInstance();
  ServerGroupManager& next = ServerGroupManager::Instance();
  next.BeginStopping();
  next.StartRefresh(60000);
  EXPECT_EQ(next.RefreshThread(), nullptr);
  EXPECT_EQ(created_, 1);
}

TEST_F(RefreshManager, an_exception_while_starting_shows_the_dd_box) {
  static std::vector<std::string> boxes;
  boxes.clear();
  ServerGroupManager::Instance().SetRefreshThreadFactory(
      [](tvmsg::RefreshClient&, uint32_t) -> GroupRefreshThread* { throw std::bad_alloc(); });
  ServerGroupManager& manager = ServerGroupManager::Instance();
  manager.SetMessageBoxHook([](const char* text, const char* caption, unsigned style) {
    boxes.push_back(std::string(text) + "|" + caption + "|" + std::to_string(style));
    return 7;  // "No"; the answer is ignored
  });
  manager.StartRefresh(60000);
  EXPECT_EQ(boxes, std::vector<std::string>{"dd|test|4"});
  EXPECT_EQ(manager.RefreshThread(), nullptr);
}

TEST_F(RefreshManager, destruction_of_an_idle_refresh_does_not_wait_out_the_bound) {
  ServerGroupManager& manager = ServerGroupManager::Instance();
  manager.StartRefresh(60000);
  ASSERT_TRUE(client_.AwaitFetch());
  // The thread is now in its 30-minute wait, or about to enter it.
  Clock::time_point start = Clock::now();
  ServerGroupManager::DestroyInstance();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(ServerGroupManager::Existing(), nullptr);
  EXPECT_EQ(ReadFile(RunnerDirectory() + "tvmsg.log").find(tvmsg::kRefreshBusyLine),
            std::string::npos);
}

TEST_F(RefreshManager, destruction_during_a_blocked_refresh_leaves_the_manager_alive) {
  client_.holdFetches = true;
  ServerGroupManager& manager = ServerGroupManager::Instance();
  manager.StartRefresh(60000);
  ASSERT_TRUE(client_.AwaitFetch());
  GroupRefreshThread* thread = manager.RefreshThread();
  Clock::time_point start = Clock::now();
  ServerGroupManager::DestroyInstance();
  Clock::duration waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "it waited for the run";
  EXPECT_LT(waited, std::chrono::seconds(5)) << "but not without bound";
  EXPECT_EQ(ServerGroupManager::Existing(), nullptr);
  EXPECT_NE(ReadFile(RunnerDirectory() + "tvmsg.log").find(tvmsg::kRefreshBusyLine),
            std::string::npos);
  EXPECT_EQ(manager.CurrentState(), ServerGroupManager::State::LeftBehind);
  EXPECT_TRUE(manager.Stopping()) << "the run left behind calls no host object";
  // Everything the thread uses is still there: once the download returns, the run sees the stop
  // and ends normally.
  client_.Release();
  EXPECT_TRUE(thread->Join(10000, false));
  EXPECT_FALSE(thread->IsRunning());
}

TEST(DocumentText, equal_text_keeps_the_pointer_and_new_text_replaces_it) {
  ServerGroupManager::DestroyInstance();
  ServerGroupManager& manager = ServerGroupManager::Instance();
  const char* empty = manager.DocumentText();
  EXPECT_STREQ(empty, "");
  manager.SetDocumentText("<GServs/>");
  const char* first = manager.DocumentText();
  EXPECT_STREQ(first, "<GServs/>");
  manager.SetDocumentText("<GServs/>");
  EXPECT_EQ(manager.DocumentText(), first);
  manager.SetDocumentText("<GServs UpdateTime=\"2\"/>");
  EXPECT_STREQ(manager.DocumentText(), "<GServs UpdateTime=\"2\"/>");
  EXPECT_STREQ(first, "<GServs/>") << "the text before stays readable for one more document";
  ServerGroupManager::DestroyInstance();
}

// Readers take the current text and read all of it, as a host does with GetXML's pointer. The
// writer accepts a new text only after every reader has finished a read that began after the
// previous acceptance: so each pointer a reader holds is at most one generation old, which is
// what the manager promises to keep. Freeing the replaced text at once, or changing a text in
// place, shows up here as a wrong byte, and under the sanitizers as a use after free or a race.
TEST(DocumentTextConcurrency, readers_see_whole_texts_while_new_ones_are_accepted) {
  ServerGroupManager::DestroyInstance();
  ServerGroupManager& manager = ServerGroupManager::Instance();
  constexpr int kReaders = 4;
  constexpr int kGenerations = 300;
  std::atomic<int> generation{0};
  std::atomic<int> finishedAfter[kReaders];
  for (std::atomic<int>& f : finishedAfter) f = -1;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};

  auto textOf = [](int g) {
    // Every byte of a text names its generation's letter; lengths differ between generations.
    return std::string(200 + (g % 7) * 50, static_cast<char>('a' + g % 26));
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        int began = generation.load();
        const char* text = manager.DocumentText();
        size_t n = std::strlen(text);
        for (size_t i = 1; i < n; ++i)
          if (text[i] != text[0]) wrong.fetch_add(1);
        finishedAfter[r].store(began);
      }
    });
  }
  for (int g = 1; g <= kGenerations; ++g) {
    for (std::atomic<int>& f : finishedAfter)
      while (f.load() < g - 1) std::this_thread::yield();
    manager.SetDocumentText(textOf(g));
    generation.store(g);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(std::string(manager.DocumentText()), textOf(kGenerations));
  ServerGroupManager::DestroyInstance();
}

}  // namespace
