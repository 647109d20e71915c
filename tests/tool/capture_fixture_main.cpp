// capture_fixture OUT.pcap EXPECTED.json: writes the dissector test's capture and expectations.
#include <cstdio>
#include <string>

#include "tool/capture_fixture.h"

using tvmsg::tool::Value;
using tvmsg_test::Bytes;

// Exit status 2 means a wrong argument count, and 1 means a file could not be opened or the
// capture was written short.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: capture_fixture OUT.pcap EXPECTED.json\n");
    return 2;
  }
  Bytes file;
  Value expected;
  tvmsg_test::BuildCapture(file, expected);
  // Binary mode keeps the C library on Windows from turning 0x0A bytes into CR LF pairs.
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) return 1;
  std::fclose(out);
  FILE* json = std::fopen(argv[2], "wb");
  if (json == nullptr) return 1;
  const std::string text = expected.Json() + "\n";
  std::fwrite(text.data(), 1, text.size(), json);
  std::fclose(json);
  return 0;
}
