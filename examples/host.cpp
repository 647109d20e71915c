// host.cpp: a host in C++. It links the library at build time, registers callback classes, waits
// for the server groups, asks for a server list, builds a request and hands the library a reply.
// Built and run by the tests, natively and for Windows.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tvmsg/tvmsg.h"

namespace {

// Every slot is a virtual function, in the header's order. OnGroupsUpdated runs on the library's
// refresh thread; the reply slots run inside OUDPMR, on the thread that called it.
class Groups : public GroupCallback {
 public:
  std::atomic<bool> updated{false};

  void OnGroupsUpdated(uint32_t one, uint32_t zero) override {
    if (one == 1 && zero == 0) updated = true;
  }
  void OnReply58(const SenderAddress* from, const Reply58* reply) override {
    // The record lives until this function returns: copy what you keep.
    std::printf("reply 58 from port %u: %u bytes \"%.*s\", field2 0x%08X\n", from->port,
                reply->field1Count, reply->field1Count,
                reinterpret_cast<const char*>(reply->field1), reply->field2);
  }
  void OnReply81(const SenderAddress*, const Reply81*) override {}
  void OnReply52(const SenderAddress*, const Reply52*) override {}
  void OnReply42(const SenderAddress*, const Reply42*) override {}
  void OnReply22(const SenderAddress*, const Reply22*) override {}
  void OnReply54(const SenderAddress*, const Reply54*) override {}
  void OnReply34(const SenderAddress*, const Reply34*) override {}
  void OnReply49(const SenderAddress*, const Reply49*) override {}
  void OnReply33(const SenderAddress*, const Reply33*) override {}
};

}  // namespace

int main() {
  // The library keeps the object until it is unloaded: it must outlive the library's use of it.
  static Groups groups;
  std::printf("tvmsg %s\n", TVMSG_VERSION_TEXT);
  LSG(&groups, nullptr, 60000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!groups.updated && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("groups %s, IL = %u\n", groups.updated ? "updated" : "not updated", IL());

  const uint8_t key = 0x05;
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  uint8_t used = PSGBF(&key, 0, &list, &count);
  std::printf("PSGBF(0x%02X) = group %u with %u servers:", key, used, count);
  for (uint16_t i = 0; i < count; ++i)
    std::printf(" %u.%u.%u.%u:%u", list[i].address[0], list[i].address[1], list[i].address[2],
                list[i].address[3], list[i].port);
  std::printf("\n");

  const uint8_t id[] = {'h', 'o', 's', 't'};
  MrfbmsRequest request = {};
  request.field1 = 42;
  request.field2Count = sizeof id;
  request.field2 = id;
  uint8_t bytes[128];
  MessageBuffer out = {1, bytes, bytes, sizeof bytes};
  uint16_t length = MRFBMS(&request, &out);
  std::printf("MRFBMS wrote %u bytes, good = %u\n", length, out.good);

  // A received datagram: the 7-byte header the host reads itself, then the body of a Reply58.
  uint8_t datagram[] = {32,   0,    0x43, 0x58, 0x17, 0xFF, 0x00, 3, 'a', 'b', 'c',
                        0x78, 0x56, 0x34, 0x12, 10,   1,    0,    0, 0,   2,   0,
                        3,    0,    4,    0,    0,    0,    0,    0, 0,   0};
  uint16_t type = static_cast<uint16_t>(datagram[3] | datagram[4] << 8);
  size_t header = datagram[5] > 0x80 ? 7 : 6;
  MessageBuffer in = {1, datagram, datagram + header, sizeof datagram};
  std::printf("OUDPMR(0x%04X) = %u\n", type, OUDPMR(0x01000A0Au, 8000, type, &in));
  return groups.updated ? 0 : 1;
}
