// A process that ends in std::terminate, writing the runtime's terminate message into a file:
// `tvmsg_terminate_host <file> <case>`. On Windows it links the library's demangler in place of
// the runtime's, as the DLL does.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "acquisition/crypto/blowfish_cipher.h"

namespace {

[[noreturn]] void Throw(const char* which) {
  if (std::strcmp(which, "cipher") == 0) throw tvmsg::CipherArgumentError("Incorrect key length");
  if (std::strcmp(which, "bad_alloc") == 0) throw std::bad_alloc();
  if (std::strcmp(which, "template") == 0) throw std::vector<int>();
  std::terminate();
}

// An exception that leaves a noexcept function ends in std::terminate.
void Escape(const char* which) noexcept { Throw(which); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::freopen(argv[1], "w", stderr) == nullptr) return 2;
  // abort() flushes no stream.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  Escape(argv[2]);
  return 1;
}
