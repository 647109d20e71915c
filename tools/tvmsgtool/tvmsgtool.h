// tvmsgtool: the command line over the library's document, cache and datagram code.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tvmsg::tool {

// Exit statuses of every subcommand.
enum ExitStatus : int { kExitOk = 0, kExitRejected = 1, kExitUsage = 2 };

struct ToolStreams {
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
  // Standard input, read whole when a subcommand is given "-"; null means none.
  std::function<std::string()> readInput;
  // Where standard output goes as it is made (commands that stream); null: into `out`.
  std::function<void(const std::string&)> sink;

  void Write(const std::string& text) {
    if (sink) {
      sink(text);
    } else {
      out += text;
    }
  }
};

// Runs one command line (without the program name) and answers its exit status.
int RunTool(const std::vector<std::string>& args, ToolStreams& io);

}  // namespace tvmsg::tool
