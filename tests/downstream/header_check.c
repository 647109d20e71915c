/* header_check.c: one host translation unit that the header matrix compiles as C and as C++,
 * with every compiler the library supports and the strictest warnings. CHECK_PACK1 wraps the
 * header in #pragma pack(1), CHECK_EXTERN_C in extern "C" {}, CHECK_WINDOWS_SDK includes the
 * Windows SDK's <windows.h> and <olectl.h> first, CHECK_REGISTRATION asks for the registration
 * entry points, CHECK_IS_NEED_UPDATE for IsNeedUpdate. The records' layouts are checked here
 * independently of the header's own checks. */
#if defined(CHECK_WINDOWS_SDK)
#include <olectl.h>
#include <windows.h>
#endif

#if defined(CHECK_PACK1)
#pragma pack(push, 1)
#endif
#if defined(CHECK_EXTERN_C) && defined(__cplusplus)
extern "C" {
#endif
#if defined(CHECK_REGISTRATION)
#define TVMSG_DECLARE_REGISTRATION
#endif
#if defined(CHECK_IS_NEED_UPDATE)
#define TVMSG_DECLARE_IS_NEED_UPDATE
#endif
#include "tvmsg/tvmsg.h"
#if defined(CHECK_EXTERN_C) && defined(__cplusplus)
}
#endif

/* Under pack(1) the host's own records below are packed; the library's must not be. */
typedef struct HostRecord {
  uint8_t flag;
  MessageBuffer buffer;
} HostRecord;
#if defined(CHECK_PACK1)
#pragma pack(pop)
#endif

#define P (sizeof(void*))
TVMSG_STATIC_ASSERT(offsetof(MessageBuffer, good) == 0 && offsetof(MessageBuffer, base) == P &&
                        offsetof(MessageBuffer, cursor) == 2 * P &&
                        offsetof(MessageBuffer, capacity) == 3 * P,
                    check_MessageBuffer);
TVMSG_STATIC_ASSERT(offsetof(SenderAddress, port) == 4 && sizeof(SenderAddress) == 8,
                    check_SenderAddress);
TVMSG_STATIC_ASSERT(offsetof(MrfbmsRequest, field2) == 5 &&
                        offsetof(MrfbmsRequest, field7) == 12 + 2 * P,
                    check_MrfbmsRequest);
TVMSG_STATIC_ASSERT(offsetof(Reply81, field4) == 12 && sizeof(ServerAddress) == 6, check_Reply81);
TVMSG_STATIC_ASSERT(offsetof(Item20, value4) == 7, check_Item20);
TVMSG_STATIC_ASSERT(TVMSG_VERSION_MAJOR >= 1 && sizeof(TVMSG_VERSION_TEXT) > 7, check_version);

/* The C form of the callbacks: slot functions as a C host defines them, stored in the tables. */
static void TVMSG_SLOT OnGroupsUpdated(GroupCallbackObject* self TVMSG_SLOT_PAD, uint32_t one,
                                       uint32_t zero) {
  (void)self;
  (void)one;
  (void)zero;
}
static void TVMSG_SLOT OnReply58(GroupCallbackObject* self TVMSG_SLOT_PAD,
                                 const SenderAddress* from, const Reply58* reply) {
  (void)self;
  (void)from;
  (void)reply;
}
static void TVMSG_SLOT OnReply02(ReplyCallbackObject* self TVMSG_SLOT_PAD,
                                 const SenderAddress* from, const Reply02* reply) {
  (void)self;
  (void)from;
  (void)reply;
}

