// GroupDocumentLoader: a table of documents with the groups, ValidTime, accepted text and
// notifications that follow each; Fetch over a scripted downloader with the cache file.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/group_refresh_thread.h"
#include "frame/server_group_manager.h"
#include "quiet_callbacks.h"
#include "servergroups/group_document_loader.h"
#include "support/test_files.h"
#include "tvmsg/tvmsg.h"

namespace {

using tvmsg::GroupDocumentLoader;
using tvmsg::ServerGroupTable;
using tvmsg_test::RemoveFile;
using tvmsg_test::RunnerDirectory;

// Either callback object, counting its groups-updated calls (always with 1 and 0).
template <typename Quiet>
class Counting : public Quiet {
 public:
  int updates = 0;
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(zero, 0u);
    ++updates;
  }
};
using CountingGroups = Counting<tvmsg_host::QuietGroups>;
using CountingReplies = Counting<tvmsg_host::QuietReplies>;

class Owner : public tvmsg::LoaderOwner {
 public:
  ServerGroupTable table;
  std::string text;
  std::optional<bool> loaded;
  CountingGroups groups;
  CountingReplies replies;
  bool registered = true;

  ServerGroupTable& Table() override { return table; }
  void SetDocumentText(const std::string& value) override { text = value; }
  void SetLoaded(bool value) override { loaded = value; }
  void* GroupCallback() const override {
    return registered ? static_cast<::GroupCallback*>(const_cast<CountingGroups*>(&groups))
                      : nullptr;
  }
  void* ReplyCallback() const override {
    return registered ? static_cast<::ReplyCallback*>(const_cast<CountingReplies*>(&replies))
                      : nullptr;
  }
};

// A downloader whose fetches follow a script (a text, or nullopt for a failure) and whose text
// can be set directly; it never searches for a library.
class ScriptedDownloader : public tvmsg::DownloaderModule {
 public:
  ScriptedDownloader() : DownloaderModule(NoSearch()) {}
  std::vector<std::optional<std::string>> answers;
  std::vector<std::string> paths;
  std::vector<uint32_t> cacheTimes;

  bool Download(const char* path, uint32_t cacheSeconds) override {
    paths.push_back(path);
    cacheTimes.push_back(cacheSeconds);
    const std::optional<std::string>& answer = answers.at(paths.size() - 1);
    if (!answer) return false;
    text_ = *answer;
    return true;
  }
  void SetText(const std::string& text) { text_ = text; }

 private:
  static tvmsg::DownloaderPaths NoSearch() {
    tvmsg::DownloaderPaths paths;
    paths.explicitNames = true;
    return paths;
  }
};

// Every stored key's list as "a.b.c.d:port," entries, read from the record bytes, as PSGBF's
// selection hands them out. While it reads, every key byte selects its own key (MaskBit 8); a
// key is stored when the selection answers it rather than the fallback, and 255 when the
// selection writes the outputs.
std::map<int, std::string> Groups(ServerGroupTable& table) {
  static const ServerAddress kUntouched{};
  const uint8_t maskBit = table.MaskBit();
  table.SetMaskBit(8);
  std::map<int, std::string> result;
  for (int key = 0; key < 256; ++key) {
    const uint8_t keyByte = static_cast<uint8_t>(key);
    const ServerAddress* list = &kUntouched;
    uint16_t count = 0;
    const uint8_t selected = table.Select(&keyByte, 0, &list, &count);
    if (selected != keyByte || list == &kUntouched) continue;
    std::string text;
    for (uint16_t i = 0; i < count; ++i) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&list[i]);
      char entry[32];
      std::snprintf(entry, sizeof entry, "%u.%u.%u.%u:%u,", b[0], b[1], b[2], b[3],
                    static_cast<unsigned>(b[4] | (b[5] << 8)));
      text += entry;
    }
    result[key] = text;
  }
  table.SetMaskBit(maskBit);
  return result;
}

struct Step {
  const char* document;
  bool accepted;          // Parse's result
  uint32_t validSeconds;  // afterwards
  bool notified;          // one more OnGroupsUpdated on each object
  std::map<int, std::string> groups;
  int maskBit;
};

