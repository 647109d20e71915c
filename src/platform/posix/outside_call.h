// POSIX: the abandonable call of an outside function of up to four arguments whose data lives in
// the call's own record, so that a call abandoned by an unload still finds it, and what it
// answers is released without the library's code (the resolver hands getaddrinfo its name, its
// hints and its answer's slot this way; a later downloader search's dlopen returns its answer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dynamic_library.h"

namespace tvmsg::platform {

struct OutsideCall {
  // Called as uintptr_t function(arguments[0], ..., arguments[3]); a function of fewer arguments
  // ignores the rest. It must be code outside the library (a C library entry, the downloader's).
  void* function = nullptr;
  uintptr_t arguments[4] = {};
  // Bit i set: arguments[i] is an offset into `data`, and the function gets the address of that
  // byte of the record's copy instead.
  unsigned dataArguments = 0;
  // Copied into the call's record before the call; once it returned, the record's copy is copied
  // to `dataBack` when that is not null.
  const void* data = nullptr;
  size_t dataSize = 0;
  void* dataBack = nullptr;
  // Outside code, called as releaseAnswer(pointer) with the pointer that the call left at
  // data + answerOffset, or returned (answerIsResult), when not null, if the call returns after an
  // unload abandoned it: nobody takes that answer any more. Null: nothing to release.
  void* releaseAnswer = nullptr;
  size_t answerOffset = 0;
  bool answerIsResult = false;
  // The module `function` belongs to, or null (see CallAbandonable in abandonable_call.h).
  LibraryHandle owner = nullptr;
};

// CallAbandonable for an OutsideCall: true with `result` (and `dataBack`) set when the call
// returned; false when an unload abandoned it first.
bool CallAbandonable(const OutsideCall& call, uintptr_t& result);

}  // namespace tvmsg::platform