int CheckHost(void);
int CheckHost(void) {
  static GroupCallbackVtbl groupTable;
  static ReplyCallbackVtbl replyTable;
  static GroupCallbackObject groups;
  static ReplyCallbackObject replies;
  uint8_t bytes[64];
  MessageBuffer buffer;
  MdskamsRequest request;
  HostRecord host;
  groupTable.OnGroupsUpdated = OnGroupsUpdated;
  groupTable.OnReply58 = OnReply58;
  replyTable.OnReply02 = OnReply02;
  groups.vtbl = &groupTable;
  replies.vtbl = &replyTable;
  buffer.good = 1;
  buffer.base = bytes;
  buffer.cursor = bytes;
  buffer.capacity = sizeof bytes;
  host.flag = 0;
  host.buffer = buffer;
  request.field1 = 1;
  (void)request;
  (void)host;
  (void)groups;
  (void)replies;
  return TVMSG_VERSION_MAJOR;
}

/* Each export converts to its pointer type without a cast. */
int CheckExportPointers(void);
int CheckExportPointers(void) {
  TvmsgFn_LSG lsg = &LSG;
  TvmsgFn_IL il = &IL;
  TvmsgFn_GetXML getXml = &GetXML;
  TvmsgFn_SHF shf = &SHF;
  TvmsgFn_MQFBURLMS mqfburlms = &MQFBURLMS;
  TvmsgFn_MRFBMS mrfbms = &MRFBMS;
  TvmsgFn_MRFBMS2 mrfbms2 = &MRFBMS2;
  TvmsgFn_MNRMS mnrms = &MNRMS;
  TvmsgFn_MGBIMS mgbims = &MGBIMS;
  TvmsgFn_MRCMS mrcms = &MRCMS;
  TvmsgFn_MPTMS mptms = &MPTMS;
  TvmsgFn_MP2PRMS mp2prms = &MP2PRMS;
  TvmsgFn_MENMS menms = &MENMS;
  TvmsgFn_MRDSMS mrdsms = &MRDSMS;
  TvmsgFn_MRURLIDMS mrurlidms = &MRURLIDMS;
  TvmsgFn_MDSKAMS mdskams = &MDSKAMS;
  TvmsgFn_OUDPMR oudpmr = &OUDPMR;
  TvmsgFn_PSGBF psgbf = &PSGBF;
  (void)lsg;
  (void)il;
  (void)getXml;
  (void)shf;
  (void)mqfburlms;
  (void)mrfbms;
  (void)mrfbms2;
  (void)mnrms;
  (void)mgbims;
  (void)mrcms;
  (void)mptms;
  (void)mp2prms;
  (void)menms;
  (void)mrdsms;
  (void)mrurlidms;
  (void)mdskams;
  (void)oudpmr;
  (void)psgbf;
  return 18;
}

#if defined(__cplusplus)
/* The C++ form: classes overriding the slots. */
class Groups : public GroupCallback {
 public:
  void OnReply81(const SenderAddress*, const Reply81*) override {}
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply52(const SenderAddress*, const Reply52*) override {}
  void OnReply42(const SenderAddress*, const Reply42*) override {}
  void OnReply22(const SenderAddress*, const Reply22*) override {}
  void OnReply54(const SenderAddress*, const Reply54*) override {}
  void OnReply58(const SenderAddress*, const Reply58*) override {}
  void OnReply34(const SenderAddress*, const Reply34*) override {}
  void OnReply49(const SenderAddress*, const Reply49*) override {}
  void OnReply33(const SenderAddress*, const Reply33*) override {}
};
static_assert(sizeof(Groups) == sizeof(void*), "one table pointer, no other member");
#if defined(CHECK_IS_NEED_UPDATE)
/* Asked for, IsNeedUpdate is declared (with <string>); otherwise the header includes no C++
 * library header at all, which the MSVC-target runs without any C++ library prove. */
uint32_t CompareVersions(const std::string& a, const std::string& b);
uint32_t CompareVersions(const std::string& a, const std::string& b) {
  TvmsgFn_IsNeedUpdate compare = &IsNeedUpdate;
  (void)a;
  (void)b;
  return compare != nullptr;
}
#endif
#endif

#if defined(CHECK_REGISTRATION)
/* Asked for, the registration entry points are declared. */
TvmsgFn_DllRegisterServer const registerServer = &DllRegisterServer;
TvmsgFn_DllUnregisterServer const unregisterServer = &DllUnregisterServer;
#endif