struct DocumentCase {
  const char* what;
  std::vector<Step> steps;
};

const char kGroupOne[] =
    "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"8\">"
    "<group MatchKey=\"1\"><host>10.0.0.1:80</host></group></vodtracker></GServs>";

TEST(Loader, documents_install_their_groups_and_notify_the_host) {
  const DocumentCase cases[] = {
      {"a root name differing only in case is rejected",
       {{"<gservs UpdateTime=\"1\" ValidTime=\"5\"><vodtracker><group MatchKey=\"1\">"
         "<host>10.0.0.1:80</host></group></vodtracker></gservs>",
         false,
         0,
         false,
         {},
         0}}},
      {"capitalised element names below the root are accepted",
       {{"<GServs ValidTime=\"30\" UpdateTime=\"1\"><VODTRACKER MaskBit=\"4\"><Group "
         "MatchKey=\"7\"><HOST>10.0.0.7:8000</HOST><Host>10.0.0.8:8000</Host></Group>"
         "</VODTRACKER></GServs>",
         true,
         1800,
         true,
         {{7, "10.0.0.7:8000,10.0.0.8:8000,"}},
         4}}},
      {"keys: no MatchKey is 255, 256 is 0, 300 is 44, -1 is 255 (the later group)",
       {{"<GServs UpdateTime=\"3\"><vodtracker MaskBit=\"8\">"
         "<group><host>10.0.0.1:1</host></group>"
         "<group MatchKey=\"256\"><host>10.0.0.2:2</host></group>"
         "<group MatchKey=\"300\"><host>10.0.0.3:3</host></group>"
         "<group MatchKey=\"-1\"><host>10.0.0.4:4</host></group>"
         "</vodtracker></GServs>",
         true,
         0,
         true,
         {{0, "10.0.0.2:2,"}, {44, "10.0.0.3:3,"}, {255, "10.0.0.4:4,"}},
         8}}},
      {"two groups with one key: the later one stays",
       {{"<GServs UpdateTime=\"1\"><vodtracker><group MatchKey=\"5\"><host>10.0.0.1:1</host>"
         "</group><group MatchKey=\"5\"><host>10.0.0.2:2</host></group></vodtracker></GServs>",
         true,
         0,
         true,
         {{5, "10.0.0.2:2,"}},
         0}}},
      {"within a document a key's last non-empty group stays, over every vodtracker",
       {{"<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"2\">"
         "<group MatchKey=\"5\"><host>10.0.0.1:1</host></group>"
         "<group MatchKey=\"6\"><host>10.0.0.6:6</host></group>"
         "<group MatchKey=\"5\"><host>10.0.0.2:2</host></group>"
         "<group MatchKey=\"6\"><host>0.0.0.1:6</host></group></vodtracker>"
         "<vodtracker MaskBit=\"3\"><group MatchKey=\"5\"><host>10.0.0.3</host></group>"
         "<group MatchKey=\"7\"><host>10.0.0.7:7</host></group></vodtracker>"
         "<vodtracker MaskBit=\"4\"><group MatchKey=\"7\"><host>10.0.0.8:8</host></group>"
         "</vodtracker></GServs>",
         true,
         0,
         true,
         {{5, "10.0.0.2:2,"}, {6, "10.0.0.6:6,"}, {7, "10.0.0.8:8,"}},
         4}}},
      {"a later document omitting a key leaves that key's group",
       {{"<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"8\"><group MatchKey=\"1\"><host>10.0.0.1:1"
         "</host></group><group MatchKey=\"2\"><host>10.0.0.2:2</host></group></vodtracker>"
         "</GServs>",
         true,
         0,
         true,
         {{1, "10.0.0.1:1,"}, {2, "10.0.0.2:2,"}},
         8},
        {"<GServs UpdateTime=\"2\"><vodtracker MaskBit=\"2\"><group MatchKey=\"2\"><host>"
         "10.0.0.3:3</host></group></vodtracker></GServs>",
         true,
         0,
         true,
         {{1, "10.0.0.1:1,"}, {2, "10.0.0.3:3,"}},
         2}}},
      {"an unchanged UpdateTime takes ValidTime and the text but not the groups",
       {{kGroupOne, true, 0, true, {{1, "10.0.0.1:80,"}}, 8},
        {"<GServs UpdateTime=\"1\" ValidTime=\"10\"><vodtracker MaskBit=\"3\"><group "
         "MatchKey=\"1\"><host>10.0.0.9:9</host></group></vodtracker></GServs>",
         true,
         600,
         false,
         {{1, "10.0.0.1:80,"}},
         8}}},
      {"invalid and port-less hosts are dropped; an emptied group keeps the key's old group",
       {{"<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"8\"><group MatchKey=\"3\"><host>10.0.0.3:3"
         "</host></group></vodtracker></GServs>",
         true,
         0,
         true,
         {{3, "10.0.0.3:3,"}},
         8},
        {"<GServs UpdateTime=\"2\"><vodtracker MaskBit=\"8\">"
         "<group MatchKey=\"3\"><host>10.0.0.9</host><host>0.1.2.3:80</host></group>"
         "<group MatchKey=\"4\"><host>10.0.0.4:0</host><host>255.1.1.1:80</host>"
         "<host>10.0.0.44:44</host></group></vodtracker></GServs>",
         true,
         0,
         true,
         {{3, "10.0.0.3:3,"}, {4, "10.0.0.44:44,"}},
         8}}},
      {"a host with a comment beside its text is ignored; a padded one is trimmed",
       {{"<GServs UpdateTime=\"1\"><vodtracker><group MatchKey=\"0\">"
         "<host>10.0.0.1:80<!-- old --></host><host>\r\n   10.0.0.2:81  \n</host>"
         "<host></host><other>10.0.0.3:82</other></group></vodtracker></GServs>",
         true,
         0,
         true,
         {{0, "10.0.0.2:81,"}},
         0}}},
      {"a first document without UpdateTime is accepted but installs nothing",
       {{"<GServs ValidTime=\"2\"><vodtracker><group MatchKey=\"1\"><host>10.0.0.1:1</host>"
         "</group></vodtracker></GServs>",
         true,
         120,
         false,
         {},
         0}}},
      {"a document without vodtracker still counts as installed",
       {{"<GServs UpdateTime=\"9\"><vodheart><group MatchKey=\"1\"><host>10.0.0.1:1</host>"
         "</group></vodheart></GServs>",
         true,
         0,
         true,
         {},
         0}}},
      {"malformed or empty texts change nothing",
       {{kGroupOne, true, 0, true, {{1, "10.0.0.1:80,"}}, 8},
        {"<GServs UpdateTime=\"2\" ValidTime=\"3\"><vodtracker>",
         false,
         0,
         false,
         {{1, "10.0.0.1:80,"}},
         8},
        {"", false, 0, false, {{1, "10.0.0.1:80,"}}, 8},
        {"just text", false, 0, false, {{1, "10.0.0.1:80,"}}, 8}}},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.what);
    Owner owner;
    auto downloader = std::make_unique<ScriptedDownloader>();
    ScriptedDownloader& source = *downloader;
    GroupDocumentLoader loader(owner, std::move(downloader));
    std::string accepted;
    int notifications = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(testing::Message() << "document " << i + 1);
      source.SetText(step.document);
      EXPECT_EQ(loader.Parse(), step.accepted);
      // The text follows every accepted document, of a new stamp or not.
      if (step.accepted) accepted = step.document;
      if (step.notified) ++notifications;
      EXPECT_EQ(loader.ValidSeconds(), step.validSeconds);
      EXPECT_EQ(owner.text, accepted);
      EXPECT_EQ(owner.groups.updates, notifications);
      EXPECT_EQ(owner.replies.updates, notifications);
      EXPECT_EQ(Groups(owner.table), step.groups);
      EXPECT_EQ(owner.table.MaskBit(), step.maskBit);
      EXPECT_FALSE(owner.loaded.has_value()) << "Parse leaves loaded to its caller";
    }
  }
}

