// sample_host: a small host that loads the library the way the video client does, registers its
// callback objects, waits for the server groups, asks for server lists, builds a request and
// hands a reply to the library, then unloads it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "host_library.h"
#include "tvmsg/tvmsg.h"

namespace {

// Exercises the library from the host's side: it resolves seven exports, starts the library with
// LSG, and prints what the other calls return and what the callbacks receive. HostGroups raises
// this counter when the groups are updated, and main polls it before it asks for server lists. The
// counter is atomic because the callback may run on another thread. Both callback objects must
// stay alive until the library has been unloaded.
std::atomic<int> groupsUpdated{0};

class HostGroups : public GroupCallback {
 public:
  void OnReply81(const SenderAddress*, const Reply81*) override { std::puts("  reply 81"); }
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    std::printf("  OnGroupsUpdated(%u, %u) on the group callback (refresh thread)\n", one, zero);
    // Raised after the line is printed, so main's wait cannot end before that output has been
    // issued.
    ++groupsUpdated;
  }
  void OnReply52(const SenderAddress*, const Reply52*) override { std::puts("  reply 52"); }
  void OnReply42(const SenderAddress*, const Reply42*) override { std::puts("  reply 42"); }
  void OnReply22(const SenderAddress*, const Reply22*) override { std::puts("  reply 22"); }
  void OnReply54(const SenderAddress*, const Reply54*) override { std::puts("  reply 54"); }
  void OnReply58(const SenderAddress* from, const Reply58* reply) override {
    // The first octet is in the low byte, so the address is printed from the low end up.
    std::printf("  reply 58 from %u.%u.%u.%u:%u: %u bytes in field1, field2 = 0x%08X\n",
                from->address & 0xFF, (from->address >> 8) & 0xFF, (from->address >> 16) & 0xFF,
                from->address >> 24, from->port, reply->field1Count, reply->field2);
  }
  void OnReply34(const SenderAddress*, const Reply34*) override { std::puts("  reply 34"); }
  void OnReply49(const SenderAddress*, const Reply49*) override { std::puts("  reply 49"); }
  void OnReply33(const SenderAddress*, const Reply33*) override { std::puts("  reply 33"); }
};

class HostReplies : public ReplyCallback {
 public:
  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    std::printf("  OnGroupsUpdated(%u, %u) on the reply callback (refresh thread)\n", one, zero);
  }
  void OnReply02(const SenderAddress*, const Reply02*) override { std::puts("  reply 02"); }
  void OnReply03(const SenderAddress*, const Reply03*) override { std::puts("  reply 03"); }
  void OnReply12(const SenderAddress*, const Reply12*) override { std::puts("  reply 12"); }
};

void PrintList(TvmsgFn_PSGBF psgbf, uint8_t key) {
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  // The list and count start as null and 0, so a call that fills in neither prints "(no list)".
  uint8_t used = psgbf(&key, 0, &list, &count);
  std::printf("  PSGBF(key 0x%02X) -> group %3u:", key, used);
  for (uint16_t i = 0; i < count; ++i)
    std::printf(" %u.%u.%u.%u:%u", list[i].address[0], list[i].address[1], list[i].address[2],
                list[i].address[3], list[i].port);
  std::puts(count == 0 ? " (no list)" : "");
}

void Hex(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    std::printf("%02X%s", bytes[i], (i + 1) % 16 == 0 ? "\n    " : " ");
  std::puts("");
}

// The tracker step: a server of the group for `key` from PSGBF, a request built by MRFBMS sent to
// it over UDP, and its reply handed to OUDPMR, which calls back the callback of the reply's type.
void TrackerStep(TvmsgFn_PSGBF psgbf, TvmsgFn_MRFBMS mrfbms, TvmsgFn_OUDPMR oudpmr, uint8_t key) {
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  const uint8_t used = psgbf(&key, 0, &list, &count);
  if (count == 0) {
    std::printf("  PSGBF(key 0x%02X) gives no server\n", key);
    return;
  }
  const ServerAddress server = list[0];
  std::printf("  PSGBF(key 0x%02X) -> group %u, first server %u.%u.%u.%u:%u\n", key, used,
              server.address[0], server.address[1], server.address[2], server.address[3],
              server.port);
  const uint8_t id[] = {'d', 'e', 'm', 'o'};
  MrfbmsRequest request{};
  request.field1 = 42;
  request.field2Count = sizeof id;
  request.field2 = id;
  uint8_t bytes[256];
  MessageBuffer out = {1, bytes, bytes, sizeof bytes};
  const uint16_t length = mrfbms(&request, &out);
#if defined(_WIN32)
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#else
  const int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#endif
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port);
  std::memcpy(&to.sin_addr, server.address, 4);
  const auto sent = sendto(s, reinterpret_cast<const char*>(bytes), length, 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  std::printf("  MRFBMS request of %u bytes sent: %s\n", length, sent == length ? "yes" : "no");
  std::vector<uint8_t> reply(65536);
  long got = -1;
#if defined(_WIN32)
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  timeval wait{5, 0};
  if (select(0, &ready, nullptr, nullptr, &wait) == 1)
    got = recv(s, reinterpret_cast<char*>(reply.data()), static_cast<int>(reply.size()), 0);
  closesocket(s);
  WSACleanup();
#else
  pollfd ready{s, POLLIN, 0};
  if (poll(&ready, 1, 5000) == 1) got = recv(s, reply.data(), reply.size(), 0);
  close(s);
#endif
  if (got < 7) {
    std::puts("  no reply from the tracker within 5 s");
    return;
  }
  reply.resize(static_cast<size_t>(got));
  const uint16_t type = static_cast<uint16_t>(reply[3] | reply[4] << 8);
  const size_t header = reply[5] > 128 ? 7 : 6;
  std::printf("  a reply of %ld bytes, type 0x%04X; OUDPMR hands it to the callback:\n", got, type);
  MessageBuffer in = {1, reply.data(), reply.data() + header, static_cast<uint32_t>(got)};
  uint32_t sender;
  std::memcpy(&sender, server.address, 4);
  std::printf("  OUDPMR = %u\n", oudpmr(sender, server.port, type, &in));
}

}  // namespace

