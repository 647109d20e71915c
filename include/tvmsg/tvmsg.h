/* tvmsg.h: what a host compiles against to use tvmsg.dll (32-bit Windows) or libtvmsg.so.
 *
 * Every export uses the cdecl convention and is exported under its plain name. Records that
 * cross the interface are packed byte for byte. The host's callback objects are called through
 * the table their first word points to, in the member-function convention (thiscall on 32-bit
 * Windows): declare them as classes deriving from GroupCallback / ReplyCallback (C++), or as
 * structs whose first member points to a GroupCallbackVtbl / ReplyCallbackVtbl (C, with GCC or
 * Clang). The library never destroys a callback object; keep both alive until it is unloaded.
 * Usable from C and C++. */
#ifndef TVMSG_TVMSG_H_
#define TVMSG_TVMSG_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TVMSG_CALL __cdecl
#define TVMSG_THISCALL __thiscall
#if defined(TVMSG_BUILDING)
#define TVMSG_API
#else
#define TVMSG_API __declspec(dllimport)
#endif
#else
#define TVMSG_CALL
#define TVMSG_THISCALL
#if defined(TVMSG_BUILDING)
#define TVMSG_API __attribute__((visibility("default")))
#else
#define TVMSG_API
#endif
#endif

#if defined(__cplusplus)
#define TVMSG_EXTERN_C extern "C"
#else
#define TVMSG_EXTERN_C
#endif

/* Size checks of the packed records, for the 32-bit Windows layout (pointers of 4 bytes) and the
 * native one. */
#if defined(__cplusplus)
#define TVMSG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TVMSG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------------------------ */
/* Records handed to the callbacks; they are defined with the codec below.                     */
/* ------------------------------------------------------------------------------------------ */
typedef struct SenderAddress SenderAddress;
typedef struct Reply02 Reply02;
typedef struct Reply03 Reply03;
typedef struct Reply12 Reply12;
typedef struct Reply22 Reply22;
typedef struct Reply33 Reply33;
typedef struct Reply34 Reply34;
typedef struct Reply42 Reply42;
typedef struct Reply49 Reply49;
typedef struct Reply52 Reply52;
typedef struct Reply54 Reply54;
typedef struct Reply58 Reply58;
typedef struct Reply81 Reply81;

/* ------------------------------------------------------------------------------------------ */
/* Callback interfaces                                                                          */
/* ------------------------------------------------------------------------------------------ */
/* OnGroupsUpdated (slot 1 of both) is called on the library's refresh thread with 1 and 0 after a
 * new server-group document has been installed. The reply slots are called on the host thread
 * that called OUDPMR, before it returns; the records they receive are released when the call
 * returns, so copy what you keep. */

typedef struct GroupCallbackObject GroupCallbackObject;
typedef struct GroupCallbackVtbl {
  void(TVMSG_THISCALL* OnReply81)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply81* reply); /* slot 0 */
  void(TVMSG_THISCALL* OnGroupsUpdated)(GroupCallbackObject* self, uint32_t one,
                                        uint32_t zero); /* slot 1 */
  void(TVMSG_THISCALL* OnReply52)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply52* reply); /* slot 2 */
  void(TVMSG_THISCALL* OnReply42)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply42* reply); /* slot 3 */
  void(TVMSG_THISCALL* OnReply22)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply22* reply); /* slot 4 */
  void(TVMSG_THISCALL* OnReply54)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply54* reply); /* slot 5 */
  void(TVMSG_THISCALL* OnReply58)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply58* reply); /* slot 6 */
  void(TVMSG_THISCALL* OnReply34)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply34* reply); /* slot 7 */
  void(TVMSG_THISCALL* OnReply49)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply49* reply); /* slot 8 */
  void(TVMSG_THISCALL* OnReply33)(GroupCallbackObject* self, const SenderAddress* from,
                                  const Reply33* reply); /* slot 9 */
} GroupCallbackVtbl;
struct GroupCallbackObject {
  const GroupCallbackVtbl* vtbl;
};

typedef struct ReplyCallbackObject ReplyCallbackObject;
typedef struct ReplyCallbackVtbl {
  void(TVMSG_THISCALL* Unused)(ReplyCallbackObject* self); /* slot 0: never called */
  void(TVMSG_THISCALL* OnGroupsUpdated)(ReplyCallbackObject* self, uint32_t one,
                                        uint32_t zero); /* slot 1 */
  void(TVMSG_THISCALL* OnReply02)(ReplyCallbackObject* self, const SenderAddress* from,
                                  const Reply02* reply); /* slot 2 */
  void(TVMSG_THISCALL* OnReply03)(ReplyCallbackObject* self, const SenderAddress* from,
                                  const Reply03* reply); /* slot 3 */
  void(TVMSG_THISCALL* OnReply12)(ReplyCallbackObject* self, const SenderAddress* from,
                                  const Reply12* reply); /* slot 4 */
} ReplyCallbackVtbl;
struct ReplyCallbackObject {
  const ReplyCallbackVtbl* vtbl;
};

#if defined(__cplusplus)
/* The same interfaces as C++ classes: the virtual functions are the slots, in order. They have
 * no virtual destructor on purpose: it would take slots of its own and shift the others. */
