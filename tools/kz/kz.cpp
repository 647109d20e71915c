// The reference downloader library: GX serves documents over HTTP when a base URL is set (kz.ini
// beside this library or $KZ_BASE_URL), else from a local document root ($KZ_DOCROOT, else the
// folder "kzroot" beside this library); FX frees what GX handed out, and a later GX what is no
// longer needed.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#if !defined(_WIN32)
#include <cxxabi.h>
#endif
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <sstream>
#include <string>

#include "http_document.h"
#include "kz_export.h"
#include "own_folder.h"
#include "settings.h"

#if defined(_WIN32)
#define KZ_UNWIND_THROUGH
#else
// A thread cancelled inside GX (only its host can do that: an unload of the library that called GX
// leaves the call undisturbed) unwinds with no exception object, so the reference its handler
// binds is null by design; the sanitizer's null check would take that for a fault.
#define KZ_UNWIND_THROUGH __attribute__((no_sanitize("null")))
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct HandedOut {
  std::string text;
  Clock::time_point when;
};

std::mutex handedOutLock;
// The texts returned lately. The caller copies each text at once, so a text is freed by the first
// GX that comes kCopySeconds or more after it was returned (another caller may still be copying a
// younger one), and at most kKeptTexts are kept: a host that fetches every few hours holds one
// text between its fetches, not the last eight.
std::list<HandedOut> handedOut;
constexpr std::size_t kKeptTexts = 8;
constexpr int kCopySeconds = 10;

// kCopySeconds, or $KZ_COPY_SECONDS when set (tests).
Clock::duration CopyTime() {
  const char* seconds = std::getenv("KZ_COPY_SECONDS");
  return std::chrono::seconds(seconds != nullptr && *seconds != '\0' ? std::atoi(seconds)
                                                                     : kCopySeconds);
}

using kz::OwnFolder;
using kz::Separator;

// Read once at load: finding the own folder takes the dynamic loader's lock, which an unload of
// the library that called GX may hold while the call goes on (the unload leaves it running).
const std::string ownFolder = OwnFolder();

std::string DocumentRoot() {
  const char* root = std::getenv("KZ_DOCROOT");
  if (root != nullptr && *root != '\0') return root;
  return ownFolder + Separator() + "kzroot";
}

// A request path may not leave the root.
bool SafePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos)
    return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

const char* HandOut(std::string text) {
  const Clock::time_point now = Clock::now();
  const Clock::duration copyTime = CopyTime();
  std::list<HandedOut> freed;
  std::lock_guard<std::mutex> hold(handedOutLock);
  while (!handedOut.empty() &&
         (handedOut.size() >= kKeptTexts || now - handedOut.front().when >= copyTime))
    freed.splice(freed.end(), handedOut, handedOut.begin());
  handedOut.push_back(HandedOut{std::move(text), now});
  return handedOut.back().text.c_str();
}

}  // namespace

// Returns the text of <base URL>/<path> or <root>/<path> (valid until FX, or until a GX 10 s or
// more later, or eight later GX calls), or null when there is none.
KZ_EXPORT KZ_UNWIND_THROUGH const char* GX(const char* path, uint32_t cacheSeconds) {
  try {
    if (path == nullptr || !SafePath(path)) return nullptr;
    const kz::Settings settings = kz::LoadSettings(ownFolder);
    if (!settings.baseUrl.empty()) {
      std::string text;
      if (!kz::FetchDocument(settings, path, cacheSeconds,
                             ownFolder + Separator() + kz::kCacheFolder, text))
        return nullptr;
      return HandOut(std::move(text));
    }
    std::string file = DocumentRoot() + Separator() + path;
#if defined(_WIN32)
    for (char& c : file)
      if (c == '/') c = '\\';
#endif
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    // Read in one piece at the size the file has: a text grown a byte at a time would pass
    // through twice its size and copies of itself. Whatever the file gained since is read after.
    const std::streamoff size = in.tellg();
    std::string text;
    if (size > 0 && in.seekg(0)) {
      text.resize(static_cast<std::size_t>(size));
      in.read(&text[0], size);
      text.resize(static_cast<std::size_t>(in.gcount()));
      in.clear(in.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
    } else {
      in.clear();
      in.seekg(0);
    }
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    return HandOut(std::move(text));
#if !defined(_WIN32)
  } catch (abi::__forced_unwind&) {
    // A thread that its host cancels unwinds through here: that must go on.
    throw;
#endif
  } catch (...) {
    return nullptr;
  }
}

// Releases every text GX returned. The path (of the last successful fetch, or null) is not needed.
KZ_EXPORT uint8_t FX(const char* /*lastPath*/) {
  std::lock_guard<std::mutex> hold(handedOutLock);
  handedOut.clear();
  return 1;
}

// Bytes of the texts GX handed out that are still held: what a measurement of a host's memory
// counts as this library's rather than its caller's.
KZ_EXPORT uint64_t HeldBytes() {
  std::lock_guard<std::mutex> hold(handedOutLock);
  uint64_t bytes = 0;
  for (const HandedOut& entry : handedOut) bytes += entry.text.capacity();
  return bytes;
}

#if defined(_WIN32)
// tls_index_release.cpp, which this library compiles as the library does: frees the TLS indexes
// that the static runtime allocated here.
extern "C" void TlsIndexReleaseAll();

// Gives the runtime's TLS index back at an unload (not at process exit, where it does not matter).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) TlsIndexReleaseAll();
  return TRUE;
}
#endif
