// The codec from many host threads at once, while SHF and LSG change what the builds and the
// decodes read from the manager.
#include <atomic>
#include <thread>
#include <vector>

#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/wire_bytes.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::Bytes;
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

}  // namespace
