/* msvc_runtime.h: the little a host built by clang-cl and lld-link needs without MSVC's headers
 * and C runtime: the kernel32 functions it calls, the helpers the compiler may emit calls to, and
 * text output. No _purecall and no atexit: the header's callback classes need neither. Included by
 * exactly one file of each such host. */
#ifndef TVMSG_TESTS_MSVC_RUNTIME_H_
#define TVMSG_TESTS_MSVC_RUNTIME_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define MSVC_EXTERN_C extern "C"
#else
#define MSVC_EXTERN_C
#endif

MSVC_EXTERN_C __declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
MSVC_EXTERN_C __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
MSVC_EXTERN_C __declspec(dllimport) int __stdcall FreeLibrary(void* module);
MSVC_EXTERN_C __declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
MSVC_EXTERN_C __declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes,
                                                            uint32_t count, uint32_t* written,
                                                            void* overlapped);
MSVC_EXTERN_C __declspec(dllimport) void __stdcall ExitProcess(uint32_t code);
MSVC_EXTERN_C __declspec(dllimport) void __stdcall Sleep(uint32_t ms);

MSVC_EXTERN_C int _fltused = 0;
MSVC_EXTERN_C void* memset(void* to, int value, size_t count) {
  unsigned char* p = (unsigned char*)to;
  while (count-- > 0) *p++ = (unsigned char)value;
  return to;
}
MSVC_EXTERN_C void* memcpy(void* to, const void* from, size_t count) {
  unsigned char* p = (unsigned char*)to;
  const unsigned char* q = (const unsigned char*)from;
  while (count-- > 0) *p++ = *q++;
  return to;
}

static void Print(const char* text) {
  uint32_t length = 0, written = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle((uint32_t)-11), text, length, &written, NULL);
}

static void PrintNumber(uint32_t value) {
  char digits[12];
  int at = 11;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Print(digits + at);
}

static void PrintAddress(const ServerAddress* server) {
  int i;
  for (i = 0; i < 4; ++i) {
    PrintNumber(server->address[i]);
    Print(i < 3 ? "." : ":");
  }
  PrintNumber(server->port);
}

/* The shared middle of both hosts, in the examples' words: the server list for key 0x05, two
 * builds and one reply of type 0x1758 (a Reply58 from port 8000). */
static void ListBuildAndDecode(TvmsgFn_PSGBF psgbf, TvmsgFn_MRFBMS mrfbms, TvmsgFn_MDSKAMS mdskams,
                               TvmsgFn_OUDPMR oudpmr) {
  static const uint8_t key = 0x05;
  static const uint8_t id[] = {'h', 'o', 's', 't'};
  static uint8_t datagram[] = {32,   0,    0x43, 0x58, 0x17, 0xFF, 0x00, 3, 'a', 'b', 'c',
                               0x78, 0x56, 0x34, 0x12, 10,   1,    0,    0, 0,   2,   0,
                               3,    0,    4,    0,    0,    0,    0,    0, 0,   0};
  const ServerAddress* list = NULL;
  uint16_t count = 0, i;
  uint8_t used, bytes[128];
  MrfbmsRequest request;
  MdskamsRequest keepAlive;
  MessageBuffer out, in;

  used = psgbf(&key, 0, &list, &count);
  Print("PSGBF(0x05) = group ");
  PrintNumber(used);
  Print(" with ");
  PrintNumber(count);
  Print(" servers:");
  for (i = 0; i < count; ++i) {
    Print(" ");
    PrintAddress(&list[i]);
  }
  Print("\n");

  memset(&request, 0, sizeof request);
  request.field1 = 42;
  request.field2Count = sizeof id;
  request.field2 = id;
  out.good = 1;
  out.base = bytes;
  out.cursor = bytes;
  out.capacity = sizeof bytes;
  Print("MRFBMS wrote ");
  PrintNumber(mrfbms(&request, &out));
  Print(" bytes, good = ");
  PrintNumber(out.good);
  Print("\n");

  memset(&keepAlive, 0, sizeof keepAlive);
  out.good = 1;
  out.cursor = bytes;
  Print("MDSKAMS wrote ");
  PrintNumber(mdskams(&keepAlive, &out));
  Print(" bytes, good = ");
  PrintNumber(out.good);
  Print("\n");

  in.good = 1;
  in.base = datagram;
  in.cursor = datagram + 7;
  in.capacity = sizeof datagram;
  used = oudpmr(0x01000A0Au, 8000, 0x1758, &in);
  Print("OUDPMR(0x1758) = ");
  PrintNumber(used);
  Print("\n");
}

static void PrintReply58(const SenderAddress* from, const Reply58* reply) {
  Print("reply 58 from port ");
  PrintNumber(from->port);
  Print(": ");
  PrintNumber(reply->field1Count);
  Print(" bytes, field2 ");
  PrintNumber(reply->field2);
  Print("\n");
}

#endif /* TVMSG_TESTS_MSVC_RUNTIME_H_ */
