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

// Two rounds at a time so that the halves trade roles without a swap.
#define TVMSG_BF_ROUNDS(a, b) \
  l ^= P[a];                  \
  r ^= TVMSG_BF_F(l);         \
  r ^= P[b];                  \
  l ^= TVMSG_BF_F(r)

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

void BlowfishCipher::EncryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  TVMSG_BF_ROUNDS(0, 1);
  TVMSG_BF_ROUNDS(2, 3);
  TVMSG_BF_ROUNDS(4, 5);
  TVMSG_BF_ROUNDS(6, 7);
  TVMSG_BF_ROUNDS(8, 9);
  TVMSG_BF_ROUNDS(10, 11);
  TVMSG_BF_ROUNDS(12, 13);
  TVMSG_BF_ROUNDS(14, 15);
  left = r ^ P[17];
  right = l ^ P[16];
}

void BlowfishCipher::DecryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  TVMSG_BF_ROUNDS(17, 16);
  TVMSG_BF_ROUNDS(15, 14);
  TVMSG_BF_ROUNDS(13, 12);
  TVMSG_BF_ROUNDS(11, 10);
  TVMSG_BF_ROUNDS(9, 8);
  TVMSG_BF_ROUNDS(7, 6);
  TVMSG_BF_ROUNDS(5, 4);
  TVMSG_BF_ROUNDS(3, 2);
  left = r ^ P[0];
  right = l ^ P[1];
}

#undef TVMSG_BF_ROUNDS
#undef TVMSG_BF_F

void BlowfishCipher::Encrypt(uint8_t* buffer, std::size_t length) const {
  CheckLength(length);
  for (std::size_t i = 0; i < length; i += 8) {
    uint32_t l = LoadBig(buffer + i), r = LoadBig(buffer + i + 4);
    EncryptBlock(l, r);
    StoreBig(buffer + i, l);
    StoreBig(buffer + i + 4, r);
  }
}

void BlowfishCipher::Decrypt(uint8_t* buffer, std::size_t length) const {
  CheckLength(length);
  for (std::size_t i = 0; i < length; i += 8) {
    uint32_t l = LoadBig(buffer + i), r = LoadBig(buffer + i + 4);
    DecryptBlock(l, r);
    StoreBig(buffer + i, l);
    StoreBig(buffer + i + 4, r);
  }
}

}  // namespace tvmsg