class GroupCallback {
 public:
  virtual void OnReply81(const SenderAddress* from, const Reply81* reply) = 0;
  virtual void OnGroupsUpdated(uint32_t one, uint32_t zero) = 0;
  virtual void OnReply52(const SenderAddress* from, const Reply52* reply) = 0;
  virtual void OnReply42(const SenderAddress* from, const Reply42* reply) = 0;
  virtual void OnReply22(const SenderAddress* from, const Reply22* reply) = 0;
  virtual void OnReply54(const SenderAddress* from, const Reply54* reply) = 0;
  virtual void OnReply58(const SenderAddress* from, const Reply58* reply) = 0;
  virtual void OnReply34(const SenderAddress* from, const Reply34* reply) = 0;
  virtual void OnReply49(const SenderAddress* from, const Reply49* reply) = 0;
  virtual void OnReply33(const SenderAddress* from, const Reply33* reply) = 0;

 protected:
  ~GroupCallback() {}
};

class ReplyCallback {
 public:
  virtual void Unused() {} /* slot 0: never called */
  virtual void OnGroupsUpdated(uint32_t one, uint32_t zero) = 0;
  virtual void OnReply02(const SenderAddress* from, const Reply02* reply) = 0;
  virtual void OnReply03(const SenderAddress* from, const Reply03* reply) = 0;
  virtual void OnReply12(const SenderAddress* from, const Reply12* reply) = 0;

 protected:
  ~ReplyCallback() {}
};
typedef GroupCallback TvmsgGroupCallbackArg;
typedef ReplyCallback TvmsgReplyCallbackArg;
#else
typedef GroupCallbackObject TvmsgGroupCallbackArg;
typedef ReplyCallbackObject TvmsgReplyCallbackArg;
#endif

/* ------------------------------------------------------------------------------------------ */
/* Library frame                                                                                */
/* ------------------------------------------------------------------------------------------ */

/* Registers the callback objects (a null argument keeps the earlier registration) and, while no
 * server-group document has been accepted, starts the refresh thread with the given first period
 * in milliseconds. Answers 1 when a document has been accepted (usually 0 on the first call). */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL LSG(TvmsgGroupCallbackArg* groupCallback,
                                                TvmsgReplyCallbackArg* replyCallback,
                                                uint32_t firstPeriodMs);

/* 1 when a server-group document has been accepted, else 0. */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL IL(void);

/* The text of the last accepted server-group document; an empty text (never null) before one.
 * Null only if the call failed. */
TVMSG_EXTERN_C TVMSG_API const char* TVMSG_CALL GetXML(void);

/* Stores the header-flag value: 1 marks every request built afterwards (flag byte 0x80). */
TVMSG_EXTERN_C TVMSG_API void TVMSG_CALL SHF(uint32_t value);

/* ------------------------------------------------------------------------------------------ */
/* Tracker message codec                                                                        */
/* ------------------------------------------------------------------------------------------ */



/* ------------------------------------------------------------------------------------------ */
/* Server groups                                                                                */
/* ------------------------------------------------------------------------------------------ */

/* One server: the IPv4 address in network byte order (address[0] is the first octet of the dotted
 * form), then the port as a 16-bit little-endian number in host order. 6 bytes, no padding:
 * arrays of it have a stride of 6 bytes. */
#pragma pack(push, 1)
typedef struct ServerAddress {
  uint8_t address[4];
  uint16_t port;
} ServerAddress;
#pragma pack(pop)
TVMSG_STATIC_ASSERT(sizeof(ServerAddress) == 6, "ServerAddress is 6 bytes");

/* The server list for a key. Only kind 0 is supported: any other kind answers 254 without reading
 * the key or writing the outputs, and so does a null key, list or count pointer. Otherwise the
 * first key byte is reduced to the document's mask width; the answer is that reduced key when a
 * group is stored under it, else 255 (the fallback group's key, consulted whether or not it
 * exists). When a group was found, *list and *count receive its records (in byte order of the
 * records, each server once), or null and 0 when the group has no usable address; when none was
 * found both outputs are left as they were. Any number of host threads may call it at once.
 *
 * The list belongs to the library: do not free or change it. It stays readable until the library
 * has told you (OnGroupsUpdated) of the change that superseded it, and after that until the next
 * change has been installed. So a host that stops using its lists when it receives
 * OnGroupsUpdated, and calls PSGBF again, never reads a freed list. Unloading ends all lists. */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL PSGBF(const uint8_t* key, uint32_t kind,
                                                  const ServerAddress** list, uint16_t* count);



/* ------------------------------------------------------------------------------------------ */
/* Self-registration                                                                            */
/* ------------------------------------------------------------------------------------------ */

/* Points the default value of HKEY_CLASSES_ROOT\tavimoSG (REG_EXPAND_SZ) at this library's file,
 * unless the file registered there has a product version at least as high. Always answers 0. */
TVMSG_EXTERN_C TVMSG_API int32_t TVMSG_CALL DllRegisterServer(void);

/* Deletes the key HKEY_CLASSES_ROOT\tavimoSG (it stays if it has subkeys). Always answers 0. */
TVMSG_EXTERN_C TVMSG_API int32_t TVMSG_CALL DllUnregisterServer(void);

#if defined(__cplusplus)
#include <string>
/* 1 when the dotted version text *candidate is higher than *installed, else 0 (also when either
 * pointer is null). Up to four decimal components compare as signed numbers; missing ones are 0.
 * The strings must be the library's own std::string type: same compiler and standard library. */
TVMSG_EXTERN_C TVMSG_API uint32_t TVMSG_CALL IsNeedUpdate(const std::string* candidate,
                                                         const std::string* installed);
#endif

#endif /* TVMSG_TVMSG_H_ */
