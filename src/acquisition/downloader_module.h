// DocumentSource and DownloaderModule: the binding to the downloader library (kz) that fetches
// the server-group document, and the encrypted cache file of the document text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "acquisition/group_cache_file.h"
#include "platform/dynamic_library.h"
#include "util/lock.h"
#include "util/message_box.h"

namespace tvmsg {

// Logged on channel "tvmsg" when a downloaded text is longer than the document limit.
inline constexpr char kDocumentTooLargeLine[] = "Download_refused,too_large";

// Where the document text comes from; holds the current text and the lock of the cache file.
class DocumentSource {
 public:
  DocumentSource() = default;
  DocumentSource(const DocumentSource&) = delete;
  DocumentSource& operator=(const DocumentSource&) = delete;

  // Fetches the document at `path`, passing `cacheSeconds` on; true when a text was obtained,
  // which is then the current text. On failure the current text stays.
  virtual bool Download(const char* path, uint32_t cacheSeconds) = 0;
  // A copy of the current text (empty until a download or cache load succeeded).
  virtual std::string GetText() const;
  // The current text itself, for the thread that downloads and loads (only those change it);
  // valid until the next Download, LoadCache or TakeText.
  const std::string& Text() const { return text_; }
  // The current text for a receiver that may move it away (it stays here when it does not).
  std::string&& HandOverText() { return std::move(text_); }
  // Hands the current text over whole; the current text is then empty and holds no memory.
  std::string TakeText();
  virtual ~DocumentSource() = default;

 protected:
  Lock lock_;
  std::string text_;
};

// Entry points of the downloader library, cdecl: GX(path, cacheSeconds) returns the document
// text (borrowed, copied at once) or null; FX(lastPath or null) releases what GX handed out.
using DownloaderGx = const char* (*)(const char* path, uint32_t cacheSeconds);
using DownloaderFx = uint8_t (*)(const char* lastPath);

// What the library search starts from. The library gives its own module handle, whose file name
// and the host executable's are read once, on the first search (at LSG, on the host's thread:
// DownloaderModule::Prepare); tests give both file names instead (explicitNames), so that every
// candidate folder can be a scratch folder, and may give what shows the box of a failed search in
// place of the platform's.
struct DownloaderPaths {
  const void* ownModule = nullptr;
  bool explicitNames = false;  // the two names below are known (given, or read already)
  std::string ownFile;         // this library's file name
  std::string executableFile;  // the host executable's file name
  MessageBoxHook box = nullptr;
  MessageBoxOpenHook boxOpen = nullptr;  // with `box`: whether its box is still on screen
};

// The loaded downloader library and its two entry points.
struct DownloaderLibrary {
  platform::LibraryHandle module = nullptr;
  DownloaderGx GX = nullptr;
  DownloaderFx FX = nullptr;
  std::string registryValue;  // the registry value read during the last search
  DownloaderPaths own;
  bool prepared = false;    // a search was just done by DownloaderModule::Prepare
  InformingBox failureBox;  // the kTextKzLoadFailed box

  // Loads the library unless it is loaded: beside this library, beside the host executable, at
  // the registry's HKEY_CLASSES_ROOT "tavimo\Quillbox" default value (REG_SZ or REG_EXPAND_SZ,
  // unexpanded), one folder above this library. When none loads, shows the kTextKzLoadFailed box
  // (caption "KZ.DLL") without waiting for it, unless the box shown last is still on screen, and
  // returns false. Otherwise looks up GX and FX (null when missing) and returns true. Made for the
  // refresh thread: it enters the loader only through abandonable calls (the loads) and finds the
  // entry points without it (a forwarded export counts as missing); a search that an unload
  // refused returns false without the box.
  bool Load();
  // The same search without the box, with the loader's own calls, for the host's thread: true
  // when the library is loaded.
  bool Find();

