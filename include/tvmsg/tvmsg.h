/* tvmsg.h: what a host compiles against to use tvmsg.dll (32-bit Windows) or libtvmsg.so.
 *
 * Every export uses the cdecl convention and is exported under its plain name. Records that
 * cross the interface have a fixed layout whatever packing the host compiles with (#pragma pack,
 * /Zp): the codec's records are packed byte for byte, MessageBuffer and SenderAddress have natural
 * alignment. The host's callback objects are called through the table their first word points to,
 * in the member-function convention (thiscall on 32-bit Windows): declare them as classes deriving
 * from GroupCallback / ReplyCallback (C++), or as structs whose first member points to a
 * GroupCallbackVtbl / ReplyCallbackVtbl (C; see TVMSG_SLOT). The library never destroys a callback
 * object; keep both alive until it is unloaded.
 *
 * A host that looks the exports up at run time (GetProcAddress, dlsym) converts each to its
 * pointer type TvmsgFn_<export name>, declared beside it (TvmsgFn_LSG, TvmsgFn_PSGBF, ...).
 *
 * Accepted by C99 and later and C++11 and later compilers (GCC, Clang, MSVC, mingw-w64), also
 * inside an extern "C" block. The guide to writing a host is docs/host-guide.md. */
#ifndef TVMSG_TVMSG_H_
#define TVMSG_TVMSG_H_

#include <stddef.h>
#include <stdint.h>

/* Under GCC's -fpack-struct every #pragma pack below draws a warning; the layout does not depend
 * on them there (see TVMSG_ALIGN), so the header silences that one warning for itself. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#endif

/* The version of this header and of the library built with it. A library of the same major
 * version keeps every export, record and slot of this header; a higher minor version only adds.
 * The four numbers are the library file's product version (version resource, ELF note). */
#define TVMSG_VERSION_MAJOR 1
#define TVMSG_VERSION_MINOR 0
#define TVMSG_VERSION_PATCH 0
#define TVMSG_VERSION_TWEAK 1
#define TVMSG_VERSION_TEXT "1.0.0.1"

#if defined(_WIN32)
#define TVMSG_CALL __cdecl
#if defined(TVMSG_BUILDING)
#define TVMSG_API
#else
#define TVMSG_API __declspec(dllimport)
#endif
#else
#define TVMSG_CALL
#if defined(TVMSG_BUILDING)
#define TVMSG_API __attribute__((visibility("default")))
#else
#define TVMSG_API
#endif
#endif

/* The callback slots of the C form. The library calls every slot as a member function: on 32-bit
 * Windows thiscall (the object in ECX, the arguments on the stack, removed by the callee). C
 * compilers have no thiscall (MSVC refuses it, GCC warns), but fastcall with an unused second
 * parameter is the same call: the object in ECX, the unused parameter in EDX (never set), the
 * rest on the stack, removed by the callee. So a C slot function is declared as
 *     void TVMSG_SLOT OnReply58(GroupCallbackObject* self TVMSG_SLOT_PAD,
 *                               const SenderAddress* from, const Reply58* reply);
 * Elsewhere a member function takes the object as its first argument, and both macros are empty. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#if defined(__GNUC__) || defined(__clang__)
#define TVMSG_SLOT __attribute__((fastcall))
#define TVMSG_SLOT_PAD , void* tvmsgUnusedEdx __attribute__((unused))
#else
#define TVMSG_SLOT __fastcall
#define TVMSG_SLOT_PAD , void* tvmsgUnusedEdx
#endif
#else
#define TVMSG_SLOT
#define TVMSG_SLOT_PAD
#endif

#if defined(__cplusplus)
#define TVMSG_EXTERN_C extern "C"
#else
#define TVMSG_EXTERN_C
#endif

/* Layout checks of the records, for the 32-bit Windows layout (pointers of 4 bytes) and the
 * native one; C99 has no static assertion, so there a failed check is an array of size -1. */
#if defined(__cplusplus)
#define TVMSG_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TVMSG_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define TVMSG_STATIC_ASSERT(cond, name) typedef char tvmsg_layout_check_##name[(cond) ? 1 : -1]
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
 * returns, so copy what you keep. The library holds none of its locks while it calls a slot, so
 * a slot may call any export.
 *
 * Callbacks must not throw. On Windows an exception cannot pass through the library's frames: a
 * host with its own copy of the C++ runtime (any host of the static-runtime DLL) ends in
 * std::terminate, and an exception of another compiler's runtime would skip the library's
 * cleanup. Natively the library catches such an exception: OUDPMR then answers 0, and a refresh
 * ends as a failed one. */

