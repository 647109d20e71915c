// tvmsgtool's entry point: the arguments in, the streams out in binary, the exit status back.
#include <cstdio>
#include <iostream>
#include <iterator>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tvmsgtool.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Documents and cache texts go out byte for byte, without CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  tvmsg::tool::ToolStreams io;
  io.readInput = [] {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  };
  // Output goes out as it is made, so that a long capture is not held.
  io.sink = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  const int status = tvmsg::tool::RunTool(args, io);
  std::fwrite(io.out.data(), 1, io.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(io.err.data(), 1, io.err.size(), stderr);
  return status;
}
