// Wire: a test-side little-endian byte writer for expected tracker messages. It shares no code
// with the library, so a fault in the library's writer cannot hide in both.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tvmsg_test {

using Bytes = std::vector<uint8_t>;

class Wire {
 public:
  Wire& u8(unsigned v) {
    data.push_back(static_cast<uint8_t>(v & 0xFF));
    return *this;
  }
  Wire& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Wire& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Wire& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Wire& bytes(const Bytes& b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
  Wire& bytes(const uint8_t* p, size_t n) {
    data.insert(data.end(), p, p + n);
    return *this;
  }
  // A u8 count and the bytes.
  Wire& counted8(const Bytes& b) { return u8(static_cast<unsigned>(b.size())).bytes(b); }
  // A u16 count and the bytes.
  Wire& counted16(const Bytes& b) { return u16(static_cast<unsigned>(b.size())).bytes(b); }

  Bytes data;
};

// `n` bytes counting up from `first` (mod 256).
inline Bytes Pattern(size_t n, unsigned first) {
  Bytes b(n);
  for (uint8_t& byte : b) byte = static_cast<uint8_t>(first++);
  return b;
}

}  // namespace tvmsg_test