typedef struct GroupCallbackObject GroupCallbackObject;
typedef struct GroupCallbackVtbl {
  void(TVMSG_SLOT* OnReply81)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply81* reply); /* slot 0 */
  void(TVMSG_SLOT* OnGroupsUpdated)(GroupCallbackObject* self TVMSG_SLOT_PAD, uint32_t one,
                                    uint32_t zero); /* slot 1 */
  void(TVMSG_SLOT* OnReply52)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply52* reply); /* slot 2 */
  void(TVMSG_SLOT* OnReply42)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply42* reply); /* slot 3 */
  void(TVMSG_SLOT* OnReply22)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply22* reply); /* slot 4 */
  void(TVMSG_SLOT* OnReply54)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply54* reply); /* slot 5 */
  void(TVMSG_SLOT* OnReply58)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply58* reply); /* slot 6 */
  void(TVMSG_SLOT* OnReply34)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply34* reply); /* slot 7 */
  void(TVMSG_SLOT* OnReply49)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply49* reply); /* slot 8 */
  void(TVMSG_SLOT* OnReply33)(GroupCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply33* reply); /* slot 9 */
} GroupCallbackVtbl;
struct GroupCallbackObject {
  const GroupCallbackVtbl* vtbl;
};

typedef struct ReplyCallbackObject ReplyCallbackObject;
typedef struct ReplyCallbackVtbl {
  void(TVMSG_SLOT* Unused)(ReplyCallbackObject* self TVMSG_SLOT_PAD); /* slot 0: never called */
  void(TVMSG_SLOT* OnGroupsUpdated)(ReplyCallbackObject* self TVMSG_SLOT_PAD, uint32_t one,
                                    uint32_t zero); /* slot 1 */
  void(TVMSG_SLOT* OnReply02)(ReplyCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply02* reply); /* slot 2 */
  void(TVMSG_SLOT* OnReply03)(ReplyCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply03* reply); /* slot 3 */
  void(TVMSG_SLOT* OnReply12)(ReplyCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* from,
                              const Reply12* reply); /* slot 4 */
} ReplyCallbackVtbl;
struct ReplyCallbackObject {
  const ReplyCallbackVtbl* vtbl;
};

#if defined(__cplusplus)
/* MSVC: the interfaces' own tables are never installed (only a derived class's is), so a host
 * without a C runtime needs no _purecall. The layout of the objects and tables is unchanged. */
#if defined(_MSC_VER)
#define TVMSG_NOVTABLE __declspec(novtable)
#else
#define TVMSG_NOVTABLE
#endif
extern "C++" {
/* The same interfaces as C++ classes: the virtual functions are the slots, in order. They have
 * no virtual destructor on purpose: it would take slots of its own and shift the others. The
 * destructor is trivial, so a host's static callback object registers nothing to run at exit. */
class TVMSG_NOVTABLE GroupCallback {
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
  ~GroupCallback() = default;
};

class TVMSG_NOVTABLE ReplyCallback {
 public:
  virtual void Unused() {} /* slot 0: never called */
  virtual void OnGroupsUpdated(uint32_t one, uint32_t zero) = 0;
  virtual void OnReply02(const SenderAddress* from, const Reply02* reply) = 0;
  virtual void OnReply03(const SenderAddress* from, const Reply03* reply) = 0;
  virtual void OnReply12(const SenderAddress* from, const Reply12* reply) = 0;

 protected:
  ~ReplyCallback() = default;
};
}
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
 * in milliseconds. Waits for nothing (any thread, inside OnGroupsUpdated, under another module's
 * loader lock): answers 1 when a document has been accepted already, else 0, and OnGroupsUpdated
 * tells of the first document when it comes. After the library is unloaded (FreeLibrary/dlclose
 * has returned) no callback object is called again, so the host may then free them. */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL LSG(TvmsgGroupCallbackArg* groupCallback,
                                                TvmsgReplyCallbackArg* replyCallback,
                                                uint32_t firstPeriodMs);
typedef uint8_t(TVMSG_CALL* TvmsgFn_LSG)(TvmsgGroupCallbackArg* groupCallback,
                                         TvmsgReplyCallbackArg* replyCallback,
                                         uint32_t firstPeriodMs);

/* 1 when a server-group document has been accepted, else 0. */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL IL(void);
typedef uint8_t(TVMSG_CALL* TvmsgFn_IL)(void);

/* The text of the last accepted server-group document, whether or not its UpdateTime was new (a
 * document of an unchanged stamp brings no OnGroupsUpdated); an empty text (never null) before
 * one. Null only if the call failed. The text belongs to the library and does not change. It stays
 * readable until the text that replaced it is replaced in turn, which comes one refresh period (a
 * minute or more) after that replacement at the earliest; the empty text stays readable for ever.
 * Call GetXML again for the current text rather than keep the pointer. */
TVMSG_EXTERN_C TVMSG_API const char* TVMSG_CALL GetXML(void);
typedef const char*(TVMSG_CALL* TvmsgFn_GetXML)(void);

/* Stores the header-flag value: 1 marks every request built afterwards (flag byte 0x80). */
TVMSG_EXTERN_C TVMSG_API void TVMSG_CALL SHF(uint32_t value);
typedef void(TVMSG_CALL* TvmsgFn_SHF)(uint32_t value);

