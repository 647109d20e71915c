// Fuzzes LoadCache over arbitrary cache file contents: it must never crash, read past a buffer or
// leak, and must accept a file only when its digest matches the text it decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "acquisition/crypto/hash_provider.h"
#include "acquisition/downloader_module.h"

namespace {

const std::string& CachePath() {
  static const std::string path = [] {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() /
               ("tvmsg-fuzz-load-cache-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    static const std::filesystem::path folder = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return (dir / "SGFILE.dat").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = CachePath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  tvmsg::DownloaderModule module(tvmsg::DownloaderPaths{nullptr, true, "", ""});
  if (module.LoadCache(path.c_str())) {
    std::string text = module.GetText();
    uint8_t digest[16] = {};
    tvmsg::HashProvider().Md5Text(text.c_str(), digest);
    if (text.empty() || size < 24 || std::memcmp(digest, data, 16) != 0) __builtin_trap();
  }
  return 0;
}
