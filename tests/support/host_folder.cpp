// HostFolder: copies, the child run and the reading of result.txt.
#include "support/host_folder.h"

#include <cstdlib>
#include <sstream>

#include "host_library.h"

namespace tvmsg_test {

// Fills a scratch folder with the library, the host program and the downloader, stopping at the
// first copy that fails, then runs the copied host there and reads its numbers back.
HostFolder::HostFolder(const std::string& program, const std::string& downloader)
    : program_(BuildProgram(program)) {
  ok_ = CopyInto(RunnerDirectory() + tvmsg_host::LibraryFileName(), Path()) &&
        CopyInto(program_, Path()) && CopyInto(downloader, Path());
}

ChildResult HostFolder::Run(const std::vector<std::string>& arguments, uint32_t timeoutMs) {
  // program_ begins with RunnerDirectory(), so cutting off that length leaves the bare file name.
  const std::string copy = Path() + program_.substr(RunnerDirectory().size());
  return RunChild(copy, arguments, Path(), timeoutMs);
}

long HostFolder::Result(const std::string& key) const {
  std::istringstream in(ReadFile(Path() + "result.txt"));
  std::string word;
  // The first match wins; comparing through the '=' keeps a key from matching a longer one.
  while (in >> word)
    if (word.compare(0, key.size() + 1, key + "=") == 0)
      return std::atol(word.c_str() + key.size() + 1);
  return -1;
}

}  // namespace tvmsg_test
