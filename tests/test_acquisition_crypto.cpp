// Known answers for the cache file's crypto: Blowfish ECB, MD5 through the platform service,
// Base32 without padding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquisition/crypto/base32.h"
#include "acquisition/crypto/blowfish_cipher.h"
#include "acquisition/crypto/hash_provider.h"

namespace {

using tvmsg::BlowfishCipher;
using tvmsg::CipherArgumentError;

// Reads two characters a step: "4EF9" gives 0x4E, 0xF9. The loop condition tests both characters
// of a pair, so an odd last digit is dropped and nothing past the NUL is read.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

// Writes the high four bits first, in lower case: 0xD4 becomes "d4". The case matters, because the
// MD5 answers below are lower-case strings compared character by character.
std::string ToHex(const uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Eric Young's variable-key ECB set: key, plaintext, ciphertext.
const char* const kVariableKey[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// One cipher object does both directions in place for a row, so decryption starts from the
// ciphertext just produced. This also shows that encrypting leaves the key schedule fit for use.
TEST(Blowfish, variable_key_vectors_encrypt_and_decrypt) {
  for (const auto& v : kVariableKey) {
    std::vector<uint8_t> key = Hex(v[0]), block = Hex(v[1]), expected = Hex(v[2]);
    BlowfishCipher cipher(key.data(), key.size());
    cipher.Encrypt(block.data(), block.size());
    EXPECT_EQ(block, expected) << "key " << v[0] << " plain " << v[1];
    cipher.Decrypt(block.data(), block.size());
    // The plaintext is parsed again because block was overwritten by the encryption.
    EXPECT_EQ(block, Hex(v[1])) << "key " << v[0];
  }
}

// Blowfish has eighteen 32-bit subkeys, so an uncut 72-byte key would reach the last of them and
// bytes 57 to 72 would change the result. Equal output for 72 and 56 shows the cut; different
// output for 55 shows that it does not come earlier.
TEST(Blowfish, keys_past_56_bytes_are_cut) {
  std::vector<uint8_t> key(72);
  // The bytes must differ from one another: Blowfish repeats the key cyclically, so a key of equal
  // bytes would give the same subkeys at every length. Here the 56th byte is 55 * 37 + 1 = 2036,
  // cut to 244, while a 55-byte key has its first byte, 1, in that place.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 1);
  std::vector<uint8_t> a = Hex("0123456789ABCDEF"), b = a, c = a;
  BlowfishCipher(key.data(), 72).Encrypt(a.data(), 8);
  BlowfishCipher(key.data(), 56).Encrypt(b.data(), 8);
  BlowfishCipher(key.data(), 55).Encrypt(c.data(), 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c);  // the 56th byte still counts
}

// A zero key length is refused by the constructor, and a buffer length that is zero or no multiple
// of 8 by both directions. The two cases share an exception type and differ in their text.
TEST(Blowfish, argument_errors_change_nothing) {
  const uint8_t key[] = {1, 2, 3};
  try {
    // The pointer is good, so the length alone can cause the refusal.
    BlowfishCipher bad(key, 0);
    FAIL() << "a zero key length was accepted";
  } catch (const CipherArgumentError& e) {
    EXPECT_STREQ(e.what(), "Incorrect key length");
  }
  BlowfishCipher cipher(key, sizeof key);
  uint8_t buffer[16];
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<uint8_t>(i);
  uint8_t before[16];
  std::memcpy(before, buffer, 16);
  // Length 12 holds one whole block and a half. A cipher that worked block by block before
  // checking the length would already have changed bytes 0 to 7, which the memcmp below would
  // show.
  for (std::size_t length : {std::size_t{0}, std::size_t{12}, std::size_t{7}}) {
    try {
      cipher.Encrypt(buffer, length);
      FAIL() << "length " << length << " was accepted";
    } catch (const CipherArgumentError& e) {
      EXPECT_STREQ(e.what(), "Incorrect buffer length");
    }
    EXPECT_THROW(cipher.Decrypt(buffer, length), CipherArgumentError);
    // Compared after both calls, so this covers the refused Encrypt and the refused Decrypt.
    EXPECT_EQ(std::memcmp(buffer, before, 16), 0);
  }
}

TEST(Blowfish, blocks_are_independent_and_round_trip) {
  const uint8_t key[] = {'t', 'v', 'm', 's', 'g', 'k', 'e', 'y'};
  BlowfishCipher cipher(key, sizeof key);
  // Nine blocks (an odd count), the same plaintext in each: every block must encipher to what
  // that block gives alone.
  std::vector<uint8_t> buffer(72);
  // Fills each block with "ABCDEFGH".
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i % 8 + 'A');
  std::vector<uint8_t> plain = buffer;
  std::vector<uint8_t> single(plain.begin(), plain.begin() + 8);
  // The lone block goes through a call of its own, which gives the reference for the nine-block
  // call on the next line.
  cipher.Encrypt(single.data(), 8);
  cipher.Encrypt(buffer.data(), buffer.size());
  for (std::size_t i = 0; i < buffer.size(); i += 8) {
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + i, buffer.begin() + i + 8), single)
        << "block " << i / 8;
  }
  cipher.Decrypt(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, plain);
  // Distinct blocks through the paired path against the published vectors' answers.
  const uint8_t zero[8] = {};
  BlowfishCipher zeroKey(zero, 8);
  // The expected text is the answer of the table's first row, zero key and zero plaintext, written
  // twice for the two blocks.
  std::vector<uint8_t> two(16, 0), expected = Hex("4EF997456198DD784EF997456198DD78");
  zeroKey.Encrypt(two.data(), 16);
  EXPECT_EQ(two, expected);
  zeroKey.Decrypt(two.data(), 16);
  EXPECT_EQ(two, std::vector<uint8_t>(16, 0));
}

