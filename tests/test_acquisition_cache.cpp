// The encrypted cache file: its byte layout, the load trace on channel "sg", damaged and
// truncated files, another key, and saves that fail without harming the previous file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/cache_key.h"
#include "acquisition/crypto/blowfish_cipher.h"
#include "acquisition/crypto/hash_provider.h"
#include "acquisition/downloader_module.h"
#include "acquisition/group_cache_file.h"
#include "support/test_files.h"
#include "util/local_file.h"
#include "util/log_writer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using tvmsg_test::FileExists;
using tvmsg_test::ReadFile;
using tvmsg_test::RemoveFile;
using tvmsg_test::RunnerDirectory;
using tvmsg_test::WriteFile;

// A module whose text a test sets directly; it never loads a downloader.
class TextModule : public tvmsg::DownloaderModule {
 public:
  TextModule() : DownloaderModule(tvmsg::DownloaderPaths{nullptr, true, "", ""}) {}
  void SetText(const std::string& text) { text_ = text; }
};

// The message parts of the lines of sg.log (time stamp and CR LF removed).
std::vector<std::string> Trace() {
  std::vector<std::string> messages;
  std::string log = ReadFile(RunnerDirectory() + "sg.log");
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    std::size_t tab = line.find('\t');
    messages.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    start = end + 2;
  }
  return messages;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

std::string Md5(const std::string& text) {
  uint8_t digest[16] = {};
  tvmsg::HashProvider().Md5Text(text.c_str(), digest);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string Encipher(std::string block, const uint8_t* key = tvmsg::kDefaultCacheKey) {
  tvmsg::BlowfishCipher(key, 8).Encrypt(reinterpret_cast<uint8_t*>(&block[0]), block.size());
  return block;
}

class CacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveFile(RunnerDirectory() + "sg.log");
    tvmsg::SetLogEnabled(1);
  }
  void TearDown() override {
    tvmsg::SetLogEnabled(0);
    RemoveFile(RunnerDirectory() + "sg.log");
    RemoveFile(RunnerDirectory() + "tvmcdn_config.ini");
  }
  // Loads `path` into a module holding "earlier" and returns the trace it wrote.
  std::string LoadTrace(const std::string& path, bool& result, std::string& text,
                        const tvmsg::CacheFileFaults& faults = {}) {
    RemoveFile(RunnerDirectory() + "sg.log");
    TextModule module;
    module.SetCacheFileFaults(faults);
    module.SetText("earlier");
    result = module.LoadCache(path.c_str());
    text = module.GetText();
    return Join(Trace());
  }
  std::string Saved(const std::string& text, const tvmsg::CacheFileFaults& faults = {}) {
    TextModule module;
    module.SetCacheFileFaults(faults);
    module.SetText(text);
    EXPECT_TRUE(module.SaveCache(path_.c_str())) << text;
    return ReadFile(path_);
  }

  tvmsg_test::ScratchDirectory dir_;
  std::string path_ = dir_.Path() + "SGFILE.dat";
};

const char kFullTrace[] = "Load1 Load2,%s Load3 Load4 Load5 Load6 Load7 Load9";
const char kMismatchTrace[] =
    "Load1 Load2,%s Load3 Load4 Load5 Load6 Load_exception,load=bad Load9";

std::string WithPath(const char* trace, const std::string& path) {
  std::string out = trace;
  out.replace(out.find("%s"), 2, path);
  return out;
}

TEST_F(CacheFile, foobar_layout_and_load) {
  std::string bytes = Saved("foobar");
  ASSERT_EQ(bytes.size(), 26u);
  EXPECT_EQ(bytes.substr(0, 16), Md5("foobar"));
  EXPECT_EQ(bytes.substr(16, 8), Encipher("MZXW6YTB"));
  EXPECT_EQ(bytes.substr(24), "OI");

  bool ok;
  std::string text;
  EXPECT_EQ(LoadTrace(path_, ok, text), WithPath(kFullTrace, path_));
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "foobar");
}

