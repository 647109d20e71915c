// Files and standard streams for every subcommand: "-" names standard input or output, and every
// failure carries the operating system's reason.
#pragma once

#include <string>

#include "tvmsgtool.h"

namespace tvmsg::tool {

// The whole of `path` ("-": standard input) into `out`. False with `error` set to "PATH: reason"
// (a directory, a missing file, a read that fails).
bool ReadInput(const std::string& path, ToolStreams& io, std::string& out, std::string& error);

// `bytes` to `path` ("-": standard output). False with `error` as above.
bool WriteOutput(const std::string& path, ToolStreams& io, const std::string& bytes,
                 std::string& error);

// A file name of this process's own in the system's temporary folder, for library calls that
// take a path where the operator gave "-". The file is removed when the object goes.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tvmsg::tool
