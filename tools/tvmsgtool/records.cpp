// The record table: the wire layout of every record in tvmsg.h, and its Lua form.
#include "records.h"

#include <cstdio>

namespace tvmsg::tool {
namespace {

using K = FieldKind;

// These helpers fill FieldLayout by position: name, kind, size, low, high, sub. Members left out
// take their defaults, so a change to the order of FieldLayout's members must be repeated here.
constexpr FieldLayout U8(const char* n) { return {n, K::kU8}; }
constexpr FieldLayout U16(const char* n) { return {n, K::kU16}; }
constexpr FieldLayout U32(const char* n) { return {n, K::kU32}; }
constexpr FieldLayout F32(const char* n) { return {n, K::kF32}; }
// low and high are the inclusive bounds of a valid count. The defaults 0 and 255 admit every value
// a byte can have, which AppendRecord treats as no bound at all.
constexpr FieldLayout Count8(const char* n, uint16_t low = 0, uint16_t high = 255) {
  return {n, K::kCount8, 0, low, high};
}
// Takes no bounds, and AppendRecord prints none for this kind; a limit on a 16-bit count would
// need changes in both places.
constexpr FieldLayout Count16(const char* n) { return {n, K::kCount16}; }
// Carries no length of its own. In the tables below every bytes, text, items and blocks field
// directly follows the count field that belongs to it, and that order must be kept.
constexpr FieldLayout Bytes(const char* n) { return {n, K::kBytes}; }
constexpr FieldLayout Text(const char* n) { return {n, K::kText}; }
// A run of bytes with a fixed length and no count before it. Where a record has one, it is the
// last field, so Tail(4) closes a record with 4 bytes under the name tail.
constexpr FieldLayout Tail(uint16_t size) { return {"tail", K::kFixed, size}; }
// Keeps the address of sub, not a copy, so sub has to be a namespace-scope constant defined above
// its user. A kRecord field holds one such record without a count; kItems and kBlocks follow a
// count.
constexpr FieldLayout Sub(const char* n, FieldKind kind, const RecordLayout& sub) {
  return {n, kind, 0, 0, 0, &sub};
}

// Defines two constants, the field array and the RecordLayout that points to it, with the count
// worked out from the array's size. Reply02 becomes Reply02Fields with 2 entries and a layout
// named "Reply02" with fieldCount 2. The name is also the record's key in the Lua text, so
// renaming a record changes that output.
#define TVMSG_RECORD(name, ...)                         \
  constexpr FieldLayout name##Fields[] = {__VA_ARGS__}; \
  constexpr RecordLayout name = {#name, name##Fields, sizeof name##Fields / sizeof(FieldLayout)};

// Sized sub-records: the first byte is the record's size on the wire.
TVMSG_RECORD(Item8A, U8("size"), U32("value1"), U16("value2"), U8("value3"))
TVMSG_RECORD(Item8B, U8("size"), U32("value1"), U8("value2"), U8("value3"), U8("value4"))
TVMSG_RECORD(Item10, U8("size"), U32("value1"), U16("value2"), U16("value3"), U8("value4"))
TVMSG_RECORD(Item20, U8("size"), U16("value1"), U16("value2"), U16("value3"), F32("value4"),
             F32("value5"), U8("value6"), U8("value7"), U8("value8"), U8("value9"), U8("value10"))
// On the wire field1 is the block's length prefix: the content's length plus 2.
TVMSG_RECORD(MrdsmsEntry, U16("field1"), Count8("field2Count", 1, 20), Bytes("field2"),
             Count8("field3Count", 1, 20), Bytes("field3"), U32("field4"), U16("field5"),
             U16("field6"), U32("field7"), U32("field8"), U32("field9"), U32("field10"),
             U32("field11"), Count8("field12Count"), Bytes("field12"), Count8("field13Count"),
             Bytes("field13"), Count16("field14Count"), Bytes("field14"), Count8("field15Count"),
             Bytes("field15"), U32("field16"), U32("field17"))
TVMSG_RECORD(Reply42Entry, U16("field1"), U32("field2"), U8("field3"), Count8("field4Count"),
             Sub("field4", K::kItems, Item10))

TVMSG_RECORD(MqfburlmsRequest, Count8("field1Count"), Bytes("field1"), Tail(4))
TVMSG_RECORD(MrfbmsRequest, U32("field1"), Count8("field2Count"), Bytes("field2"), U8("field3"),
             U8("field4"), U32("field5"), Count8("field6Count"), Bytes("field6"),
             Sub("field7", K::kRecord, Item20), U8("field8"), Tail(3))
TVMSG_RECORD(Mrfbms2Request, U32("field1"), Count8("field2Count"), Bytes("field2"), U8("field3"),
             U8("field4"), U32("field5"), Count8("field6Count"), Bytes("field6"), U16("field7"),
             U8("field8"), U8("field9"), Tail(2))
TVMSG_RECORD(MnrmsRequest, Count8("field1Count"), Bytes("field1"), Count16("field2Count"),
             Bytes("field2"), U8("field3"), Count8("field4Count"), Bytes("field4"),
             Count8("field5Count"), Bytes("field5"), Count16("field6Count"), Bytes("field6"),
             U8("field7"), U16("field8"), U16("field9"), U16("field10"), Count8("field11Count"),
             Sub("field11", K::kItems, Item8B), Tail(4))
TVMSG_RECORD(MgbimsRequest, Count8("field1Count"), Bytes("field1"), Count8("field2Count"),
             Bytes("field2"), Count8("field3Count"), Bytes("field3"), Count16("field4Count"),
             Bytes("field4"), Tail(4))
// field1 is the body's own size as the builder writes it.
TVMSG_RECORD(MrcmsRequest, U8("field1"), U32("field2"), U16("field3"), U8("field4"),
             Count8("field5Count"), Bytes("field5"), Tail(5))
TVMSG_RECORD(MptmsRequest, U32("field1"), U16("field2"), Count8("field3Count"),
             Sub("field3", K::kItems, Item8A), Tail(7))
TVMSG_RECORD(Mp2prmsRequest, Count8("field1Count"), Bytes("field1"), U32("field2"),
             Count8("field3Count"), Sub("field3", K::kItems, Item10), Tail(6))
TVMSG_RECORD(MenmsRequest, U8("field1"), Count8("field2Count"), Bytes("field2"), Tail(8))
TVMSG_RECORD(MrdsmsRequest, U32("field1"), U8("field2"), Count8("field3Count"),
             Sub("field3", K::kItems, Item8A), Count8("field4Count"),
             Sub("field4", K::kBlocks, MrdsmsEntry), Tail(8))
TVMSG_RECORD(MrurlidmsRequest, U32("field1"), Count8("field2Count"), Bytes("field2"),
             Count8("field3Count"), Bytes("field3"), Tail(4))
TVMSG_RECORD(MdskamsRequest, U32("field1"), U32("field2"), U32("field3"), U32("field4"),
             U32("field5"), U32("field6"), Tail(4))

TVMSG_RECORD(Reply02, U32("field1"), Tail(4))
TVMSG_RECORD(Reply03, U32("field1"), Tail(4))
TVMSG_RECORD(Reply12, U32("field1"), U32("field2"), U32("field3"), U32("field4"), U8("field5"),
             Tail(4))
TVMSG_RECORD(Reply22, Count8("field1Count", 1, 20), Bytes("field1"), Count8("field2Count", 1, 20),
             Bytes("field2"), Tail(4))
TVMSG_RECORD(Reply33, U32("field1"), Count8("field2Count", 1, 20), Bytes("field2"), U32("field3"),
             U8("field4"), U8("field5"), Tail(2))
TVMSG_RECORD(Reply34, Count8("field1Count", 1, 20), Bytes("field1"), U32("field2"),
             Count8("field3Count"), Bytes("field3"), U32("field4"), U16("field5"), U8("field6"),
             U16("field7"), Tail(4))
TVMSG_RECORD(Reply42, Count8("field1Count", 1, 20), Bytes("field1"), Count8("field2Count", 1, 19),
             Sub("field2", K::kItems, Reply42Entry), Tail(4))
// field11 and field12 are there only when the datagram holds 8 more bytes.
TVMSG_RECORD(Reply49, Count8("field1Count", 1, 20), Bytes("field1"), Count8("field2Count", 1, 20),
             Bytes("field2"), U32("field3"), U16("field4"), U16("field5"), U32("field6"),
             U32("field7"), U32("field8"), U32("field9"), U32("field10"),
             FieldLayout{"optional", K::kOptional, 8}, U32("field11"), U32("field12"))
TVMSG_RECORD(Reply52, U32("field1"), U16("field2"), Tail(6))
TVMSG_RECORD(Reply54, U32("field1"), U16("field2"), U32("field3"), U16("field4"), Tail(6))
TVMSG_RECORD(Reply58, Count8("field1Count", 1, 20), Bytes("field1"), U32("field2"),
             Sub("field3", K::kRecord, Item10), Tail(7))
TVMSG_RECORD(Reply81, U32("field1"), U16("field2"), U32("field3"), Count16("field4Count"),
             Text("field4"), Tail(8))

#undef TVMSG_RECORD

constexpr MessageKind kMessageKinds[] = {
    {0x5101, true, "MRDSMS", &MrdsmsRequest},   {0x5103, true, "MRURLIDMS", &MrurlidmsRequest},
    {0x5111, true, "MDSKAMS", &MdskamsRequest}, {0x7121, true, "MQFBURLMS", &MqfburlmsRequest},
    {0x7131, true, "MRFBMS", &MrfbmsRequest},   {0x7132, true, "MRFBMS2", &Mrfbms2Request},
    {0x7141, true, "MNRMS", &MnrmsRequest},     {0x7148, true, "MGBIMS", &MgbimsRequest},
    {0x7151, true, "MRCMS", &MrcmsRequest},     {0x7153, true, "MPTMS", &MptmsRequest},
    {0x7157, true, "MP2PRMS", &Mp2prmsRequest}, {0x7171, true, "MENMS", &MenmsRequest},
    {0x1203, false, "OUDPMR", &Reply03},        {0x1212, false, "OUDPMR", &Reply12},
    {0x1281, false, "OUDPMR", &Reply81},        {0x1381, false, "OUDPMR", &Reply81},
    {0x1422, false, "OUDPMR", &Reply22},        {0x1433, false, "OUDPMR", &Reply33},
    {0x1452, false, "OUDPMR", &Reply52},        {0x1454, false, "OUDPMR", &Reply54},
    {0x1458, false, "OUDPMR", &Reply58},        {0x1481, false, "OUDPMR", &Reply81},
    {0x1502, false, "OUDPMR", &Reply02},        {0x1503, false, "OUDPMR", &Reply03},
    {0x1512, false, "OUDPMR", &Reply12},        {0x1581, false, "OUDPMR", &Reply81},
    {0x1602, false, "OUDPMR", &Reply02},        {0x1681, false, "OUDPMR", &Reply81},
    {0x1702, false, "OUDPMR", &Reply02},        {0x1722, false, "OUDPMR", &Reply22},
    {0x1733, false, "OUDPMR", &Reply33},        {0x1734, false, "OUDPMR", &Reply34},
    {0x1742, false, "OUDPMR", &Reply42},        {0x1749, false, "OUDPMR", &Reply49},
    {0x1752, false, "OUDPMR", &Reply52},        {0x1754, false, "OUDPMR", &Reply54},
    {0x1758, false, "OUDPMR", &Reply58},        {0x1781, false, "OUDPMR", &Reply81},
};

// LuaTables prints these ahead of the message records. A layout used through Sub has to be listed
// here, because AppendRecord writes only its name and the Lua text would otherwise refer to a
// record it does not define.
constexpr const RecordLayout* kSubRecords[] = {&Item8A, &Item8B,       &Item10,
                                               &Item20, &Reply42Entry, &MrdsmsEntry};

// Gives the kind strings that a reader of the Lua tables has to know. A new FieldKind needs a case
// here, and leaving out a default lets compilers warn when one is forgotten.
const char* LuaKind(FieldKind kind) {
  switch (kind) {
    case K::kU8:
      return "u8";
    case K::kU16:
      return "u16";
    case K::kU32:
      return "u32";
    case K::kF32:
      return "f32";
    case K::kCount8:
      return "count8";
    case K::kCount16:
      return "count16";
    case K::kBytes:
      return "bytes";
    case K::kText:
      return "text";
    case K::kFixed:
      return "fixed";
    case K::kRecord:
      return "record";
    case K::kItems:
      return "items";
    case K::kBlocks:
      return "blocks";
    case K::kOptional:
      return "optional";
  }
  // Reached only for a value that none of the cases names.
  return "?";
}

// Appends one entry of the Lua records table, with the fields as an array in wire order. Names are
// written without escaping: the record's name is a bare Lua key, which works because it is a C++
// identifier, and field names must hold no quotes or backslashes.
void AppendRecord(std::string& out, const RecordLayout& record) {
  out += "  ";
  out += record.name;
  out += " = {\n";
  for (size_t i = 0; i < record.fieldCount; ++i) {
    const FieldLayout& f = record.fields[i];
    // Reused for each formatted piece. snprintf cuts off what does not fit instead of overrunning,
    // so a very long field name would give broken Lua, not a memory error.
    char line[160];
    std::snprintf(line, sizeof line, "    { name = \"%s\", kind = \"%s\"", f.name, LuaKind(f.kind));
    out += line;
    // Only these two kinds use size. For a fixed field it is the field's length; for an optional
    // one it is the number of bytes that must remain for the later fields to be there, as the 8 in
    // Reply49 covers two U32 fields.
    if (f.kind == K::kFixed || f.kind == K::kOptional) {
      std::snprintf(line, sizeof line, ", size = %u", f.size);
      out += line;
    }
    // Bounds are printed only when they narrow the range, so a reader must take missing ones as 0
    // and 255. Count8 with 1 and 20 adds low = 1, high = 20.
    if (f.kind == K::kCount8 && (f.low != 0 || f.high != 255)) {
      std::snprintf(line, sizeof line, ", low = %u, high = %u", f.low, f.high);
      out += line;
    }
    // The sub-record is given by name, not nested, so a layout used in several places, such as
    // Item10, is printed once.
    if (f.sub != nullptr) {
      out += ", sub = \"";
      out += f.sub->name;
      out += "\"";
    }
    out += " },\n";
  }
  out += "  },\n";
}

// One field as the guide's wire table writes it: "u32 field2", "field1Count bytes field1".
std::string WireField(const RecordLayout& record, size_t i) {
  const FieldLayout& f = record.fields[i];
  const char* count = i > 0 ? record.fields[i - 1].name : "?";
  char text[160];
  switch (f.kind) {
    case K::kCount8:
      if (f.low != 0 || f.high != 255)
        std::snprintf(text, sizeof text, "u8 %s (%u..%u)", f.name, f.low, f.high);
      else
        std::snprintf(text, sizeof text, "u8 %s", f.name);
      break;
    case K::kCount16:
      std::snprintf(text, sizeof text, "u16 %s", f.name);
      break;
    case K::kBytes:
      std::snprintf(text, sizeof text, "%s bytes %s", count, f.name);
      break;
    case K::kText:
      std::snprintf(text, sizeof text, "%s bytes %s (the last one 0)", count, f.name);
      break;
    case K::kFixed:
      std::snprintf(text, sizeof text, "%u bytes %s", f.size, f.name);
      break;
    case K::kRecord:
      std::snprintf(text, sizeof text, "`%s` %s", f.sub->name, f.name);
      break;
    case K::kItems:
      std::snprintf(text, sizeof text, "%s records `%s` %s", count, f.sub->name, f.name);
      break;
    case K::kBlocks:
      std::snprintf(text, sizeof text, "%s blocks `%s` %s", count, f.sub->name, f.name);
      break;
    case K::kOptional:
      std::snprintf(text, sizeof text, "then, when %u more bytes remain:", f.size);
      break;
    default:
      std::snprintf(text, sizeof text, "%s %s", LuaKind(f.kind), f.name);
      break;
  }
  return text;
}

std::string WireFields(const RecordLayout& record) {
  std::string out;
  for (size_t i = 0; i < record.fieldCount; ++i) {
    if (i > 0) out += record.fields[i - 1].kind == K::kOptional ? " " : ", ";
    out += WireField(record, i);
  }
  return out;
}

}  // namespace

std::string ReplyWireTable() {
  std::string out = "| Record | Type codes | Body on the wire, in order |\n|---|---|---|\n";
  const RecordLayout* subs[32] = {};
  size_t subCount = 0;
  for (const MessageKind& kind : kMessageKinds) {
    if (kind.request) continue;
    bool seen = false;
    for (const MessageKind& earlier : kMessageKinds) {
      if (&earlier == &kind) break;
      if (earlier.record == kind.record) seen = true;
    }
    if (seen) continue;
    std::string codes;
    for (const MessageKind& same : kMessageKinds) {
      if (same.record != kind.record) continue;
      char code[16];
      std::snprintf(code, sizeof code, "%s0x%04X", codes.empty() ? "" : ", ", same.type);
      codes += code;
    }
    out += "| `" + std::string(kind.record->name) + "` | " + codes + " | " +
           WireFields(*kind.record) + " |\n";
    subs[subCount++] = kind.record;
  }
  // The sub-records the replies hold, directly or inside another sub-record, after them.
  const size_t replies = subCount;
  for (size_t at = 0; at < subCount; ++at) {
    for (size_t i = 0; i < subs[at]->fieldCount; ++i) {
      const RecordLayout* sub = subs[at]->fields[i].sub;
      bool listed = false;
      for (size_t j = 0; j < subCount; ++j) listed = listed || subs[j] == sub;
      if (sub != nullptr && !listed && subCount < sizeof subs / sizeof subs[0])
        subs[subCount++] = sub;
    }
  }
  for (size_t i = replies; i < subCount; ++i)
    out += "| `" + std::string(subs[i]->name) + "` | (inside a reply) | " + WireFields(*subs[i]) +
           " |\n";
  return out;
}

// The result points to a static table that the caller must not free. count is written without a
// test, so it must not be null.
const MessageKind* MessageKinds(size_t* count) {
  *count = sizeof kMessageKinds / sizeof kMessageKinds[0];
  return kMessageKinds;
}

// A linear search; the types in the table are distinct, so at most one entry matches. 0x1512 gives
// the entry with Reply12, and a type that is not listed gives null, which the caller has to test
// for.
const MessageKind* FindMessageKind(uint16_t type) {
  for (const MessageKind& kind : kMessageKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

// Follows the same rules as MessageKinds: static storage, and a count pointer that must not be
// null.
const RecordLayout* const* SubRecords(size_t* count) {
  *count = sizeof kSubRecords / sizeof kSubRecords[0];
  return kSubRecords;
}

// Builds two local Lua tables as text: records by name, then messages by type code, each naming
// its record. The text returns nothing itself, so it has to be placed in a script that uses both
// locals.
std::string LuaTables() {
  std::string out = "local records = {\n";
  for (const RecordLayout* sub : kSubRecords) AppendRecord(out, *sub);
  const RecordLayout* last = nullptr;
  for (const MessageKind& kind : kMessageKinds) {
    // Several types share one layout, for example 0x1281 and 0x1381 both use Reply81. Layouts are
    // compared by address, and each is printed at its first type only, so the Lua table gets no
    // repeated key.
    bool seen = false;
    for (const MessageKind& earlier : kMessageKinds) {
      // Only entries before the current one count. Without this stop an entry would find itself,
      // seen would be true for every type and no message record would be printed.
      if (&earlier == &kind) break;
      if (earlier.record == kind.record) seen = true;
    }
    if (!seen && kind.record != last) AppendRecord(out, *kind.record);
    last = kind.record;
  }
  out += "}\n\nlocal messages = {\n";
  for (const MessageKind& kind : kMessageKinds) {
    char line[160];
    // The type is written as a numeric key in four hex digits, so 0x1203 gives [0x1203] with
    // request = false and record = "Reply03". The record name comes from the same RecordLayout
    // that AppendRecord printed, which keeps the two tables in step.
    std::snprintf(line, sizeof line,
                  "  [0x%04x] = { request = %s, export = \"%s\", record = \"%s\" },\n", kind.type,
                  kind.request ? "true" : "false", kind.exportName, kind.record->name);
    out += line;
  }
  out += "}\n";
  return out;
}

}  // namespace tvmsg::tool
