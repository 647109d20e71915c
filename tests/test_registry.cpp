// The registry service through the platform seam: the real registry under Windows (keys below a
// test key of HKEY_CLASSES_ROOT, removed afterwards), or the POSIX stand-in's file in a scratch
// folder, which must behave the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/registry.h"
#include "support/test_files.h"

namespace {

using tvmsg::platform::DeleteRegistryKey;
using tvmsg::platform::ReadRegistryDefault;
using tvmsg::platform::RegistryRoot;
using tvmsg::platform::RegistryType;
using tvmsg::platform::RegistryValue;
using tvmsg::platform::WriteRegistryDefault;

constexpr RegistryRoot kRoot = RegistryRoot::ClassesRoot;
const char kKey[] = "tvmsg_registry_test";
// This key lies directly below kKey, so it must be deleted first: a key that still has a subkey
// refuses deletion.
const char kSubKey[] = "tvmsg_registry_test\\sub";

// Every test starts and ends with kSubKey and kKey deleted. A test that writes another key must
// delete it itself, because under Windows it would stay in the real registry.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    scratch_ = std::make_unique<tvmsg_test::ScratchDirectory>();
    // This must come before Clean, which already goes through the registry service. The folder
    // "sub" does not exist yet, so the first write also has to create it.
    setenv("TVMSG_REGISTRY_FILE", (scratch_->Path() + "sub/registry.txt").c_str(), 1);
#endif
    Clean();
  }
  void TearDown() override {
    Clean();
#if !defined(_WIN32)
    unsetenv("TVMSG_REGISTRY_FILE");
#endif
  }
  // The results are ignored because the keys are often absent, which makes a deletion answer
  // false.
  static void Clean() {
    DeleteRegistryKey(kRoot, kSubKey);
    DeleteRegistryKey(kRoot, kKey);
  }
  static RegistryValue Text(RegistryType type, const std::string& text) {
    RegistryValue v;
    v.type = type;
    v.text = text;
    return v;
  }
  static RegistryValue Number(uint32_t n) {
    RegistryValue v;
    v.type = RegistryType::Dword;
    v.number = n;
    return v;
  }

  // Stays null under Windows. On POSIX the folder outlives TearDown, whose Clean call still uses
  // the file in it.
  std::unique_ptr<tvmsg_test::ScratchDirectory> scratch_;
};

TEST_F(Registry, values_of_each_type_read_back_unchanged) {
  const RegistryValue values[] = {
      Text(RegistryType::ExpandString, "%SystemRoot%\\tavimo"),  // stays unexpanded
      Text(RegistryType::String, "C:\\A B\\tab\there\\x.dll"),
      Number(0xDEADBEEFu),
      Text(RegistryType::ExpandString, ""),
  };
  // The values go to the same key with no deletion between them, so each write must also replace
  // the type and data of the one before.
  for (const RegistryValue& v : values) {
    ASSERT_TRUE(WriteRegistryDefault(kRoot, kKey, v));
    RegistryValue got;
    // Seeded so that a read that reports success without filling its output is noticed: the last
    // value is an empty text, and "stale" must not survive it.
    got.text = "stale";
    got.number = 7;
    ASSERT_TRUE(ReadRegistryDefault(kRoot, kKey, got));
    EXPECT_EQ(got.type, v.type);
    if (v.type == RegistryType::Dword) {
      EXPECT_EQ(got.number, v.number);
    } else {
      EXPECT_EQ(got.text, v.text);
    }
  }
}

TEST_F(Registry, key_names_ignore_case_and_a_trailing_backslash) {
  ASSERT_TRUE(
      WriteRegistryDefault(kRoot, "TVMSG_Registry_Test\\", Text(RegistryType::String, "a")));
  RegistryValue got;
  ASSERT_TRUE(ReadRegistryDefault(kRoot, kKey, got));
  EXPECT_EQ(got.text, "a");
  ASSERT_TRUE(ReadRegistryDefault(kRoot, std::string(kKey) + "\\", got));
  EXPECT_TRUE(DeleteRegistryKey(kRoot, std::string(kKey) + "\\"));
  EXPECT_FALSE(ReadRegistryDefault(kRoot, kKey, got));
}

