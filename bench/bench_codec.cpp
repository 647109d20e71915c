// The codec's speed: each request build and each reply decode with dispatch, side by side with
// memcpy of the same number of bytes and with one heap allocation, and the ratios between them.
// The program counts its own heap allocations, so that each decode reports how many it made.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "codec/reply_dispatch.h"
#include "codec/reply_storage.h"
#include "codec/request_builders.h"
#include "quiet_callbacks.h"
#include "support/wire_bytes.h"

namespace {
// Every operator new of the program, the library's code linked in here included, and those of
// the calling thread (for the benchmarks that run on several threads at once).
std::atomic<uint64_t> heapAllocations{0};
thread_local uint64_t threadAllocations = 0;

void* CountedAllocation(size_t bytes) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  ++threadAllocations;
  return std::malloc(bytes != 0 ? bytes : 1);
}
}  // namespace

// Out of line: inlined, the pairs of new and delete would read to the compiler as malloc and free
// of pointers from new.
[[gnu::noinline]] void* operator new(size_t bytes) {
  if (void* p = CountedAllocation(bytes)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array allocation is counted
// once.
[[gnu::noinline]] void* operator new[](size_t bytes) { return operator new(bytes); }
[[gnu::noinline]] void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  return CountedAllocation(bytes);
}
[[gnu::noinline]] void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
  return CountedAllocation(bytes);
}
// All the replaced forms of new take their memory from malloc, so each delete here must hand it to
// free. Replace the two sides together or not at all.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using tvmsg_test::Bytes;
using tvmsg_test::Pattern;
using tvmsg_test::Wire;

