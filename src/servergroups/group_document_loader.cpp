// GroupDocumentLoader: fetch, parse and installation of the server-group document.
#include "servergroups/group_document_loader.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "acquisition/group_cache_file.h"
#include "platform/callback.h"
#include "platform/heap.h"
#include "platform/module.h"
#include "servergroups/server_endpoint.h"
#include "util/log_writer.h"
#include "util/paths.h"
#include "util/texts.h"
#include "xml/xml_document.h"

namespace tvmsg {
namespace {

// Element names other than the root's compare with their ASCII capitals lowered: true when
// `name` so lowered is `lower`.
bool IsNamed(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

uint32_t Number(const XmlElement& element, const char* attribute) {
  return static_cast<uint32_t>(DecimalToInt32(element.GetAttribute(attribute).c_str()));
}

// Asked before each call, so that after an unload only a call already in progress can return.
void NotifyGroupsUpdated(const LoaderOwner& owner, void* object) {
  if (object != nullptr && !owner.Stopping())
    platform::CallSlot(object, 1, uint32_t{1}, uint32_t{0});
}

// A parse of a long document gives up once an unload is waiting for the refresh.
XmlParseStop StopOnceStopping(const LoaderOwner& owner) {
  return XmlParseStop{
      [](const void* context) { return static_cast<const LoaderOwner*>(context)->Stopping(); },
      &owner};
}

// A save of the cache file that runs while the text is parsed: given up, if an exception leaves
// the parse, before the text it reads goes away.
class PendingCacheSave {
 public:
  PendingCacheSave(DownloaderModule& downloader, const char* path, const CacheSaveStop* stop)
      : downloader_(downloader) {
    downloader_.BeginSaveCache(path, stop);
  }
  ~PendingCacheSave() { downloader_.FinishSaveCache(); }
  PendingCacheSave(const PendingCacheSave&) = delete;
  PendingCacheSave& operator=(const PendingCacheSave&) = delete;

 private:
  DownloaderModule& downloader_;
};

}  // namespace

GroupDocumentLoader::GroupDocumentLoader(LoaderOwner& owner,
                                         std::unique_ptr<DownloaderModule> downloader)
    : owner_(owner),
      downloader_(std::move(downloader)),
      documentPaths_{kDocumentPath},
      pathChooser_(static_cast<std::minstd_rand::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count())) {}

bool GroupDocumentLoader::Fetch(uint32_t cacheSeconds) {
  // A path listed twice is still tried once, so count the distinct ones.
  const size_t distinct =
      std::set<std::string>(documentPaths_.begin(), documentPaths_.end()).size();
  std::set<std::string> tried;
  bool downloaded = false;
  while (!downloaded && tried.size() < distinct) {
    const std::string& candidate = documentPaths_[pathChooser_() % documentPaths_.size()];
    if (!tried.insert(candidate).second) continue;
    downloaded = downloader_->Download(candidate.c_str(), cacheSeconds);
  }
  downloadRejected_ = false;
  if (!downloaded) {
    RecordDownload(downloader_->LastResult());
    return false;
  }
  // A large text is not even parsed for an unload that waits.
  if (owner_.Stopping()) return false;
  // The cache file is written while the text is parsed, and replaces the previous one only once
  // the text has proved a server-group document, so that a broken or hostile server cannot take
  // the fallback away. It is complete under its name before the groups go in and before the text
  // is handed on, so that the host's notification finds it in place; forcing it to the device, the
  // slowest part, waits until the host has been told. An unload waiting for the refresh wants
  // neither.
  const CacheSaveStop saveStop{
      [](const void* context) { return static_cast<const LoaderOwner*>(context)->Stopping(); },
      &owner_};
  PendingCacheSave save(*downloader_, (ModuleDirectory(nullptr) + kCacheFileName).c_str(),
                        &saveStop);
  bool parsed;
  {
    XmlDocument document;
    const XmlParseStop stop = StopOnceStopping(owner_);
    parsed = ReadDocument(downloader_->Text(), document, &stop);
    RecordDownload(parsed ? TVMSG_DOWNLOAD_ACCEPTED : TVMSG_DOWNLOAD_REJECTED);
    const bool install = parsed && !owner_.Stopping();
    downloader_->DecideSaveCache(install);
    downloader_->FinishSaveCache();
    if (install) parsed = Install(*document.Root(), TVMSG_SOURCE_DOWNLOAD);
  }
  // The new cache file goes to the device, and the replaced one's blocks are freed, once the host
  // has been told.
  ReleaseReplacedCacheFile();
  // Whatever the owner did not take goes back now, not at the next download.
  downloader_->TakeText();
  platform::ReleaseFreeHeapMemory();
  // A rejected text leaves `loaded` to the cache fallback that follows, which sets it once: a
  // host polling IL must not see it drop for the moment in between.
  if (!parsed) {
    downloadRejected_ = true;
    return false;
  }
  owner_.SetLoaded(true);
  return true;
}

bool GroupDocumentLoader::Parse() {
  bool installed;
  {
    XmlDocument document;
    const XmlParseStop stop = StopOnceStopping(owner_);
    installed = ReadDocument(downloader_->Text(), document, &stop) &&
                Install(*document.Root(), TVMSG_SOURCE_CACHE_FILE);
  }
  downloader_->TakeText();
  platform::ReleaseFreeHeapMemory();
  return installed;
}

bool GroupDocumentLoader::ReadDocument(const std::string& text, XmlDocument& document,
                                       const XmlParseStop* stop) {
  if (text.empty()) return false;
  if (!document.Parse(text.c_str(), false, stop) || document.Root() == nullptr) return false;
  return document.Root()->name == "GServs";
}

void GroupDocumentLoader::RecordDownload(uint32_t result) {
  if (RefreshStatus* status = owner_.StatusRecord())
    status->Update([&](TvmsgStatus& record) { record.download = result; });
}

void GroupDocumentLoader::RecordDocument(uint32_t source, uint32_t validTime) {
  if (RefreshStatus* status = owner_.StatusRecord()) {
    status->Update([&](TvmsgStatus& record) {
      record.source = source;
      record.validTime = validTime;
      record.updateTime = lastUpdateTime_;
      record.groupCount = installedGroups_;
    });
  }
}

bool GroupDocumentLoader::Install(const XmlElement& root, uint32_t source) {
  const uint32_t validTime = Number(root, "ValidTime");
  validSeconds_ = validTime * 60u;
  HandTextToOwner();
  uint32_t stamp = Number(root, "UpdateTime");
  if (stamp == lastUpdateTime_) {
    RecordDocument(source, validTime);
    return true;
  }
  lastUpdateTime_ = stamp;

  // A later group with the same key replaces an earlier one unless it is empty, so only the last
  // non-empty group of each key can be in the table afterwards: the groups are read from the end
  // of the document, each key's first non-empty one is built (its host names resolved) and the
  // others are never built. They then go in in document order, each vodtracker setting the mask
  // width as it comes, so that the table ends as if every group had gone in.
  struct Entry {
    const XmlElement* tracker;
    const XmlElement* group;
    uint8_t key;
  };
  std::vector<Entry> entries;
  for (const XmlNode* node : root.children) {
    if (node->type != kXmlElement) continue;
    const XmlElement& tracker = static_cast<const XmlElement&>(*node);
    if (!IsNamed(tracker.name, "vodtracker")) continue;
    for (const XmlNode* child : tracker.children) {
      if (child->type != kXmlElement) continue;
      const XmlElement& element = static_cast<const XmlElement&>(*child);
      if (!IsNamed(element.name, "group")) continue;
      std::string matchKey = element.GetAttribute("MatchKey");
      uint8_t key =
          matchKey.empty() ? uint8_t{255} : static_cast<uint8_t>(DecimalToInt32(matchKey.c_str()));
      entries.push_back(Entry{&tracker, &element, key});
    }
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t chosen[256];
  std::fill(std::begin(chosen), std::end(chosen), kNone);
  std::vector<std::shared_ptr<ServerGroup>> built(256);
  for (std::size_t i = entries.size(); i-- > 0;) {
    // An unload is waiting: what is left of the document is nobody's any more.
    if (owner_.Stopping()) return false;
    const uint8_t key = entries[i].key;
    if (chosen[key] != kNone) continue;
    std::shared_ptr<ServerGroup> group = ParseGroup(*entries[i].group, 0, &owner_);
    if (group == nullptr || group->IsEmpty()) continue;
    chosen[key] = i;
    built[key] = std::move(group);
  }
  if (owner_.Stopping()) return false;

  ServerGroupTable& table = owner_.Table();
  uint32_t groups = 0;
  std::size_t next = 0;
  for (const XmlNode* node : root.children) {
    if (node->type != kXmlElement) continue;
    const XmlElement& tracker = static_cast<const XmlElement&>(*node);
    if (!IsNamed(tracker.name, "vodtracker")) continue;
    table.SetMaskBit(static_cast<uint8_t>(Number(tracker, "MaskBit")));
    for (; next < entries.size() && entries[next].tracker == &tracker; ++next) {
      const uint8_t key = entries[next].key;
      if (chosen[key] != next) continue;
      built[key]->Rebuild();
      table.AddChild(key, built[key], true);
      ++groups;
    }
  }
  // Groups replaced by this document stay readable until the next one is installed.
  table.MarkChangeInstalled();
  installedGroups_ = groups;
  // Before the host is told, so that a host reading the status in its callback finds the document.
  RecordDocument(source, validTime);
  WriteLog("tvmsg", "%s", kTextParseSucceeded);
  NotifyGroupsUpdated(owner_, owner_.GroupCallback());
  NotifyGroupsUpdated(owner_, owner_.ReplyCallback());
  return true;
}

void GroupDocumentLoader::HandTextToOwner() {
  // The tree that is still being read holds views into the text, so the text stays where it is
  // until the refresh ends unless the owner moves it away. A long text keeps its bytes when it is
  // moved; a short one may hold them inside the string object, where a move does not take them
  // along, so it is copied.
  constexpr size_t kAlwaysOnHeap = 256;
  if (downloader_->Text().size() < kAlwaysOnHeap) {
    owner_.SetDocumentText(downloader_->Text());
  } else {
    owner_.TakeDocumentText(downloader_->HandOverText());
  }
}

bool GroupDocumentLoader::LoadCache(const std::string& path) {
  // Reading and deciphering a large file takes long, for a text nobody would parse any more.
  if (owner_.Stopping()) return false;
  return downloader_->LoadCache(path.c_str());
}

std::shared_ptr<ServerGroup> GroupDocumentLoader::ParseGroup(const XmlElement& group,
                                                             uint16_t defaultPort,
                                                             const LoaderOwner* owner) {
  try {
    auto built = std::make_shared<ServerGroup>();
    for (const XmlNode* child : group.children) {
      if (owner != nullptr && owner->Stopping()) return nullptr;
      if (child->type != kXmlElement) continue;
      const XmlElement& host = static_cast<const XmlElement&>(*child);
      if (!IsNamed(host.name, "host") || host.children.size() != 1 ||
          host.children.front()->type != kXmlText)
        continue;
      ServerEndpoint address;
      address.ParseText(
          std::string(static_cast<const XmlText*>(host.children.front())->text).c_str());
      if (address.port == 0) address.port = defaultPort;
      if (address.IsValid()) built->AddHost(address);
    }
    return built;
  } catch (...) {
    return nullptr;
  }
}

std::string GroupDocumentLoader::ModuleDirectory(const void* moduleHandle) {
  std::string name = moduleHandle == nullptr ? platform::ExecutableFileName()
                                             : platform::ModuleFileName(moduleHandle);
  return FolderOf(name);
}

}  // namespace tvmsg
