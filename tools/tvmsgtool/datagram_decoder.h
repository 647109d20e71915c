// Decoding of one whole tracker datagram: the header, then the body by its type code. Requests
// are read by the record table; replies go through the library's own decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records.h"
#include "value.h"

namespace tvmsg::tool {

// What a walk of the record table over a body found.
struct WalkResult {
  bool whole = false;   // every field was there and every count in range
  size_t consumed = 0;  // bytes of the body read
  std::string error;    // where the body ends or what was out of range, when not whole
  Value fields = Value::Object();
};

// Reads `record` from `body`; `baseOffset` is the body's offset in the datagram (for messages).
WalkResult WalkRecord(const RecordLayout& record, const uint8_t* body, size_t size,
                      size_t baseOffset);

struct DecodedDatagram {
  bool accepted = false;  // a whole, valid message of a known type with the right length
  std::string error;      // why not, and where it ends
  // length, tag, type, extension, flags (when present), kind, record, export, fields and, when
  // the body has bytes after the record, trailing.
  Value message = Value::Object();
};

// Decodes `size` bytes as one datagram. Never reads outside them.
DecodedDatagram DecodeDatagram(const uint8_t* data, size_t size);

}  // namespace tvmsg::tool