TEST_F(CacheFile, document_lengths_around_one_block) {
  std::string bytes = Saved("fooba");
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(16), Encipher("MZXW6YTB"));

  // 1 to 4 bytes encode to fewer than 8 characters: nothing is saved and no file appears.
  for (const char* shortText : {"f", "fo", "foo", "foob"}) {
    TextModule module;
    module.SetText(shortText);
    EXPECT_FALSE(module.SaveCache(path_.c_str())) << shortText;
    EXPECT_EQ(ReadFile(path_), bytes) << "the earlier file must keep its bytes";
    std::string absent = dir_.Path() + "absent.dat";
    EXPECT_FALSE(module.SaveCache(absent.c_str()));
    EXPECT_FALSE(FileExists(absent));
  }
  TextModule empty;
  EXPECT_FALSE(empty.SaveCache(path_.c_str()));
  EXPECT_FALSE(empty.SaveCache(nullptr));
}

// Base32 as the format gives it (RFC 4648 alphabet, no padding), written apart from the library's.
std::string TestBase32(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    held += 8;
    while (held >= 5) out += kAlphabet[(bits >> (held -= 5)) & 31];
  }
  if (held > 0) out += kAlphabet[(bits << (5 - held)) & 31];
  return out;
}

// A text of `length` bytes, none of them NUL but the one in the middle (the digest stops there,
// the image does not).
std::string LongText(std::size_t length) {
  std::string text(length, '\0');
  uint32_t x = static_cast<uint32_t>(length);
  for (char& c : text) c = static_cast<char>(1 + (x = x * 1103515245u + 12345u) % 255);
  text[length / 2] = '\0';
  return text;
}

// The file a save of `text` must write, built apart from the library's writer.
std::string ExpectedImage(const std::string& text) {
  const std::string encoded = TestBase32(text);
  const std::size_t blocks = encoded.size() / 8 * 8;
  return Md5(text) + Encipher(encoded.substr(0, blocks)) + encoded.substr(blocks);
}

// A save cuts the text into pieces that threads of its own encode, encipher and write at their
// places; the file must be the image of the whole text at once, however it is cut and however
// many threads share it: for texts that end on, just before and just after a piece's end and a
// block's, over one and many pieces.
TEST_F(CacheFile, a_long_text_saves_as_one_image_whatever_the_pieces_and_threads) {
  struct Shape {
    const char* what;
    tvmsg::CacheSaveShape shape;
    std::vector<std::size_t> lengths;
  };
  const std::vector<Shape> shapes = {
      {"the default pieces, no helper", {0, 0, true}, {163839, 163840, 163841, 163844, 491523}},
      {"the default pieces and helpers", {}, {65535, 65536, 163840, 163841, 491523}},
      {"pieces of 40 bytes, 3 helpers", {3, 40, false}, {5, 9, 39, 40, 41, 44, 80, 81, 4001}},
      {"pieces of 5 bytes, 4 helpers", {4, 5, false}, {5, 6, 10, 11, 2003}},
      {"pieces of 35 bytes, 1 helper", {1, 35, false}, {34, 35, 36, 70, 71, 1234}},
  };
  for (const Shape& s : shapes) {
    tvmsg::CacheFileFaults faults;
    faults.shape = s.shape;
    for (std::size_t length : s.lengths) {
      SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(length) + " bytes");
      const std::string text = LongText(length);
      EXPECT_TRUE(Saved(text, faults) == ExpectedImage(text));
      bool ok;
      std::string loaded;
      LoadTrace(path_, ok, loaded);
      EXPECT_TRUE(ok);
      EXPECT_EQ(loaded, text.substr(0, length / 2)) << "a loaded text ends at its first NUL";
    }
  }
  EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"SGFILE.dat"})
      << "a temporary file was left behind";
}

