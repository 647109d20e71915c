// HashProvider: the digest through the platform's cryptographic service.
#include "acquisition/crypto/hash_provider.h"

#include <atomic>
#include <cstring>

namespace tvmsg {
namespace {
std::atomic<bool> serviceAvailable{true};
}  // namespace

void SetHashServiceAvailable(bool available) { serviceAvailable.store(available); }

HashProvider::HashProvider()
    : context_(serviceAvailable.load() ? platform::AcquireHashContext()
                                       : platform::kNoHashContext) {}

HashProvider::~HashProvider() { platform::ReleaseHashContext(context_); }

void HashProvider::Md5Text(const char* text, uint8_t out[16]) const {
  if (text == nullptr || out == nullptr) return;
  platform::Md5Digest(context_, text, std::strlen(text), out);
}

}  // namespace tvmsg
