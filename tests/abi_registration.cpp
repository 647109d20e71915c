// The self-registration exports as a host (or a registration tool) calls them. Natively they run
// against the registry stand-in's file, which these tests write and read by its documented format;
// under Wine the real registry is exercised with regsvr32 by check_registration_wine.sh.
// IsNeedUpdate's declaration (and its pointer type) is given on request only.
#define TVMSG_DECLARE_IS_NEED_UPDATE
#include <filesystem>
#include <string>

#include "support/abi_library.h"
#include "support/test_files.h"
#include "test_registration_env.h"

namespace {

class AbiRegistration : public tvmsg_test::AbiTest {};

TEST_F(AbiRegistration, IsNeedUpdate_takes_string_objects_and_refuses_null) {
  Load();
  auto isNeedUpdate = Export<TvmsgFn_IsNeedUpdate>("IsNeedUpdate");
  ASSERT_NE(isNeedUpdate, nullptr);
  const std::string newer = "2.0.0.10", older = "2.0.0.9";
  EXPECT_EQ(isNeedUpdate(&newer, &older), 1u);
  EXPECT_EQ(isNeedUpdate(&older, &newer), 0u);
  EXPECT_EQ(isNeedUpdate(&newer, &newer), 0u);
  EXPECT_EQ(isNeedUpdate(nullptr, &older), 0u);
  EXPECT_EQ(isNeedUpdate(&newer, nullptr), 0u);
}

#if !defined(_WIN32)
const char kEntryKey[] = "HKEY_CLASSES_ROOT\\tavimoSG";

struct Entry {
  bool present = false;
  std::string type;
  std::string data;
};

// The stand-in's line for HKEY_CLASSES_ROOT\tavimoSG, with its data unescaped.
Entry ReadEntry(const std::string& file) {
  Entry e;
  std::string text = tvmsg_test::ReadFile(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.substr(0, tab1) != kEntryKey) continue;
    e.present = true;
    e.type = line.substr(tab1 + 1, tab2 - tab1 - 1);
    for (size_t i = tab2 + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      e.data += line[i];
    }
  }
  return e;
}

std::string EntryLine(const std::string& type, const std::string& data) {
  return std::string(kEntryKey) + "\t" + type + "\t" + data + "\n";
}

class AbiRegistrationStandIn : public tvmsg_test::AbiTest {
 protected:
  void SetUp() override {
    Load();
    reg_ = Export<TvmsgFn_DllRegisterServer>("DllRegisterServer");
    unreg_ = Export<TvmsgFn_DllUnregisterServer>("DllUnregisterServer");
    ASSERT_NE(reg_, nullptr);
    ASSERT_NE(unreg_, nullptr);
    libraryPath_ = std::filesystem::canonical(tvmsg_host::ExecutableDirectory() +
                                              tvmsg_host::LibraryFileName())
                       .string();
  }

  tvmsg_test::ScopedRegistryFile registry_;
  TvmsgFn_DllRegisterServer reg_ = nullptr;
  TvmsgFn_DllUnregisterServer unreg_ = nullptr;
  std::string libraryPath_;
};

TEST_F(AbiRegistrationStandIn, DllRegisterServer_replaces_only_older_or_unusable_entries) {
  const std::string dir = tvmsg_test::RunnerDirectory();
  const std::string copy = registry_.Folder() + "copy of " + TVMSG_LIBRARY_FILE;
  std::filesystem::copy_file(libraryPath_, copy);
  // Another key in the file must come through every rewrite.
  const std::string other = "HKEY_CLASSES_ROOT\\tavimo\\Quillbox\tsz\t/opt/kz\n";

  struct Case {
    const char* what;
    std::string initial;  // the entry's line before, or empty for none
    bool keeps;           // true: the entry stays as it was; false: it names this library
  } cases[] = {
      {"no entry", "", false},
      {"same version elsewhere", EntryLine("sz", copy), true},
      {"higher version", EntryLine("expand_sz", dir + TVMSG_HIGHER_FIXTURE), true},
      {"lower version", EntryLine("sz", dir + TVMSG_LOWER_FIXTURE), false},
      {"missing file", EntryLine("expand_sz", registry_.Folder() + "gone.so"), false},
      {"file without a record", EntryLine("sz", dir + TVMSG_NO_RECORD_FIXTURE), false},
      {"dword", EntryLine("dword", "1"), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tvmsg_test::WriteFile(registry_.Path(), other + c.initial));
    Entry before = ReadEntry(registry_.Path());
    EXPECT_EQ(reg_(), 0) << c.what;
    Entry after = ReadEntry(registry_.Path());
    ASSERT_TRUE(after.present) << c.what;
    if (c.keeps) {
      EXPECT_EQ(after.type, before.type) << c.what;
      EXPECT_EQ(after.data, before.data) << c.what;
    } else {
      EXPECT_EQ(after.type, "expand_sz") << c.what;
      EXPECT_EQ(after.data, libraryPath_) << c.what;
    }
    EXPECT_EQ(tvmsg_test::ReadFile(registry_.Path()).find(other), 0u) << c.what;
  }
}

TEST_F(AbiRegistrationStandIn, DllUnregisterServer_removes_the_entry_and_answers_0_without_one) {
  ASSERT_EQ(reg_(), 0);
  ASSERT_TRUE(ReadEntry(registry_.Path()).present);
  EXPECT_EQ(unreg_(), 0);
  EXPECT_FALSE(ReadEntry(registry_.Path()).present);
  EXPECT_EQ(unreg_(), 0);

  // A key with a subkey stays, as in the registry.
  ASSERT_TRUE(tvmsg_test::WriteFile(
      registry_.Path(), EntryLine("sz", "/x") + std::string(kEntryKey) + "\\sub\tsz\ty\n"));
  EXPECT_EQ(unreg_(), 0);
  EXPECT_TRUE(ReadEntry(registry_.Path()).present);
}
#endif

}  // namespace