/* ------------------------------------------------------------------------------------------ */
/* Tracker message codec                                                                        */
/* ------------------------------------------------------------------------------------------ */

/* MessageBuffer and SenderAddress have natural alignment whatever the host's packing: on 32-bit
 * Windows MessageBuffer is 16 bytes with `base` at offset 4. pack(8) restores it under #pragma
 * pack and /Zp; TVMSG_ALIGN states each member's alignment as well, because a compiler's own
 * packing switch (clang-cl's /Zp1 and /Zp2, GCC's -fpack-struct) wins over the pragma. */
#if defined(_MSC_VER)
#define TVMSG_ALIGN(n) __declspec(align(n))
#else
#define TVMSG_ALIGN(n) __attribute__((aligned(n)))
#endif
#if defined(_WIN64) || defined(__LP64__)
#define TVMSG_ALIGN_POINTER TVMSG_ALIGN(8)
#else
#define TVMSG_ALIGN_POINTER TVMSG_ALIGN(4)
#endif
#pragma pack(push, 8)

/* A message buffer of the host's: the library writes a request into it or reads a reply body from
 * it, never past base + capacity. For a build: good = 1, cursor = base, capacity = buffer size;
 * after it, good = 1 tells a complete message and cursor stands at base + 2. For OUDPMR: cursor
 * at the first body byte, base + capacity at the end of the datagram. */
typedef struct MessageBuffer {
  uint8_t good;
  TVMSG_ALIGN_POINTER uint8_t* base;
  TVMSG_ALIGN_POINTER uint8_t* cursor;
  TVMSG_ALIGN(4) uint32_t capacity;
} MessageBuffer;

/* The sender of a reply as given to OUDPMR, handed to every reply callback. */
struct SenderAddress {
  TVMSG_ALIGN(4) uint32_t address;
  uint16_t port;
};

#pragma pack(pop)
TVMSG_STATIC_ASSERT(sizeof(MessageBuffer) == (sizeof(void*) == 4 ? 16 : 32) &&
                        offsetof(MessageBuffer, base) == sizeof(void*) &&
                        offsetof(MessageBuffer, capacity) == 3 * sizeof(void*),
                    MessageBuffer);
TVMSG_STATIC_ASSERT(sizeof(SenderAddress) == 8 && offsetof(SenderAddress, port) == 4,
                    SenderAddress);

/* The records below are packed. Counted bytes are a count and a pointer to that many bytes (null
 * allowed for a count of 0); arrays a u8 count and a pointer to that many elements; `tail` is
 * copied verbatim. Request records and what they point to stay the host's. */
#pragma pack(push, 1)

/* Sized sub-records: the first byte is the record's own size on the wire; a build writes the
 * constant (8, 8, 10, 20) whatever `size` holds, a decode keeps the byte it received. */
typedef struct Item8A {
  uint8_t size;
  uint32_t value1;
  uint16_t value2;
  uint8_t value3;
} Item8A;
typedef struct Item8B {
  uint8_t size;
  uint32_t value1;
  uint8_t value2;
  uint8_t value3;
  uint8_t value4;
} Item8B;
typedef struct Item10 {
  uint8_t size;
  uint32_t value1;
  uint16_t value2;
  uint16_t value3;
  uint8_t value4;
} Item10;
typedef struct Item20 {
  uint8_t size;
  uint16_t value1;
  uint16_t value2;
  uint16_t value3;
  float value4;
  float value5;
  uint8_t value6;
  uint8_t value7;
  uint8_t value8;
  uint8_t value9;
  uint8_t value10;
} Item20;
TVMSG_STATIC_ASSERT(sizeof(Item8A) == 8 && sizeof(Item8B) == 8, Item8);
TVMSG_STATIC_ASSERT(sizeof(Item10) == 10 && sizeof(Item20) == 20, Item10_Item20);

/* Request records, one per export, in wire order. */
typedef struct MqfburlmsRequest {
  uint8_t field1Count;
  const uint8_t* field1;
  uint8_t tail[4];
} MqfburlmsRequest;

typedef struct MrfbmsRequest {
  uint32_t field1;
  uint8_t field2Count;
  const uint8_t* field2;
  uint8_t field3;
  uint8_t field4;
  uint32_t field5;
  uint8_t field6Count;
  const uint8_t* field6;
  Item20 field7;
  uint8_t field8;
  uint8_t tail[3];
} MrfbmsRequest;

typedef struct Mrfbms2Request {
  uint32_t field1;
  uint8_t field2Count;
  const uint8_t* field2;
  uint8_t field3;
  uint8_t field4;
  uint32_t field5;
  uint8_t field6Count;
  const uint8_t* field6;
  uint16_t field7;
  uint8_t field8;
  uint8_t field9;
  uint8_t tail[2];
} Mrfbms2Request;

