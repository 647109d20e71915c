// PSGBF from 1 to 8 threads beside a reference made of the primitives a selection is built on.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "frame/server_group_manager.h"
#include "servergroups/server_group.h"
#include "tvmsg/tvmsg.h"
#include "util/lock.h"
#include "util/log_writer.h"

namespace {

constexpr int kKeys = 16;

// The manager's table with 16 groups of 4 servers under keys 0..15, mask width 4; log off.
bool PrepareTable() {
  tvmsg::SetLogEnabled(0);
  tvmsg::ServerGroupTable& table = tvmsg::ServerGroupManager::Instance().Table();
  table.SetMaskBit(4);
  for (int key = 0; key < kKeys; ++key) {
    auto group = std::make_shared<tvmsg::ServerGroup>();
    for (int i = 1; i <= 4; ++i) {
      tvmsg::ServerEndpoint address;
      address.address[0] = 10;
      address.address[1] = static_cast<uint8_t>(key);
      address.address[3] = static_cast<uint8_t>(i);
      address.port = 8000;
      group->AddHost(address);
    }
    group->Rebuild();
    table.AddChild(static_cast<uint8_t>(key), group, true);
  }
  table.MarkChangeInstalled();
  return true;
}

void Tvmsg(benchmark::State& state) {
  static const bool prepared = PrepareTable();
  benchmark::DoNotOptimize(prepared);
  uint8_t key = static_cast<uint8_t>(state.thread_index());
  for (auto _ : state) {
    const ServerAddress* list = nullptr;
    uint16_t count = 0;
    uint8_t result = PSGBF(&key, 0, &list, &count);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(count);
    ++key;
  }
  state.SetItemsProcessed(state.iterations());
}

// The same primitives, uncontended: each thread has its own re-entrant locks, map and group
// (built on that thread, so no cache line is shared): a lock around a map lookup and a
// shared-pointer copy, then a second lock around reading the list.
struct ReferenceGroup {
  tvmsg::Lock lock;
  const void* list = nullptr;
  uint16_t count = 4;
};
struct Reference {
  tvmsg::Lock lock;
  std::map<uint8_t, std::shared_ptr<ReferenceGroup>> groups;
  Reference() {
    for (int key = 0; key < kKeys; ++key) {
      groups[static_cast<uint8_t>(key)] = std::make_shared<ReferenceGroup>();
    }
  }
};

void ReferencePath(benchmark::State& state) {
  Reference reference;
  uint8_t key = static_cast<uint8_t>(state.thread_index());
  for (auto _ : state) {
    std::shared_ptr<ReferenceGroup> group;
    reference.lock.Enter();
    auto found = reference.groups.find(static_cast<uint8_t>(key & (kKeys - 1)));
    if (found != reference.groups.end()) group = found->second;
    reference.lock.Leave();
    const void* list = nullptr;
    uint16_t count = 0;
    if (group != nullptr) {
      group->lock.Enter();
      list = group->list;
      count = group->count;
      group->lock.Leave();
    }
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(count);
    ++key;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Tvmsg)
    ->Name("psgbf/tvmsg")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(ReferencePath)
    ->Name("psgbf/reference")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
