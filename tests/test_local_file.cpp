// LocalFile: name resolution, the open rules, sized reads and writes at offsets, size changes.
#include <gtest/gtest.h>

#include <string>

#include "platform/module.h"
#include "support/test_files.h"
#include "util/local_file.h"

namespace {

using tvmsg::LocalFile;
using tvmsg_test::ReadFile;
using tvmsg_test::ScratchDirectory;
using tvmsg_test::WriteFile;

// The scratch folder without its trailing separator, as a base directory is given.
std::string Base(const ScratchDirectory& dir) {
  // Drops exactly one character, so "/tmp/a/" becomes "/tmp/a". The path checks below build on
  // Path(), which still has the separator, and so prove that Open puts one between the base and a
  // bare name.
  return dir.Path().substr(0, dir.Path().size() - 1);
}

TEST(LocalFile, bare_names_resolve_against_the_base_directory) {
  ScratchDirectory dir;
  LocalFile file(Base(dir).c_str());
  ASSERT_TRUE(file.Open("bare.dat", true));
  EXPECT_EQ(file.Path(), dir.Path() + "bare.dat");
  EXPECT_TRUE(tvmsg_test::FileExists(dir.Path() + "bare.dat"));

  // A name with a separator is taken as it is.
  ScratchDirectory other;
  // The same object opens a second file without a Close in between, so the new path must replace
  // the old one. The base directory is still set here and must be ignored.
  ASSERT_TRUE(file.Open((other.Path() + "full.dat").c_str(), true));
  EXPECT_EQ(file.Path(), other.Path() + "full.dat");
  EXPECT_FALSE(tvmsg_test::FileExists(dir.Path() + "full.dat"));

  // Without a base directory, bare names land beside the host executable.
  LocalFile beside;
  const std::string name = "tvmsg_local_file_test.dat";
  ASSERT_TRUE(beside.Open(name.c_str(), true));
  EXPECT_EQ(beside.Path(), tvmsg_test::RunnerDirectory() + name);
  // This file lies outside any scratch folder, so the test has to delete it itself. It is closed
  // first because Windows normally refuses to delete a file that is open.
  beside.Close();
  EXPECT_TRUE(beside.Path().empty());
  tvmsg_test::RemoveFile(tvmsg_test::RunnerDirectory() + name);
}

TEST(LocalFile, open_rules_for_reading_and_writing) {
  ScratchDirectory dir;
  const std::string path = dir.Path() + "f.dat";
  LocalFile file;
  EXPECT_FALSE(file.Open(nullptr, true));
  EXPECT_FALSE(file.Open(path.c_str(), false)) << "a missing file opened for reading";
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Path().empty());
  // Opening for reading must not create the missing file as a side effect.
  EXPECT_FALSE(tvmsg_test::FileExists(path));

  ASSERT_TRUE(file.Open(path.c_str(), true));
  // Opening for writing creates a missing file, and it starts with no bytes.
  EXPECT_EQ(file.Size(), 0u);
  file.Close();
  ASSERT_TRUE(WriteFile(path, "keep these"));
  ASSERT_TRUE(file.Open(path.c_str(), true));
  // "keep these" is 10 bytes long, so a size of 0 here would mean that the open had truncated the
  // file.
  EXPECT_EQ(file.Size(), 10u) << "opening for writing must keep the bytes";
  file.Close();
  EXPECT_EQ(ReadFile(path), "keep these");

  // A failed open closes what was open before.
  ASSERT_TRUE(file.Open(path.c_str(), false));
  EXPECT_FALSE(file.Open((dir.Path() + "absent").c_str(), false));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(Base(dir).c_str(), false)) << "a folder is no file";
}

