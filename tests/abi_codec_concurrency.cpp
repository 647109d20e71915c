// The codec from many host threads at once: while SHF and LSG change what the builds and the
// decodes read from the manager, with callbacks that do a host's work, and with large replies
// decoded inside the callbacks of others.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/reply_bytes.h"
#include "support/wire_bytes.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::Bytes;
using tvmsg_test::Encode;
using tvmsg_test::Large42;
using tvmsg_test::Large81;
using tvmsg_test::Pattern;
using tvmsg_test::Wire;

// Counts Reply58 calls and checks the record's text on each.
class Counting : public tvmsg_host::QuietGroups {
 public:
  // Atomic, because the three decoding threads call OnReply58 on one object at the same time.
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  void OnReply58(const SenderAddress*, const Reply58* r) override {
    const uint8_t* text = r->field1;
    // The null test stands before the indexing, so a record without text is counted as wrong
    // instead of being read through a null pointer.
    if (r->field1Count != 3 || text == nullptr || text[0] != 1 || text[2] != 3) ++wrong;
    ++calls;
  }
};

class AbiCodecConcurrency : public AbiTest {
 protected:
  Counting first_, second_;
};

TEST_F(AbiCodecConcurrency, builds_and_decodes_on_many_threads_while_SHF_and_LSG_change) {
  Load();
  auto lsg = Export<TvmsgFn_LSG>("LSG");
  auto shf = Export<TvmsgFn_SHF>("SHF");
  auto mdskams = Export<TvmsgFn_MDSKAMS>("MDSKAMS");
  auto oudpmr = Export<TvmsgFn_OUDPMR>("OUDPMR");
  // Registered before a thread starts, so that a decode running ahead of the first switch below
  // already has an object to reach. Otherwise the total checked at the end would fall short.
  lsg(&first_, nullptr, 600000);

  constexpr int kRounds = 2000;
  const Bytes body = Wire()
                         .counted8(Pattern(3, 1))
                         .u32(1)
                         .u8(10)
                         .u32(2)
                         .u16(3)
                         .u16(4)
                         .u8(5)
                         .bytes(Pattern(7, 9))
                         .data;
  std::atomic<int> badBuilds{0}, badDecodes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      const MdskamsRequest request = {1, 2, 3, 4, 5, 6, {7, 8, 9, 10}};
      for (int i = 0; i < kRounds; ++i) {
        // 35 bytes is the exact message: 7 of header, six u32 fields and 4 of tail. The first tail
        // byte therefore lies at 7 + 24 = 31 and holds 7. The flag byte at 6 may be either value,
        // since another thread switches SHF meanwhile.
        uint8_t out[35];
        MessageBuffer buffer = {1, out, out, sizeof out};
        const bool ok = mdskams(&request, &buffer) == 35 && buffer.good == 1 && out[0] == 35 &&
                        (out[6] == 0 || out[6] == 0x80) && out[31] == 7;
        if (!ok) ++badBuilds;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Bytes datagram = body;
        MessageBuffer buffer = {1, datagram.data(), datagram.data(),
                                static_cast<uint32_t>(datagram.size())};
        if (oudpmr(1, 2, 0x1758, &buffer) != 1 || buffer.good != 1) ++badDecodes;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      shf(i % 2);
      // Odd rounds name second_ and even rounds first_, so a decode may reach either one; only the
      // sum of their counts is fixed.
      lsg(i % 2 ? &second_ : &first_, nullptr, 600000);
    }
  });
  // The threads call into the library, so they have to end before Unload.
  for (std::thread& thread : threads) thread.join();
  Unload();

  EXPECT_EQ(badBuilds.load(), 0);
  EXPECT_EQ(badDecodes.load(), 0);
  EXPECT_EQ(first_.calls + second_.calls, 3 * kRounds) << "every decode reached one object";
  EXPECT_EQ(first_.wrong + second_.wrong, 0);
}

// The large replies of one thread, by seed: Reply42s of 19 entries and Reply81s with long texts,
// each checked against its body whenever a callback receives it.
struct LargeReplies {
  std::vector<Bytes> bodies42, bodies81;
  explicit LargeReplies(unsigned seeds) {
    for (unsigned seed = 0; seed < seeds; ++seed) {
      bodies42.push_back(Large42(seed, 19, seed % 2 ? 255 : 16));
      bodies81.push_back(Large81(seed, seed % 2 ? 65000 : 3000));
    }
  }
  // 0x1742 for even rounds, 0x1781 for odd ones.
  const Bytes& Body(unsigned seed, int round) const {
    return round % 2 == 0 ? bodies42[seed % bodies42.size()] : bodies81[seed % bodies81.size()];
  }
};

uint8_t Send(TvmsgFn_OUDPMR oudpmr, uint16_t type, const Bytes& body, uint8_t* good) {
  Bytes datagram = body;
  MessageBuffer record = {1, datagram.data(), datagram.data(),
                          static_cast<uint32_t>(datagram.size())};
  const uint8_t result = oudpmr(1, 2, type, &record);
  *good = record.good;
  return result;
}