// The save that goes on while the caller parses: the file is replaced only when the caller keeps
// it, and a save that is dropped, never decided, stopped, or that fails on one of its threads
// leaves the previous file as it was and no temporary behind.
TEST_F(CacheFile, a_save_beside_the_caller_replaces_the_file_only_when_kept) {
  const std::string previous = Saved("the previous document");
  const std::string text = LongText(100000);
  std::atomic<bool> stopNow{false};
  const tvmsg::CacheSaveStop stop{
      [](const void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); },
      &stopNow};
  struct Case {
    const char* what;
    bool decide, keep, stop;
    uint32_t writeLimit;
    bool replaced;
  };
  const Case cases[] = {
      {"dropped", true, false, false, UINT32_MAX, false},
      {"never decided", false, false, false, UINT32_MAX, false},
      {"stopped", true, true, true, UINT32_MAX, false},
      {"a piece's write fails", true, true, false, 1000, false},
      {"kept", true, true, false, UINT32_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextModule module;
    tvmsg::CacheFileFaults faults;
    faults.shape = {3, 40 * 1024, false};
    faults.writeLimit = c.writeLimit;
    module.SetCacheFileFaults(faults);
    module.SetText(text);
    stopNow = false;
    module.BeginSaveCache(path_.c_str(), &stop);
    stopNow = c.stop;
    if (c.decide) module.DecideSaveCache(c.keep);
    EXPECT_EQ(module.FinishSaveCache(), c.replaced);
    EXPECT_EQ(ReadFile(path_), c.replaced ? ExpectedImage(text) : previous);
    EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"SGFILE.dat"})
        << "a temporary file was left behind";
    EXPECT_FALSE(module.FinishSaveCache()) << "a second Finish found a save";
  }
  tvmsg::EndParkedSaveHelpers(false);
}

#if defined(_WIN32)
// Whether something of this process still has `path` open: a handle of its own refuses an open
// that shares nothing.
bool HeldOpen(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}
#else
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}
#endif

// A kept save is complete under its name when Finish returns, before the caller lets go of it;
// letting go (which a later save does for an earlier one) changes no byte and leaves nothing open.
TEST_F(CacheFile, a_kept_save_is_in_place_at_once_and_let_go_of_whole) {
  Saved("the previous document");
  const std::string first = LongText(100000), second = LongText(70000) + "second";
  const tvmsg::CacheSaveShape shapes[] = {{3, 40 * 1024, false}, {0, 0, true}};
  for (const tvmsg::CacheSaveShape& shape : shapes) {
    SCOPED_TRACE(shape.alone ? "alone" : "helped");
#if !defined(_WIN32)
    const std::size_t before = OpenDescriptors();
#endif
    for (const std::string* text : {&first, &second}) {
      TextModule module;
      tvmsg::CacheFileFaults faults;
      faults.shape = shape;
      module.SetCacheFileFaults(faults);
      module.SetText(*text);
      module.BeginSaveCache(path_.c_str());
      module.DecideSaveCache(true);
      ASSERT_TRUE(module.FinishSaveCache());
      EXPECT_TRUE(ReadFile(path_) == ExpectedImage(*text)) << "not in place when Finish returned";
#if defined(_WIN32)
      EXPECT_FALSE(HeldOpen(path_)) << "the new cache file is still open here";
#endif
    }
    tvmsg::ReleaseReplacedCacheFile();
    EXPECT_TRUE(ReadFile(path_) == ExpectedImage(second));
    EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"SGFILE.dat"});
#if !defined(_WIN32)
    EXPECT_EQ(OpenDescriptors(), before) << "a file of the saves is still open";
#endif
  }
}

