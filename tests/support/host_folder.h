// HostFolder: a scratch folder holding the built library, one host program of the build and a
// downloader, where the host runs as a child process and leaves its findings in result.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace tvmsg_test {

class HostFolder {
 public:
  // `program` is the host's name in the build (without ".exe"); `downloader` a file to copy.
  HostFolder(const std::string& program, const std::string& downloader);
  bool Ok() const { return ok_; }
  const std::string& Path() const { return scratch_.Path(); }
  // Runs the folder's copy of the host with `arguments` in the folder, under a watchdog.
  ChildResult Run(const std::vector<std::string>& arguments, uint32_t timeoutMs);
  // The value of `key=` in the host's result.txt, or -1.
  long Result(const std::string& key) const;

 private:
  std::string program_;
  ScratchDirectory scratch_;
  ProfileFolder profile_;
  bool ok_ = false;
};

}  // namespace tvmsg_test
