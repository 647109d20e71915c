// The dissector's and the capture reader's test capture (see capture_fixture.cpp).
#pragma once

#include "support/wire_bytes.h"
#include "value.h"

namespace tvmsg_test {

// Port on which the capture's truncated and over-long messages travel, found only by Decode As.
inline constexpr unsigned kCaptureDecodeAsPort = 45000;

// A pcap file (raw IPv4 link type) of every sample message, then a truncated, an over-long and a
// body-truncated one; `expected` lists per frame its fields and expert item (see Expected).
void BuildCapture(Bytes& file, tvmsg::tool::Value& expected);

}  // namespace tvmsg_test