TEST(Loader, unregistered_callbacks_are_skipped) {
  Owner owner;
  owner.registered = false;
  auto downloader = std::make_unique<ScriptedDownloader>();
  downloader->SetText(kGroupOne);
  GroupDocumentLoader loader(owner, std::move(downloader));
  EXPECT_TRUE(loader.Parse());
  EXPECT_EQ(owner.groups.updates, 0);
  EXPECT_EQ((Groups(owner.table)), (std::map<int, std::string>{{1, "10.0.0.1:80,"}}));
}

// Fetch writes SGFILE.dat beside the host executable (here the runner) after a download.
class LoaderFetch : public ::testing::Test {
 protected:
  void SetUp() override { RemoveFile(cacheFile_); }
  void TearDown() override { RemoveFile(cacheFile_); }
  std::string cacheFile_ = RunnerDirectory() + "SGFILE.dat";
};

// Only a text that parses with the right root replaces the cache file; a broken or hostile
// server leaves the earlier document there for the next failed download.
TEST_F(LoaderFetch, download_is_parsed_sets_loaded_and_only_a_document_is_cached) {
  const std::string earlier = "<GServs UpdateTime=\"7\"><vodtracker/></GServs>";
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    bool result;
    std::optional<bool> loaded;
    bool replacesCache;
  };
  const Case cases[] = {
      {"a document", std::string(kGroupOne), true, true, true},
      {"a text of another root", std::string("<other/>"), false, std::nullopt, false},
      {"a malformed document", std::string("<GServs UpdateTime=\"2\"><vodtracker>"), false,
       std::nullopt, false},
      {"a text that is no XML", std::string("not xml at all"), false, std::nullopt, false},
      {"a failed download", std::nullopt, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ScriptedDownloader writer;
      writer.SetText(earlier);
      ASSERT_TRUE(writer.SaveCache(cacheFile_.c_str()));
    }
    Owner owner;
    auto downloader = std::make_unique<ScriptedDownloader>();
    ScriptedDownloader& source = *downloader;
    source.answers = {c.answer};
    GroupDocumentLoader loader(owner, std::move(downloader));
    EXPECT_EQ(loader.Fetch(4321), c.result);
    EXPECT_EQ(source.paths, std::vector<std::string>{"tvmomnel/vodservercfg.xml"});
    EXPECT_EQ(source.cacheTimes, std::vector<uint32_t>{4321});
    EXPECT_EQ(owner.loaded, c.loaded);
    EXPECT_EQ(loader.DownloadRejected(), c.answer.has_value() && !c.result);
    ScriptedDownloader reader;
    ASSERT_TRUE(reader.LoadCache(cacheFile_.c_str()));
    EXPECT_EQ(reader.GetText(), c.replacesCache ? *c.answer : earlier);
  }
}

