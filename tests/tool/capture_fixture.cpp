// The test capture: every sample message as one UDP datagram over IPv4 (raw IP link type), a
// truncated and an over-long one on the Decode As port, and a body cut short whose length field
// agrees; beside it, the fields that each frame must show.
#include "tool/capture_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "support/wire_bytes.h"
#include "tool/sample_messages.h"

namespace {

using tvmsg::tool::Value;
using tvmsg_test::Bytes;
using tvmsg_test::SampleMessage;

constexpr uint16_t kDecodeAsPort = tvmsg_test::kCaptureDecodeAsPort;

void Be16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// One pcap record: a 20-byte IPv4 header, an 8-byte UDP header and the payload.
void AppendFrame(Bytes& file, unsigned index, uint16_t sourcePort, uint16_t destinationPort,
                 const Bytes& payload) {
  Bytes ip = {0x45, 0};
  Be16(ip, static_cast<unsigned>(28 + payload.size()));
  Be16(ip, index);
  Be16(ip, 0);
  ip.push_back(64);
  ip.push_back(17);
  Be16(ip, 0);
  for (uint8_t b : {127, 0, 0, 1, 127, 0, 0, 1}) ip.push_back(b);
  Be16(ip, sourcePort);
  Be16(ip, destinationPort);
  Be16(ip, static_cast<unsigned>(8 + payload.size()));
  Be16(ip, 0);
  ip.insert(ip.end(), payload.begin(), payload.end());
  file = tvmsg_test::Wire()
             .bytes(file)
             .u32(index)
             .u32(0)
             .u32(static_cast<uint32_t>(ip.size()))
             .u32(static_cast<uint32_t>(ip.size()))
             .bytes(ip)
             .data;
}

// The filter fields with their values, as [name, kind, value], in the order they are shown.
void Flatten(const Value& v, const std::string& prefix, Value& out) {
  for (const auto& [name, member] : v.members()) {
    const std::string abbr = prefix + "." + name;
    auto add = [&](const char* kind, Value value) {
      Value& entry = out.Push(Value::Array());
      entry.Push(Value::Text(abbr));
      entry.Push(Value::Text(kind));
      entry.Push(std::move(value));
    };
    switch (member.kind()) {
      case Value::Kind::kInt:
        add("int", member);
        break;
      case Value::Kind::kFloat:
        add("float", member);
        break;
      case Value::Kind::kText:
        // Empty byte fields are not shown.
        if (!member.text().empty()) add("bytes", member);
        break;
      case Value::Kind::kObject:
        Flatten(member, abbr, out);
        break;
      case Value::Kind::kArray:
        for (const Value& item : member.items()) Flatten(item, abbr, out);
        break;
      default:
        break;
    }
  }
}

Value Expected(unsigned frame, const Value& message, bool withBody, const char* expert) {
  Value fields = Value::Array();
  Value header = Value::Object();
  for (const char* name : {"length", "tag", "type", "extension", "flags"})
    header.Set(name, *message.Find(name));
  Flatten(header, "tvmsg", fields);
  if (withBody) Flatten(*message.Find("fields"), "tvmsg." + message.Find("record")->text(), fields);
  Value v = Value::Object();
  v.Set("frame", Value::Int(frame));
  v.Set("fields", fields);
  v.Set("expert", Value::Text(expert));
  return v;
}

}  // namespace

namespace tvmsg_test {

void BuildCapture(Bytes& file, Value& expected) {
  std::vector<SampleMessage> all = tvmsg_test::SampleRequests();
  for (SampleMessage& m : tvmsg_test::SampleReplies()) all.push_back(std::move(m));

  // pcap file header: magic, version 2.4, zone 0, accuracy 0, snap length, link type 101 (raw IP).
  file = tvmsg_test::Wire().u32(0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(65535).u32(101).data;
  expected = Value::Array();
  unsigned frame = 0;
  for (const SampleMessage& m : all) {
    ++frame;
    // Ports that nothing else claims, so that only the heuristic finds the message.
    AppendFrame(file, frame, static_cast<uint16_t>(61000 + frame), 61999, m.bytes);
    expected.Push(Expected(frame, m.expected, true, ""));
  }
  const SampleMessage& reply = all.back();
  // Cut short in transit: the length field gives more than the datagram holds.
  ++frame;
  AppendFrame(file, frame, 61998, kDecodeAsPort, Bytes(reply.bytes.begin(), reply.bytes.end() - 3));
  expected.Push(Expected(frame, reply.expected, false, "tvmsg.truncated"));
  // Bytes beyond the length field.
  ++frame;
  Bytes longer = reply.bytes;
  longer.push_back(0);
  AppendFrame(file, frame, 61998, kDecodeAsPort, longer);
  expected.Push(Expected(frame, reply.expected, true, "tvmsg.overlong"));
  // A body cut short whose length field agrees: found by the heuristic, flagged in the body.
  ++frame;
  Bytes cut(reply.bytes.begin(), reply.bytes.end() - 1);
  cut[0] = static_cast<uint8_t>(cut.size());
  cut[1] = static_cast<uint8_t>(cut.size() >> 8);
  AppendFrame(file, frame, 61997, 61999, cut);
  Value cutMessage = Value::Object();
  for (const auto& [name, member] : reply.expected.members())
    cutMessage.Set(name, name == "length" ? Value::Int(static_cast<int64_t>(cut.size())) : member);
  expected.Push(Expected(frame, cutMessage, false, "tvmsg.truncated"));
}

}  // namespace tvmsg_test
