// PSGBF through the built library: its fixed answers before any group is installed.
#include <cstdint>

#include "support/abi_library.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::LogSwitchFile;

class AbiGroups : public AbiTest {};

// Address 16 is only compared, never dereferenced. Being non-null, it also exposes an export that
// clears the list pointer to null.
const ServerAddress* const kSentinelList = reinterpret_cast<const ServerAddress*>(16);
constexpr uint16_t kSentinelCount = 0xBEEF;

TEST_F(AbiGroups, PSGBF_fixed_answers_leave_the_outputs_untouched) {
  LogSwitchFile config(-1);
  Load();
  auto psgbf = Export<TvmsgFn_PSGBF>("PSGBF");
  ASSERT_NE(psgbf, nullptr);
  const uint8_t key[4] = {0x3A, 1, 2, 3};
  struct Case {
    const char* name;
    const uint8_t* key;
    uint32_t kind;
    bool listOut;
    bool countOut;
    uint8_t result;
  };
  const Case cases[] = {
      {"kind 1", key, 1, true, true, 254},
      {"kind 0xFFFFFFFF", key, 0xFFFFFFFFu, true, true, 254},
      {"null key", nullptr, 0, true, true, 254},
      {"null list", key, 0, false, true, 254},
      {"null count", key, 0, true, false, 254},
      {"empty table", key, 0, true, true, 255},  // no group stored: the fallback key, no list
  };
  for (const Case& c : cases) {
    const ServerAddress* list = kSentinelList;
    uint16_t count = kSentinelCount;
    EXPECT_EQ(psgbf(c.key, c.kind, c.listOut ? &list : nullptr, c.countOut ? &count : nullptr),
              c.result)
        << c.name;
    EXPECT_EQ(list, kSentinelList) << c.name;
    EXPECT_EQ(count, kSentinelCount) << c.name;
  }
}

}  // namespace