// The baseline for both builds and decodes. DoNotOptimize lets the address escape and
// ClobberMemory makes the compiler assume that the bytes are read; without the pair it could drop
// the copy.
void Memcpy(benchmark::State& state, size_t n) {
  Bytes from(n, 0x5A), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// ---- builds ------------------------------------------------------------------------------

// The bytes that the records point to.
const Bytes kText = Pattern(1600, 1);
const Item8A kItems8A[4] = {{8, 1, 2, 3}, {8, 4, 5, 6}, {8, 7, 8, 9}, {8, 10, 11, 12}};
const Item8B kItems8B[3] = {{8, 1, 2, 3, 4}, {8, 5, 6, 7, 8}, {8, 9, 10, 11, 12}};
const Item10 kItems10[3] = {{10, 1, 2, 3, 4}, {10, 5, 6, 7, 8}, {10, 9, 10, 11, 12}};

// Ties a request type to its build function, so that one template can register them all. The
// request is held by value, but the pointers inside it are not followed: what they point to must
// live until the benchmarks have run.
template <typename Request>
struct BuildCase {
  const char* name;
  uint16_t (*build)(const Request&, MessageBuffer&, uint32_t);
  Request request;
};

template <typename Request>
void RegisterBuild(const BuildCase<Request>& c) {
  // The message length, for the memcpy of the same size.
  static Bytes probe(65536);
  // A trial build at registration time, used only for the length it returns. The buffer is far
  // larger than the 4096 bytes of the timed run, and the capacity given must match the size of
  // probe.
  MessageBuffer record = {1, probe.data(), probe.data(), 65536};
  const size_t length = c.build(c.request, record, 0);
  benchmark::RegisterBenchmark((std::string("codec/build/") + c.name).c_str(),
                               [c](benchmark::State& state) {
                                 // c is captured by value because the case passed in is a
                                 // temporary that is gone when the benchmark runs. The buffer is
                                 // allocated here, outside the timed loop.
                                 Bytes out(4096);
                                 MessageBuffer buffer = {1, out.data(), out.data(), 4096};
                                 for (auto _ : state) {
                                   // Rewinds to the start so that each iteration writes the same
                                   // message over the last one instead of appending to it.
                                   buffer.cursor = buffer.base;
                                   benchmark::DoNotOptimize(c.build(c.request, buffer, 1));
                                   benchmark::ClobberMemory();
                                 }
                               });
  benchmark::RegisterBenchmark((std::string("codec/memcpy/") + c.name).c_str(),
                               [length](benchmark::State& state) { Memcpy(state, length); });
}

void RegisterBuilds() {
  const uint8_t* t = kText.data();
  {
    MqfburlmsRequest r = {40, t, {1, 2, 3, 4}};
    RegisterBuild(BuildCase<MqfburlmsRequest>{"MQFBURLMS", tvmsg::BuildMqfburlms, r});
  }
  {
    // Zeroes the whole record first, so the fields not set below are empty counts, null pointers
    // or zeros.
    MrfbmsRequest r = {};
    r.field2Count = 16;
    r.field2 = t;
    r.field6Count = 32;
    r.field6 = t;
    r.field7 = Item20{20, 1, 2, 3, 1.5f, 2.5f, 1, 2, 3, 4, 5};
    RegisterBuild(BuildCase<MrfbmsRequest>{"MRFBMS", tvmsg::BuildMrfbms, r});
  }
  {
    Mrfbms2Request r = {};
    r.field2Count = 16;
    r.field2 = t;
    r.field6Count = 32;
    r.field6 = t;
    RegisterBuild(BuildCase<Mrfbms2Request>{"MRFBMS2", tvmsg::BuildMrfbms2, r});
  }
  {
    MnrmsRequest r = {};
    r.field1Count = 16;
    r.field1 = t;
    r.field2Count = 200;
    r.field2 = t;
    r.field4Count = 8;
    r.field4 = t;
    r.field5Count = 8;
    r.field5 = t;
    r.field6Count = 100;
    r.field6 = t;
    r.field11Count = 3;
    r.field11 = kItems8B;
    RegisterBuild(BuildCase<MnrmsRequest>{"MNRMS", tvmsg::BuildMnrms, r});
  }
  {
    MgbimsRequest r = {16, t, 16, t, 16, t, 64, t, {}};
    RegisterBuild(BuildCase<MgbimsRequest>{"MGBIMS", tvmsg::BuildMgbims, r});
  }
  {
    MrcmsRequest r = {0, 1, 2, 3, 20, t, {}};
    RegisterBuild(BuildCase<MrcmsRequest>{"MRCMS", tvmsg::BuildMrcms, r});
  }
  {
    MptmsRequest r = {1, 2, 4, kItems8A, {}};
    RegisterBuild(BuildCase<MptmsRequest>{"MPTMS", tvmsg::BuildMptms, r});
  }
  {
    Mp2prmsRequest r = {20, t, 2, 3, kItems10, {}};
    RegisterBuild(BuildCase<Mp2prmsRequest>{"MP2PRMS", tvmsg::BuildMp2prms, r});
  }
  {
    MenmsRequest r = {1, 40, t, {}};
    RegisterBuild(BuildCase<MenmsRequest>{"MENMS", tvmsg::BuildMenms, r});
  }
  {
    // Static because the request keeps only a pointer to the entries, and the benchmark reads them
    // after this function has returned. The shared text and item arrays have namespace scope for
    // the same need.
    static MrdsmsEntry entries[2] = {};
    for (MrdsmsEntry& e : entries) {
      e.field2Count = 20;
      e.field2 = t;
      e.field3Count = 20;
      e.field3 = t;
      e.field12Count = 16;
      e.field12 = t;
      e.field13Count = 16;
      e.field13 = t;
      e.field14Count = 64;
      e.field14 = t;
      e.field15Count = 8;
      e.field15 = t;
    }
    MrdsmsRequest r = {1, 2, 4, kItems8A, 2, entries, {}};
    RegisterBuild(BuildCase<MrdsmsRequest>{"MRDSMS", tvmsg::BuildMrdsms, r});
  }
  {
    MrurlidmsRequest r = {1, 40, t, 40, t, {}};
    RegisterBuild(BuildCase<MrurlidmsRequest>{"MRURLIDMS", tvmsg::BuildMrurlidms, r});
  }
  {
    MdskamsRequest r = {1, 2, 3, 4, 5, 6, {}};
    RegisterBuild(BuildCase<MdskamsRequest>{"MDSKAMS", tvmsg::BuildMdskams, r});
  }
}

// ---- decodes -----------------------------------------------------------------------------

// Callbacks that copy nothing.
using NullGroups = tvmsg_host::QuietGroups;
using NullReplies = tvmsg_host::QuietReplies;

struct DecodeCase {
  uint16_t type;
  Bytes body;
};

// Sample bodies for the dispatcher, shared between types. The last two hex digits of a type name
// its body, as with 0x1749 and b49, except that 0x1203 and 0x1503 take b02. A body that does not
// suit its type shows up as an error after the decode loop.
std::vector<DecodeCase> DecodeCases() {
  const Bytes b02 = Wire().u32(1).u32(2).data;
  const Bytes b12 = Wire().u32(1).u32(2).u32(3).u32(4).u8(5).u32(6).data;
  const Bytes b22 = Wire().counted8(Pattern(16, 1)).counted8(Pattern(16, 2)).u32(0).data;
  const Bytes b33 = Wire().u32(1).counted8(Pattern(16, 1)).u32(2).u8(3).u8(4).u16(0).data;
  const Bytes b34 = Wire()
                        .counted8(Pattern(16, 1))
                        .u32(2)
                        .counted8(Pattern(32, 3))
                        .u32(4)
                        .u16(5)
                        .u8(6)
                        .u16(7)
                        .u32(0)
                        .data;
  Wire w42;
  w42.counted8(Pattern(16, 1)).u8(2);
  // The 2 written just before matches the two passes of this loop, and the 2 that ends each
  // entry's head matches the inner loop. Change a count and its loop together.
  for (int e = 0; e < 2; ++e) {
    w42.u16(1).u32(2).u8(3).u8(2);
    for (int i = 0; i < 2; ++i) w42.u8(10).u32(i).u16(1).u16(2).u8(3);
  }
  w42.u32(0);
  const Bytes b49 = Wire()
                        .counted8(Pattern(16, 1))
                        .counted8(Pattern(16, 2))
                        .u32(3)
                        .u16(4)
                        .u16(5)
                        .u32(6)
                        .u32(7)
                        .u32(8)
                        .u32(9)
                        .u32(10)
                        .u32(11)
                        .u32(12)
                        .data;
  const Bytes b52 = Wire().u32(1).u16(2).u32(0).u16(0).data;
  const Bytes b54 = Wire().u32(1).u16(2).u32(3).u16(4).u32(0).u16(0).data;
  const Bytes b58 = Wire()
                        .counted8(Pattern(16, 1))
                        .u32(2)
                        .u8(10)
                        .u32(3)
                        .u16(4)
                        .u16(5)
                        .u8(6)
                        .u32(0)
                        .u16(0)
                        .u8(0)
                        .data;
  Bytes text = Pattern(32, 'a');
  // The last of the 32 counted bytes becomes zero, so the text carries its terminator inside its
  // own length.
  text.back() = 0;
  const Bytes b81 = Wire().u32(1).u16(2).u32(3).counted16(text).u32(0).u32(0).data;
  return {
      {0x1203, b02}, {0x1212, b12}, {0x1281, b81},      {0x1381, b81}, {0x1422, b22}, {0x1433, b33},
      {0x1452, b52}, {0x1454, b54}, {0x1458, b58},      {0x1481, b81}, {0x1502, b02}, {0x1503, b02},
      {0x1512, b12}, {0x1581, b81}, {0x1602, b02},      {0x1681, b81}, {0x1702, b02}, {0x1722, b22},
      {0x1733, b33}, {0x1734, b34}, {0x1742, w42.data}, {0x1749, b49}, {0x1752, b52}, {0x1754, b54},
      {0x1758, b58}, {0x1781, b81},
  };
}

// Gives names such as 0x1203: six characters and the terminator, which fit the 8 bytes. The same
// text names the decode and its memcpy, and the reporter pairs them by it.
std::string TypeName(uint16_t type) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%04x", type);
  return name;
}

