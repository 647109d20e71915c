// GroupDocumentLoader: fetches the server-group document, keeps the cache file, parses the
// document and installs its groups, then tells the host.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acquisition/downloader_module.h"
#include "acquisition/refresh_status.h"
#include "servergroups/server_group.h"
#include "servergroups/server_group_table.h"
#include "util/file_names.h"

namespace tvmsg {

class XmlDocument;
class XmlElement;
struct XmlParseStop;

// What the loader reaches in the manager that holds it.
class LoaderOwner {
 public:
  // The groups that PSGBF selects from.
  virtual ServerGroupTable& Table() = 0;
  // Accepts the whole text of a document with the right root (what GetXML returns).
  virtual void SetDocumentText(const std::string& text) = 0;
  // The same for a text the loader no longer needs: an owner that keeps it may move it away.
  virtual void TakeDocumentText(std::string&& text) { SetDocumentText(text); }
  // The `loaded` flag that IL returns.
  virtual void SetLoaded(bool loaded) = 0;
  // The host's callback objects, null when not registered; not owned.
  virtual void* GroupCallback() const = 0;
  virtual void* ReplyCallback() const = 0;
  // True once an unload or the process's end has begun: work gives up at this check, and no
  // host object is called from then on.
  virtual bool Stopping() const { return false; }
  // Where the loader records the download's result and the accepted document (TvmsgGetStatus);
  // null records nothing.
  virtual RefreshStatus* StatusRecord() { return nullptr; }

 protected:
  ~LoaderOwner() = default;
};

// The path under which the document is fetched.
inline constexpr char kDocumentPath[] = "tvmomnel/vodservercfg.xml";

class GroupDocumentLoader {
 public:
  // Takes ownership of `downloader` (non-null); `owner` must outlive the loader.
  GroupDocumentLoader(LoaderOwner& owner, std::unique_ptr<DownloaderModule> downloader);
  GroupDocumentLoader(const GroupDocumentLoader&) = delete;
  GroupDocumentLoader& operator=(const GroupDocumentLoader&) = delete;

  // Downloads over the document paths (each distinct path at most once, in random order) with
  // `cacheSeconds`. After a download: when the text is a GServs document, writes the cache file
  // beside the host executable (outcome ignored), then installs it as Parse does, sets `loaded`
  // and returns true. False when every path failed, or when the text was rejected (then
  // DownloadRejected answers true and `loaded` is left to the cache fallback); in both cases the
  // cache file and `loaded` are untouched. Memory exhaustion passes to the caller.
  bool Fetch(uint32_t cacheSeconds);
  // Parses the downloader's current text. False (nothing changed) for an empty text, a text the
  // XML parser rejects, no root, or a root not named exactly GServs. Otherwise takes ValidTime
  // and accepts the text (what GetXML returns), and when UpdateTime differs from the last
  // installed stamp installs every non-empty group of every vodtracker (replacing the group under
  // its key), logs the success line and calls OnGroupsUpdated(1, 0) on both callback objects; true.
  bool Parse();
  // Hands `path` to the downloader's LoadCache; true when a text was recovered. Fetch, Parse and
  // LoadCache give up (false, nothing installed, no cache file written) once the owner stops
  // allowing host calls: an unload is waiting for the refresh.
  bool LoadCache(const std::string& path);
  // ValidTime x 60 of the last document with the root GServs; 0 before one.
  uint32_t ValidSeconds() const { return validSeconds_; }
  // True when the last Fetch downloaded a text and rejected it.
  bool DownloadRejected() const { return downloadRejected_; }
  uint32_t LastUpdateTime() const { return lastUpdateTime_; }

  // Builds a group from the host children of a group element: each host element with exactly one
  // child, a text, parsed as an address (port 0 becomes `defaultPort`) and kept when valid. Null
  // when building it raised an error, or when `owner` (if given) stopped allowing host calls
  // before every host was parsed: each host name may wait for a resolver.
  static std::shared_ptr<ServerGroup> ParseGroup(const XmlElement& group, uint16_t defaultPort,
                                                 const LoaderOwner* owner = nullptr);
  // The directory of the module's file name, ending in the separator; null names the host
  // executable. Empty when the name has no separator.
  static std::string ModuleDirectory(const void* moduleHandle);

  DownloaderModule& Downloader() { return *downloader_; }

 private:
  // Parses `text` into `document`; true when it has a root element named exactly GServs. `stop`
  // as XmlDocument::Parse takes it.
  static bool ReadDocument(const std::string& text, XmlDocument& document,
                           const XmlParseStop* stop);
  // The rest of Parse for a read document: ValidTime, the stamp, the groups and the notification.
  // `source` (TVMSG_SOURCE_*) is where the text came from, for the status record.
  // Hands the downloader's text to the owner.
  bool Install(const XmlElement& root, uint32_t source);
  // Gives the downloader's text to the owner, by moving it when the tree's views allow it.
  void HandTextToOwner();
  // Records the download's TVMSG_DOWNLOAD_* result.
  void RecordDownload(uint32_t result);
  // Records the accepted document: its source, ValidTime and the installed stamp and groups.
  void RecordDocument(uint32_t source, uint32_t validTime);

  uint32_t lastUpdateTime_ = 0;
  uint32_t validSeconds_ = 0;
  bool downloadRejected_ = false;
  // The distinct keys of the groups the installed document gave.
  uint32_t installedGroups_ = 0;
  LoaderOwner& owner_;
  std::unique_ptr<DownloaderModule> downloader_;
  std::vector<std::string> documentPaths_;
  // Its own generator: reseeding the C library's would change the host's random sequence.
  std::minstd_rand pathChooser_;
};

}  // namespace tvmsg