 private:
  // Reads the two file names unless they are known.
  void KnowNames();
  // The search of Load (`abandonable`) or Find; `refused` is set when an unload refused a load.
  bool Search(bool abandonable, bool& refused);
};

// Failures of the system for the cache file's save and load to meet; none by default.
struct CacheFileFaults {
  // The digest service is unavailable (HashProvider without a context).
  bool noDigestService = false;
  // A save's write stops after this many bytes and fails, as on a full disk.
  uint32_t writeLimit = UINT32_MAX;
  // How a save divides its work (the bytes written are the same for every shape).
  CacheSaveShape shape;
};

class DownloaderModule : public DocumentSource {
 public:
  // Records this library's module handle (where its own folder is found); nothing is loaded
  // until the first Download.
  explicit DownloaderModule(const void* ownModule);
  explicit DownloaderModule(const DownloaderPaths& paths);
  // Calls FX with the last downloaded path (null when none) if FX is known and no GX call was
  // abandoned, then unloads.
  ~DownloaderModule() override;

  // Searches for the library as Download would, but shows no box when none loads; the next
  // Download uses that result (showing the box when there is no library) instead of searching
  // again. For callers that must not leave the search to another thread.
  void Prepare();

  // Empty or null path: false, nothing logged. Otherwise logs the start on channel "tvmsg",
  // loads the library when needed and calls GX; a text becomes the current text and `path` the
  // last path. Logs the success or failure line. A text longer than MaxDocumentBytes is refused
  // (false, kDocumentTooLargeLine logged, the current text kept). Does not take the lock.
  bool Download(const char* path, uint32_t cacheSeconds) override;

  // Writes the current text to the cache file at the full path `path` in the GroupCacheFile
  // format, replacing the file in one step; false (the old file untouched) for a null path, an
  // empty text, a text under 5 bytes, or any failed step. Takes the lock. Logs nothing. A save
  // that succeeded deletes the temporary files of earlier saves beside `path` that nobody has
  // written for 15 minutes (saves that never finished).
  bool SaveCache(const char* path);
  // SaveCache in steps, so that the caller can work while the file is written. Begin takes the
  // lock and starts writing the current text to a temporary file beside `path` (on threads of
  // the save's own for a long text); the text must not change until FinishSaveCache. Decide
  // says whether the file is to replace `path` (the work then ends with the rename, on whichever
  // thread completes it) or to be dropped. Finish completes the save on the calling thread (a save
  // not decided is dropped), waits for its threads and releases the lock; true when `path` was
  // replaced, as SaveCache answers. `stop`, when given, is asked between the save's steps: once it
  // answers true the save fails. Every Begin is followed by one Finish on the same thread; a
  // Finish without a Begin answers false.
  void BeginSaveCache(const char* path, const CacheSaveStop* stop = nullptr);
  void DecideSaveCache(bool commit);
  bool FinishSaveCache();

  // Reads the cache file at `path`, checks its digest and makes its text the current text; true
  // when that text is not empty. A digest mismatch empties the text; earlier failures keep it.
  // A file too large for a text of MaxDocumentBytes (and any of 2 GiB or more) is refused unread.
  // Traces on channel "sg" ("Load1".."Load9", "Load_exception,load=bad"). Takes the lock.
  bool LoadCache(const char* path);

  // The TVMSG_DOWNLOAD_* result of the last Download: NO_LIBRARY, NO_ENTRY, NO_TEXT, TOO_LARGE, or
  // ACCEPTED for a text obtained (whether it is a document is the loader's to say).
  uint32_t LastResult() const { return lastResult_; }

  // The loaded library (for inspection); its module is null until a search succeeded.
  const DownloaderLibrary& Library() const { return library_; }

  // Test seam: the system's failures that SaveCache and LoadCache meet from now on. Takes the
  // lock.
  void SetCacheFileFaults(const CacheFileFaults& faults);

 private:
  CacheFileFaults cacheFaults_;
  uint32_t lastResult_ = 0;
  bool hasLastPath_ = false;
  // Set when an unload abandoned a GX call.
  bool abandoned_ = false;
  // The save between BeginSaveCache and FinishSaveCache (null when it could not start).
  bool saveBegun_ = false;
  std::unique_ptr<CacheImageSave> pendingSave_;
  std::string lastPath_;
  DownloaderLibrary library_;
};

}  // namespace tvmsg
