// Fuzzes the reader of version records with arbitrary file contents: it must answer "no record"
// or a version, and never read outside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tvmsg-fuzz-version-" +
           std::to_string(getpid()) + ".so";
  }();
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  tvmsg::platform::ProductVersion version;
  tvmsg::platform::ReadProductVersion(file, version);
  std::remove(file.c_str());
  return 0;
}
