// Platform service: the MD5 digest of the platform's cryptographic service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvmsg::platform {

// An acquired context of the service (Win32 HCRYPTPROV; POSIX a token, the digest being computed
// in the stand-in itself);
// kNoHashContext when none could be acquired.
using HashContext = std::uintptr_t;
inline constexpr HashContext kNoHashContext = 0;

// Acquires a context. Win32: CryptAcquireContextA with the "Microsoft Base Cryptographic Provider
// v1.0", PROV_RSA_FULL and the default key container, retried once with CRYPT_NEWKEYSET (a fresh
// profile has no key container yet). POSIX: always succeeds.
HashContext AcquireHashContext();

// Releases what AcquireHashContext returned; nothing for kNoHashContext.
void ReleaseHashContext(HashContext context);

// Win32: the first context acquired is kept, later ones refer to it, so that only the first
// acquisition loads the provider (rule 2 of docs/lifecycle.md); this releases it, at the unload.
// POSIX: nothing.
void ReleaseKeptHashContext();

// Writes the 16-byte MD5 digest of the bytes to `out`. False (and `out` untouched) when any step
// of the service fails or there is no context.
bool Md5Digest(HashContext context, const void* data, std::size_t size, uint8_t out[16]);

}  // namespace tvmsg::platform