// A Reply42 body of `entries` entries of `items` items each.
Bytes Large42(unsigned entries, unsigned items) {
  Wire w;
  w.counted8(Pattern(20, 1)).u8(entries);
  for (unsigned e = 0; e < entries; ++e) {
    w.u16(e).u32(2).u8(3).u8(items);
    for (unsigned i = 0; i < items; ++i) w.u8(10).u32(i).u16(1).u16(2).u8(3);
  }
  return w.u32(0).data;
}

// Decodes `body` as `type` once per iteration on the calling thread (each thread of a threaded
// run with its own copy), counting the heap allocations that the thread makes meanwhile.
void Decode(benchmark::State& state, uint16_t type, const Bytes& original) {
  Bytes body = original;
  NullGroups groups;
  NullReplies replies;
  MessageBuffer buffer = {1, body.data(), body.data(), static_cast<uint32_t>(body.size())};
  const uint64_t allocationsBefore = threadAllocations;
  for (auto _ : state) {
    buffer.cursor = buffer.base;
    benchmark::DoNotOptimize(tvmsg::DispatchReply(0x7F000001, 1, type, buffer, &groups, &replies));
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(threadAllocations - allocationsBefore),
                         benchmark::Counter::kAvgIterations);
  if (buffer.good != 1) state.SkipWithError("the body was not delivered");
}

