// What the library makes of a server-group document: acceptance, groups, warnings, selection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value.h"

namespace tvmsg::tool {

struct DocumentReport {
  bool accepted = false;
  std::string reason;  // why the library rejects it, when it does
  // accepted, status, offset, line and column (when the parse failed), valid_time, update_time,
  // mask_bit, groups, warnings.
  Value report = Value::Object();
};

// Runs the library's parser and loader over `text` as a client would for its first document.
DocumentReport CheckDocument(const std::string& text);

// For each key, what PSGBF answers once the fallback group (`fallbackServer`, host:port) and then
// the document have been installed: [{"key", "answer", "servers"}]. `accepted` tells whether the
// library accepted the document.
Value SelectKeys(const std::string& text, const std::vector<uint8_t>& keys,
                 const std::string& fallbackServer, bool& accepted);

}  // namespace tvmsg::tool