typedef struct MnrmsRequest {
  uint8_t field1Count;
  const uint8_t* field1;
  uint16_t field2Count;
  const uint8_t* field2;
  uint8_t field3;
  uint8_t field4Count;
  const uint8_t* field4;
  uint8_t field5Count;
  const uint8_t* field5;
  uint16_t field6Count;
  const uint8_t* field6;
  uint8_t field7;
  uint16_t field8;
  uint16_t field9;
  uint16_t field10;
  uint8_t field11Count;
  const Item8B* field11;
  uint8_t tail[4];
} MnrmsRequest;

typedef struct MgbimsRequest {
  uint8_t field1Count;
  const uint8_t* field1;
  uint8_t field2Count;
  const uint8_t* field2;
  uint8_t field3Count;
  const uint8_t* field3;
  uint16_t field4Count;
  const uint8_t* field4;
  uint8_t tail[4];
} MgbimsRequest;

/* `field1` is not read: the build writes the body's own size, 14 + field5Count (8 bits). */
typedef struct MrcmsRequest {
  uint8_t field1;
  uint32_t field2;
  uint16_t field3;
  uint8_t field4;
  uint8_t field5Count;
  const uint8_t* field5;
  uint8_t tail[5];
} MrcmsRequest;

typedef struct MptmsRequest {
  uint32_t field1;
  uint16_t field2;
  uint8_t field3Count;
  const Item8A* field3;
  uint8_t tail[7];
} MptmsRequest;

typedef struct Mp2prmsRequest {
  uint8_t field1Count;
  const uint8_t* field1;
  uint32_t field2;
  uint8_t field3Count;
  const Item10* field3;
  uint8_t tail[6];
} Mp2prmsRequest;

typedef struct MenmsRequest {
  uint8_t field1;
  uint8_t field2Count;
  const uint8_t* field2;
  uint8_t tail[8];
} MenmsRequest;

/* One entry of MrdsmsRequest's second array, written as a block prefixed by its content length
 * plus 2 (u16); `field1` (the record size) is not written. An entry whose field2Count or
 * field3Count is outside 1..20, or whose content would exceed 1,536 bytes, is not written at all
 * and clears `good`; the other entries are still written. */
typedef struct MrdsmsEntry {
  uint16_t field1;
  uint8_t field2Count;
  const uint8_t* field2;
  uint8_t field3Count;
  const uint8_t* field3;
  uint32_t field4;
  uint16_t field5;
  uint16_t field6;
  uint32_t field7;
  uint32_t field8;
  uint32_t field9;
  uint32_t field10;
  uint32_t field11;
  uint8_t field12Count;
  const uint8_t* field12;
  uint8_t field13Count;
  const uint8_t* field13;
  uint16_t field14Count;
  const uint8_t* field14;
  uint8_t field15Count;
  const uint8_t* field15;
  uint32_t field16;
  uint32_t field17;
} MrdsmsEntry;

typedef struct MrdsmsRequest {
  uint32_t field1;
  uint8_t field2;
  uint8_t field3Count;
  const Item8A* field3;
  uint8_t field4Count;
  const MrdsmsEntry* field4;
  uint8_t tail[8];
} MrdsmsRequest;

typedef struct MrurlidmsRequest {
  uint32_t field1;
  uint8_t field2Count;
  const uint8_t* field2;
  uint8_t field3Count;
  const uint8_t* field3;
  uint8_t tail[4];
} MrurlidmsRequest;

typedef struct MdskamsRequest {
  uint32_t field1;
  uint32_t field2;
  uint32_t field3;
  uint32_t field4;
  uint32_t field5;
  uint32_t field6;
  uint8_t tail[4];
} MdskamsRequest;

#define TVMSG_PTR_SIZE(n32, n64) (sizeof(void*) == 4 ? (n32) : (n64))
TVMSG_STATIC_ASSERT(sizeof(MqfburlmsRequest) == TVMSG_PTR_SIZE(9, 13), MqfburlmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MrfbmsRequest) == TVMSG_PTR_SIZE(44, 52), MrfbmsRequest);
TVMSG_STATIC_ASSERT(sizeof(Mrfbms2Request) == TVMSG_PTR_SIZE(26, 34), Mrfbms2Request);
TVMSG_STATIC_ASSERT(sizeof(MnrmsRequest) == TVMSG_PTR_SIZE(44, 68), MnrmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MgbimsRequest) == TVMSG_PTR_SIZE(25, 41), MgbimsRequest);
TVMSG_STATIC_ASSERT(sizeof(MrcmsRequest) == TVMSG_PTR_SIZE(18, 22), MrcmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MptmsRequest) == TVMSG_PTR_SIZE(18, 22), MptmsRequest);
TVMSG_STATIC_ASSERT(sizeof(Mp2prmsRequest) == TVMSG_PTR_SIZE(20, 28), Mp2prmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MenmsRequest) == TVMSG_PTR_SIZE(14, 18), MenmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MrdsmsEntry) == TVMSG_PTR_SIZE(69, 93), MrdsmsEntry);
TVMSG_STATIC_ASSERT(sizeof(MrdsmsRequest) == TVMSG_PTR_SIZE(23, 31), MrdsmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MrurlidmsRequest) == TVMSG_PTR_SIZE(18, 26), MrurlidmsRequest);
TVMSG_STATIC_ASSERT(sizeof(MdskamsRequest) == 28, MdskamsRequest);

