// sample_host: a small host that loads the library the way the video client does, registers its
// callback objects, calls the exports and prints what it sees.
#include <cstdio>
#include <string>

#include "host_library.h"
#include "tvmsg/tvmsg.h"

namespace {

using LsgFn = uint8_t(TVMSG_CALL*)(GroupCallback*, ReplyCallback*, uint32_t);
using IlFn = uint8_t(TVMSG_CALL*)();
using GetXmlFn = const char*(TVMSG_CALL*)();
using ShfFn = void(TVMSG_CALL*)(uint32_t);

class HostGroups : public GroupCallback {
 public:
  void OnReply81(const SenderAddress*, const Reply81*) override { std::puts("  reply 81"); }
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    std::printf("  OnGroupsUpdated(%u, %u) on the group callback\n", one, zero);
  }
  void OnReply52(const SenderAddress*, const Reply52*) override { std::puts("  reply 52"); }
  void OnReply42(const SenderAddress*, const Reply42*) override { std::puts("  reply 42"); }
  void OnReply22(const SenderAddress*, const Reply22*) override { std::puts("  reply 22"); }
  void OnReply54(const SenderAddress*, const Reply54*) override { std::puts("  reply 54"); }
  void OnReply58(const SenderAddress*, const Reply58*) override { std::puts("  reply 58"); }
  void OnReply34(const SenderAddress*, const Reply34*) override { std::puts("  reply 34"); }
  void OnReply49(const SenderAddress*, const Reply49*) override { std::puts("  reply 49"); }
  void OnReply33(const SenderAddress*, const Reply33*) override { std::puts("  reply 33"); }
};

class HostReplies : public ReplyCallback {
 public:
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    std::printf("  OnGroupsUpdated(%u, %u) on the reply callback\n", one, zero);
  }
  void OnReply02(const SenderAddress*, const Reply02*) override { std::puts("  reply 02"); }
  void OnReply03(const SenderAddress*, const Reply03*) override { std::puts("  reply 03"); }
  void OnReply12(const SenderAddress*, const Reply12*) override { std::puts("  reply 12"); }
};

}  // namespace

int main() {
  std::string path = tvmsg_host::ExecutableDirectory() + tvmsg_host::LibraryFileName();
  std::printf("loading %s\n", path.c_str());
  tvmsg_host::HostLibrary library(path);
  if (!library.Loaded()) {
    std::printf("could not load the library: %s\n", library.Error().c_str());
    return 1;
  }
  auto lsg = library.Get<LsgFn>("LSG");
  auto il = library.Get<IlFn>("IL");
  auto getXml = library.Get<GetXmlFn>("GetXML");
  auto shf = library.Get<ShfFn>("SHF");
  if (lsg == nullptr || il == nullptr || getXml == nullptr || shf == nullptr) {
    std::puts("the library lacks an export");
    return 1;
  }

  HostGroups groups;
  HostReplies replies;
  std::printf("IL() before LSG = %u\n", il());
  std::printf("GetXML() before a document = \"%s\"\n", getXml());
  shf(1);
  std::puts("SHF(1): requests built from now on carry the header flag 0x80");
  std::printf("LSG(groups, replies, 60000) = %u\n", lsg(&groups, &replies, 60000));
  std::printf("IL() = %u\n", il());

  std::puts("unloading the library");
  library.Unload();
  std::puts("done");
  return 0;
}