TEST_F(CacheFile, every_truncation_fails_with_its_trace) {
  const std::string document = "<GServs UpdateTime=\"7\"/>";
  const std::string full = Saved(document);
  ASSERT_EQ(full.size(), 16u + (8 * document.size() + 4) / 5);
  const std::string cut = dir_.Path() + "cut.dat";
  for (std::size_t size = 0; size < full.size(); ++size) {
    ASSERT_TRUE(WriteFile(cut, full.substr(0, size)));
    bool ok;
    std::string text;
    std::string trace = LoadTrace(cut, ok, text);
    EXPECT_FALSE(ok) << size;
    if (size == 0) {
      EXPECT_EQ(trace, "Load1 Load_exception,load=bad Load9");
      EXPECT_EQ(text, "earlier");
    } else if (size < 16) {
      EXPECT_EQ(trace, "Load1 Load2," + cut + " Load9") << size;
      EXPECT_EQ(text, "earlier") << size;
    } else if (size < 24) {
      EXPECT_EQ(trace, "Load1 Load2," + cut + " Load3 Load9") << size;
      EXPECT_EQ(text, "earlier") << size;
    } else {
      EXPECT_EQ(trace, WithPath(kMismatchTrace, cut)) << size;
      EXPECT_EQ(text, "") << size;
    }
  }
  bool ok;
  std::string text;
  EXPECT_EQ(LoadTrace(dir_.Path() + "missing.dat", ok, text),
            "Load1 Load_exception,load=bad Load9");
  EXPECT_EQ(text, "earlier");

  RemoveFile(RunnerDirectory() + "sg.log");
  TextModule module;
  EXPECT_FALSE(module.LoadCache(nullptr));
  EXPECT_EQ(Join(Trace()), "Load9");
}

TEST_F(CacheFile, a_flipped_byte_in_each_region_fails_the_digest) {
  const std::string full = Saved("foobar");
  // Digest, enciphered Base32, plain Base32 tail.
  for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{23},
                         std::size_t{24}, std::size_t{25}}) {
    std::string damaged = full;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    ASSERT_TRUE(WriteFile(path_, damaged));
    bool ok;
    std::string text;
    EXPECT_EQ(LoadTrace(path_, ok, text), WithPath(kMismatchTrace, path_)) << at;
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "") << at;
  }
  // Case in the plain tail does not matter.
  std::string lower = full;
  lower[24] = 'o';
  lower[25] = 'i';
  ASSERT_TRUE(WriteFile(path_, lower));
  bool ok;
  std::string text;
  LoadTrace(path_, ok, text);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "foobar");
}

TEST_F(CacheFile, key_setting_changes_the_cipher) {
  const std::string config = RunnerDirectory() + "tvmcdn_config.ini";
  const uint8_t other[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  ASSERT_TRUE(WriteFile(config, "[Cache]\r\nsgfile_key=0011223344556677\r\n"));
  std::string bytes = Saved("foobar");
  EXPECT_EQ(bytes.substr(16, 8), Encipher("MZXW6YTB", other));
  bool ok;
  std::string text;
  LoadTrace(path_, ok, text);
  EXPECT_TRUE(ok) << "the same key reads it back";

  RemoveFile(config);
  EXPECT_EQ(LoadTrace(path_, ok, text), WithPath(kMismatchTrace, path_));
  EXPECT_FALSE(ok) << "a file written under another key loaded";

  // Malformed values mean the built-in key.
  for (const char* bad : {"00112233445566", "0011223344556677AA", "00112233445566zz", ""}) {
    ASSERT_TRUE(WriteFile(config, std::string("[Cache]\r\nsgfile_key=") + bad + "\r\n"));
    uint8_t key[8];
    tvmsg::CurrentCacheKey(key);
    EXPECT_EQ(std::memcmp(key, tvmsg::kDefaultCacheKey, 8), 0) << bad;
  }
}

TEST_F(CacheFile, failed_save_keeps_the_previous_file) {
  const std::string previous = Saved("the previous document");
  TextModule module;
  module.SetText("a newer and longer document that will not fit");

  tvmsg::CacheFileFaults fullDisk;
  fullDisk.writeLimit = 20;
  module.SetCacheFileFaults(fullDisk);
  EXPECT_FALSE(module.SaveCache(path_.c_str()))
      << "a write that failed part-way was reported as success";
  EXPECT_EQ(ReadFile(path_), previous);
  EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"SGFILE.dat"})
      << "the temporary file was left behind";
  module.SetCacheFileFaults({});

  // No temporary file can be created: the folder is gone.
  tvmsg_test::ScratchDirectory gone;
  const std::string nowhere = gone.Path() + "missing" + gone.Path().back() + "SGFILE.dat";
  EXPECT_FALSE(module.SaveCache(nowhere.c_str()));

  EXPECT_TRUE(module.SaveCache(path_.c_str()));
  bool ok;
  std::string text;
  LoadTrace(path_, ok, text);
  EXPECT_EQ(text, "a newer and longer document that will not fit");
}