/* Reply records, created by OUDPMR and valid only during the callback: counted bytes point to the
 * library's copy of exactly that many bytes (no terminator added; null for a count of 0). */
struct Reply02 {
  uint32_t field1;
  uint8_t tail[4];
};
struct Reply03 {
  uint32_t field1;
  uint8_t tail[4];
};
struct Reply12 {
  uint32_t field1;
  uint32_t field2;
  uint32_t field3;
  uint32_t field4;
  uint8_t field5;
  uint8_t tail[4];
};
struct Reply22 {
  uint8_t field1Count; /* 1..20 */
  uint8_t* field1;
  uint8_t field2Count; /* 1..20 */
  uint8_t* field2;
  uint8_t tail[4];
};
struct Reply33 {
  uint32_t field1;
  uint8_t field2Count; /* 1..20 */
  uint8_t* field2;
  uint32_t field3;
  uint8_t field4;
  uint8_t field5;
  uint8_t tail[2];
};
struct Reply34 {
  uint8_t field1Count; /* 1..20 */
  uint8_t* field1;
  uint32_t field2;
  uint8_t field3Count;
  uint8_t* field3;
  uint32_t field4;
  uint16_t field5;
  uint8_t field6;
  uint16_t field7;
  uint8_t tail[4];
};
typedef struct Reply42Entry {
  uint16_t field1;
  uint32_t field2;
  uint8_t field3;
  uint8_t field4Count;
  Item10* field4;
} Reply42Entry;
struct Reply42 {
  uint8_t field1Count; /* 1..20 */
  uint8_t* field1;
  uint8_t field2Count; /* 1..19 */
  Reply42Entry* field2;
  uint8_t tail[4];
};
/* field11 and field12 are optional on the wire: 0 unless the datagram holds 8 more bytes. */
struct Reply49 {
  uint8_t field1Count; /* 1..20 */
  uint8_t* field1;
  uint8_t field2Count; /* 1..20 */
  uint8_t* field2;
  uint32_t field3;
  uint16_t field4;
  uint16_t field5;
  uint32_t field6;
  uint32_t field7;
  uint32_t field8;
  uint32_t field9;
  uint32_t field10;
  uint32_t field11;
  uint32_t field12;
};
struct Reply52 {
  uint32_t field1;
  uint16_t field2;
  uint8_t tail[6];
};
struct Reply54 {
  uint32_t field1;
  uint16_t field2;
  uint32_t field3;
  uint16_t field4;
  uint8_t tail[6];
};
struct Reply58 {
  uint8_t field1Count; /* 1..20 */
  uint8_t* field1;
  uint32_t field2;
  Item10 field3;
  uint8_t tail[7];
};
/* field4 is a text whose last byte is 0 whenever field4Count is not 0. */
struct Reply81 {
  uint32_t field1;
  uint16_t field2;
  uint32_t field3;
  uint16_t field4Count;
  char* field4;
  uint8_t tail[8];
};

TVMSG_STATIC_ASSERT(sizeof(Reply02) == 8 && sizeof(Reply03) == 8, Reply02_Reply03);
TVMSG_STATIC_ASSERT(sizeof(Reply12) == 21, Reply12);
TVMSG_STATIC_ASSERT(sizeof(Reply22) == TVMSG_PTR_SIZE(14, 22), Reply22);
TVMSG_STATIC_ASSERT(sizeof(Reply33) == TVMSG_PTR_SIZE(17, 21), Reply33);
TVMSG_STATIC_ASSERT(sizeof(Reply34) == TVMSG_PTR_SIZE(27, 35), Reply34);
TVMSG_STATIC_ASSERT(sizeof(Reply42Entry) == TVMSG_PTR_SIZE(12, 16), Reply42Entry);
TVMSG_STATIC_ASSERT(sizeof(Reply42) == TVMSG_PTR_SIZE(14, 22), Reply42);
TVMSG_STATIC_ASSERT(sizeof(Reply49) == TVMSG_PTR_SIZE(46, 54), Reply49);
TVMSG_STATIC_ASSERT(sizeof(Reply52) == 12 && sizeof(Reply54) == 18, Reply52_Reply54);
TVMSG_STATIC_ASSERT(sizeof(Reply58) == TVMSG_PTR_SIZE(26, 30), Reply58);
TVMSG_STATIC_ASSERT(sizeof(Reply81) == TVMSG_PTR_SIZE(24, 28), Reply81);
#undef TVMSG_PTR_SIZE