void RegisterDecode(const std::string& name, uint16_t type, const Bytes& body) {
  benchmark::RegisterBenchmark(
      name.c_str(), [type, body](benchmark::State& state) { Decode(state, type, body); });
}

// The CPUs that this process may run on (taskset's set).
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `body` and sets the counters per_thread_rate, the calls per second of the thread's own
// wall time, and per_thread_cpu_rate, per second of the CPU time it was given, each averaged over
// the threads of the run. Other work on the machine that takes the run's CPUs lowers the first
// only; sharing between the threads (a contended line, a lock that spins) lowers both.
template <typename Body>
void PerThreadRate(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  body();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const auto calls = static_cast<double>(state.iterations());
  state.counters["per_thread_rate"] = benchmark::Counter(
      seconds.count() > 0 ? calls / seconds.count() : 0, benchmark::Counter::kAvgThreads);
  state.counters["per_thread_cpu_rate"] =
      benchmark::Counter(cpu > 0 ? calls / cpu : 0, benchmark::Counter::kAvgThreads);
}

// The largest replies on 1 to 16 threads at once, beside memcpy of their bytes on as many: each
// thread's rate against one thread's, and the heap allocations per call; and on 64 threads, as
// many as there are blocks, for the allocations alone. `cpus` says how many threads the run could
// give a CPU each.
void RegisterThreadedDecodes() {
  Bytes text(65000, 'a');
  text.back() = 0;
  const DecodeCase cases[] = {
      {0x1742, Large42(19, 255)},
      {0x1781, Wire().u32(1).u16(2).u32(3).counted16(text).u32(0).u32(0).data},
      {0x1722, Wire().counted8(Pattern(20, 1)).counted8(Pattern(20, 2)).u32(0).data},
  };
  const double cpus = UsableCpus();
  for (const DecodeCase& c : cases) {
    const std::string type = TypeName(c.type);
    const Bytes body = c.body;
    const uint16_t code = c.type;
    benchmark::RegisterBenchmark(("codec/decode_mt/" + type).c_str(),
                                 [code, body, cpus](benchmark::State& state) {
                                   PerThreadRate(state, [&] { Decode(state, code, body); });
                                   state.counters["cpus"] =
                                       benchmark::Counter(cpus, benchmark::Counter::kAvgThreads);
                                 })
        ->Threads(1)
        ->Threads(4)
        ->Threads(8)
        ->Threads(16)
        ->Threads(64);
    const size_t n = body.size();
    benchmark::RegisterBenchmark(
        ("codec/memcpy_mt/" + type).c_str(),
        [n](benchmark::State& state) { PerThreadRate(state, [&] { Memcpy(state, n); }); })
        ->Threads(1)
        ->Threads(4)
        ->Threads(8)
        ->Threads(16);
  }
}

// The per-call storage alone on 1 to 16 threads: each call takes more than the stack part, so it
// holds a large block and gives it back. Its work is a few loads and one exchange, so a line that
// the threads share would show here as many times one thread's time.
void RegisterThreadedStorage() {
  const double cpus = UsableCpus();
  benchmark::RegisterBenchmark(
      "codec/storage_mt",
      [cpus](benchmark::State& state) {
        // Counted inside: setting the counters allocates.
        uint64_t allocations = 0;
        PerThreadRate(state, [&] {
          const uint64_t before = threadAllocations;
          for (auto _ : state) {
            tvmsg::ReplyStorage storage;
            uint8_t* large = storage.Take(tvmsg::ReplyStorage::kStackBytes + 1);
            benchmark::DoNotOptimize(large);
          }
          allocations = threadAllocations - before;
        });
        state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations),
                                                               benchmark::Counter::kAvgIterations);
        state.counters["cpus"] = benchmark::Counter(cpus, benchmark::Counter::kAvgThreads);
      })
      ->Threads(1)
      ->Threads(4)
      ->Threads(8)
      ->Threads(16);
}