// A save never writes through a name planted beside the cache file: not through the old
// temporary name SGFILE.dat.tmp, whether a file or (natively) a link to a victim file.
TEST_F(CacheFile, planted_temporary_names_are_never_written_through) {
  const std::string victim = dir_.Path() + "victim";
  const std::string planted = path_ + ".tmp";
  struct Case {
    const char* what;
    bool link;
  };
  std::vector<Case> cases = {{"a file", false}};
#if !defined(_WIN32)
  cases.push_back({"a link to another file", true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(victim, "not to be written"));
    if (c.link) {
      std::filesystem::create_symlink(victim, planted);
    } else {
      ASSERT_TRUE(WriteFile(planted, "not to be written"));
    }
    TextModule module;
    module.SetText("<GServs UpdateTime=\"3\"/>");
    EXPECT_TRUE(module.SaveCache(path_.c_str()));
    EXPECT_EQ(ReadFile(victim), "not to be written");
    EXPECT_EQ(ReadFile(planted), "not to be written");
    EXPECT_FALSE(std::filesystem::is_symlink(path_));
    bool ok;
    std::string text;
    LoadTrace(path_, ok, text);
    EXPECT_EQ(text, "<GServs UpdateTime=\"3\"/>");
    std::filesystem::remove(planted);
  }
}

// Sets the file's last write to `minutes` ago.
void Age(const std::string& path, int minutes) {
  std::error_code error;
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutes), error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

// A save that succeeds deletes what saves that crashed mid-write left: its own temporary names
// (the name, a process id, a counter, a clock reading, ".tmp"), when nobody has written them for
// 15 minutes. Nothing else: not a fresh one (a save in progress), not another name, not one in a
// folder below, not a folder or (natively) a link, and on Windows not one a live save holds open.
TEST_F(CacheFile, a_save_deletes_the_stale_temporary_files_of_crashed_saves_only) {
  const std::string& d = dir_.Path();
  const std::string sub = d + "sub" + d.back();
  std::filesystem::create_directories(sub);
  struct Planted {
    std::string name;
    int minutesOld;
    bool deleted;
  };
  const std::vector<Planted> files = {
      {"SGFILE.dat.4242.0.123456789.tmp", 60, true},
      {"SGFILE.dat.1.17.5.tmp", 16, true},
      {"SGFILE.dat.4243.1.987.tmp", 5, false},  // within the 15 minutes
      {"SGFILE.dat.tmp", 60, false},            // the name of no save of ours
      {"SGFILE.dat.42x.0.1.tmp", 60, false},
      {"SGFILE.dat.1.2.tmp", 60, false},
      {"SGFILE.dat.1.2.3.4.tmp", 60, false},
      {"SGFILE.dat.1.2.3.tmp.keep", 60, false},
      {"SGFILE.dat..1.2.3.tmp", 60, false},
      {"OTHER.dat.1.2.3.tmp", 60, false},
      {"sub" + std::string(1, d.back()) + "SGFILE.dat.1.2.3.tmp", 60, false},
  };
  for (const Planted& f : files) {
    ASSERT_TRUE(WriteFile(d + f.name, "left by a save"));
    Age(d + f.name, f.minutesOld);
  }
  std::filesystem::create_directories(d + "SGFILE.dat.7.7.7.tmp");
#if !defined(_WIN32)
  ASSERT_TRUE(WriteFile(d + "victim", "not to be touched"));
  std::filesystem::create_symlink(d + "victim", d + "SGFILE.dat.8.8.8.tmp");
#else
  // A live save's file: open, not shared for deletion.
  const std::string held = d + "SGFILE.dat.9.9.9.tmp";
  ASSERT_TRUE(WriteFile(held, "being written"));
  Age(held, 60);
  HANDLE open = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
#endif

  // A failed save deletes nothing.
  TextModule module;
  module.SetText("a document");
  tvmsg::CacheFileFaults fullDisk;
  fullDisk.writeLimit = 4;
  module.SetCacheFileFaults(fullDisk);
  EXPECT_FALSE(module.SaveCache(path_.c_str()));
  module.SetCacheFileFaults({});
  EXPECT_TRUE(FileExists(d + files[0].name));

  EXPECT_TRUE(module.SaveCache(path_.c_str()));
  for (const Planted& f : files) EXPECT_EQ(FileExists(d + f.name), !f.deleted) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(d + "SGFILE.dat.7.7.7.tmp"));