// The digest is cleared before the call, so if the service delivers nothing the result is 32 zeros
// and not stack garbage.
std::string Md5Hex(const char* text) {
  uint8_t digest[16] = {};
  tvmsg::HashProvider().Md5Text(text, digest);
  return ToHex(digest, 16);
}

// The lengths matter as well as the letters: 62 bytes leave no room for MD5's padding in one
// 64-byte block, and the 80 digits fill more than one block by themselves.
TEST(Md5, rfc1321_suite) {
  const char* const cases[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c[0]), c[1]) << '"' << c[0] << '"';
}

// The escape ends at 'd', which is no octal digit, so the array really holds a NUL after "abc".
// The expected digest is that of "abc" in the suite above.
TEST(Md5, text_ends_at_its_first_nul) {
  const char text[] = "abc\0def";
  EXPECT_EQ(Md5Hex(text), "900150983cd24fb0d6963f7d28e17f72");
}

// The zero digest looks like a result, so a caller that needs to know whether a digest was
// computed has to ask HasContext.
TEST(Md5, unavailable_service_leaves_the_cleared_buffer) {
  const tvmsg::HashProvider provider(false);
  EXPECT_FALSE(provider.HasContext());
  uint8_t digest[16] = {};
  provider.Md5Text("abc", digest);
  EXPECT_EQ(ToHex(digest, 16), std::string(32, '0'));
  EXPECT_TRUE(tvmsg::HashProvider().HasContext());
}

// The size includes the NUL: 3 bytes give (24 + 4) / 5 + 1 = 6, for "MZXW6" and its end. The 0x7f
// filling proves that the encoder wrote the NUL itself, and a NUL written too early would show as
// a shortened result.
std::string Encode(const std::string& bytes) {
  std::vector<char> out(tvmsg::Base32EncodedSize(bytes.size()), '\x7f');
  tvmsg::Base32Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data());
  EXPECT_EQ(out.back(), '\0') << "the NUL is the last byte of the sized buffer";
  return std::string(out.data());
}

