// HostLibrary: loads the built library the way a host does (LoadLibrary / dlopen) for the sample
// host and the ABI tests.
#pragma once

#include <string>

namespace tvmsg_host {

class HostLibrary {
 public:
  // Loads the library file at `path`; Loaded() tells whether that worked.
  explicit HostLibrary(const std::string& path);
  ~HostLibrary();
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // Unloads now (FreeLibrary / dlclose); the destructor then does nothing.
  void Unload();
  // The address of an export, or null.
  void* Symbol(const char* name) const;
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  // The loader's last error, for messages.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// This process's executable directory, ending in the path separator.
std::string ExecutableDirectory();
// The library's file name on this platform: tvmsg.dll or libtvmsg.so.
std::string LibraryFileName();
// The path separator of this platform.
char PathSeparator();

}  // namespace tvmsg_host
