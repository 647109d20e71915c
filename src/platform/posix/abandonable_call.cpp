// POSIX side of the abandonable call: each call on a thread of its own while the caller waits.
// The thread never needs the library's image once the call is made: on x86-64 it starts at a few
// bytes of machine code in a page of their own, which make the call and, back from it, either
// report its end through the call's record on the heap (a futex word in it wakes the caller), or,
// when an unload abandoned the call first, release what the call was handed and the record with C
// library functions whose addresses the record holds. An abandoned call that outlives the unload
// so never returns into the unmapped image. Calls are not cancelled: an unload abandons them at
// once and they go on undisturbed.
#include "platform/abandonable_call.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/posix/outside_call.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TVMSG_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TVMSG_THREAD_SANITIZER 1
#endif

#if defined(TVMSG_THREAD_SANITIZER)
// ThreadSanitizer does not see the locked decrement of the call's code (nor anything else of it):
// the code tells it, before it frees a record, that it took the record over from the caller's
// decrement, which released it.
extern "C" void __tsan_acquire(void* address);
#endif

namespace tvmsg::platform {
namespace {

enum : int32_t { kCallGoing = 0, kCallReturned = 1, kCallAbandoned = 2 };

// One call, on the heap (malloc: the call's code may free it). The first fields are read and
// written by the call's code at the offsets it names; the rest is the library's own. The data
// copied in for the call follows at kDataOffset.
struct CallRecord {
  void* function;               // 0x00
  uintptr_t arguments[4];       // 0x08
  uintptr_t result;             // 0x28
  std::atomic<int32_t> state;   // 0x30  going -> returned (the code) or abandoned (the unload)
  std::atomic<int32_t> owners;  // 0x34  the caller and the call's thread; the last frees it
  void* releaseAnswer;          // 0x38  called with *answerSlot after an abandoned call
  void** answerSlot;            // 0x40  in the data, or &result; or null
  void* closeLibrary;           // 0x48  dlclose
  void* owner;                  // 0x50  a reference for the abandoned call's thread to release
  void* freeRecord;             // 0x58  free
  void* acquire;                // 0x60  ThreadSanitizer's acquire, or null
  pthread_t thread;
  LibraryHandle callerOwner;
  CallRecord* next;  // in blocking.going
};
static_assert(offsetof(CallRecord, state) == 0x30 && offsetof(CallRecord, owners) == 0x34 &&
                  offsetof(CallRecord, acquire) == 0x60,
              "the call's code addresses these fields by offset");
static_assert(sizeof(std::atomic<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free,
              "the futex word and the owners are plain 32-bit words");
constexpr size_t kDataOffset = (sizeof(CallRecord) + 15) & ~size_t{15};

unsigned char* DataOf(CallRecord* call) {
  return reinterpret_cast<unsigned char*>(call) + kDataOffset;
}

using CallFunction = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using StartRoutine = void* (*)(void*);

void Wake(std::atomic<int32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

#if defined(__x86_64__)
// The thread's start routine, void* (CallRecord*), x86-64 System V. It calls the function with the
// four arguments, stores the result and claims the return with a locked exchange (going ->
// returned), wakes the caller through the futex word and returns into the C library's thread start
// (the caller joins the thread). When the unload abandoned the call first, it releases the answer
// left in the record, releases the owner's reference, drops its ownership of the record and frees
// it if it was the last owner, and returns in the same way. It touches nothing else, in the image
// or out of it.
const unsigned char kCallCode[] = {
    0x53,                          // 00 push rbx                  (the stack aligned for calls)
    0x48, 0x89, 0xFB,              // 01 mov rbx, rdi              the record
    0x48, 0x8B, 0x7B, 0x08,        // 04 mov rdi, [rbx+08h]
    0x48, 0x8B, 0x73, 0x10,        // 08 mov rsi, [rbx+10h]
    0x48, 0x8B, 0x53, 0x18,        // 0C mov rdx, [rbx+18h]
    0x48, 0x8B, 0x4B, 0x20,        // 10 mov rcx, [rbx+20h]
    0xFF, 0x13,                    // 14 call [rbx]                the function
    0x48, 0x89, 0x43, 0x28,        // 16 mov [rbx+28h], rax        result
    0x31, 0xC0,                    // 1A xor eax, eax              expect going
    0xB9, 0x01, 0x00, 0x00, 0x00,  // 1C mov ecx, 1                returned
    0xF0, 0x0F, 0xB1, 0x4B, 0x30,  // 21 lock cmpxchg [rbx+30h], ecx
    0x75, 0x19,                    // 26 jne 41h                   abandoned
    0x48, 0x8D, 0x7B, 0x30,  // 28 lea rdi, [rbx+30h]        futex(state, FUTEX_WAKE_PRIVATE, 1)
    0xBE, 0x81, 0x00, 0x00, 0x00,  // 2C mov esi, 81h
    0xBA, 0x01, 0x00, 0x00, 0x00,  // 31 mov edx, 1
    0xB8, 0xCA, 0x00, 0x00, 0x00,  // 36 mov eax, SYS_futex
    0x0F, 0x05,                    // 3B syscall
    0x31, 0xC0,                    // 3D xor eax, eax
    0x5B,                          // 3F pop rbx
    0xC3,                          // 40 ret
    0x48, 0x8B, 0x43, 0x40,        // 41 mov rax, [rbx+40h]        the answer's slot
    0x48, 0x85, 0xC0,              // 45 test rax, rax
    0x74, 0x0B,                    // 48 jz 55h
    0x48, 0x8B, 0x38,              // 4A mov rdi, [rax]
    0x48, 0x85, 0xFF,              // 4D test rdi, rdi
    0x74, 0x03,                    // 50 jz 55h
    0xFF, 0x53, 0x38,              // 52 call [rbx+38h]            releaseAnswer(answer)
    0x48, 0x8B, 0x7B, 0x50,        // 55 mov rdi, [rbx+50h]        owner
    0x48, 0x85, 0xFF,              // 59 test rdi, rdi
    0x74, 0x03,                    // 5C jz 61h
    0xFF, 0x53, 0x48,              // 5E call [rbx+48h]            dlclose(owner)
    0xF0, 0xFF, 0x4B, 0x34,        // 61 lock dec dword [rbx+34h]  owners
    0x75, 0x15,                    // 65 jnz 7Ch                   the caller frees it
    0x48, 0x8B, 0x43, 0x60,        // 67 mov rax, [rbx+60h]
    0x48, 0x85, 0xC0,              // 6B test rax, rax
    0x74, 0x06,                    // 6E jz 76h
    0x48, 0x8D, 0x7B, 0x34,        // 70 lea rdi, [rbx+34h]
    0xFF, 0xD0,                    // 74 call rax                  acquire(&owners)
    0x48, 0x89, 0xDF,              // 76 mov rdi, rbx
    0xFF, 0x53, 0x58,              // 79 call [rbx+58h]            free(record)
    0x31, 0xC0,                    // 7C xor eax, eax
    0x5B,                          // 7E pop rbx
    0xC3,                          // 7F ret
};
#else
// Elsewhere the same steps in the image's code: there the call's thread comes back into the image
// once the call returns, and a call that outlives an unload returns into an unmapped library.
void* CallInImage(void* argument) {
  CallRecord* call = static_cast<CallRecord*>(argument);
  call->result = reinterpret_cast<CallFunction>(call->function)(
      call->arguments[0], call->arguments[1], call->arguments[2], call->arguments[3]);
  int32_t going = kCallGoing;
  if (call->state.compare_exchange_strong(going, kCallReturned)) {
    Wake(call->state);
    return nullptr;
  }
  if (call->answerSlot != nullptr && *call->answerSlot != nullptr)
    reinterpret_cast<void (*)(void*)>(call->releaseAnswer)(*call->answerSlot);
  if (call->owner != nullptr) dlclose(call->owner);
  if (call->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(call);
  return nullptr;
}
#endif

// The calls in progress, whether an unload abandoned them, and the page of the call's code. Only
// trivially destructible members: a caller may still use them while the process's exit runs the
// static destructors.
struct BlockingCalls {
  std::mutex mutex;
  CallRecord* going = nullptr;
  bool abandoned = false;
  void* codePage = nullptr;
  // The threads started at the page that may still run its code: those not yet joined, and
  // every abandoned one for good. The page is released when the unload finds none.
  size_t codeUsers = 0;
};
static_assert(std::is_trivially_destructible_v<BlockingCalls>, "no destructor runs at exit");
BlockingCalls blocking;

// Under blocking.mutex: where a call's thread starts, null when there is no page for it.
StartRoutine StartRoutineLocked() {
#if defined(__x86_64__)
  if (blocking.codePage == nullptr) {
    void* page =
        mmap(nullptr, sizeof kCallCode, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    std::memcpy(page, kCallCode, sizeof kCallCode);
    if (mprotect(page, sizeof kCallCode, PROT_READ | PROT_EXEC) != 0) {
      munmap(page, sizeof kCallCode);
      return nullptr;
    }
    blocking.codePage = page;
  }
  return reinterpret_cast<StartRoutine>(blocking.codePage);
#else
  return &CallInImage;
#endif
}

// Under blocking.mutex: once no call may be made any more and no thread runs the page's code.
void ReleaseCodeIfUnusedLocked() {
#if defined(__x86_64__)
  if (blocking.abandoned && blocking.codeUsers == 0 && blocking.codePage != nullptr) {
    munmap(blocking.codePage, sizeof kCallCode);
    blocking.codePage = nullptr;
  }
#endif
}

// Another reference to the library that holds `code`, for an abandoned call's thread to release;
// null when none can be had. Called by the unload, on the thread that holds the dynamic loader's
// (recursive) lock. Only the loader reads its file name: that memory is the loader's, freed when
// the library goes, under the loader's lock (which ThreadSanitizer does not see).
void* AddReference(const void* code) {
  Dl_info info{};
  if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

// The arguments of `outside`, those in its data pointing into `base` (its data or a copy).
void ResolveArguments(const OutsideCall& outside, unsigned char* base, uintptr_t (&arguments)[4]) {
  for (unsigned i = 0; i < 4; ++i)
    arguments[i] = (outside.dataArguments & (1u << i)) != 0
                       ? reinterpret_cast<uintptr_t>(base + outside.arguments[i])
                       : outside.arguments[i];
}

uintptr_t CallHere(void* function, const uintptr_t (&arguments)[4]) {
  return reinterpret_cast<CallFunction>(function)(arguments[0], arguments[1], arguments[2],
                                                  arguments[3]);
}

}  // namespace

bool CallAbandonable(const OutsideCall& outside, uintptr_t& result) {
  void* memory = std::malloc(kDataOffset + outside.dataSize);
  if (memory == nullptr) {
    // Without a record the call cannot be abandoned; it is made all the same, on the caller's data
    // (where the answer is to go back to, if anywhere).
    unsigned char* base = static_cast<unsigned char*>(
        outside.dataBack != nullptr ? outside.dataBack : const_cast<void*>(outside.data));
    uintptr_t arguments[4];
    ResolveArguments(outside, base, arguments);
    result = CallHere(outside.function, arguments);
    return true;
  }
  CallRecord* call = new (memory) CallRecord();
  unsigned char* data = DataOf(call);
  if (outside.dataSize != 0) std::memcpy(data, outside.data, outside.dataSize);
  call->function = outside.function;
  ResolveArguments(outside, data, call->arguments);
  call->releaseAnswer = outside.releaseAnswer;
  if (outside.releaseAnswer != nullptr)
    call->answerSlot = outside.answerIsResult
                           ? reinterpret_cast<void**>(&call->result)
                           : reinterpret_cast<void**>(data + outside.answerOffset);
  call->closeLibrary = reinterpret_cast<void*>(&dlclose);
  call->freeRecord = reinterpret_cast<void*>(&std::free);
#if defined(TVMSG_THREAD_SANITIZER)
  call->acquire = reinterpret_cast<void*>(&__tsan_acquire);
#endif
  call->callerOwner = outside.owner;
  call->owners.store(2, std::memory_order_relaxed);
  auto finish = [&] {
    if (outside.dataBack != nullptr && outside.dataSize != 0)
      std::memcpy(outside.dataBack, data, outside.dataSize);
    std::free(call);
  };
  {
    std::unique_lock<std::mutex> hold(blocking.mutex);
    if (blocking.abandoned) {
      hold.unlock();
      std::free(call);
      return false;
    }
    StartRoutine start = StartRoutineLocked();
    // The caller's own cancellation state and signal mask are left alone; the new thread's start
    // routine changes neither.
    if (start == nullptr || pthread_create(&call->thread, nullptr, start, call) != 0) {
      // Without a thread of its own the call cannot be abandoned; it is made all the same.
      hold.unlock();
      result = CallHere(call->function, call->arguments);
      finish();
      return true;
    }
    ++blocking.codeUsers;
    call->next = blocking.going;
    blocking.going = call;
  }
  while (call->state.load(std::memory_order_acquire) == kCallGoing)
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&call->state), FUTEX_WAIT_PRIVATE, kCallGoing,
            nullptr, nullptr, 0);
  std::unique_lock<std::mutex> hold(blocking.mutex);
  for (CallRecord** link = &blocking.going; *link != nullptr; link = &(*link)->next) {
    if (*link == call) {
      *link = call->next;
      break;
    }
  }
  if (call->state.load(std::memory_order_acquire) == kCallReturned) {
    hold.unlock();
    // The thread has only its return left; joining it also orders its writes before the reads.
    pthread_join(call->thread, nullptr);
    result = call->result;
    finish();
    hold.lock();
    --blocking.codeUsers;
    ReleaseCodeIfUnusedLocked();
    return true;
  }
  hold.unlock();
  // Abandoned: from here on the record belongs to the call's thread, unless it has left already.
  if (call->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(call);
  return false;
}

bool CallAbandonable(OutsideFunction function, const char* text, uintptr_t number,
                     LibraryHandle owner, uintptr_t& result) {
  OutsideCall call;
  call.function = reinterpret_cast<void*>(function);
  call.arguments[1] = number;
  call.owner = owner;
  if (text != nullptr) {
    call.data = text;
    call.dataSize = std::strlen(text) + 1;
    call.dataArguments = 1u;  // arguments[0]: the text's copy, at offset 0
  }
  return CallAbandonable(call, result);
}

bool AbandonBlockingCalls() {
  std::lock_guard<std::mutex> hold(blocking.mutex);
  blocking.abandoned = true;
  bool noneBack = true;
  for (CallRecord* call = blocking.going; call != nullptr; call = call->next) {
    // The caller holds its ownership of the record until it can take this lock.
    void* reference = call->callerOwner != nullptr ? AddReference(call->function) : nullptr;
    call->owner = reference;
    int32_t going = kCallGoing;
    if (!call->state.compare_exchange_strong(going, kCallAbandoned)) {
      // Returned just now: its caller, back in the image, joins the thread.
      call->owner = nullptr;
      if (reference != nullptr) dlclose(reference);
      noneBack = false;
      continue;
    }
    // Nobody joins the thread any more; it ends when its call returns.
    pthread_detach(call->thread);
    Wake(call->state);
  }
  blocking.going = nullptr;
  ReleaseCodeIfUnusedLocked();
  return noneBack;
}

bool LeftInAbandonedCall(ParkingThread* /*thread*/) { return false; }

}  // namespace tvmsg::platform
