// Small file helpers for tests: whole-file reads and writes, scratch folders, the runner's folder.
#pragma once

#include <string>

namespace tvmsg_test {

// The test runner's own folder, ending in the path separator (where the library puts its files).
std::string RunnerDirectory();
// The whole file as bytes; empty when missing.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void RemoveFile(const std::string& path);

// Links `link` to `target` as the system links names: a symbolic link to a file, a hard link, or
// a junction to a folder (natively a symbolic link to it). False when the system cannot make it.
// Under Wine, which makes no symbolic link and no junction of its own, the symbolic link and
// the junction are POSIX links made by the host system's ln; Wine shows them to a Windows
// program as a plain file and as a folder reparse point.
enum class LinkKind { kSymbolic, kHard, kJunction };
bool MakeLink(LinkKind kind, const std::string& target, const std::string& link);
// Removes a link MakeLink made, never what it points to (under Wine through the host's rm, since
// deleting a POSIX link there deletes its target). True when the name is gone.
bool RemoveLink(LinkKind kind, const std::string& link);
// Sets the last write of the name itself (not of what it links to) to `minutes` ago.
bool AgeName(const std::string& path, int minutes);

// A fresh empty folder that is removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  // The folder's path, ending in the path separator.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes tvmcdn_config.ini beside the runner with [Debug] open_tvmsg_log=<value> (or removes it
// for a negative value) and removes it again, with the log files it names, when the object goes.
class LogSwitchFile {
 public:
  explicit LogSwitchFile(int openTvmsgLog);
  ~LogSwitchFile();
  LogSwitchFile(const LogSwitchFile&) = delete;
  LogSwitchFile& operator=(const LogSwitchFile&) = delete;
};

}  // namespace tvmsg_test
