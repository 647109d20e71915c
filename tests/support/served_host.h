// Files for tests that run the built library as a host would: the downloader libraries of the
// build, a served server-group document, the host's folder, and tvmsg.ini kept out of the way.
#pragma once

#include <string>

namespace tvmsg_test {

// The downloader's file name on this platform: kz.dll or libkz.so.
std::string DownloaderFileName();
// The reference downloader of the build (build/<preset>/kz/), or a fixture of it
// (build/<preset>/fixtures/<folder>/).
std::string ReferenceDownloader();
std::string FixtureDownloader(const std::string& folder);
// A program of the build beside the runners, with ".exe" on Windows.
std::string BuildProgram(const std::string& name);

// Copies the file `from` into `directory` (ending in the separator) under its own name.
bool CopyInto(const std::string& from, const std::string& directory);
// Serves `text` as the document tvmomnel/vodservercfg.xml from the folder kzroot in
// `directory`, where the reference downloader beside it looks; an empty text removes it.
void ServeDocument(const std::string& directory, const std::string& text);
// Removes the kzroot folder from `directory`.
void RemoveServedDocuments(const std::string& directory);

// Keeps tvmsg.ini of the library's refresh thread out of the user's files: natively it points
// TVMSG_PROFILE_DIR at a scratch folder; on Windows it removes the file from the Windows folder
// (the prefix's) before and after. Path() is where the file is read and written.
class ProfileFolder {
 public:
  ProfileFolder();
  ~ProfileFolder();
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  std::string IniPath() const { return iniPath_; }

 private:
  std::string folder_;
  std::string iniPath_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace tvmsg_test
