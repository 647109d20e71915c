// BlowfishCipher: key schedule and block operations.
#include "acquisition/crypto/blowfish_cipher.h"

#include <cstring>

#include "acquisition/crypto/blowfish_tables.h"

namespace tvmsg {
namespace {

constexpr std::size_t kMaxKeyLength = 56;

inline uint32_t LoadBig(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void CheckLength(std::size_t length) {
  if (length == 0 || length % 8 != 0) throw CipherArgumentError("Incorrect buffer length");
}

}  // namespace

#define TVMSG_BF_F(x) \
  (((S[0][(x) >> 24] + S[1][((x) >> 16) & 0xff]) ^ S[2][((x) >> 8) & 0xff]) + S[3][(x)&0xff])

// Each round's subkey is xored into the half before F of the other half is ready, which keeps
// it off the chain of dependent operations that bounds the key schedule.
#define TVMSG_BF_ROUND(to, from, k) \
  to ^= P[k];                       \
  to ^= TVMSG_BF_F(from)

BlowfishCipher::BlowfishCipher(const uint8_t* key, std::size_t length) {
  if (length == 0 || key == nullptr) throw CipherArgumentError("Incorrect key length");
  if (length > kMaxKeyLength) length = kMaxKeyLength;
  std::memcpy(P, blowfish_tables::kInitialP, sizeof P);
  std::memcpy(S, blowfish_tables::kInitialS, sizeof S);
  std::size_t position = 0;
  for (uint32_t& word : P) {
    uint32_t data = 0;
    for (int k = 0; k < 4; ++k) {
      data = (data << 8) | key[position];
      position = (position + 1) % length;
    }
    word ^= data;
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(l, r);
    P[i] = l;
    P[i + 1] = r;
  }
  for (auto& box : S) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

// Rounds as published: L ^= P[i]; R ^= F(L); swap. Here the xor with P[i + 1] that follows
// R ^= F(L) is applied first (xor is associative), and the halves trade roles instead of swapping.
void BlowfishCipher::EncryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left ^ P[0], r = right;
  TVMSG_BF_ROUND(r, l, 1);
  TVMSG_BF_ROUND(l, r, 2);
  TVMSG_BF_ROUND(r, l, 3);
  TVMSG_BF_ROUND(l, r, 4);
  TVMSG_BF_ROUND(r, l, 5);
  TVMSG_BF_ROUND(l, r, 6);
  TVMSG_BF_ROUND(r, l, 7);
  TVMSG_BF_ROUND(l, r, 8);
  TVMSG_BF_ROUND(r, l, 9);
  TVMSG_BF_ROUND(l, r, 10);
  TVMSG_BF_ROUND(r, l, 11);
  TVMSG_BF_ROUND(l, r, 12);
  TVMSG_BF_ROUND(r, l, 13);
  TVMSG_BF_ROUND(l, r, 14);
  TVMSG_BF_ROUND(r, l, 15);
  l ^= TVMSG_BF_F(r);
  left = r ^ P[17];
  right = l ^ P[16];
}

void BlowfishCipher::DecryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left ^ P[17], r = right;
  TVMSG_BF_ROUND(r, l, 16);
  TVMSG_BF_ROUND(l, r, 15);
  TVMSG_BF_ROUND(r, l, 14);
  TVMSG_BF_ROUND(l, r, 13);
  TVMSG_BF_ROUND(r, l, 12);
  TVMSG_BF_ROUND(l, r, 11);
  TVMSG_BF_ROUND(r, l, 10);
  TVMSG_BF_ROUND(l, r, 9);
  TVMSG_BF_ROUND(r, l, 8);
  TVMSG_BF_ROUND(l, r, 7);
  TVMSG_BF_ROUND(r, l, 6);
  TVMSG_BF_ROUND(l, r, 5);
  TVMSG_BF_ROUND(r, l, 4);
  TVMSG_BF_ROUND(l, r, 3);
  TVMSG_BF_ROUND(r, l, 2);
  l ^= TVMSG_BF_F(r);
  left = r ^ P[0];
  right = l ^ P[1];
}

// Four independent blocks at once: one block's rounds form a chain of dependent loads, so the
// other blocks' rounds fill the time that each one waits. `halves` holds (left, right) of each
// block in turn. Deciphering runs the same rounds with the subkeys in reverse order.
template <bool kEncrypt>
inline void BlowfishCipher::Quad(uint32_t* halves) const {
  constexpr int kLanes = 4;
  const int first = kEncrypt ? 0 : 17;
  const int step = kEncrypt ? 1 : -1;
  uint32_t l[kLanes], r[kLanes];
#pragma GCC unroll 4
  for (int j = 0; j < kLanes; ++j) {
    l[j] = halves[2 * j] ^ P[first];
    r[j] = halves[2 * j + 1];
  }
#pragma GCC unroll 8
  for (int round = 1; round < 16; round += 2) {
    const uint32_t kr = P[first + step * round];
    const uint32_t kl = P[first + step * (round + 1)];
#pragma GCC unroll 4
    for (int j = 0; j < kLanes; ++j) r[j] ^= kr ^ TVMSG_BF_F(l[j]);
    if (round == 15) break;
#pragma GCC unroll 4
    for (int j = 0; j < kLanes; ++j) l[j] ^= kl ^ TVMSG_BF_F(r[j]);
  }
  const uint32_t last = P[first + step * 17];
  const uint32_t before = P[first + step * 16];
#pragma GCC unroll 4
  for (int j = 0; j < kLanes; ++j) {
    l[j] ^= TVMSG_BF_F(r[j]);
    halves[2 * j] = r[j] ^ last;
    halves[2 * j + 1] = l[j] ^ before;
  }
}

#undef TVMSG_BF_ROUND
#undef TVMSG_BF_F

template <bool kEncrypt>
void BlowfishCipher::Apply(uint8_t* buffer, std::size_t length) const {
  CheckLength(length);
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    uint32_t b[8];
    for (int k = 0; k < 8; ++k) b[k] = LoadBig(buffer + i + 4 * k);
    Quad<kEncrypt>(b);
    for (int k = 0; k < 8; ++k) StoreBig(buffer + i + 4 * k, b[k]);
  }
  for (; i < length; i += 8) {
    uint32_t l = LoadBig(buffer + i), r = LoadBig(buffer + i + 4);
    if (kEncrypt) {
      EncryptBlock(l, r);
    } else {
      DecryptBlock(l, r);
    }
    StoreBig(buffer + i, l);
    StoreBig(buffer + i + 4, r);
  }
}

void BlowfishCipher::Encrypt(uint8_t* buffer, std::size_t length) const {
  Apply<true>(buffer, length);
}

void BlowfishCipher::Decrypt(uint8_t* buffer, std::size_t length) const {
  Apply<false>(buffer, length);
}

}  // namespace tvmsg
