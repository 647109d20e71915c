// What tvmsgtool's commands share: the parsed command line, the JSON envelope and the exits.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tvmsgtool.h"
#include "value.h"

namespace tvmsg::tool {

// The options of one command line: flags, options with a value, and the other words in order.
struct Arguments {
  bool json = false, jsonLines = false, resolve = false, werror = false, help = false;
  std::string key, fallback, pcap, port, outFile, timeout, listen, script, count, seconds;
  std::set<std::string> given;  // the options with a value that were given
  std::vector<std::string> words;
  std::string error;
};

Arguments ParseArguments(const std::vector<std::string>& args, size_t from);

// The members every JSON answer starts with: command, status, ok and, when not ok, reason.
Value Envelope(const std::string& command, int status, const std::string& reason);

// Ends a command: with --json the envelope and `body`'s members on standard output; the reason
// (when there is one) on standard error. Answers `status`.
int Finish(ToolStreams& io, const Arguments& a, const std::string& command, int status,
           const std::string& reason, const Value& body);
// Finish without a body, for a failure.
int Fail(ToolStreams& io, const Arguments& a, const std::string& command, int status,
         const std::string& reason);
// A command line the command cannot take: the reason and the command's usage, exit 2.
int UsageError(ToolStreams& io, const Arguments& a, const std::string& command,
               const std::string& reason);

// A decoded message as readable lines: the header, then the fields.
std::string ReadableMessage(const Value& message);

int DocLint(const Arguments& a, ToolStreams& io);
int DocDiff(const Arguments& a, ToolStreams& io);
int LogCommand(const Arguments& a, ToolStreams& io);
int TrackerCommand(const Arguments& a, ToolStreams& io);
int QueryCommand(const Arguments& a, ToolStreams& io);

}  // namespace tvmsg::tool