void RegisterDecodes() {
  for (const DecodeCase& c : DecodeCases()) {
    const std::string type = TypeName(c.type);
    RegisterDecode("codec/decode/" + type, c.type, c.body);
    const size_t n = c.body.size();
    benchmark::RegisterBenchmark(("codec/memcpy/" + type).c_str(),
                                 [n](benchmark::State& state) { Memcpy(state, n); });
  }
  // A Reply42 of 19 entries of 16 items, beside its memcpy.
  {
    const Bytes body = Large42(19, 16);
    RegisterDecode("codec/decode/0x1742/long", 0x1742, body);
    const size_t n = body.size();
    benchmark::RegisterBenchmark("codec/memcpy/0x1742/long",
                                 [n](benchmark::State& state) { Memcpy(state, n); });
  }
  // One heap allocation of a small copy, the unit of the decode budget.
  benchmark::RegisterBenchmark("codec/heap/alloc", [](benchmark::State& state) {
    for (auto _ : state) {
      uint8_t* p = new uint8_t[16];
      benchmark::DoNotOptimize(p);
      delete[] p;
    }
  });
}

// Prints each build and decode beside its memcpy, with the ratio and the budget it must meet.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the median when the runs are repeated, else the one figure.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // A plain run is stored until an aggregate of the same name has been seen, and a later one
      // overwrites an earlier one. The median then replaces it, while the mean and the other
      // aggregates are passed over.
      if (median || (run.run_type != Run::RT_Aggregate && medians_.count(name) == 0)) {
        ns_[name] = run.GetAdjustedRealTime();
        auto allocations = run.counters.find("allocs_per_call");
        if (allocations != run.counters.end()) allocations_[name] = allocations->second.value;
      }
      if (run.run_type == Run::RT_Aggregate) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() {
    std::printf("\n%-26s %10s %10s %8s %10s %8s  %s\n", "benchmark", "ns/msg", "memcpy ns", "ratio",
                "budget ns", "allocs", "");
    for (const auto& [name, ns] : ns_) {
      const bool build = name.rfind("codec/build/", 0) == 0;
      const bool decode = name.rfind("codec/decode/", 0) == 0;
      if (!build && !decode) continue;
      // The search starts at index 6, just past "codec/", and so finds the second slash:
      // codec/build/MRCMS gives MRCMS and the peer codec/memcpy/MRCMS.
      const std::string peer = "codec/memcpy/" + name.substr(name.find('/', 6) + 1);
      // A peer that was not run, for instance because of a filter, is inserted here as 0. Adding
      // to a map while walking it leaves the iterators valid, and the new name is skipped by the
      // prefix test when the loop reaches it.
      const double copy = ns_[peer];
      // With a memcpy of 5 ns a build may take 30 ns and a decode 25 ns. The fixed 10 ns dominates
      // for short messages, where the copy costs almost nothing.
      const double budget = build ? 4 * copy + 10 : 3 * copy + 10;
      const double allocations = decode ? allocations_[name] : 0;
      // The comparison with zero is exact, so even a small fraction of an allocation per call
      // gives OVER. Builds are not counted and pass this half.
      const bool ok = ns <= budget && allocations == 0;
      std::printf("%-26s %10.1f %10.1f %8.2f %10.1f %8.3g  %s\n", name.c_str(), ns, copy,
                  copy > 0 ? ns / copy : 0.0, budget, allocations, ok ? "ok" : "OVER");
    }
    std::printf(
        "(build budget: 4 x memcpy + 10 ns; decode budget: 3 x memcpy + 10 ns and no "
        "allocation)\n");
  }

 private:
  std::map<std::string, double> ns_;
  std::map<std::string, double> allocations_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterBuilds();
  RegisterDecodes();
  RegisterThreadedDecodes();
  RegisterThreadedStorage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
