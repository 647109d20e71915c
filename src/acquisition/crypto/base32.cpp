// Base32 encoding and decoding, five bytes to eight characters at a time where possible.
#include "acquisition/crypto/base32.h"

#include <cstring>

namespace tvmsg {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr uint8_t kSkip = 0x40;
constexpr uint8_t kEnd = 0x80;

struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = kSkip;
    value[0] = kEnd;
    for (int v = 0; v < 32; ++v) {
      value[static_cast<unsigned char>(kAlphabet[v])] = static_cast<uint8_t>(v);
      if (v < 26) value['a' + v] = static_cast<uint8_t>(v);
    }
  }
};
constexpr DecodeTable kDecode;

// Two characters for each 10-bit value, so that five bytes take four lookups.
struct PairTable {
  char pair[1024][2];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 1024; ++v) {
      pair[v][0] = kAlphabet[v >> 5];
      pair[v][1] = kAlphabet[v & 31];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

std::size_t Base32EncodedSize(std::size_t n) { return n / 5 * 8 + (n % 5 * 8 + 4) / 5 + 1; }

std::size_t Base32DecodedSize(std::size_t n) { return n / 8 * 5 + n % 8 * 5 / 8; }

char* Base32Encode(const uint8_t* in, std::size_t n, char* out) {
  char* o = out;
  std::size_t i = 0;
  for (; i + 5 <= n; i += 5) {
    uint64_t v = (uint64_t{in[i]} << 32) | (uint64_t{in[i + 1]} << 24) |
                 (uint64_t{in[i + 2]} << 16) | (uint64_t{in[i + 3]} << 8) | uint64_t{in[i + 4]};
    std::memcpy(o, kPairs.pair[(v >> 30) & 1023], 2);
    std::memcpy(o + 2, kPairs.pair[(v >> 20) & 1023], 2);
    std::memcpy(o + 4, kPairs.pair[(v >> 10) & 1023], 2);
    std::memcpy(o + 6, kPairs.pair[v & 1023], 2);
    o += 8;
  }
  std::size_t rest = n - i;
  if (rest > 0) {
    uint64_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) v |= uint64_t{in[i + k]} << (32 - 8 * k);
    std::size_t chars = (rest * 8 + 4) / 5;
    for (std::size_t k = 0; k < chars; ++k) o[k] = kAlphabet[(v >> (35 - 5 * k)) & 31];
    o += chars;
  }
  *o = '\0';
  return out;
}

void Base32Decode(const char* text, std::size_t n, uint8_t* out) {
  const std::size_t limit = Base32DecodedSize(n);
  std::memset(out, 0, limit);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  std::size_t pos = 0;   // characters read
  std::size_t done = 0;  // whole bytes written
  uint32_t bits = 0;     // pending bits, right-aligned
  unsigned count = 0;    // how many are pending
  while (pos < n) {
    // Eight valid characters on a byte boundary make five bytes at once.
    if (count == 0 && n - pos >= 8) {
      // Stop at the first character outside the alphabet: reading on could pass the NUL.
      uint8_t v[8];
      int valid = 0;
      while (valid < 8 && (v[valid] = kDecode.value[t[pos + valid]]) < 32) ++valid;
      if (valid == 8) {
        uint64_t w = 0;
        for (int k = 0; k < 8; ++k) w = (w << 5) | v[k];
        for (int k = 0; k < 5; ++k) out[done + k] = static_cast<uint8_t>(w >> (32 - 8 * k));
        done += 5;
        pos += 8;
        continue;
      }
    }
    uint8_t v = kDecode.value[t[pos]];
    if (v == kEnd) break;
    ++pos;
    if (v == kSkip) continue;
    bits = (bits << 5) | v;
    count += 5;
    if (count >= 8) {
      count -= 8;
      out[done++] = static_cast<uint8_t>(bits >> count);
      bits &= (1u << count) - 1;
    }
  }
  if (count > 0 && done < limit) out[done] |= static_cast<uint8_t>(bits << (8 - count));
}

}  // namespace tvmsg
