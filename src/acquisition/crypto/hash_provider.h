// HashProvider: a context of the platform's cryptographic service, and the MD5 digest of a text.
#pragma once

#include <cstdint>

#include "platform/hash.h"

namespace tvmsg {

class HashProvider {
 public:
  // Acquires a context; when none can be had the provider holds none and every digest leaves
  // its output untouched. `serviceAvailable` false (a test seam) acquires none, as when the
  // platform's service is unavailable.
  explicit HashProvider(bool serviceAvailable = true);
  virtual ~HashProvider();
  HashProvider(const HashProvider&) = delete;
  HashProvider& operator=(const HashProvider&) = delete;

  bool HasContext() const { return context_ != platform::kNoHashContext; }

  // Copies the MD5 digest of `text` up to its first NUL into out[0..15]. Leaves `out` untouched
  // for a null text, without a context, or when the service fails; callers clear it first.
  void Md5Text(const char* text, uint8_t out[16]) const;

 private:
  platform::HashContext context_;
};

}  // namespace tvmsg