// The host is told only once the new cache file is in place whole: a notified host that reads
// SGFILE.dat (or a refresh that fails right after) finds the document just installed, for a
// document saved by the loader's thread alone and for one that the save's helpers share.
TEST_F(LoaderFetch, the_cache_file_holds_the_document_when_the_host_is_told) {
  struct ReadingGroups : tvmsg_host::QuietGroups {
    std::string path;
    std::vector<std::string> seen;
    void OnGroupsUpdated(uint32_t, uint32_t) override {
      ScriptedDownloader reader;
      seen.push_back(reader.LoadCache(path.c_str()) ? reader.GetText() : "(no file)");
    }
  };
  struct ReadingOwner : Owner {
    ReadingGroups reading;
    void* GroupCallback() const override {
      return static_cast<::GroupCallback*>(const_cast<ReadingGroups*>(&reading));
    }
  };
  const std::string padding(300 * 1024, 'x');
  const std::string documents[] = {
      kGroupOne,
      "<GServs UpdateTime=\"2\"><!-- " + padding +
          " --><vodtracker MaskBit=\"8\"><group MatchKey=\"1\"><host>10.0.0.2:80</host></group>"
          "</vodtracker></GServs>",
  };
  {
    ScriptedDownloader writer;
    writer.SetText("<GServs UpdateTime=\"7\"><vodtracker/></GServs>");
    ASSERT_TRUE(writer.SaveCache(cacheFile_.c_str()));
  }
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.size());
    ReadingOwner owner;
    owner.reading.path = cacheFile_;
    auto downloader = std::make_unique<ScriptedDownloader>();
    downloader->answers = {document};
    GroupDocumentLoader loader(owner, std::move(downloader));
    ASSERT_TRUE(loader.Fetch(60));
    ASSERT_EQ(owner.reading.seen.size(), 1u);
    EXPECT_TRUE(owner.reading.seen[0] == document) << owner.reading.seen[0].substr(0, 80);
  }
}

