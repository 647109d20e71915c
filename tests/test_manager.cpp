// ServerGroupManager: its initial state and a first creation raced by many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/server_group_manager.h"

namespace {

using tvmsg::ServerGroupManager;

TEST(Manager, Instance_starts_empty_and_DestroyInstance_clears_it) {
  // The manager is shared by the whole process, so one left by an earlier test is removed first.
  // Existing only looks and creates nothing, while Instance creates on demand.
  ServerGroupManager::DestroyInstance();
  EXPECT_EQ(ServerGroupManager::Existing(), nullptr);
  ServerGroupManager& manager = ServerGroupManager::Instance();
  EXPECT_EQ(ServerGroupManager::Existing(), &manager);
  EXPECT_EQ(manager.HeaderFlag(), 0u);
  EXPECT_EQ(manager.GroupCallback(), nullptr);
  EXPECT_EQ(manager.ReplyCallback(), nullptr);
  EXPECT_FALSE(manager.Loaded());
  ASSERT_NE(manager.DocumentText(), nullptr);
  EXPECT_STREQ(manager.DocumentText(), "");
  // The reference taken above is no longer valid after this call.
  ServerGroupManager::DestroyInstance();
  EXPECT_EQ(ServerGroupManager::Existing(), nullptr);
}

TEST(FrameConcurrency, first_calls_from_many_threads_create_one_manager) {
  for (int round = 0; round < 20; ++round) {
    // Each round must start without a manager, or the threads would merely find one and there
    // would be no race.
    ServerGroupManager::DestroyInstance();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<ServerGroupManager*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Every thread spins until all eight have arrived, so that their first calls fall close
        // together.
        while (ready.load() < kThreads) {
        }
        // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed;
        // the joins make the results visible.
        seen[t] = &ServerGroupManager::Instance();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (ServerGroupManager* manager : seen) EXPECT_EQ(manager, seen[0]);
    EXPECT_EQ(ServerGroupManager::Existing(), seen[0]);
  }
  ServerGroupManager::DestroyInstance();
}

}  // namespace
