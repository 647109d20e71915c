// A message's bytes from the JSON that decode prints: a request through the library's own builder
// for its type, a reply by the record table that decode reads it with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value.h"

namespace tvmsg::tool {

enum class EncodeStatus {
  kEncoded,
  kMalformed,        // a member is missing, of the wrong kind or out of range
  kBuilderCannotSay  // a request the library's builder would write otherwise (a computed field)
};

// Writes the datagram `message` describes ({"tag", "type", "extension", "flags", "fields"}, as
// decode gives it; the length is that of the bytes written, and "trailing" is not written). A
// request's fields fill the host's request record, and its builder writes the bytes; the JSON
// must then give what the builder writes itself (tag, extension, flags 0 or 0x80, the sized
// records' sizes, MRCMS's body size, MRDSMS's entry lengths, the entries it accepts). Anything
// else than kEncoded comes with `error` naming the field.
EncodeStatus EncodeMessage(const Value& message, std::vector<uint8_t>& out, std::string& error);

}  // namespace tvmsg::tool