TEST(Loader, ModuleDirectory_of_the_host_is_the_runner_folder) {
  EXPECT_EQ(GroupDocumentLoader::ModuleDirectory(nullptr), RunnerDirectory());
}

// The manager's own table, document text and flag behind a loader, as in the library.
class ManagerOwner : public tvmsg::LoaderOwner {
 public:
  explicit ManagerOwner(tvmsg::ServerGroupManager& manager) : manager_(manager) {}
  ServerGroupTable& Table() override { return manager_.Table(); }
  void SetDocumentText(const std::string& text) override { manager_.SetDocumentText(text); }
  void SetLoaded(bool value) override { manager_.SetLoaded(value); }
  void* GroupCallback() const override { return nullptr; }
  void* ReplyCallback() const override { return nullptr; }

 private:
  tvmsg::ServerGroupManager& manager_;
};

// A fresh manager, and a loader over its table and text whose downloader the test scripts; the
// manager is destroyed with the fixture.
struct ManagerLoader {
  static tvmsg::ServerGroupManager& FreshManager() {
    tvmsg::ServerGroupManager::DestroyInstance();
    return tvmsg::ServerGroupManager::Instance();
  }
  ~ManagerLoader() { tvmsg::ServerGroupManager::DestroyInstance(); }

  tvmsg::ServerGroupManager& manager = FreshManager();
  ManagerOwner owner{manager};
  ScriptedDownloader& source = *new ScriptedDownloader;
  GroupDocumentLoader loader{owner, std::unique_ptr<ScriptedDownloader>(&source)};
};

// The refresh loop over a loader, the manager's text and flag and the runner's SGFILE.dat, as
// in the library. Its waits never sleep: after each refresh `afterRefresh` is called with the
// number of refreshes so far, and the run stops once the downloader's script is used up. Every
// value stored in `loaded` is recorded, so that a drop between two stores cannot hide.
struct LoopOverLoader : tvmsg::RefreshClient {
  struct Owner : ManagerOwner {
    using ManagerOwner::ManagerOwner;
    CountingGroups groups;
    std::vector<bool> loadedStores;
    void SetLoaded(bool value) override {
      loadedStores.push_back(value);
      ManagerOwner::SetLoaded(value);
    }
    void* GroupCallback() const override {
      return static_cast<::GroupCallback*>(const_cast<CountingGroups*>(&groups));
    }
  };

  static tvmsg::ServerGroupManager& FreshManager() {
    tvmsg::ServerGroupManager::DestroyInstance();
    return tvmsg::ServerGroupManager::Instance();
  }
  ~LoopOverLoader() { tvmsg::ServerGroupManager::DestroyInstance(); }

  void Run(const std::function<void(size_t)>& check) {
    afterRefresh = check;
    tvmsg::GroupRefreshThread thread(*this, 60000);
    thread_ = &thread;
    thread.Run();
  }

  void InstallFallbackGroup(const std::string&) override {}
  bool Fetch(uint32_t cacheSeconds) override { return loader.Fetch(cacheSeconds); }
  bool DownloadRejected() override { return loader.DownloadRejected(); }
  uint32_t ValidSeconds() override { return loader.ValidSeconds(); }
  std::string ModuleDirectory() override { return GroupDocumentLoader::ModuleDirectory(nullptr); }
  bool LoadCache(const std::string& path) override { return loader.LoadCache(path); }
  bool Parse() override { return loader.Parse(); }
  void SetLoaded(bool value) override { owner.SetLoaded(value); }
  tvmsg::platform::WaitResult WaitForWake(tvmsg::platform::EventObject* event, uint32_t) override {
    using tvmsg::platform::WaitResult;
    if (tvmsg::platform::WaitManualEvent(event, 0) == WaitResult::Signalled)
      return WaitResult::Signalled;
    afterRefresh(source.paths.size());
    if (source.paths.size() < source.answers.size()) return WaitResult::TimedOut;
    thread_->Stop();
    return WaitResult::Signalled;
  }

