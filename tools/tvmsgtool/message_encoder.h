// A message's bytes from the JSON that decode prints: the header, then the body by the record
// table that decode reads it with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value.h"

namespace tvmsg::tool {

// Writes the datagram `message` describes ({"tag", "type", "extension", "flags", "fields"}, as
// decode gives it; the length is that of the bytes written, and "trailing" is not written).
// False with `error` naming the field when a member is missing or out of range.
bool EncodeMessage(const Value& message, std::vector<uint8_t>& out, std::string& error);

}  // namespace tvmsg::tool