#if !defined(_WIN32)
  EXPECT_TRUE(std::filesystem::is_symlink(d + "SGFILE.dat.8.8.8.tmp"));
  EXPECT_EQ(ReadFile(d + "victim"), "not to be touched");
#else
  EXPECT_TRUE(FileExists(held)) << "a file a live save holds open was deleted";
  CloseHandle(open);
#endif
  bool ok;
  std::string text;
  LoadTrace(path_, ok, text);
  EXPECT_EQ(text, "a document");
}

// A name like a stale temporary's that links to something outside the folder, which nobody has
// written for an hour: the save deletes what its own crashed saves left, and never what such a
// link points to. Under Wine a POSIX link to a file looks like a plain file, and deleting it
// through the system deletes its target.
TEST_F(CacheFile, a_save_never_deletes_what_a_stale_temporary_name_links_to) {
  using tvmsg_test::LinkKind;
  tvmsg_test::ScratchDirectory outside;
  const char separator = dir_.Path().back();
  const struct {
    const char* what;
    LinkKind kind;
  } cases[] = {
      {"a symbolic link to a file", LinkKind::kSymbolic},
      {"a hard link", LinkKind::kHard},
      {"a junction to a folder", LinkKind::kJunction},
  };
  std::string notMade;
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = outside.Path() + "old" + std::to_string(++number);
    const std::string file = c.kind == LinkKind::kJunction ? target + separator + "inside" : target;
    if (c.kind == LinkKind::kJunction) std::filesystem::create_directories(target);
    ASSERT_TRUE(WriteFile(file, "an old file"));
    ASSERT_TRUE(tvmsg_test::AgeName(file, 60));
    const std::string name = dir_.Path() + "SGFILE.dat.4.5." + std::to_string(number) + ".tmp";
    if (!tvmsg_test::MakeLink(c.kind, target, name)) {
      notMade += std::string(notMade.empty() ? "" : ", ") + c.what;
      continue;
    }
    ASSERT_TRUE(tvmsg_test::AgeName(name, 60));
    const std::string crashed = dir_.Path() + "SGFILE.dat.1.2.3.tmp";
    ASSERT_TRUE(WriteFile(crashed, "left by a save"));
    ASSERT_TRUE(tvmsg_test::AgeName(crashed, 60));

    TextModule module;
    module.SetText("a document");
    EXPECT_TRUE(module.SaveCache(path_.c_str()));
    EXPECT_FALSE(FileExists(crashed)) << "the clean-up did not run";
    EXPECT_EQ(ReadFile(file), "an old file");
    // Gone before the target goes: the scratch folder cannot remove a dangling link under Wine.
    tvmsg_test::RemoveLink(c.kind, name);
  }
  if (!notMade.empty()) GTEST_SKIP() << "the system made no " << notMade;
}

