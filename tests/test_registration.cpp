// Version comparison, version texts read from version records, and the registration rules that
// the exports' tests cannot reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "servergroups/registration.h"
#include "support/test_files.h"
#include "test_registration_env.h"
#include "tvmsg/tvmsg.h"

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
      {"1.3.0.0", "1.2.9.9", 1},  // an earlier component decides
      {"1.2.9.9", "1.3.0.0", 0},
      {"1.2", "1.2.0.0", 0},  // missing components are 0
      {"1.2.0.0", "1.2", 0},
      {"1.2.0.1", "1.2", 1},
      {"1.2.3.4.9", "1.2.3.4", 0},  // a fifth component is ignored
      {"1.2.3.4", "1.2.3.4.9", 0},
      {"1..3", "1.0.3", 0},  // an empty piece counts 0
      {"1.0.3", "1..3", 0},
      {"1..4", "1.0.3", 1},
      {"1.2.", "1.2.0.0", 0},  // a trailing separator adds nothing
      {"", "0.0.0.0", 0},
      {"", "0.0.0.1", 0},
      {"0.0.0.1", "", 1},
      {"1.2b.3", "1.2.3", 0},  // letters end a component's digits
      {"1.x.3", "1.0.3", 0},   // no digits counts 0
      {" 1. +2", "1.2", 0},    // white space and a plus sign are allowed
      {"-1", "0", 0},          // signed comparison
      {"0", "-1", 1},
      {"0.0.0.-5", "0.0.0.-6", 1},
      {"4294967295", "0", 0},           // wraps to -1
      {"2147483648", "2147483647", 0},  // wraps to the lowest value
      {"4294967297", "0", 1},           // wraps to 1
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
      scratch.Path(),                 // a folder
      dir + TVMSG_NO_RECORD_FIXTURE,  // a library without one
      "",
  };
  for (const std::string& file : noRecord) EXPECT_EQ(FileVersionText(file), "0.0.0.0") << file;
}

#if !defined(_WIN32)
void Put(std::string& image, size_t at, uint64_t v, int width, bool bigEndian = false) {
  for (int i = 0; i < width; ++i) {
    int shift = 8 * (bigEndian ? width - 1 - i : i);
    image[at + static_cast<size_t>(i)] = static_cast<char>(v >> shift);
  }
}

// A minimal ELF file of either class and byte order: the header, a note section holding a
// foreign note and then the version note (product 1.2.3.4, file 9.9.9.9), and a section table
// of a null entry and the note section.
std::string BuildElf(bool wide, bool bigEndian) {
  const size_t headerSize = wide ? 64 : 52, entrySize = wide ? 64 : 40;
  std::string notes(20 + 36, '\0');
  Put(notes, 0, 4, 4, bigEndian);  // "GNU" note of type 1 with 4 bytes
  Put(notes, 4, 4, 4, bigEndian);
  Put(notes, 8, 1, 4, bigEndian);
  notes.replace(12, 3, "GNU");
  Put(notes, 20, 6, 4, bigEndian);
  Put(notes, 24, 16, 4, bigEndian);
  Put(notes, 28, 1, 4, bigEndian);
  notes.replace(32, 5, "tvmsg");
  Put(notes, 40, 0x00010002, 4, bigEndian);
  Put(notes, 44, 0x00030004, 4, bigEndian);
  Put(notes, 48, 0x00090009, 4, bigEndian);
  Put(notes, 52, 0x00090009, 4, bigEndian);
  const size_t notesAt = 64, tableAt = notesAt + notes.size();

  std::string image(tableAt + 2 * entrySize, '\0');
  image.replace(0, 4,
                "\x7f"
                "ELF");
  image[4] = wide ? 2 : 1;
  image[5] = bigEndian ? 2 : 1;
  image[6] = 1;
  Put(image, 0x10, 3, 2, bigEndian);
  Put(image, 0x14, 1, 4, bigEndian);
  Put(image, wide ? 0x28 : 0x20, tableAt, wide ? 8 : 4, bigEndian);
  Put(image, wide ? 0x34 : 0x28, headerSize, 2, bigEndian);
  Put(image, wide ? 0x3A : 0x2E, entrySize, 2, bigEndian);
  Put(image, wide ? 0x3C : 0x30, 2, 2, bigEndian);
  image.replace(notesAt, notes.size(), notes);
  size_t note = tableAt + entrySize;
  Put(image, note + 4, 7, 4, bigEndian);  // SHT_NOTE
  Put(image, note + (wide ? 24 : 16), notesAt, wide ? 8 : 4, bigEndian);
  Put(image, note + (wide ? 32 : 20), notes.size(), wide ? 8 : 4, bigEndian);
  Put(image, note + (wide ? 48 : 32), 4, wide ? 8 : 4, bigEndian);
  return image;
}

TEST(Registration, version_notes_read_in_both_classes_and_byte_orders) {
  tvmsg_test::ScratchDirectory scratch;
  const std::string file = scratch.Path() + "lib.so";
  for (bool wide : {false, true}) {
    for (bool big : {false, true}) {
      std::string image = BuildElf(wide, big);
      ASSERT_TRUE(tvmsg_test::WriteFile(file, image));
      EXPECT_EQ(FileVersionText(file), "1.2.3.4") << "wide " << wide << " big " << big;
      // More sections than the header holds: the count moves to the null entry's size.
      Put(image, wide ? 0x3C : 0x30, 0, 2, big);
      size_t tableAt = image.size() - 2 * (wide ? 64 : 40);
      Put(image, tableAt + (wide ? 32 : 20), 2, wide ? 8 : 4, big);
      ASSERT_TRUE(tvmsg_test::WriteFile(file, image));
      EXPECT_EQ(FileVersionText(file), "1.2.3.4") << "extended count, wide " << wide;
    }
  }
}

// The note's bytes in a linked fixture, found by its fixed head; -1 when absent.
long NoteOffset(const std::string& image) {
  static const char head[] = "\x06\0\0\0\x10\0\0\0\x01\0\0\0tvmsg\0\0\0";
  size_t at = image.find(std::string(head, sizeof head - 1));
  return at == std::string::npos ? -1 : static_cast<long>(at);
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
  auto mutate = [&](const char* what, size_t at, uint32_t v, int width) {
    std::string b = image;
    Put(b, at, v, width);
    cases.push_back({what, b, "0.0.0.0"});
  };
  mutate("section table past the end", 0x28, 0xFFFFFF00u, 4);
  mutate("section entries too small", 0x3A, 1, 2);
  mutate("too many sections", 0x3C, 0xFFFF, 2);
  mutate("descriptor size past the section", n + 4, 0xFFFFFFFFu, 4);
  mutate("name size past the section", n, 0xFFFFFFF0u, 4);
  mutate("descriptor too short", n + 4, 4, 4);
  mutate("other note type", n + 8, 2, 4);
  mutate("no such byte order", 5, 3, 1);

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
  ASSERT_TRUE(
      platform::WriteRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", value));
  tvmsg::RegisterLibrary(own);
  ASSERT_TRUE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
  EXPECT_EQ(got.type, platform::RegistryType::ExpandString);
  EXPECT_EQ(got.text, own);

  value.type = platform::RegistryType::Dword;
  value.number = 3;
  ASSERT_TRUE(
      platform::WriteRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", value));
  tvmsg::RegisterLibrary("");
  ASSERT_TRUE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
  EXPECT_EQ(got.type, platform::RegistryType::Dword);

  tvmsg::UnregisterLibrary();
  EXPECT_FALSE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
  tvmsg::RegisterLibrary("");
  EXPECT_FALSE(platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", got));
}

}  // namespace
