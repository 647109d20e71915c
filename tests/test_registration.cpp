// Version comparison, version texts read from version records, and the registration rules that
// the exports' tests cannot reach.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "servergroups/registration.h"
#include "support/test_files.h"
#include "test_registration_env.h"

namespace {

using tvmsg::FileVersionText;
using tvmsg::IsNeedUpdate;
namespace platform = tvmsg::platform;

TEST(Registration, IsNeedUpdate_compares_four_signed_decimal_components) {
  struct Case {
    const char* candidate;
    const char* installed;
    uint32_t expected;
  } cases[] = {
      {"2.0.0.10", "2.0.0.9", 1},  // numbers, not text
      {"2.0.0.9", "2.0.0.10", 0},
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.3.0.0", "1.2.9.9", 1},   // an earlier component decides
      {"1.2.9.9", "1.3.0.0", 0},
      {"1.2", "1.2.0.0", 0},       // missing components are 0
      {"1.2.0.0", "1.2", 0},
      {"1.2.0.1", "1.2", 1},
      {"1.2.3.4.9", "1.2.3.4", 0}, // a fifth component is ignored
      {"1.2.3.4", "1.2.3.4.9", 0},
      {"1..3", "1.0.3", 0},        // an empty piece counts 0
      {"1.0.3", "1..3", 0},
      {"1..4", "1.0.3", 1},
      {"1.2.", "1.2.0.0", 0},      // a trailing separator adds nothing
      {"", "0.0.0.0", 0},
      {"", "0.0.0.1", 0},
      {"0.0.0.1", "", 1},
      {"1.2b.3", "1.2.3", 0},      // letters end a component's digits
      {"1.x.3", "1.0.3", 0},       // no digits counts 0
      {" 1. +2", "1.2", 0},        // white space and a plus sign are allowed
      {"-1", "0", 0},              // signed comparison
      {"0", "-1", 1},
      {"0.0.0.-5", "0.0.0.-6", 1},
      {"4294967295", "0", 0},      // wraps to -1
      {"2147483648", "2147483647", 0},  // wraps to the lowest value
      {"4294967297", "0", 1},      // wraps to 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNeedUpdate(c.candidate, c.installed), c.expected)
        << '"' << c.candidate << "\" vs \"" << c.installed << '"';
  }
}

TEST(Registration, version_texts_come_from_the_version_record) {
  const std::string dir = tvmsg_test::RunnerDirectory();
  EXPECT_EQ(FileVersionText(dir + TVMSG_LOWER_FIXTURE), TVMSG_LOWER_VERSION);
  EXPECT_EQ(FileVersionText(dir + TVMSG_HIGHER_FIXTURE), TVMSG_HIGHER_VERSION);
  EXPECT_EQ(FileVersionText(dir + TVMSG_LIBRARY_FILE), TVMSG_VERSION_TEXT);

  tvmsg_test::ScratchDirectory scratch;
  ASSERT_TRUE(tvmsg_test::WriteFile(scratch.Path() + "text.dll", "not a library\n"));
  const std::string noRecord[] = {
      scratch.Path() + "missing.dll",
      scratch.Path() + "text.dll",
      scratch.Path(),                                         // a folder
      dir + TVMSG_NO_RECORD_FIXTURE,                          // a library without one
      "",
  };
  for (const std::string& file : noRecord) EXPECT_EQ(FileVersionText(file), "0.0.0.0") << file;
}

#if !defined(_WIN32)
// The note's bytes in the fixture, found by its fixed head; -1 when absent.
long NoteOffset(const std::string& image) {
  static const char head[] = "\x06\0\0\0\x10\0\0\0\x01\0\0\0tvmsg\0\0\0";
  size_t at = image.find(std::string(head, sizeof head - 1));
  return at == std::string::npos ? -1 : static_cast<long>(at);
}

void Put(std::string& image, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(Registration, damaged_elf_files_have_no_version) {
  const std::string image =
      tvmsg_test::ReadFile(tvmsg_test::RunnerDirectory() + TVMSG_LOWER_FIXTURE);
  ASSERT_GT(image.size(), 64u);
  ASSERT_EQ(image[4], 2) << "expects a 64-bit little-endian fixture";
  ASSERT_EQ(image[5], 1);
  long note = NoteOffset(image);
  ASSERT_GE(note, 0);
  const size_t n = static_cast<size_t>(note);

  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"unchanged", image, TVMSG_LOWER_VERSION});
  for (size_t len : {size_t{0}, size_t{4}, size_t{5}, size_t{52}, size_t{63}, size_t{64},
                     image.size() / 2, image.size() - 1})
    cases.push_back({"truncated", image.substr(0, len), "0.0.0.0"});
  auto mutate = [&](const char* what, size_t at, uint32_t v, const char* expected, int width = 4) {
    std::string b = image;
    Put(b, at, v, width);
    cases.push_back({what, b, expected});
  };
  mutate("section table past the end", 0x28, 0xFFFFFF00u, "0.0.0.0");
  mutate("section entries too small", 0x3A, 1, "0.0.0.0", 2);
  mutate("too many sections", 0x3C, 0xFFFF, "0.0.0.0", 2);
  mutate("descriptor size past the section", n + 4, 0xFFFFFFFFu, "0.0.0.0");
  mutate("name size past the section", n, 0xFFFFFFF0u, "0.0.0.0");
  mutate("descriptor too short", n + 4, 4, "0.0.0.0");
  mutate("other note type", n + 8, 2, "0.0.0.0");
  {
    std::string b = image;
    b[5] = 3;  // no such byte order
    cases.push_back({"byte order", b, "0.0.0.0"});
  }

  tvmsg_test::ScratchDirectory scratch;
  for (const Case& c : cases) {
    std::string file = scratch.Path() + "fixture.so";
    ASSERT_TRUE(tvmsg_test::WriteFile(file, c.bytes));
    EXPECT_EQ(FileVersionText(file), c.expected) << c.what << " (" << c.bytes.size() << " bytes)";
  }
}
#endif

TEST(Registration, oversized_entries_count_as_absent_and_a_nameless_library_writes_nothing) {
  tvmsg_test::ScopedRegistryFile registry;
  tvmsg::UnregisterLibrary();
  const std::string own = tvmsg_test::RunnerDirectory() + TVMSG_LIBRARY_FILE;
  platform::RegistryValue value;
  platform::RegistryValue got;

  // A 300-byte text would not fit the entry's buffer, even though the file it names is newer.
  value.type = platform::RegistryType::String;
  value.text = tvmsg_test::RunnerDirectory() + TVMSG_HIGHER_FIXTURE;
  value.text.insert(0, 300, tvmsg_test::RunnerDirectory().back());
  ASSERT_TRUE(platform::WriteRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", value));
  tvmsg::RegisterLibrary(own);
  ASSERT_TRUE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
  EXPECT_EQ(got.type, platform::RegistryType::ExpandString);
  EXPECT_EQ(got.text, own);

  value.type = platform::RegistryType::Dword;
  value.number = 3;
  ASSERT_TRUE(platform::WriteRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", value));
  tvmsg::RegisterLibrary("");
  ASSERT_TRUE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
  EXPECT_EQ(got.type, platform::RegistryType::Dword);

  tvmsg::UnregisterLibrary();
  EXPECT_FALSE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
  tvmsg::RegisterLibrary("");
  EXPECT_FALSE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
}

}  // namespace