// What a host's callback does with a reply: it keeps a copy in data of its thread, allocates,
// asks IL, and checks the record against the body its seed names. The thread's data is trivially
// destructible and freed by the thread itself before it ends (EndThread): a thread_local with a
// destructor crashes the host's own heap when threads end under Wine, library or not (the host
// guide's threads section).
class Working : public tvmsg_host::QuietGroups {
 public:
  explicit Working(const LargeReplies& replies, TvmsgFn_IL il) : replies_(replies), il_(il) {}
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};

  void OnReply42(const SenderAddress*, const Reply42* r) override {
    const uint8_t* field1 = r->field1;
    Check(field1 != nullptr ? replies_.bodies42[field1[0] % replies_.bodies42.size()] : Bytes{},
          Encode(*r));
  }
  void OnReply81(const SenderAddress*, const Reply81* r) override {
    Check(replies_.bodies81[r->field1 % replies_.bodies81.size()], Encode(*r));
  }
  static void EndThread() {
    delete kept_;
    kept_ = nullptr;
  }

 private:
  void Check(const Bytes& expected, const Bytes& seen) {
    std::string* previous = kept_;
    kept_ = new std::string(seen.begin(), seen.end());
    const bool keptWhole = previous == nullptr || previous->size() == keptBytes_;
    keptBytes_ = kept_->size();
    delete previous;
    const uint8_t loaded = il_();
    if (seen != expected || !keptWhole || loaded > 1) ++wrong;
    ++calls;
  }

  static thread_local std::string* kept_;
  static thread_local size_t keptBytes_;
  const LargeReplies& replies_;
  const TvmsgFn_IL il_;
};
thread_local std::string* Working::kept_ = nullptr;
thread_local size_t Working::keptBytes_ = 0;

// Decodes on many threads whose callbacks do a host's work. Threads start and end each round, so
// per-thread data is set up and torn down while other threads decode.
TEST_F(AbiCodecConcurrency, decodes_on_many_threads_whose_callbacks_do_work) {
  Load();
  auto lsg = Export<TvmsgFn_LSG>("LSG");
  auto il = Export<TvmsgFn_IL>("IL");
  auto oudpmr = Export<TvmsgFn_OUDPMR>("OUDPMR");
  constexpr unsigned kThreads = 8;
  constexpr int kRounds = 6;
  constexpr int kDecodes = 24;
  const LargeReplies replies(kThreads);
  Working working(replies, il);
  lsg(&working, nullptr, 600000);
  std::atomic<int> failed{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kDecodes; ++i) {
          uint8_t good = 0;
          const uint16_t type = i % 2 == 0 ? 0x1742 : 0x1781;
          if (Send(oudpmr, type, replies.Body(t + i, i), &good) != 1 || good != 1) ++failed;
        }
        Working::EndThread();
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  Unload();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(working.calls.load(), int(kThreads) * kRounds * kDecodes);
  EXPECT_EQ(working.wrong.load(), 0);
}

// Decodes, from inside a callback, the next reply of a chain of large ones, and checks every
// level's record before and after the decode inside it.
class NestingOnThreads : public tvmsg_host::QuietGroups {
 public:
  NestingOnThreads(const LargeReplies& replies, TvmsgFn_OUDPMR oudpmr)
      : replies_(replies), oudpmr_(oudpmr) {}
  static constexpr int kDepth = 3;
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};

  void OnReply42(const SenderAddress*, const Reply42* r) override {
    const uint8_t* field1 = r->field1;
    const unsigned seed = field1 != nullptr ? field1[0] : 0;
    Visit(false, replies_.bodies42[seed % replies_.bodies42.size()], seed,
          [r] { return Encode(*r); });
  }
  void OnReply81(const SenderAddress*, const Reply81* r) override {
    const unsigned seed = r->field1;
    Visit(true, replies_.bodies81[seed % replies_.bodies81.size()], seed,
          [r] { return Encode(*r); });
  }

 private:
  // `inner42`: the decode inside is of a Reply42 (the outer record is a Reply81).
  template <typename Seen>
  void Visit(bool inner42, const Bytes& expected, unsigned seed, Seen seen) {
    int& depth = Depth();
    ++calls;
    if (seen() != expected) ++wrong;
    if (++depth < kDepth) {
      // The other record kind, from the next seed.
      uint8_t good = 0;
      const Bytes& body = inner42 ? replies_.bodies42[(seed + 1) % replies_.bodies42.size()]
                                  : replies_.bodies81[(seed + 1) % replies_.bodies81.size()];
      if (Send(oudpmr_, inner42 ? 0x1742 : 0x1781, body, &good) != 1 || good != 1) ++wrong;
    }
    --depth;
    if (seen() != expected) ++wrong;
  }

  // One per thread for both kinds of record.
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }

  const LargeReplies& replies_;
  const TvmsgFn_OUDPMR oudpmr_;
};

TEST_F(AbiCodecConcurrency, large_replies_on_64_threads_with_nested_decodes) {
  Load();
  auto lsg = Export<TvmsgFn_LSG>("LSG");
  auto oudpmr = Export<TvmsgFn_OUDPMR>("OUDPMR");
  constexpr unsigned kThreads = 64;
  constexpr int kDecodes = 8;
  const LargeReplies replies(16);
  NestingOnThreads nesting(replies, oudpmr);
  lsg(&nesting, nullptr, 600000);
  std::atomic<int> failed{0};
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads decode at once, not one after another as they start.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kDecodes; ++i) {
        uint8_t good = 0;
        const uint16_t type = i % 2 == 0 ? 0x1742 : 0x1781;
        if (Send(oudpmr, type, replies.Body(t + i, i), &good) != 1 || good != 1) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Unload();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(nesting.calls.load(), int(kThreads) * kDecodes * NestingOnThreads::kDepth);
  EXPECT_EQ(nesting.wrong.load(), 0);
}

}  // namespace
