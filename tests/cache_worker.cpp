// tvmsg_cache_worker: one of several processes that share one cache file, as hosts in one folder
// do.
//   tvmsg_cache_worker save <path> <count> <tag>   saves <count> documents of its own in turn
//   tvmsg_cache_worker load <path> <count>         loads the file <count> times
// Exit code: the number of failed saves or loads (at most 100); 0 when every one succeeded.
#include <cstdlib>
#include <string>

#include "acquisition/downloader_module.h"

namespace {

class TextModule : public tvmsg::DownloaderModule {
 public:
  TextModule() : DownloaderModule(tvmsg::DownloaderPaths{nullptr, true, "", ""}) {}
  void SetText(const std::string& text) { text_ = text; }
};

// A document of about 40 KB, so that writing it takes a while.
std::string Document(const std::string& tag, int index) {
  std::string text = "<GServs UpdateTime=\"" + std::to_string(index) + "\"><!-- " + tag + " ";
  text.append(40000, static_cast<char>('a' + index % 26));
  return text + " --></GServs>";
}

bool IsDocument(const std::string& text) {
  const std::string end = "</GServs>";
  return text.compare(0, 7, "<GServs") == 0 && text.size() > end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 101;
  const std::string mode = argv[1];
  const char* path = argv[2];
  const int count = std::atoi(argv[3]);
  int failures = 0;
  TextModule module;
  for (int i = 0; i < count; ++i) {
    if (mode == "save") {
      module.SetText(Document(argc > 4 ? argv[4] : "", i));
      if (!module.SaveCache(path)) ++failures;
    } else {
      if (!module.LoadCache(path) || !IsDocument(module.GetText())) ++failures;
    }
  }
  return failures < 100 ? failures : 100;
}
