// The wire layout of every request and reply record, as one table that the tool's datagram
// reader walks, that the Wireshark dissector receives as Lua (tvmsgtool lua-tables) and that the
// host's guide shows as its reply wire table (tvmsgtool wire-table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvmsg::tool {

// How one field lies on the wire (integers little-endian).
enum class FieldKind : uint8_t {
  kU8,
  kU16,
  kU32,
  kF32,
  kCount8,    // u8 count of the next field, within [low, high]
  kCount16,   // u16 count of the next field
  kBytes,     // as many bytes as the count before it
  kText,      // as kBytes, and its last byte is 0 whenever there is one
  kFixed,     // `size` bytes, copied verbatim (the tails)
  kRecord,    // one sub-record `sub`, inline
  kItems,     // as many sub-records `sub` as the count before it
  kBlocks,    // as kItems, each a block: u16 (content + 2), then the sub-record's other fields
  kOptional,  // the `size` bytes of the next fields when that many remain; half of them skipped
};

struct RecordLayout;

struct FieldLayout {
  const char* name;
  FieldKind kind;
  uint16_t size = 0;  // kFixed: the byte count; kOptional: the bytes the optional fields take
  uint16_t low = 0;   // kCount8: the smallest count accepted
  uint16_t high = 0;  // kCount8: the largest count accepted (0: 255)
  const RecordLayout* sub = nullptr;
};

struct RecordLayout {
  const char* name;  // the record's name in tvmsg.h
  const FieldLayout* fields;
  size_t fieldCount;
};

// One type code: a request (with the export that builds it) or a reply.
struct MessageKind {
  uint16_t type;
  bool request;
  const char* exportName;  // the builder's export for requests, "OUDPMR" for replies
  const RecordLayout* record;
};

// Every type code the library builds or decodes, requests first, each group by code.
const MessageKind* MessageKinds(size_t* count);
// The entry for `type`, or null when the library neither builds nor decodes it.
const MessageKind* FindMessageKind(uint16_t type);
// The sub-records (Item8A, Item8B, Item10, Item20, Reply42Entry, MrdsmsEntry).
const RecordLayout* const* SubRecords(size_t* count);

// The table as a Lua chunk that returns it: the block between the dissector's generated markers.
std::string LuaTables();

// The replies' wire layout as the Markdown table of the host's guide (tvmsgtool wire-table): one
// row per reply record with its type codes and body fields in wire order, then the sub-records.
std::string ReplyWireTable();

}  // namespace tvmsg::tool
