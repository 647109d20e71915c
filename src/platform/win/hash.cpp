// Win32 side of the digest service: CryptoAPI with the base RSA provider.
#include "platform/hash.h"

#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <cstring>

namespace tvmsg::platform {

namespace {

HCRYPTPROV AcquireProvider() {
  HCRYPTPROV provider = 0;
  const char* name = "Microsoft Base Cryptographic Provider v1.0";
  if (CryptAcquireContextA(&provider, nullptr, name, PROV_RSA_FULL, 0)) return provider;
  // A profile that never used the provider has no default key container (NTE_BAD_KEYSET).
  if (CryptAcquireContextA(&provider, nullptr, name, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    return provider;
  }
  return 0;
}

// Acquiring the first context, and releasing the last, loads and unloads the provider's library
// (rule 2 of docs/lifecycle.md): the first context is kept until the unload, and later ones are
// references to it. Plain storage: the detach releases it after the static objects are gone.
HCRYPTPROV keptProvider = 0;
volatile LONG keptLock = 0;

}  // namespace

HashContext AcquireHashContext() {
  while (InterlockedExchange(&keptLock, 1) != 0) Sleep(0);
  if (keptProvider == 0) {
    keptProvider = AcquireProvider();
    // The provider's library stays for the process: loading it again for each load of this
    // library would cost every LSG after a reload the same milliseconds.
    HMODULE provider = nullptr;
    if (keptProvider != 0)
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "rsaenh.dll", &provider);
  }
  HCRYPTPROV provider = keptProvider;
  if (provider != 0 && !CryptContextAddRef(provider, nullptr, 0)) provider = 0;
  InterlockedExchange(&keptLock, 0);
  return provider != 0 ? provider : kNoHashContext;
}

void ReleaseHashContext(HashContext context) {
  if (context != kNoHashContext) CryptReleaseContext(static_cast<HCRYPTPROV>(context), 0);
}

void ReleaseKeptHashContext() {
  while (InterlockedExchange(&keptLock, 1) != 0) Sleep(0);
  if (keptProvider != 0) CryptReleaseContext(keptProvider, 0);
  keptProvider = 0;
  InterlockedExchange(&keptLock, 0);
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
