// Blowfish ECB beside OpenSSL's BF_* functions, Base32 over 1 MiB, and the cache file's save and
// load of a 1 MB document.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/crypto/base32.h"
#include "acquisition/crypto/blowfish_cipher.h"
#include "acquisition/downloader_module.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;
// One fixed key for both libraries, so that neither side gets a different amount of key setup from
// its length. The OpenSSL calls pass the same sizeof.
const uint8_t kKey[8] = {0x3a, 0x91, 0xc4, 0x5e, 0x07, 0xb2, 0xd8, 0x6f};

// Repeatable filler from a linear congruential generator with a fixed seed, so runs compare on
// equal input. It keeps the top byte of x because the low bits of such a generator repeat after
// short cycles. The first step gives x = 3554416254, so the first byte is 211.
std::vector<uint8_t> Bytes(std::size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

void TvmsgEncrypt(benchmark::State& state) {
  tvmsg::BlowfishCipher cipher(kKey, sizeof kKey);
  std::vector<uint8_t> buffer = Bytes(kMiB);
  for (auto _ : state) {
    // Works in place, so from the second iteration on the input is the previous ciphertext.
    // Blowfish does the same rounds whatever the data, so the timing stays comparable.
    cipher.Encrypt(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

void TvmsgDecrypt(benchmark::State& state) {
  tvmsg::BlowfishCipher cipher(kKey, sizeof kKey);
  std::vector<uint8_t> buffer = Bytes(kMiB);
  for (auto _ : state) {
    // The buffer was not encrypted first: in ECB an 8-byte block of arbitrary bytes is valid input
    // for decryption.
    cipher.Decrypt(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

void TvmsgKeySchedule(benchmark::State& state) {
  for (auto _ : state) {
    // Built inside the loop because the constructor takes the key; the cipher's destruction is
    // timed along with it.
    tvmsg::BlowfishCipher cipher(kKey, sizeof kKey);
    benchmark::DoNotOptimize(&cipher);
  }
}

void OpensslEcb(benchmark::State& state, int direction) {
  BF_KEY key;
  BF_set_key(&key, sizeof kKey, kKey);
  std::vector<uint8_t> buffer = Bytes(kMiB);
  for (auto _ : state) {
    // BF_ecb_encrypt handles one 8-byte block per call, so the loop makes 131072 calls for 1 MiB.
    // The size must stay a multiple of 8, or the last call would run past the buffer.
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
      BF_ecb_encrypt(buffer.data() + i, buffer.data() + i, &key, direction);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

void OpensslEncrypt(benchmark::State& state) { OpensslEcb(state, BF_ENCRYPT); }
void OpensslDecrypt(benchmark::State& state) { OpensslEcb(state, BF_DECRYPT); }

void OpensslKeySchedule(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, sizeof kKey, kKey);
    benchmark::DoNotOptimize(&key);
  }
}

void Base32Encode1m(benchmark::State& state) {
  std::vector<uint8_t> input = Bytes(kMiB);
  std::vector<char> output(tvmsg::Base32EncodedSize(kMiB));
  for (auto _ : state) {
    tvmsg::Base32Encode(input.data(), input.size(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

void Base32Decode1m(benchmark::State& state) {
  std::vector<uint8_t> input = Bytes(kMiB);
  std::vector<char> text(tvmsg::Base32EncodedSize(kMiB));
  tvmsg::Base32Encode(input.data(), input.size(), text.data());
  // The decoder gets one character less than the encoded size, leaving out the last position of
  // the text buffer.
  const std::size_t length = text.size() - 1;
  std::vector<uint8_t> output(tvmsg::Base32DecodedSize(length) + 1);
  for (auto _ : state) {
    tvmsg::Base32Decode(text.data(), length, output.data());
    benchmark::DoNotOptimize(output.data());
  }
  // Decoded bytes per second, so that both directions compare on the same 1 MiB.
  state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
}

// Puts a document straight into the base class's text_, so the cache benchmarks need no download.
class TextModule : public tvmsg::DownloaderModule {
 public:
  TextModule() : DownloaderModule(tvmsg::DownloaderPaths{nullptr, true, "", ""}) {}
  void SetText(const std::string& text) { text_ = text; }
};

std::string Document() {
  std::string text;
  text.reserve(1000000 + 64);
  text = "<GServs UpdateTime=\"20261222\" ValidTime=\"60\">";
  // Stops at 999936 bytes or just above. An element adds 31 to 33 bytes and the closing tag 9, so
  // the result stays below the reserved 1000064 and the string does not grow again. The modulo
  // keeps the second address part within 0 to 249.
  for (int i = 0; text.size() < 1000000 - 64; ++i) {
    text += "<server addr=\"10." + std::to_string(i % 250) + ".0.1:17788\"/>";
  }
  text += "</GServs>";
  return text;
}

// The file gets a folder of its own because both cache benchmarks delete the parent folder with
// all it holds when they finish.
std::string CachePath() {
  auto dir = std::filesystem::temp_directory_path() / "tvmsg-bench-cache";
  std::filesystem::create_directories(dir);
  return (dir / "SGFILE.dat").string();
}

void CacheSave1m(benchmark::State& state) {
  TextModule module;
  const std::string document = Document();
  module.SetText(document);
  const std::string path = CachePath();
  for (auto _ : state) {
    if (!module.SaveCache(path.c_str())) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.size()));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

void CacheLoad1m(benchmark::State& state) {
  TextModule module;
  const std::string document = Document();
  module.SetText(document);
  const std::string path = CachePath();
  // Saved once before the timed loop, so that LoadCache has a file to read and the write is not
  // measured.
  if (!module.SaveCache(path.c_str())) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (!module.LoadCache(path.c_str())) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.size()));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace

BENCHMARK(TvmsgEncrypt)->Name("blowfish/tvmsg/encrypt_1m");
BENCHMARK(OpensslEncrypt)->Name("blowfish/openssl/encrypt_1m");
BENCHMARK(TvmsgDecrypt)->Name("blowfish/tvmsg/decrypt_1m");
BENCHMARK(OpensslDecrypt)->Name("blowfish/openssl/decrypt_1m");
BENCHMARK(TvmsgKeySchedule)->Name("blowfish/tvmsg/key_schedule");
BENCHMARK(OpensslKeySchedule)->Name("blowfish/openssl/key_schedule");
BENCHMARK(Base32Encode1m)->Name("base32/encode_1m");
BENCHMARK(Base32Decode1m)->Name("base32/decode_1m");
BENCHMARK(CacheSave1m)->Name("cache/save_1m")->Unit(benchmark::kMillisecond);
BENCHMARK(CacheLoad1m)->Name("cache/load_1m")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