#pragma pack(pop)

/* The request builders. Each writes the 7-byte header with its type code (the seventh byte is
 * 0x80 when SHF last stored 1, else 0) and the record's body into the buffer, and answers the
 * message length. A field that does not fit is skipped and clears `good` (so does a message over
 * 65,535 bytes); the length then counts only what was written. 0 for a null argument or a
 * failure inside the call. */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MQFBURLMS(const MqfburlmsRequest* request,
                                                       MessageBuffer* buffer); /* 0x7121 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MRFBMS(const MrfbmsRequest* request,
                                                    MessageBuffer* buffer); /* 0x7131 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MRFBMS2(const Mrfbms2Request* request,
                                                     MessageBuffer* buffer); /* 0x7132 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MNRMS(const MnrmsRequest* request,
                                                   MessageBuffer* buffer); /* 0x7141 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MGBIMS(const MgbimsRequest* request,
                                                    MessageBuffer* buffer); /* 0x7148 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MRCMS(const MrcmsRequest* request,
                                                   MessageBuffer* buffer); /* 0x7151 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MPTMS(const MptmsRequest* request,
                                                   MessageBuffer* buffer); /* 0x7153 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MP2PRMS(const Mp2prmsRequest* request,
                                                     MessageBuffer* buffer); /* 0x7157 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MENMS(const MenmsRequest* request,
                                                   MessageBuffer* buffer); /* 0x7171 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MRDSMS(const MrdsmsRequest* request,
                                                    MessageBuffer* buffer); /* 0x5101 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MRURLIDMS(const MrurlidmsRequest* request,
                                                       MessageBuffer* buffer); /* 0x5103 */
TVMSG_EXTERN_C TVMSG_API uint16_t TVMSG_CALL MDSKAMS(const MdskamsRequest* request,
                                                     MessageBuffer* buffer); /* 0x5111 */
typedef uint16_t(TVMSG_CALL* TvmsgFn_MQFBURLMS)(const MqfburlmsRequest* request,
                                                MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MRFBMS)(const MrfbmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MRFBMS2)(const Mrfbms2Request* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MNRMS)(const MnrmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MGBIMS)(const MgbimsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MRCMS)(const MrcmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MPTMS)(const MptmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MP2PRMS)(const Mp2prmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MENMS)(const MenmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MRDSMS)(const MrdsmsRequest* request, MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MRURLIDMS)(const MrurlidmsRequest* request,
                                                MessageBuffer* buffer);
typedef uint16_t(TVMSG_CALL* TvmsgFn_MDSKAMS)(const MdskamsRequest* request, MessageBuffer* buffer);

/* Decodes a reply body (the buffer's cursor at its first byte) by its type code and calls the
 * registered callback slot for it with the sender and the record before returning; unknown codes,
 * bad bodies and unregistered objects make no call. 1, or 0 for a null buffer or when a failure
 * inside the library (memory exhaustion, say) ended the call. The callback must not throw (see
 * the callback interfaces above). */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL OUDPMR(uint32_t address, uint16_t port, uint16_t type,
                                                   MessageBuffer* buffer);
typedef uint8_t(TVMSG_CALL* TvmsgFn_OUDPMR)(uint32_t address, uint16_t port, uint16_t type,
                                            MessageBuffer* buffer);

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
TVMSG_STATIC_ASSERT(sizeof(ServerAddress) == 6, ServerAddress_is_6_bytes);

/* The server list for a key. Only kind 0 is supported: any other kind answers 254 without reading
 * the key or writing the outputs, and so does a null key, list or count pointer. Otherwise the
 * first key byte is reduced to the document's mask width; the answer is that reduced key when a
 * group is stored under it, else 255 (the fallback group's key, consulted whether or not it
 * exists). When a group was found, *list and *count receive its records (in byte order of the
 * records, each server once), or null and 0 when the group has no usable address; when none was
 * found both outputs are left as they were. Any number of host threads may call it at once.
 *
 * It takes no lock. Natively (Linux, where the kernel grants the process-wide barrier) a call
 * makes no locked instruction: it marks its thread's slot with plain stores. On Windows it makes
 * one locked exchange per call, as FlushProcessWriteBuffers is missing on XP and does nothing
 * under Wine: 8.7 ns a call under Wine against 3.8 ns natively on one machine, 9.1 against
 * 8.4 ns on an AMD EPYC. (A thread's first call claims its slot with one more; a thread that
 * finds no free slot among the 16 near its own selects under a shared lock.) A thread suspended
 * inside the call holds back the install of a new document until it resumes.
 *
 * The list belongs to the library: do not free or change it. It stays readable until the library
 * has told you (OnGroupsUpdated) of the change that superseded it, and after that until the next
 * change has been installed. So a host that stops using its lists when it receives
 * OnGroupsUpdated, and calls PSGBF again, never reads a freed list. Unloading ends all lists. */
