// Win32 side of the digest service: CryptoAPI with the base RSA provider.
#include "platform/hash.h"

#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <cstring>

namespace tvmsg::platform {

HashContext AcquireHashContext() {
  HCRYPTPROV provider = 0;
  const char* name = "Microsoft Base Cryptographic Provider v1.0";
  if (CryptAcquireContextA(&provider, nullptr, name, PROV_RSA_FULL, 0)) return provider;
  // A profile that never used the provider has no default key container (NTE_BAD_KEYSET).
  if (CryptAcquireContextA(&provider, nullptr, name, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    return provider;
  }
  return kNoHashContext;
}

void ReleaseHashContext(HashContext context) {
  if (context != kNoHashContext) CryptReleaseContext(static_cast<HCRYPTPROV>(context), 0);
}

bool Md5Digest(HashContext context, const void* data, std::size_t size, uint8_t out[16]) {
  if (context == kNoHashContext || size > 0xffffffffu) return false;
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(static_cast<HCRYPTPROV>(context), CALG_MD5, 0, 0, &hash)) return false;
  BYTE value[256] = {};
  DWORD valueSize = sizeof value;
  bool ok = CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(size), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, value, &valueSize, 0) && valueSize >= 16;
  CryptDestroyHash(hash);
  if (ok) std::memcpy(out, value, 16);
  return ok;
}

}  // namespace tvmsg::platform
