// Base32 text (the RFC 4648 alphabet, no padding) for the cache file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvmsg {

// ceil(8n / 5) + 1: the characters of n encoded bytes and the terminating NUL.
std::size_t Base32EncodedSize(std::size_t n);

// Writes the Base32 text of the n bytes (5-bit groups from the most significant bit, the last one
// filled with zero bits, no "=") and a NUL to `out`, which holds Base32EncodedSize(n) bytes.
// Returns `out`.
char* Base32Encode(const uint8_t* in, std::size_t n, char* out);

// floor(5n / 8): the bytes that n Base32 characters decode to.
std::size_t Base32DecodedSize(std::size_t n);

// Clears Base32DecodedSize(n) bytes of `out`, then decodes at most the first n characters of the
// NUL-terminated `text` into it: letters in either case and the digits 2 to 7 count, every other
// character is skipped. Never writes past Base32DecodedSize(n) bytes; bits left over after the
// last whole byte go to the top of the following byte when that is still inside.
void Base32Decode(const char* text, std::size_t n, uint8_t* out);

}  // namespace tvmsg
