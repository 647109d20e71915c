// loader.cpp: a host in C++ that loads the library at run time (LoadLibrary / dlopen), so it needs
// no import library. It looks every export up under its plain name, converts it to the header's
// pointer type, registers a callback object, waits for the server groups, asks for a server list
// and unloads the library. Built and run by the tests, natively and for Windows.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tvmsg/tvmsg.h"

#if defined(_WIN32)
#include <windows.h>
using Library = HMODULE;
static Library Open(const char* file) { return LoadLibraryA(file); }
static void Close(Library library) { FreeLibrary(library); }
// GetProcAddress answers a FARPROC; converting it straight to another function pointer type draws
// -Wcast-function-type, so it goes through the generic function pointer type void (*)(void).
template <typename Fn>
static Fn Export(Library library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}
static const char* const kDefaultFile = "tvmsg.dll";
#else
#include <dlfcn.h>
using Library = void*;
static Library Open(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }
static void Close(Library library) { dlclose(library); }
template <typename Fn>
static Fn Export(Library library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}
static const char* const kDefaultFile = "libtvmsg.so.1";
#endif

namespace {

// Slot 1 is the only one this host expects; every other slot still needs a function.
class Groups : public GroupCallback {
 public:
  std::atomic<bool> updated{false};

  void OnGroupsUpdated(uint32_t one, uint32_t zero) override { updated = one == 1 && zero == 0; }
  void OnReply81(const SenderAddress*, const Reply81*) override {}
  void OnReply52(const SenderAddress*, const Reply52*) override {}
  void OnReply42(const SenderAddress*, const Reply42*) override {}
  void OnReply22(const SenderAddress*, const Reply22*) override {}
  void OnReply54(const SenderAddress*, const Reply54*) override {}
  void OnReply58(const SenderAddress*, const Reply58*) override {}
  void OnReply34(const SenderAddress*, const Reply34*) override {}
  void OnReply49(const SenderAddress*, const Reply49*) override {}
  void OnReply33(const SenderAddress*, const Reply33*) override {}
};

// The library calls the object until it is unloaded, so it lives longer than the library.
Groups groups;

}  // namespace

int main(int argc, char** argv) {
  const char* file = argc > 1 ? argv[1] : kDefaultFile;
  Library library = Open(file);
  if (library == nullptr) {
    std::printf("could not load %s\n", file);
    return 2;
  }
  auto lsg = Export<TvmsgFn_LSG>(library, "LSG");
  auto il = Export<TvmsgFn_IL>(library, "IL");
  auto psgbf = Export<TvmsgFn_PSGBF>(library, "PSGBF");
  if (lsg == nullptr || il == nullptr || psgbf == nullptr) {
    std::printf("an export is missing from %s\n", file);
    return 2;
  }

  lsg(&groups, nullptr, 60000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!groups.updated && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("loaded %s: groups %s, IL = %u\n", file,
              groups.updated.load() ? "updated" : "not updated", il());

  const uint8_t key = 0x05;
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  uint8_t used = psgbf(&key, 0, &list, &count);
  std::printf("PSGBF(0x%02X) = group %u with %u servers:", key, used, count);
  for (uint16_t i = 0; i < count; ++i)
    std::printf(" %u.%u.%u.%u:%u", list[i].address[0], list[i].address[1], list[i].address[2],
                list[i].address[3], list[i].port);
  std::printf("\n");

  // Unloading stops the refresh thread and ends the list: it is not read after this.
  Close(library);
  std::printf("unloaded\n");
  return groups.updated ? 0 : 1;
}