  tvmsg::ServerGroupManager& manager = FreshManager();
  Owner owner{manager};
  ScriptedDownloader& source = *new ScriptedDownloader;
  GroupDocumentLoader loader{owner, std::unique_ptr<ScriptedDownloader>(&source)};
  std::function<void(size_t)> afterRefresh;
  tvmsg::GroupRefreshThread* thread_ = nullptr;
};

// A document of stamp 5 (A), one with the same stamp and other text (B), then a malformed one:
// GetXML follows B without a notification, the malformed download falls back to B in
// SGFILE.dat, and `loaded` never drops. A pointer to a text stays readable until the text that
// replaced it is replaced in turn; a hundred more documents of the same stamp leave at most two
// texts held. Last, a malformed download with no cache file stores 0 in `loaded`, once.
TEST_F(LoaderFetch, GetXML_follows_every_document_and_IL_never_drops_for_a_rejected_one) {
  LoopOverLoader loop;
  const std::string a =
      "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group "
      "MatchKey=\"1\"><host>10.0.0.1:80</host></group></vodtracker></GServs>";
  const std::string b =
      "<GServs ValidTime=\"31\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group "
      "MatchKey=\"1\"><host>10.0.0.2:80</host></group></vodtracker></GServs>";
  const std::string malformed = "<GServs UpdateTime=\"6\"><vodtracker>";
  auto sameStamp = [](size_t i) {
    return "<GServs ValidTime=\"" + std::to_string(i) + "\" UpdateTime=\"5\"/>";
  };
  constexpr size_t kSameStamp = 100;
  loop.source.answers = {a, b, malformed};
  for (size_t i = 1; i <= kSameStamp; ++i) loop.source.answers.push_back(sameStamp(i));
  loop.source.answers.push_back(malformed);

  std::vector<const char*> handedOut;
  loop.Run([&](size_t refreshes) {
    SCOPED_TRACE(refreshes);
    tvmsg::ServerGroupManager& manager = loop.manager;
    const char* text = manager.DocumentText();
    if (handedOut.empty() || handedOut.back() != text) handedOut.push_back(text);
    EXPECT_EQ(loop.owner.groups.updates, 1) << "only A has a new stamp";
    EXPECT_LE(manager.TextsHeld(), 2);
    if (refreshes == 1) {
      EXPECT_EQ(std::string(text), a);
    }
    if (refreshes == 2 || refreshes == 3) {
      EXPECT_EQ(std::string(text), b);
      EXPECT_EQ(loop.loader.ValidSeconds(), 31u * 60u);
      EXPECT_EQ((Groups(manager.Table())), (std::map<int, std::string>{{1, "10.0.0.1:80,"}}))
          << "a document of the same stamp leaves the table alone";
      EXPECT_EQ(std::string(handedOut[0]), a) << "A stays readable until B is replaced";
    }
    if (refreshes == 3) {
      ScriptedDownloader reader;
      ASSERT_TRUE(reader.LoadCache(cacheFile_.c_str()));
      EXPECT_EQ(reader.GetText(), b);
    }
    if (refreshes >= 4 && refreshes < 4 + kSameStamp) {
      ASSERT_GE(handedOut.size(), 3u) << "GetXML did not follow the documents";
      EXPECT_EQ(std::string(text), sameStamp(refreshes - 3));
      EXPECT_EQ(std::string(handedOut[handedOut.size() - 2]),
                refreshes == 4 ? b : sameStamp(refreshes - 4))
          << "the text replaced last stays readable";
#if defined(__SANITIZE_ADDRESS__)
      EXPECT_TRUE(__asan_address_is_poisoned(handedOut[handedOut.size() - 3]))
          << "a text older than the one replaced last is still held";
#endif
    }
    if (refreshes == 3 + kSameStamp) tvmsg_test::RemoveFile(cacheFile_);
  });
  EXPECT_EQ(loop.source.paths.size(), loop.source.answers.size());
  std::vector<bool> stores = loop.owner.loadedStores;
  ASSERT_GE(stores.size(), 2u);
  EXPECT_FALSE(stores.back()) << "a rejected download with no cache file to fall back to";
  stores.pop_back();
  EXPECT_EQ(stores, std::vector<bool>(stores.size(), true)) << "IL dropped to 0 on the way";
}