// Grows the file to `size` bytes without writing them (a sparse file where the system allows).
bool Extend(const std::string& path, uint64_t size) {
#if defined(_WIN32)
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
#else
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// A file of 4 GiB and more whose first bytes are a good cache file would load if its size were
// taken modulo 2^32; one too large for a text within the document limit is refused as well, in
// both cases before anything is read.
TEST_F(CacheFile, files_of_2_GiB_or_more_and_texts_over_the_limit_are_refused_unread) {
  const char kRefused[] = "Load1 Load_exception,load=bad Load9";
  bool ok;
  std::string text;
  {
    SCOPED_TRACE("4 GiB and a good cache file");
    const std::string image = Saved("<GServs UpdateTime=\"1\"/>");
    ASSERT_TRUE(Extend(path_, (uint64_t{1} << 32) + image.size()));
    EXPECT_EQ(LoadTrace(path_, ok, text), kRefused);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "earlier");
    RemoveFile(path_);
  }
  ASSERT_TRUE(
      WriteFile(RunnerDirectory() + "tvmcdn_config.ini", "[Cache]\r\nmax_document_bytes=100\r\n"));
  for (std::size_t length :
       {std::size_t{99}, std::size_t{100}, std::size_t{101}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    const std::string document(length, 'g');
    Saved(document);
    if (length <= 100) {
      EXPECT_EQ(LoadTrace(path_, ok, text), WithPath(kFullTrace, path_));
      EXPECT_EQ(text, document);
    } else {
      EXPECT_EQ(LoadTrace(path_, ok, text), kRefused);
      EXPECT_FALSE(ok);
      EXPECT_EQ(text, "earlier");
    }
  }
}

TEST_F(CacheFile, unavailable_digest_service_still_round_trips) {
  tvmsg::CacheFileFaults noDigest;
  noDigest.noDigestService = true;
  std::string bytes = Saved("server groups", noDigest);
  bool ok;
  std::string text;
  LoadTrace(path_, ok, text, noDigest);
  EXPECT_EQ(bytes.substr(0, 16), std::string(16, '\0'));
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "server groups");
}

}  // namespace

namespace {

// Saves and loads of one module on two threads: the module's lock serialises them, and the
// rename means a load never sees a half-written file.
// Saves (each shared by helper threads of its own) and loads on two threads of one module: the
// lock holds the text still for the whole of a save.
TEST(CacheFileConcurrency, saves_and_loads_on_two_threads) {
  tvmsg_test::ScratchDirectory dir;
  const std::string path = dir.Path() + "SGFILE.dat";
  TextModule module;
  const std::string text =
      "<GServs UpdateTime=\"1\"><!--" + std::string(100000, 'x') + "--></GServs>";
  module.SetText(text);
  tvmsg::CacheFileFaults faults;
  faults.shape = {3, 40960, false};
  module.SetCacheFileFaults(faults);
  ASSERT_TRUE(module.SaveCache(path.c_str()));
  int saved = 0, loaded = 0;
  std::thread saver([&] {
    for (int i = 0; i < 40; ++i) saved += module.SaveCache(path.c_str()) ? 1 : 0;
  });
  std::thread loader([&] {
    for (int i = 0; i < 40; ++i) loaded += module.LoadCache(path.c_str()) ? 1 : 0;
  });
  saver.join();
  loader.join();
  EXPECT_EQ(saved, 40);
  EXPECT_EQ(loaded, 40);
  EXPECT_TRUE(module.GetText() == text);
}

}  // namespace
