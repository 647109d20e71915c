// POSIX side of the digest service: OpenSSL's libcrypto (EVP, MD5) stands in for CryptoAPI; the
// context is one EVP digest context, reused for every digest.
#include "platform/hash.h"

#include <openssl/evp.h>

namespace tvmsg::platform {

HashContext AcquireHashContext() {
  return reinterpret_cast<HashContext>(EVP_MD_CTX_new());
}

void ReleaseHashContext(HashContext context) {
  if (context != kNoHashContext) EVP_MD_CTX_free(reinterpret_cast<EVP_MD_CTX*>(context));
}

bool Md5Digest(HashContext context, const void* data, std::size_t size, uint8_t out[16]) {
  if (context == kNoHashContext) return false;
  auto* ctx = reinterpret_cast<EVP_MD_CTX*>(context);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int valueSize = 0;
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
      EVP_DigestFinal_ex(ctx, value, &valueSize) != 1 || valueSize != 16) {
    return false;
  }
  for (unsigned i = 0; i < 16; ++i) out[i] = value[i];
  return true;
}

}  // namespace tvmsg::platform
