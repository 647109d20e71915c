// Path helpers: the folder of a file name and the host executable's folder.
#pragma once

#include <string>

namespace tvmsg {

// `path` up to and including its last path separator; empty when it holds none.
std::string FolderOf(const std::string& path);

// The host executable's file name up to and including its last path separator. False (and the
// output unchanged) when the name holds no separator.
bool ExecutableDirectory(std::string& out);

}  // namespace tvmsg