TEST_F(Registry, missing_keys_fail_and_keys_with_subkeys_stay) {
  RegistryValue got;
  EXPECT_FALSE(ReadRegistryDefault(kRoot, kKey, got));
  EXPECT_FALSE(DeleteRegistryKey(kRoot, kKey));

  // Writing the subkey creates its parent without a default value.
  ASSERT_TRUE(WriteRegistryDefault(kRoot, kSubKey, Number(5)));
  EXPECT_FALSE(ReadRegistryDefault(kRoot, kKey, got));
  EXPECT_FALSE(DeleteRegistryKey(kRoot, kKey));
  ASSERT_TRUE(ReadRegistryDefault(kRoot, kSubKey, got));
  EXPECT_EQ(got.number, 5u);

  EXPECT_TRUE(DeleteRegistryKey(kRoot, kSubKey));
  EXPECT_FALSE(ReadRegistryDefault(kRoot, kSubKey, got));
  EXPECT_TRUE(DeleteRegistryKey(kRoot, kKey));
  // A second deletion fails, so a true result means that the key was really there.
  EXPECT_FALSE(DeleteRegistryKey(kRoot, kKey));
}

TEST_F(Registry, other_keys_survive_writes_and_deletes) {
  // The name begins with the whole of kKey, so matching keys by prefix would change or delete this
  // one too.
  const char other[] = "tvmsg_registry_test_other";
  ASSERT_TRUE(WriteRegistryDefault(kRoot, other, Text(RegistryType::String, "kept")));
  ASSERT_TRUE(WriteRegistryDefault(kRoot, kKey, Text(RegistryType::String, "x")));
  ASSERT_TRUE(WriteRegistryDefault(kRoot, kKey, Number(1)));
  ASSERT_TRUE(DeleteRegistryKey(kRoot, kKey));
  RegistryValue got;
  ASSERT_TRUE(ReadRegistryDefault(kRoot, other, got));
  EXPECT_EQ(got.type, RegistryType::String);
  EXPECT_EQ(got.text, "kept");
  // Clean does not cover this key.
  EXPECT_TRUE(DeleteRegistryKey(kRoot, other));
}

#if !defined(_WIN32)
// The stand-in's own file, written by hand: damaged lines are skipped, CR LF is read, and the
// data's escapes decode.
TEST_F(Registry, stand_in_file_skips_damaged_lines) {
  const char* file = std::getenv("TVMSG_REGISTRY_FILE");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(
      WriteRegistryDefault(kRoot, "tvmsg_registry_test_other", Number(1)));  // makes the folder
  // The first line has no tabs and the second has only empty fields; neither may stop the reading
  // of the third. Its data is a, two backslashes, b, backslash, t, c in the file and decodes to a,
  // one backslash, b, a tab, c.
  ASSERT_TRUE(tvmsg_test::WriteFile(
      file,
      "garbage\n\t\t\nHKEY_CLASSES_ROOT\\tvmsg_registry_test\tsz\ta\\\\b\\tc\r\n"
      "HKEY_CLASSES_ROOT\\tvmsg_registry_test_other\tdword\n"
      "HKEY_CLASSES_ROOT\\tvmsg_registry_test_third\tweird\tx\n"));
  RegistryValue got;
  ASSERT_TRUE(ReadRegistryDefault(kRoot, kKey, got));
  EXPECT_EQ(got.type, RegistryType::String);
  EXPECT_EQ(got.text, "a\\b\tc");
  EXPECT_FALSE(ReadRegistryDefault(kRoot, "tvmsg_registry_test_other", got));  // no third field
  ASSERT_TRUE(ReadRegistryDefault(kRoot, "tvmsg_registry_test_third", got));
  // An unknown type word does not make the line a damaged one: the key exists, reads as Other and
  // can be deleted.
  EXPECT_EQ(got.type, RegistryType::Other);
  EXPECT_TRUE(DeleteRegistryKey(kRoot, "tvmsg_registry_test_third"));
}
#endif

}  // namespace