// Document g: keys 0 to 3 (MaskBit 2), key k holding 1 + (g + k) % 3 servers 10.k.x.h:(1000+h).
std::string Generation(int g) {
  std::string text =
      "<GServs ValidTime=\"1\" UpdateTime=\"" + std::to_string(g) + "\"><vodtracker MaskBit=\"2\">";
  for (int k = 0; k < 4; ++k) {
    text += "<group MatchKey=\"" + std::to_string(k) + "\">";
    for (int h = 1; h <= 1 + (g + k) % 3; ++h)
      text += "<host>10." + std::to_string(k) + "." + std::to_string(g % 250) + "." +
              std::to_string(h) + ":" + std::to_string(1000 + h) + "</host>";
    text += "</group>";
  }
  return text + "</vodtracker></GServs>";
}

// Host threads select groups, read every record and the document text, and read IL, while the
// refresh side installs documents with new stamps one after another. As a host does after
// OnGroupsUpdated, a reader lets go of what it read before the previous installation: the
// writer installs the next document only once every reader has finished a read begun after the
// last one. Lists or texts freed too early, or changed in place, show up as wrong records here
// and as reports under the sanitizers.
TEST(LoaderConcurrency, host_reads_while_documents_with_new_stamps_are_installed) {
  ManagerLoader fixture;
  tvmsg::ServerGroupManager& manager = fixture.manager;
  ManagerOwner& owner = fixture.owner;
  ScriptedDownloader& source = fixture.source;
  GroupDocumentLoader& loader = fixture.loader;

  constexpr int kReaders = 4;
  constexpr int kGenerations = 150;
  std::atomic<int> generation{0};
  std::atomic<int> finishedAfter[kReaders];
  for (std::atomic<int>& f : finishedAfter) f = -1;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> recordsRead{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      uint8_t key = static_cast<uint8_t>(r);
      while (!done.load()) {
        int began = generation.load();
        key = static_cast<uint8_t>(key + 5);  // any byte; the mask keeps two bits
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        uint8_t used = manager.Table().Select(&key, 0, &list, &count);
        if (began > 0) {
          if (used != (key & 3) || count < 1 || count > 3) wrong.fetch_add(1);
          const uint8_t* bytes = reinterpret_cast<const uint8_t*>(list);
          for (uint16_t i = 0; i < count; ++i) {
            const uint8_t* b = bytes + 6 * i;
            if (b[0] != 10 || b[1] != used || (b[4] | (b[5] << 8)) != 1000 + b[3])
              wrong.fetch_add(1);
          }
          recordsRead.fetch_add(count);
          const char* text = manager.DocumentText();
          size_t n = std::strlen(text);
          if (std::strncmp(text, "<GServs ", 8) != 0 || n < 9 ||
              std::strcmp(text + n - 9, "</GServs>") != 0)
            wrong.fetch_add(1);
          if (!manager.Loaded()) wrong.fetch_add(1);
        }
        finishedAfter[r].store(began);
      }
    });
  }
  for (int g = 1; g <= kGenerations; ++g) {
    for (std::atomic<int>& f : finishedAfter)
      while (f.load() < g - 1) std::this_thread::yield();
    source.SetText(Generation(g));
    owner.SetLoaded(loader.Parse());
    generation.store(g);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(recordsRead.load(), 0);
  EXPECT_EQ(loader.LastUpdateTime(), static_cast<uint32_t>(kGenerations));
}

}  // namespace