// Decodes into a buffer sized as the function's contract says, with guard bytes around it.
std::string Decode(const std::string& text) {
  // The size rounds down: 10 characters carry 50 bits, which is 6 whole bytes.
  const std::size_t size = tvmsg::Base32DecodedSize(text.size());
  // Four guard bytes lie on either side, hence the 8 extra bytes and the offset of 4 in the call.
  std::vector<uint8_t> out(size + 8, 0xEE);
  tvmsg::Base32Decode(text.c_str(), text.size(), out.data() + 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i], 0xEE);
    EXPECT_EQ(out[size + 4 + i], 0xEE) << "wrote past the decoded size of " << text;
  }
  // Built with an explicit size, so zero bytes in the decoded data are kept and the result does
  // not end at the first one.
  return std::string(reinterpret_cast<const char*>(out.data() + 4), size);
}

TEST(Base32, rfc4648_vectors_without_padding) {
  const char* const cases[][2] = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c[0]), c[1]);
    // This compares a prefix, so surplus bytes would pass. The two checks after the loop compare
    // whole results: "MY" carries 10 bits, and the 2 left over must not become a second byte.
    EXPECT_EQ(Decode(c[1]).substr(0, std::strlen(c[0])), c[0]);
  }
  EXPECT_EQ(Decode("MZXW6YTBOI"), "foobar");
  EXPECT_EQ(Decode("MY"), "f");
}

// Here n is a byte count for the encoder and a character count for the decoder. Going up to 39
// covers every remainder by 5 and by 8, where the rounding changes.
TEST(Base32, sizes_match_the_encoded_and_decoded_lengths) {
  for (std::size_t n = 0; n < 40; ++n) {
    EXPECT_EQ(tvmsg::Base32EncodedSize(n), (8 * n + 4) / 5 + 1) << n;
    EXPECT_EQ(tvmsg::Base32DecodedSize(n), 5 * n / 8) << n;
    std::string bytes(n, '\0');
    // Starts at 200, so bytes with the top bit set take part and a sign-extended char would spoil
    // the encoding.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 53 + 200);
    std::string text = Encode(bytes);
    EXPECT_EQ(text.size(), (8 * n + 4) / 5);
    EXPECT_EQ(Decode(text), bytes) << n;
  }
}

TEST(Base32, decode_takes_lower_case_and_skips_other_characters) {
  const char* const texts[] = {"mzxw6ytboi", "MZXW6YTBOI======", "MZ XW-6Y\r\nTB.OI", "MZxw6YtbOI",
                               "M0Z1X8W96YTBOI"};
  for (const char* text : texts) {
    std::string decoded = Decode(text);
    // Cut at the first NUL, because skipped characters still enlarge the decoded size: the 16
    // characters with "=" give 10 bytes, "foobar" and four zeros.
    EXPECT_EQ(std::string(decoded.c_str()), "foobar") << text;
  }
  // Skipped characters count towards the length, so only what the length covers is read.
  std::vector<uint8_t> out(tvmsg::Base32DecodedSize(8) + 1, 0);
  // Length 8 covers "MZXW6YTB", which is 5 bytes. The sixth byte of the buffer stays 0 and ends
  // the string for the comparison.
  tvmsg::Base32Decode("MZXW6YTBOI", 8, out.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "fooba");
}

TEST(Base32, decode_clears_its_output_first) {
  std::vector<uint8_t> out(10, 0xFF);
  // Length 16 means 10 output bytes. Decoding ends at the NUL after "MY", and the other nine bytes
  // must change from 0xFF to 0.
  tvmsg::Base32Decode("MY", 16, out.data());  // 16 characters' worth, two given
  EXPECT_EQ(out[0], 'f');
  for (int i = 1; i < 10; ++i) EXPECT_EQ(out[i], 0) << i;
}

}  // namespace
