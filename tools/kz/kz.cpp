// The reference downloader library: GX serves documents from a local document root, FX frees
// what GX handed out. The root is $KZ_DOCROOT, else the folder "kzroot" beside this library.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#define KZ_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define KZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::mutex handedOutLock;
// The texts returned lately. The caller copies each text at once, so only the last few are kept:
// a host that fetches every few minutes for months must not grow without end.
std::list<std::string> handedOut;
constexpr std::size_t kKeptTexts = 8;

char Separator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

std::string OwnDirectory() {
  std::string name;
#if defined(_WIN32)
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnDirectory), &self);
  char buffer[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(self, buffer, sizeof buffer);
  if (n > 0 && n < sizeof buffer) name.assign(buffer, n);
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) != 0 && info.dli_fname != nullptr)
    name = info.dli_fname;
#endif
  std::size_t cut = name.rfind(Separator());
  return cut == std::string::npos ? std::string(".") : name.substr(0, cut);
}

std::string DocumentRoot() {
  const char* root = std::getenv("KZ_DOCROOT");
  if (root != nullptr && *root != '\0') return root;
  return OwnDirectory() + Separator() + "kzroot";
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

}  // namespace

// Returns the text of <root>/<path> (valid until FX, or until eight later GX calls), or null when
// it cannot be read.
KZ_EXPORT const char* GX(const char* path, uint32_t /*cacheSeconds*/) {
  try {
    if (path == nullptr || !SafePath(path)) return nullptr;
    std::string file = DocumentRoot() + Separator() + path;
#if defined(_WIN32)
    for (char& c : file)
      if (c == '/') c = '\\';
#endif
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    std::lock_guard<std::mutex> hold(handedOutLock);
    handedOut.push_back(std::move(text));
    if (handedOut.size() > kKeptTexts) handedOut.pop_front();
    return handedOut.back().c_str();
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
