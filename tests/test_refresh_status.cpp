// RefreshStatus: the record behind TvmsgGetStatus, copied out for hosts of every record size and
// read whole while the refresh thread writes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "acquisition/refresh_status.h"

namespace {

using tvmsg::CopyStatusOut;
using tvmsg::RefreshStatus;

TvmsgStatus Numbered() {
  TvmsgStatus status{};
  status.size = sizeof(TvmsgStatus);
  status.source = 2;
  status.outcome = 3;
  status.download = 4;
  status.state = 5;
  status.refreshCount = 6;
  status.lastAttemptTime = 0x0102030405060708;
  status.lastSuccessTime = 9;
  status.nextRefreshTime = 10;
  status.updateTime = 11;
  status.validTime = 12;
  status.groupCount = 13;
  status.consecutiveFailures = 14;
  return status;
}

// A host's record of any size gets the whole fields that fit, its size field telling how many
// bytes that is, and zeros in the rest of its bytes; not one byte past them is written.
TEST(RefreshStatus, copy_fills_the_whole_fields_that_fit) {
  struct Case {
    uint32_t size;
    uint32_t answer;
    uint32_t filled;  // what the record's size field must say
  };
  const Case cases[] = {
      {0, 0, 0},    {3, 0, 0},    {4, 64, 4},   {7, 64, 4},
      {24, 64, 24}, {28, 64, 24},  // half of lastAttemptTime is not copied
      {32, 64, 32}, {63, 64, 60}, {64, 64, 64}, {100, 64, 64},
  };
  const TvmsgStatus status = Numbered();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<unsigned char> host(128, 0xAB);
    EXPECT_EQ(CopyStatusOut(status, host.data(), c.size), c.answer);
    if (c.answer == 0) {
      EXPECT_EQ(host, std::vector<unsigned char>(128, 0xAB));
      continue;
    }
    uint32_t sizeField;
    std::memcpy(&sizeField, host.data(), 4);
    EXPECT_EQ(sizeField, c.filled);
    EXPECT_EQ(std::memcmp(host.data() + 4, reinterpret_cast<const unsigned char*>(&status) + 4,
                          c.filled - 4),
              0);
    for (uint32_t i = c.filled; i < c.size; ++i) ASSERT_EQ(host[i], 0) << "byte " << i;
    for (uint32_t i = c.size; i < host.size(); ++i) ASSERT_EQ(host[i], 0xAB) << "byte " << i;
  }
  EXPECT_EQ(CopyStatusOut(status, nullptr, 64), 0u);
}

// Every field of a published record holds the same counter: a reader that mixed two records, or
// caught one half-written, would see two values.
TEST(RefreshStatusConcurrency, readers_see_whole_records_while_a_writer_publishes) {
  RefreshStatus status;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> torn{0};
  std::atomic<uint32_t> reads{0};
  auto reader = [&] {
    uint32_t last = 0;
    while (!done.load(std::memory_order_acquire)) {
      const TvmsgStatus s = status.Read();
      const uint32_t n = s.source;
      const bool whole = s.size == sizeof(TvmsgStatus) && s.outcome == n && s.download == n &&
                         s.state == n && s.refreshCount == n && s.lastAttemptTime == n &&
                         s.lastSuccessTime == -int64_t{n} && s.nextRefreshTime == n &&
                         s.updateTime == n && s.validTime == n && s.groupCount == n &&
                         s.consecutiveFailures == n;
      if (!whole || n < last) ++torn;
      last = n;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  for (uint32_t n = 1; n <= 20000; ++n) {
    status.Update([n](TvmsgStatus& s) {
      s.source = s.outcome = s.download = s.state = s.refreshCount = n;
      s.lastAttemptTime = s.nextRefreshTime = n;
      s.lastSuccessTime = -int64_t{n};
      s.updateTime = s.validTime = s.groupCount = s.consecutiveFailures = n;
    });
  }
  done.store(true, std::memory_order_release);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0u) << "of " << reads.load() << " reads";
  EXPECT_EQ(status.Read().source, 20000u);
}

}  // namespace
