// DownloaderModule: finding, binding and releasing the downloader library.
#include "acquisition/downloader_module.h"

#include <cstring>

#include "acquisition/document_limit.h"
#include "platform/abandonable_call.h"
#include "platform/heap.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "tvmsg/tvmsg.h"
#include "util/log_writer.h"
#include "util/message_box.h"
#include "util/paths.h"
#include "util/texts.h"

namespace tvmsg {
namespace {

constexpr char kRegistryKey[] = "tavimo\\Quillbox";
// The value had to fit a 260-byte buffer with its terminating NUL.
constexpr std::size_t kRegistryValueMax = 259;

// The text before the last path separator, or false when there is none.
bool CutAtLastSeparator(const std::string& name, std::string& out) {
  std::string folder = FolderOf(name);
  if (folder.empty()) return false;
  folder.pop_back();
  out = std::move(folder);
  return true;
}

// The length of the NUL-terminated `text`, or more than `limit` when it is longer; reads no
// further than its NUL and at most limit + 1 bytes (memchr stops at the first match).
std::size_t LengthUpTo(const char* text, uint32_t limit) {
  const void* end = std::memchr(text, '\0', std::size_t{limit} + 1);
  return end == nullptr ? std::size_t{limit} + 1 : static_cast<const char*>(end) - text;
}

std::string Beside(const std::string& directory) {
  return directory + platform::PathSeparator() + platform::LibraryFileNameFor("kz");
}

}  // namespace

std::string DocumentSource::GetText() const { return text_; }

std::string DocumentSource::TakeText() {
  std::string taken;
  taken.swap(text_);
  return taken;
}

bool DownloaderLibrary::Load() {
  // A search that Prepare just did and that failed is not repeated here (rule 2 of
  // docs/lifecycle.md). The next Load searches again, without entering the loader from this
  // library's code: the refresh thread may be left behind by an unload.
  bool refused = false;
  bool found = prepared ? module != nullptr : Search(true, refused);
  prepared = false;
  if (!found) {
    // A search that an unload refused shows nothing: the library is going away.
    if (!refused)
      failureBox.Show(kTextKzLoadFailed, "KZ.DLL", kBoxOk | kBoxIconError, own.box, own.boxOpen);
    return false;
  }
  return true;
}

bool DownloaderLibrary::Find() {
  bool refused = false;
  return Search(false, refused);
}

void DownloaderLibrary::KnowNames() {
  if (own.explicitNames) return;
  if (own.ownModule != nullptr) own.ownFile = platform::ModuleFileName(own.ownModule);
  own.executableFile = platform::ExecutableFileName();
  own.explicitNames = true;
}

bool DownloaderLibrary::Search(bool abandonable, bool& refused) {
  if (module != nullptr) return true;
  KnowNames();
  const std::string& ownFile = own.ownFile;
  const std::string& executableFile = own.executableFile;
  // Loads `path` unless an unload has refused the search's calls; false once it has.
  auto load = [&](const std::string& path) {
    if (!abandonable) {
      module = platform::LoadLibraryFile(path);
    } else if (!platform::LoadLibraryFileAbandonable(path, module)) {
      refused = true;
    }
    return !refused;
  };

  std::string directory;
  // 1: beside this library.
  if (CutAtLastSeparator(ownFile, directory) && !load(Beside(directory))) return false;
  // 2: beside the host executable.
  if (module == nullptr && CutAtLastSeparator(executableFile, directory) &&
      !load(Beside(directory)))
    return false;
  // 3: where the registry says.
  if (module == nullptr) {
    platform::RegistryValue value;
    registryValue.clear();
    if (platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, kRegistryKey, value) &&
        (value.type == platform::RegistryType::String ||
         value.type == platform::RegistryType::ExpandString)) {
      std::string text = value.text.substr(0, value.text.find('\0'));
      if (text.size() <= kRegistryValueMax) {
        registryValue = text;
        if (!load(text)) return false;
      }
    }
  }
  // 4: one folder above this library (or above the executable when this library has no name).
  if (module == nullptr) {
    const std::string& base = ownFile.empty() ? executableFile : ownFile;
    std::string up;
    if (CutAtLastSeparator(base, directory) && CutAtLastSeparator(directory, up) &&
        !load(Beside(up)))
      return false;
  }
  if (module == nullptr) return false;
  // The loaded library stays mapped while `module` holds it: its export directory can be read.
  auto entry = abandonable ? platform::LibraryExportOutsideLoader : platform::LibraryEntryPoint;
  GX = reinterpret_cast<DownloaderGx>(entry(module, "GX"));
  FX = reinterpret_cast<DownloaderFx>(entry(module, "FX"));
  return true;
}

DownloaderModule::DownloaderModule(const void* ownModule) { library_.own.ownModule = ownModule; }

DownloaderModule::DownloaderModule(const DownloaderPaths& paths) { library_.own = paths; }

void DownloaderModule::Prepare() {
  library_.Find();
  library_.prepared = true;
}

DownloaderModule::~DownloaderModule() {
  // After an abandoned GX the downloader's state is unknown: it is not called again.
  if (library_.FX != nullptr && !abandoned_)
    library_.FX(hasLastPath_ ? lastPath_.c_str() : nullptr);
  library_.GX = nullptr;
  library_.FX = nullptr;
  platform::ReleaseLibrary(library_.module);
  library_.module = nullptr;
}

bool DownloaderModule::Download(const char* path, uint32_t cacheSeconds) {
  if (path == nullptr || *path == '\0') return false;
  WriteLog("tvmsg", kTextKzDownloadStart, path, static_cast<int>(cacheSeconds));
  const char* result = nullptr;
  if (!library_.Load()) {
    lastResult_ = TVMSG_DOWNLOAD_NO_LIBRARY;
  } else if (library_.GX == nullptr) {
    lastResult_ = TVMSG_DOWNLOAD_NO_ENTRY;
  } else {
    lastResult_ = TVMSG_DOWNLOAD_NO_TEXT;
    // The download may block for ever; an unload abandons it where it blocks. GX is called as
    // function(text, number): both are cdecl and take a pointer and a 32-bit number.
    uintptr_t text = 0;
    if (platform::CallAbandonable(
            reinterpret_cast<platform::OutsideFunction>(reinterpret_cast<void*>(library_.GX)), path,
            cacheSeconds, library_.module, text)) {
      result = reinterpret_cast<const char*>(text);
    } else {
      abandoned_ = true;
    }
  }
  if (result == nullptr) {
    WriteLog("tvmsg", "%s", kTextKzDownloadFailed);
    return false;
  }
  lastPath_.assign(path);
  hasLastPath_ = true;
  // Refused before it is copied or parsed: a document's tree takes many times its size.
  const std::size_t length = LengthUpTo(result, MaxDocumentBytes());
  if (length > MaxDocumentBytes()) {
    WriteLog("tvmsg", "%s", kDocumentTooLargeLine);
    lastResult_ = TVMSG_DOWNLOAD_TOO_LARGE;
    return false;
  }
  lastResult_ = TVMSG_DOWNLOAD_ACCEPTED;
  // The copy goes into pages made ready in one step rather than one fault at a time: most of a
  // large text's copy was the faults.
  text_.reserve(length);
  platform::PrepareForWriting(text_.data(), length);
  text_.assign(result, length);
  WriteLog("tvmsg", "%s", kTextKzDownloadSucceeded);
  return true;
}

}  // namespace tvmsg
