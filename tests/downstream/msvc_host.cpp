// msvc_host.cpp: a host with MSVC's C++ ABI (clang-cl, lld-link, no C runtime). It loads the
// library at run time, registers classes deriving from GroupCallback (thiscall slots through an
// MSVC vtable), waits for the server groups, lists, builds, decodes one reply and unloads. It
// defines neither _purecall nor atexit, which the callback classes must not need.
#include "tvmsg/tvmsg.h"
// After the header: the runtime's helpers use its types.
#include "msvc_runtime.h"

namespace {

volatile long groupsUpdated = 0;
volatile long slotObjectSeen = 1;
const void* registered = nullptr;

class Groups : public GroupCallback {
 public:
  void OnReply81(const SenderAddress*, const Reply81*) override {}
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    if (this != registered) slotObjectSeen = 0;
    if (one == 1 && zero == 0) groupsUpdated = 1;
  }
  void OnReply52(const SenderAddress*, const Reply52*) override {}
  void OnReply42(const SenderAddress*, const Reply42*) override {}
  void OnReply22(const SenderAddress*, const Reply22*) override {}
  void OnReply54(const SenderAddress*, const Reply54*) override {}
  void OnReply58(const SenderAddress* from, const Reply58* reply) override {
    if (this != registered) slotObjectSeen = 0;
    PrintReply58(from, reply);
  }
  void OnReply34(const SenderAddress*, const Reply34*) override {}
  void OnReply49(const SenderAddress*, const Reply49*) override {}
  void OnReply33(const SenderAddress*, const Reply33*) override {}
};

class Replies : public ReplyCallback {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply02(const SenderAddress*, const Reply02*) override {}
  void OnReply03(const SenderAddress*, const Reply03*) override {}
  void OnReply12(const SenderAddress*, const Reply12*) override {}
};

// Objects of static storage, as a host that keeps them until the library is unloaded has them:
// they are constant-initialised and register nothing to run at exit (the link has no atexit).
Groups groups;
Replies replies;

template <typename F>
F Export(void* library, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(library, name));
}

uint32_t Run() {
  void* library = LoadLibraryA("tvmsg.dll");
  if (library == nullptr) return Print("could not load tvmsg.dll\n"), 2;
  auto lsg = Export<TvmsgFn_LSG>(library, "LSG");
  auto psgbf = Export<TvmsgFn_PSGBF>(library, "PSGBF");
  auto mrfbms = Export<TvmsgFn_MRFBMS>(library, "MRFBMS");
  auto mdskams = Export<TvmsgFn_MDSKAMS>(library, "MDSKAMS");
  auto oudpmr = Export<TvmsgFn_OUDPMR>(library, "OUDPMR");
  if (!lsg || !psgbf || !mrfbms || !mdskams || !oudpmr) return Print("an export is missing\n"), 2;
  registered = &groups;
  lsg(&groups, &replies, 60000);
  for (int waited = 0; groupsUpdated == 0 && waited < 10000; waited += 10) Sleep(10);
  Print(groupsUpdated ? "groups updated\n" : "groups not updated\n");
  ListBuildAndDecode(psgbf, mrfbms, mdskams, oudpmr);
  Print(slotObjectSeen ? "slots saw their object\n" : "a slot saw another object\n");
  Print(FreeLibrary(library) ? "unloaded\n" : "FreeLibrary failed\n");
  return groupsUpdated && slotObjectSeen ? 0 : 1;
}

}  // namespace

extern "C" void __cdecl HostMain() { ExitProcess(Run()); }