TVMSG_EXTERN_C TVMSG_API uint8_t TVMSG_CALL PSGBF(const uint8_t* key, uint32_t kind,
                                                  const ServerAddress** list, uint16_t* count);
typedef uint8_t(TVMSG_CALL* TvmsgFn_PSGBF)(const uint8_t* key, uint32_t kind,
                                           const ServerAddress** list, uint16_t* count);

/* ------------------------------------------------------------------------------------------ */
/* Host extensions: version and refresh status (beyond the 21 exports, from ordinal 22 on)     */
/* ------------------------------------------------------------------------------------------ */

/* The library's own version: the TVMSG_VERSION_* numbers it was built with, which its file also
 * carries as its product version. A null pointer is skipped. Any thread, at any time. */
TVMSG_EXTERN_C TVMSG_API void TVMSG_CALL TvmsgGetVersion(uint32_t* major, uint32_t* minor,
                                                         uint32_t* patch, uint32_t* tweak);
typedef void(TVMSG_CALL* TvmsgFn_TvmsgGetVersion)(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                                  uint32_t* tweak);

/* TvmsgStatus.source: where the groups that PSGBF selects from came from. */
#define TVMSG_SOURCE_NONE 0          /* no group: the refresh thread has not run yet */
#define TVMSG_SOURCE_FALLBACK_ONLY 1 /* only the fallback group (key 255); no document yet */
#define TVMSG_SOURCE_DOWNLOAD 2      /* the last accepted document was downloaded */
#define TVMSG_SOURCE_CACHE_FILE 3    /* the last accepted document was read from SGFILE.dat */

/* TvmsgStatus.outcome: how the last refresh ended. CACHE_REJECTED: SGFILE.dat was read but holds
 * no server-group document, and IL now answers 0. NO_CACHE: SGFILE.dat is missing, unreadable or
 * fails its check; the groups stay as they were, and IL answers 0 after a rejected download.
 * ERROR: a failure inside the library (memory exhaustion), handled as a failed download. The
 * download's own result is in `download`. */
#define TVMSG_OUTCOME_NONE 0           /* no refresh has ended yet */
#define TVMSG_OUTCOME_DOWNLOADED 1     /* a server-group document was downloaded and accepted */
#define TVMSG_OUTCOME_CACHE_LOADED 2   /* the download failed; SGFILE.dat's document was accepted */
#define TVMSG_OUTCOME_CACHE_REJECTED 3 /* the download failed; SGFILE.dat's text was rejected */
#define TVMSG_OUTCOME_NO_CACHE 4       /* the download failed; no usable SGFILE.dat */
#define TVMSG_OUTCOME_ERROR 5          /* the refresh failed inside the library */

/* TvmsgStatus.download: what the last download attempt gave. */
#define TVMSG_DOWNLOAD_NONE 0       /* none attempted yet */
#define TVMSG_DOWNLOAD_ACCEPTED 1   /* a server-group document */
#define TVMSG_DOWNLOAD_NO_LIBRARY 2 /* the downloader library (kz.dll, libkz.so) loads nowhere */
#define TVMSG_DOWNLOAD_NO_ENTRY 3   /* the downloader library has no GX entry point */
#define TVMSG_DOWNLOAD_NO_TEXT 4    /* GX answered null: the downloader found no document */
#define TVMSG_DOWNLOAD_TOO_LARGE 5  /* the text is longer than the document limit */
#define TVMSG_DOWNLOAD_REJECTED 6   /* the text is not XML with the root GServs */

/* TvmsgStatus.state: what the refresh thread is doing. A refresh under way may be downloading,
 * reading the cache file, resolving host names or notifying the host. */
#define TVMSG_REFRESH_IDLE 0    /* not started (no LSG yet, or it could not be started) */
#define TVMSG_REFRESH_RUNNING 1 /* a refresh is under way */
#define TVMSG_REFRESH_WAITING 2 /* waiting for the next refresh, due at nextRefreshTime */
#define TVMSG_REFRESH_STOPPED 3 /* the thread has ended (stopped for an unload) */

/* What the refresh has done, one consistent snapshot. Times are seconds since 1970-01-01 UTC, 0
 * for never. Fields are only ever added at the end, so the record of an older or newer header
 * works with any library of the same major version (see TvmsgGetStatus). Packed, every field at
 * its natural offset: the same 64 bytes whatever packing the host compiles with. */
