// POSIX side of the digest service: MD5 computed here (RFC 1321) stands in for CryptoAPI. No
// library is loaded for it, so a refresh thread that hashes while the process exits cannot meet
// another library's clean-up; the context is only a token that the service is there.
#include "platform/hash.h"

#include <cstring>

namespace tvmsg::platform {
namespace {

uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The four round functions and one step of RFC 1321, written out so that every constant, word
// index and shift is fixed at compile time.
#define TVMSG_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define TVMSG_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define TVMSG_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define TVMSG_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define TVMSG_MD5_STEP(f, a, b, c, d, word, sine, shift) \
  a = b + RotateLeft(a + f(b, c, d) + (word) + (sine), shift)

void Compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  TVMSG_MD5_STEP(TVMSG_MD5_F, a, b, c, d, m[0], 0xd76aa478, 7);
  TVMSG_MD5_STEP(TVMSG_MD5_F, d, a, b, c, m[1], 0xe8c7b756, 12);
  TVMSG_MD5_STEP(TVMSG_MD5_F, c, d, a, b, m[2], 0x242070db, 17);
  TVMSG_MD5_STEP(TVMSG_MD5_F, b, c, d, a, m[3], 0xc1bdceee, 22);
  TVMSG_MD5_STEP(TVMSG_MD5_F, a, b, c, d, m[4], 0xf57c0faf, 7);
  TVMSG_MD5_STEP(TVMSG_MD5_F, d, a, b, c, m[5], 0x4787c62a, 12);
  TVMSG_MD5_STEP(TVMSG_MD5_F, c, d, a, b, m[6], 0xa8304613, 17);
  TVMSG_MD5_STEP(TVMSG_MD5_F, b, c, d, a, m[7], 0xfd469501, 22);
  TVMSG_MD5_STEP(TVMSG_MD5_F, a, b, c, d, m[8], 0x698098d8, 7);
  TVMSG_MD5_STEP(TVMSG_MD5_F, d, a, b, c, m[9], 0x8b44f7af, 12);
  TVMSG_MD5_STEP(TVMSG_MD5_F, c, d, a, b, m[10], 0xffff5bb1, 17);
  TVMSG_MD5_STEP(TVMSG_MD5_F, b, c, d, a, m[11], 0x895cd7be, 22);
  TVMSG_MD5_STEP(TVMSG_MD5_F, a, b, c, d, m[12], 0x6b901122, 7);
  TVMSG_MD5_STEP(TVMSG_MD5_F, d, a, b, c, m[13], 0xfd987193, 12);
  TVMSG_MD5_STEP(TVMSG_MD5_F, c, d, a, b, m[14], 0xa679438e, 17);
  TVMSG_MD5_STEP(TVMSG_MD5_F, b, c, d, a, m[15], 0x49b40821, 22);
  TVMSG_MD5_STEP(TVMSG_MD5_G, a, b, c, d, m[1], 0xf61e2562, 5);
  TVMSG_MD5_STEP(TVMSG_MD5_G, d, a, b, c, m[6], 0xc040b340, 9);
  TVMSG_MD5_STEP(TVMSG_MD5_G, c, d, a, b, m[11], 0x265e5a51, 14);
  TVMSG_MD5_STEP(TVMSG_MD5_G, b, c, d, a, m[0], 0xe9b6c7aa, 20);
  TVMSG_MD5_STEP(TVMSG_MD5_G, a, b, c, d, m[5], 0xd62f105d, 5);
  TVMSG_MD5_STEP(TVMSG_MD5_G, d, a, b, c, m[10], 0x02441453, 9);
  TVMSG_MD5_STEP(TVMSG_MD5_G, c, d, a, b, m[15], 0xd8a1e681, 14);
  TVMSG_MD5_STEP(TVMSG_MD5_G, b, c, d, a, m[4], 0xe7d3fbc8, 20);
  TVMSG_MD5_STEP(TVMSG_MD5_G, a, b, c, d, m[9], 0x21e1cde6, 5);
  TVMSG_MD5_STEP(TVMSG_MD5_G, d, a, b, c, m[14], 0xc33707d6, 9);
  TVMSG_MD5_STEP(TVMSG_MD5_G, c, d, a, b, m[3], 0xf4d50d87, 14);
  TVMSG_MD5_STEP(TVMSG_MD5_G, b, c, d, a, m[8], 0x455a14ed, 20);
  TVMSG_MD5_STEP(TVMSG_MD5_G, a, b, c, d, m[13], 0xa9e3e905, 5);
  TVMSG_MD5_STEP(TVMSG_MD5_G, d, a, b, c, m[2], 0xfcefa3f8, 9);
  TVMSG_MD5_STEP(TVMSG_MD5_G, c, d, a, b, m[7], 0x676f02d9, 14);
  TVMSG_MD5_STEP(TVMSG_MD5_G, b, c, d, a, m[12], 0x8d2a4c8a, 20);
  TVMSG_MD5_STEP(TVMSG_MD5_H, a, b, c, d, m[5], 0xfffa3942, 4);
  TVMSG_MD5_STEP(TVMSG_MD5_H, d, a, b, c, m[8], 0x8771f681, 11);
  TVMSG_MD5_STEP(TVMSG_MD5_H, c, d, a, b, m[11], 0x6d9d6122, 16);
  TVMSG_MD5_STEP(TVMSG_MD5_H, b, c, d, a, m[14], 0xfde5380c, 23);
  TVMSG_MD5_STEP(TVMSG_MD5_H, a, b, c, d, m[1], 0xa4beea44, 4);
  TVMSG_MD5_STEP(TVMSG_MD5_H, d, a, b, c, m[4], 0x4bdecfa9, 11);
  TVMSG_MD5_STEP(TVMSG_MD5_H, c, d, a, b, m[7], 0xf6bb4b60, 16);
  TVMSG_MD5_STEP(TVMSG_MD5_H, b, c, d, a, m[10], 0xbebfbc70, 23);
  TVMSG_MD5_STEP(TVMSG_MD5_H, a, b, c, d, m[13], 0x289b7ec6, 4);
  TVMSG_MD5_STEP(TVMSG_MD5_H, d, a, b, c, m[0], 0xeaa127fa, 11);
  TVMSG_MD5_STEP(TVMSG_MD5_H, c, d, a, b, m[3], 0xd4ef3085, 16);
  TVMSG_MD5_STEP(TVMSG_MD5_H, b, c, d, a, m[6], 0x04881d05, 23);
  TVMSG_MD5_STEP(TVMSG_MD5_H, a, b, c, d, m[9], 0xd9d4d039, 4);
  TVMSG_MD5_STEP(TVMSG_MD5_H, d, a, b, c, m[12], 0xe6db99e5, 11);
  TVMSG_MD5_STEP(TVMSG_MD5_H, c, d, a, b, m[15], 0x1fa27cf8, 16);
  TVMSG_MD5_STEP(TVMSG_MD5_H, b, c, d, a, m[2], 0xc4ac5665, 23);
  TVMSG_MD5_STEP(TVMSG_MD5_I, a, b, c, d, m[0], 0xf4292244, 6);
  TVMSG_MD5_STEP(TVMSG_MD5_I, d, a, b, c, m[7], 0x432aff97, 10);
  TVMSG_MD5_STEP(TVMSG_MD5_I, c, d, a, b, m[14], 0xab9423a7, 15);
  TVMSG_MD5_STEP(TVMSG_MD5_I, b, c, d, a, m[5], 0xfc93a039, 21);
  TVMSG_MD5_STEP(TVMSG_MD5_I, a, b, c, d, m[12], 0x655b59c3, 6);
  TVMSG_MD5_STEP(TVMSG_MD5_I, d, a, b, c, m[3], 0x8f0ccc92, 10);
  TVMSG_MD5_STEP(TVMSG_MD5_I, c, d, a, b, m[10], 0xffeff47d, 15);
  TVMSG_MD5_STEP(TVMSG_MD5_I, b, c, d, a, m[1], 0x85845dd1, 21);
  TVMSG_MD5_STEP(TVMSG_MD5_I, a, b, c, d, m[8], 0x6fa87e4f, 6);
  TVMSG_MD5_STEP(TVMSG_MD5_I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
  TVMSG_MD5_STEP(TVMSG_MD5_I, c, d, a, b, m[6], 0xa3014314, 15);
  TVMSG_MD5_STEP(TVMSG_MD5_I, b, c, d, a, m[13], 0x4e0811a1, 21);
  TVMSG_MD5_STEP(TVMSG_MD5_I, a, b, c, d, m[4], 0xf7537e82, 6);
  TVMSG_MD5_STEP(TVMSG_MD5_I, d, a, b, c, m[11], 0xbd3af235, 10);
  TVMSG_MD5_STEP(TVMSG_MD5_I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
  TVMSG_MD5_STEP(TVMSG_MD5_I, b, c, d, a, m[9], 0xeb86d391, 21);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef TVMSG_MD5_STEP
#undef TVMSG_MD5_I
#undef TVMSG_MD5_H
#undef TVMSG_MD5_G
#undef TVMSG_MD5_F

}  // namespace

HashContext AcquireHashContext() { return 1; }

void ReleaseHashContext(HashContext) {}

void ReleaseKeptHashContext() {}

bool Md5Digest(HashContext context, const void* data, std::size_t size, uint8_t out[16]) {
  if (context == kNoHashContext || (data == nullptr && size != 0)) return false;
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t whole = size - size % 64;
  for (std::size_t i = 0; i < whole; i += 64) Compress(state, bytes + i);
  // The tail, the 0x80 byte, zeros and the bit length as 64 bits, in one or two blocks.
  uint8_t tail[128] = {};
  const std::size_t rest = size - whole;
  if (rest != 0) std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(size) * 8u;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(state, tail);
  if (tailSize == 128) Compress(state, tail + 64);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
  return true;
}

}  // namespace tvmsg::platform