int main(int argc, char** argv) {
  bool cacheRun = false;
  int trackerKey = -1;  // --tracker KEY: the tracker step with the group of that key
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cache") == 0) cacheRun = true;
    if (std::strcmp(argv[i], "--tracker") == 0 && i + 1 < argc) trackerKey = std::atoi(argv[++i]);
  }
  std::string path = tvmsg_host::ExecutableDirectory() + tvmsg_host::LibraryFileName();
  std::printf("loading %s\n", path.c_str());
  tvmsg_host::HostLibrary library(path);
  if (!library.Loaded()) {
    std::printf("could not load the library: %s\n", library.Error().c_str());
    return 1;
  }
  auto lsg = library.Get<TvmsgFn_LSG>("LSG");
  auto il = library.Get<TvmsgFn_IL>("IL");
  auto getXml = library.Get<TvmsgFn_GetXML>("GetXML");
  auto shf = library.Get<TvmsgFn_SHF>("SHF");
  auto psgbf = library.Get<TvmsgFn_PSGBF>("PSGBF");
  auto mrfbms = library.Get<TvmsgFn_MRFBMS>("MRFBMS");
  auto oudpmr = library.Get<TvmsgFn_OUDPMR>("OUDPMR");
  if (!lsg || !il || !getXml || !shf || !psgbf || !mrfbms || !oudpmr) {
    std::puts("the library lacks an export");
    return 1;
  }

  HostGroups groups;
  HostReplies replies;
  std::printf("IL() before LSG = %u, GetXML() = \"%s\"\n", il(), getXml());
  std::printf(cacheRun ? "LSG: the downloader has no document now, so the groups must come from "
                         "SGFILE.dat\n"
                       : "LSG: the refresh thread fetches the document through the downloader\n");
  std::printf("LSG(groups, replies, 60000) = %u\n", lsg(&groups, &replies, 60000));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (groupsUpdated.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (groupsUpdated.load() == 0) std::puts("no OnGroupsUpdated within 10 s");
  std::printf("IL() = %u; GetXML() holds %zu bytes of document\n", il(), std::strlen(getXml()));
  // The status export is an addition: an older library lacks it.
  if (auto getStatus = library.Get<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus")) {
    TvmsgStatus status{};
    while (getStatus(&status, sizeof status) != 0 && status.refreshCount == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf(
        "TvmsgGetStatus: source %u, outcome %u, download %u, UpdateTime %u, ValidTime %u min, "
        "%u groups, next refresh in %lld s\n",
        status.source, status.outcome, status.download, status.updateTime, status.validTime,
        status.groupCount,
        static_cast<long long>(
            status.nextRefreshTime == 0 ? 0 : status.nextRefreshTime - std::time(nullptr)));
  }

  std::puts("server lists (MaskBit 2: the low two key bits choose the group):");
  for (uint8_t key : {0x00, 0x05, 0x0E, 0x23, 0xFF}) PrintList(psgbf, key);

  shf(1);
  std::puts("SHF(1), then MRFBMS builds a request (type 0x7131, header flag 0x80):");
  const uint8_t id[] = {'d', 'e', 'm', 'o'};
  MrfbmsRequest request{};
  request.field1 = 42;
  request.field2Count = sizeof id;
  request.field2 = id;
  request.field5 = 0x01020304;
  uint8_t bytes[256];
  MessageBuffer out = {1, bytes, bytes, sizeof bytes};
  uint16_t length = mrfbms(&request, &out);
  std::printf("  %u bytes, good = %u:\n    ", length, out.good);
  Hex(bytes, length);

  std::puts("OUDPMR decodes a reply of type 0x1758 from 10.10.0.1:8000:");
  std::vector<uint8_t> datagram = {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07};  // header, read
  const uint8_t body[] = {3, 'a', 'b', 'c', 0x78, 0x56, 0x34, 0x12, 10, 1, 0, 0, 0,
                          2, 0,   3,   0,   4,    0,    0,    0,    0,  0, 0, 0};
  datagram.insert(datagram.end(), body, body + sizeof body);
  MessageBuffer in = {1, datagram.data(), datagram.data() + 7,
                      static_cast<uint32_t>(datagram.size())};
  uint32_t sender = 10u | (10u << 8) | (0u << 16) | (1u << 24);
  std::printf("  OUDPMR = %u\n", oudpmr(sender, 8000, 0x1758, &in));

  if (trackerKey >= 0) {
    std::printf("the tracker step, with the group of key %d:\n", trackerKey);
    TrackerStep(psgbf, mrfbms, oudpmr, static_cast<uint8_t>(trackerKey));
  }

  std::puts("unloading the library");
  library.Unload();
  std::puts("done");
  return 0;
}
