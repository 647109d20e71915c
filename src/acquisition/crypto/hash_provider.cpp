// HashProvider: the digest through the platform's cryptographic service.
#include "acquisition/crypto/hash_provider.h"

#include <cstring>

namespace tvmsg {
HashProvider::HashProvider(bool serviceAvailable)
    : context_(serviceAvailable ? platform::AcquireHashContext() : platform::kNoHashContext) {}

// Copying is deleted, so no second provider releases this context; without one, kNoHashContext is
// passed here.
HashProvider::~HashProvider() { platform::ReleaseHashContext(context_); }

void HashProvider::Md5Text(const char* text, uint8_t out[16]) const {
  if (text == nullptr || out == nullptr) return;
  // The terminating NUL is not counted: "abc" passes 3 bytes, an empty text 0.
  platform::Md5Digest(context_, text, std::strlen(text), out);
}

}  // namespace tvmsg
