// What the library makes of a server-group document: acceptance, groups, diagnostics, selection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "value.h"

namespace tvmsg::tool {

// One finding about a document, at a 1-based line and column (0 when it has no position).
struct Diagnostic {
  std::string code;  // stable, listed in docs/tvmsgtool.md
  bool error = false;
  std::string message;
  int64_t line = 0, column = 0;
};

struct DocumentOptions {
  // Look host names up as a client would; without it names are shown as written.
  bool resolve = false;
};

// One group as a client installs it.
struct GroupView {
  std::vector<std::string> servers;   // the addresses in the list's order
  std::vector<std::string> names;     // host texts naming a host, not looked up
  std::vector<std::string> rejected;  // host texts that give no valid address
  bool reachable = true;              // some key selects it under the document's mask
};

struct DocumentReport {
  bool accepted = false;
  std::string reason;  // why clients refuse it, when they do
  std::vector<Diagnostic> diagnostics;
  bool haveHeader = false;  // the root is GServs: the values below are the document's
  std::string validTimeText;
  int64_t validTime = 0;      // the attribute as the library converts it
  uint32_t validSeconds = 0;  // ValidTime x 60 in 32 bits
  uint32_t periodMs = 0;      // what clients wait between refreshes after this document (0: keep)
  uint32_t updateTime = 0;
  int64_t maskBitGiven = 0;
  unsigned maskBit = 0;  // the low 8 bits, as the table stores it
  std::map<unsigned, GroupView> groups;
  // accepted, reason, size, status, offset, line, column (when the parse failed), valid_time,
  // update_time, mask_bit, period_ms, groups, diagnostics.
  Value report = Value::Object();
};

// Runs the library's parser, and its group, address and table code, over `text` as a client
// would for its first document.
DocumentReport CheckDocument(const std::string& text, const DocumentOptions& options = {});

// For each key, what PSGBF answers once the fallback group (`fallbackServer`, host:port) and then
// the document have been installed: [{"key", "answer", "servers"}]. `accepted` tells whether the
// library accepted the document.
Value SelectKeys(const std::string& text, const std::vector<uint8_t>& keys,
                 const std::string& fallbackServer, bool& accepted,
                 const DocumentOptions& options = {});

// 1-based line and column of byte `offset` of `text`.
void LineAndColumn(const std::string& text, size_t offset, size_t& line, size_t& column);

// A diagnostic as JSON: {"code", "severity", "message", "line", "column"}.
Value DiagnosticJson(const Diagnostic& d);

}  // namespace tvmsg::tool
