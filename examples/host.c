/* host.c: a host in C. It links the library at build time, registers callback objects of the C
 * form, waits for the server groups, asks for a server list, builds a request and hands the
 * library a reply. Built and run by the tests, natively and for Windows. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#endif
#include <stdio.h>
#include <string.h>

#include "tvmsg/tvmsg.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void SleepMs(unsigned ms) {
  struct timespec pause;
  pause.tv_sec = 0;
  pause.tv_nsec = (long)ms * 1000000L;
  nanosleep(&pause, NULL);
}
#endif

/* Slot functions: the object first, TVMSG_SLOT_PAD after it, then the slot's own arguments. The
 * group callback is called on the library's refresh thread, the reply slots inside OUDPMR. */
static volatile int groupsUpdated = 0;

static void TVMSG_SLOT GroupsUpdated(GroupCallbackObject* self TVMSG_SLOT_PAD, uint32_t one,
                                     uint32_t zero) {
  (void)self;
  if (one == 1 && zero == 0) groupsUpdated = 1;
}

static void TVMSG_SLOT Reply58Arrived(GroupCallbackObject* self TVMSG_SLOT_PAD,
                                      const SenderAddress* from, const Reply58* reply) {
  (void)self;
  /* The record lives until this function returns: copy what you keep. */
  printf("reply 58 from port %u: %u bytes \"%.*s\", field2 0x%08X\n", (unsigned)from->port,
         (unsigned)reply->field1Count, (int)reply->field1Count, (const char*)reply->field1,
         (unsigned)reply->field2);
}

/* The slots this host does not use still need a function each. */
#define IGNORE_REPLY(Record)                                                              \
  static void TVMSG_SLOT Ignore##Record(GroupCallbackObject* self TVMSG_SLOT_PAD,         \
                                        const SenderAddress* from, const Record* reply) { \
    (void)self;                                                                           \
    (void)from;                                                                           \
    (void)reply;                                                                          \
  }
IGNORE_REPLY(Reply81)
IGNORE_REPLY(Reply52)
IGNORE_REPLY(Reply42)
IGNORE_REPLY(Reply22)
IGNORE_REPLY(Reply54)
IGNORE_REPLY(Reply34)
IGNORE_REPLY(Reply49)
IGNORE_REPLY(Reply33)

int main(void) {
  /* Every slot must point to a function, even those the host does not expect. */
  static GroupCallbackVtbl table;
  static GroupCallbackObject groups;
  const ServerAddress* list = NULL;
  uint16_t count = 0;
  uint8_t key = 0x05, used, bytes[128];
  int waited;
  uint16_t i, length;
  const uint8_t id[] = {'h', 'o', 's', 't'};
  MrfbmsRequest request;
  MessageBuffer out, in;
  /* A received datagram: the 7-byte header the host reads itself, then the body of a Reply58. */
  uint8_t datagram[] = {32,   0,    0x43, 0x58, 0x17, 0xFF, 0x00, 3, 'a', 'b', 'c',
                        0x78, 0x56, 0x34, 0x12, 10,   1,    0,    0, 0,   2,   0,
                        3,    0,    4,    0,    0,    0,    0,    0, 0,   0};
  uint16_t type = (uint16_t)(datagram[3] | datagram[4] << 8);
  size_t header = datagram[5] > 0x80 ? 7 : 6;

  table.OnGroupsUpdated = GroupsUpdated;
  table.OnReply58 = Reply58Arrived;
  table.OnReply81 = IgnoreReply81;
  table.OnReply52 = IgnoreReply52;
  table.OnReply42 = IgnoreReply42;
  table.OnReply22 = IgnoreReply22;
  table.OnReply54 = IgnoreReply54;
  table.OnReply34 = IgnoreReply34;
  table.OnReply49 = IgnoreReply49;
  table.OnReply33 = IgnoreReply33;
  groups.vtbl = &table;

  printf("tvmsg %s\n", TVMSG_VERSION_TEXT);
  LSG(&groups, NULL, 60000);
  for (waited = 0; !groupsUpdated && waited < 10000; waited += 10) SleepMs(10);
  printf("groups %s, IL = %u\n", groupsUpdated ? "updated" : "not updated", (unsigned)IL());

  used = PSGBF(&key, 0, &list, &count);
  printf("PSGBF(0x%02X) = group %u with %u servers:", key, (unsigned)used, (unsigned)count);
  for (i = 0; i < count; ++i)
    printf(" %u.%u.%u.%u:%u", list[i].address[0], list[i].address[1], list[i].address[2],
           list[i].address[3], (unsigned)list[i].port);
  printf("\n");

  memset(&request, 0, sizeof request);
  request.field1 = 42;
  request.field2Count = sizeof id;
  request.field2 = id;
  out.good = 1;
  out.base = bytes;
  out.cursor = bytes;
  out.capacity = sizeof bytes;
  length = MRFBMS(&request, &out);
  printf("MRFBMS wrote %u bytes, good = %u\n", (unsigned)length, (unsigned)out.good);

  in.good = 1;
  in.base = datagram;
  in.cursor = datagram + header;
  in.capacity = sizeof datagram;
  printf("OUDPMR(0x%04X) = %u\n", (unsigned)type, (unsigned)OUDPMR(0x01000A0Au, 8000, type, &in));
  return groupsUpdated ? 0 : 1;
}