#pragma pack(push, 1)
typedef struct TvmsgStatus {
  uint32_t size;                /* bytes of this record the library filled (TvmsgGetStatus) */
  uint32_t source;              /* TVMSG_SOURCE_* */
  uint32_t outcome;             /* TVMSG_OUTCOME_* of the last refresh that ended */
  uint32_t download;            /* TVMSG_DOWNLOAD_* of the last download attempt */
  uint32_t state;               /* TVMSG_REFRESH_* */
  uint32_t refreshCount;        /* refreshes ended since the library was loaded */
  int64_t lastAttemptTime;      /* when the last refresh began */
  int64_t lastSuccessTime;      /* when the last refresh that accepted a document ended */
  int64_t nextRefreshTime;      /* when the next refresh is due (while waiting), else 0 */
  uint32_t updateTime;          /* the installed document's UpdateTime (its version stamp) */
  uint32_t validTime;           /* the last accepted document's ValidTime, in minutes */
  uint32_t groupCount;          /* the groups the installed document gave (distinct keys) */
  uint32_t consecutiveFailures; /* refreshes ended without a document since the last that had one */
} TvmsgStatus;
#pragma pack(pop)
TVMSG_STATIC_ASSERT(sizeof(TvmsgStatus) == 64 && offsetof(TvmsgStatus, lastAttemptTime) == 24 &&
                        offsetof(TvmsgStatus, nextRefreshTime) == 40 &&
                        offsetof(TvmsgStatus, updateTime) == 48 &&
                        offsetof(TvmsgStatus, consecutiveFailures) == 60,
                    TvmsgStatus);

/* Copies the refresh's status into *status, `size` being the bytes the host's record holds
 * (sizeof(TvmsgStatus)). The library fills the whole fields that fit, sets status->size to the
 * bytes it filled and clears the rest of the host's `size` bytes (fields of a newer header read
 * as 0); a shorter record gets only its fields. Answers the size of the library's own record (64
 * here), or 0 when status is null or size is under 4 (nothing written).
 * Never waits and starts nothing: safe from any thread, inside OnGroupsUpdated, before LSG
 * (state TVMSG_REFRESH_IDLE) and after a failed refresh. Inside OnGroupsUpdated the record already
 * describes the new document (source, updateTime, validTime, groupCount, state RUNNING); the
 * refresh's outcome and times follow as soon as it ends. */
TVMSG_EXTERN_C TVMSG_API uint32_t TVMSG_CALL TvmsgGetStatus(TvmsgStatus* status, uint32_t size);
typedef uint32_t(TVMSG_CALL* TvmsgFn_TvmsgGetStatus)(TvmsgStatus* status, uint32_t size);

/* ------------------------------------------------------------------------------------------ */
/* Self-registration                                                                            */
/* ------------------------------------------------------------------------------------------ */

/* The self-registration entry points, for regsvr32 and installers; hosts do not call them. They are
 * declared only when TVMSG_DECLARE_REGISTRATION is defined, because the Windows SDK's <olectl.h>
 * declares them too (as HRESULT __stdcall: for a function without arguments the same call) and a
 * host DLL may define its own. */
#if defined(TVMSG_DECLARE_REGISTRATION) || defined(TVMSG_BUILDING)
/* Points the default value of HKEY_CLASSES_ROOT\tavimoSG (REG_EXPAND_SZ) at this library's file,
 * unless the file registered there has a product version at least as high. Always answers 0. */
TVMSG_EXTERN_C TVMSG_API int32_t TVMSG_CALL DllRegisterServer(void);

/* Deletes the key HKEY_CLASSES_ROOT\tavimoSG (it stays if it has subkeys). Always answers 0. */
TVMSG_EXTERN_C TVMSG_API int32_t TVMSG_CALL DllUnregisterServer(void);
#endif
/* Their pointer types are declared always: an installer looks them up at run time. */
typedef int32_t(TVMSG_CALL* TvmsgFn_DllRegisterServer)(void);
typedef int32_t(TVMSG_CALL* TvmsgFn_DllUnregisterServer)(void);

/* IsNeedUpdate is declared only when the host defines TVMSG_DECLARE_IS_NEED_UPDATE before the
 * include (C++ only): its declaration needs <string>, which a host without a C++ library lacks. */
#if defined(__cplusplus) && (defined(TVMSG_DECLARE_IS_NEED_UPDATE) || defined(TVMSG_BUILDING))
extern "C++" {
#include <string>
}
/* 1 when the dotted version text *candidate is higher than *installed, else 0 (also when either
 * pointer is null). Up to four decimal components compare as signed numbers; missing ones are 0.
 * Only for a host built with the library's own compiler and standard library: the arguments are
 * the library's std::string objects (the DLL's is mingw-w64 libstdc++'s, 24 bytes on 32-bit
 * Windows). An MSVC host's std::string has another layout and must not be passed; such a host
 * compares the four numbers itself. C has no declaration of it. */
TVMSG_EXTERN_C TVMSG_API uint32_t TVMSG_CALL IsNeedUpdate(const std::string* candidate,
                                                          const std::string* installed);
typedef uint32_t(TVMSG_CALL* TvmsgFn_IsNeedUpdate)(const std::string* candidate,
                                                   const std::string* installed);
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif /* TVMSG_TVMSG_H_ */
