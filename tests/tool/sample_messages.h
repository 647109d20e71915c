// Sample tracker messages with the field values they were made from: every request built by the
// library's twelve builders, and a reply for every one of the 26 reply codes written by the
// test-side writer. Shared by the tvmsgtool decode tests and the dissector's capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value.h"

namespace tvmsg_test {

struct SampleMessage {
  std::string name;    // the export for requests, "Reply58 0x1758" for replies
  std::string record;  // the record's name in tvmsg.h
  bool request = false;
  std::vector<uint8_t> bytes;  // the whole datagram
  // What decoding must give: length, tag, type, extension, flags, kind, record, export, fields.
  tvmsg::tool::Value expected;
};

// The twelve requests, built by the library (the header flag alternating between 0 and 1).
std::vector<SampleMessage> SampleRequests();
// One reply per reply type code, 26 in all.
std::vector<SampleMessage> SampleReplies();

}  // namespace tvmsg_test
