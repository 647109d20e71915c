// BlowfishCipher: the Blowfish block cipher in ECB mode over big-endian block halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tvmsg {

// Raised for a zero key length ("Incorrect key length") and for a buffer length that is zero or
// not a multiple of 8 ("Incorrect buffer length"); nothing has been changed when it is raised.
class CipherArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class BlowfishCipher {
 public:
  // Runs the key schedule over `length` key bytes; bytes past the 56th are ignored. Throws
  // CipherArgumentError for a length of 0. The object keeps no copy of the key.
  BlowfishCipher(const uint8_t* key, std::size_t length);
  virtual ~BlowfishCipher() = default;

  // Enciphers (Decrypt: deciphers) `length` bytes in place, each 8-byte block on its own.
  // Throws CipherArgumentError, leaving the buffer untouched, unless length is a positive
  // multiple of 8.
  virtual void Encrypt(uint8_t* buffer, std::size_t length) const;
  virtual void Decrypt(uint8_t* buffer, std::size_t length) const;

  // One block as its two 32-bit halves (left = first four bytes, most significant first).
  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  void DecryptBlock(uint32_t& left, uint32_t& right) const;

 private:
  // Four blocks given as eight halves (left, right, left, right, ...), in place.
  template <bool kEncrypt>
  void Quad(uint32_t* halves) const;
  template <bool kEncrypt>
  void Apply(uint8_t* buffer, std::size_t length) const;

  uint32_t P[18];
  uint32_t S[4][256];
};

}  // namespace tvmsg