TEST(LocalFile, reads_stop_at_the_end) {
  ScratchDirectory dir;
  const std::string path = dir.Path() + "r.dat";
  ASSERT_TRUE(WriteFile(path, "0123456789"));
  LocalFile file;
  ASSERT_TRUE(file.Open(path.c_str(), false));
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(buffer, 4, 3), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // With 10 bytes in the file and offset 7, only 10 - 7 = 3 of the 16 requested bytes exist.
  EXPECT_EQ(file.ReadAt(buffer, 16, 7), 3u) << "only the remaining bytes";
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.ReadAt(buffer, 4, 10), 0u) << "offset equal to the size";
  // Here the offset is larger than the size, so an unsigned 10 - 11 must not wrap into a huge
  // remaining count.
  EXPECT_EQ(file.ReadAt(buffer, 4, 11), 0u);
  EXPECT_EQ(file.ReadAt(nullptr, 4, 0), 0u);
  EXPECT_EQ(file.ReadAt(buffer, 0, 0), 0u);
  EXPECT_FALSE(file.WriteAt("x", 1, 0)) << "a file opened for reading took a write";
  EXPECT_EQ(ReadFile(path), "0123456789");
}

TEST(LocalFile, writes_extend_and_sizes_change) {
  ScratchDirectory dir;
  const std::string path = dir.Path() + "w.dat";
  ASSERT_TRUE(WriteFile(path, "abcdef"));
  LocalFile file;
  ASSERT_TRUE(file.Open(path.c_str(), true));
  EXPECT_TRUE(file.WriteAt("XY", 2, 1));
  // Starts beyond the six bytes present: 3 bytes at offset 10 end at 13.
  EXPECT_TRUE(file.WriteAt("end", 3, 10));
  EXPECT_GE(file.Size(), 13u);
  EXPECT_TRUE(file.SetSize(0));
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_TRUE(file.Append("first", 5));
  // Each append goes to the current end, so the file now holds "first+more", 10 bytes.
  EXPECT_TRUE(file.Append("+more", 5));
  EXPECT_FALSE(file.WriteAt(nullptr, 1, 0));
  EXPECT_FALSE(file.WriteAt("x", 0, 0));
  // Cuts to "first+mo". The pointer then moves to offset 2, and the negative size cuts there,
  // which leaves "fi".
  EXPECT_TRUE(file.SetSize(8));
  EXPECT_TRUE(file.Seek(2, -1));
  EXPECT_TRUE(file.SetSize(-1)) << "a negative size cuts at the file pointer";
  EXPECT_EQ(file.Size(), 2u);
  file.Close();
  EXPECT_EQ(ReadFile(path), "fi");

  // A write past the old end leaves the bytes written at their offsets.
  ASSERT_TRUE(file.Open(path.c_str(), true));
  // The file holds 2 bytes, so one byte at offset 5 makes it 6 long. What fills offsets 2 to 4 is
  // left unchecked.
  EXPECT_TRUE(file.WriteAt("Z", 1, 5));
  file.Close();
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes.substr(0, 2), "fi");
  EXPECT_EQ(bytes[5], 'Z');
}

TEST(LocalFile, closed_file_refuses_everything) {
  LocalFile file;
  char buffer[4];
  EXPECT_FALSE(file.IsOpen());
  // A closed file answers with the largest 32-bit value and not 0, so callers can tell it from an
  // open, empty file.
  EXPECT_EQ(file.Size(), 0xFFFFFFFFu);
  EXPECT_FALSE(file.SetSize(0));
  EXPECT_FALSE(file.Seek(0, -1));
  EXPECT_EQ(file.ReadAt(buffer, 4, 0), 0u);
  EXPECT_FALSE(file.WriteAt("x", 1, 0));
  EXPECT_FALSE(file.Append("x", 1));
  // Close on a file that was never opened has no result to check; it only has to return normally.
  file.Close();
}

TEST(LocalFile, short_write_is_reported) {
  ScratchDirectory dir;
  LocalFile file;
  ASSERT_TRUE(file.Open((dir.Path() + "full.dat").c_str(), true));
  // A limit of 3 makes the 10-byte append come up short, which must give false and not a partial
  // success. Lifting the limit then shows that the file is still usable.
  file.SetWriteLimit(3);
  EXPECT_FALSE(file.Append("0123456789", 10));
  file.SetWriteLimit(UINT32_MAX);
  EXPECT_TRUE(file.Append("0123456789", 10));
}

}  // namespace
