// The sample messages: request records through the library's builders, reply bodies through the
// test-side writer, and beside each the field values it was made from.
#include "tool/sample_messages.h"

#include "codec/request_builders.h"
#include "support/wire_bytes.h"

namespace tvmsg_test {
namespace {

using tvmsg::tool::Value;

// The expected fields of one record, in wire order.
class Fields {
 public:
  // The 64-bit parameter keeps unsigned 32-bit values positive: 0xDEADBEEF is stored as
  // 3735928559, not as a negative number. Returning *this lets calls chain, and the chain's order
  // becomes the member order that Flatten later walks.
  Fields& n(const std::string& name, int64_t v) {
    v_.Set(name, Value::Int(v));
    return *this;
  }
  // The inputs used here, 1.5 and -2.25, are exact in binary, so the float sent and the double
  // expected have the same value.
  Fields& f(const std::string& name, double v) {
    v_.Set(name, Value::Float(v));
    return *this;
  }
  // An empty vector still sets the member, so a decoder has to report the field even when no bytes
  // follow its count.
  Fields& b(const std::string& name, const Bytes& bytes) {
    v_.Set(name, Value::Hex(bytes.data(), bytes.size()));
    return *this;
  }
  // Adds two members, the count first because it precedes the bytes on the wire: with five bytes,
  // "field1" gives field1Count = 5 and then field1. A count that is not followed by bytes, such as
  // that of a list, has to be set with n().
  Fields& counted(const std::string& name, const Bytes& bytes) {
    return n(name + "Count", static_cast<int64_t>(bytes.size())).b(name, bytes);
  }
  Fields& sub(const std::string& name, const Fields& fields) {
    v_.Set(name, fields.v_);
    return *this;
  }
  // Set returns a reference to the array just stored, so the items are pushed in place. No items
  // leaves an empty array under the name, as for the first entry in Body42.
  Fields& list(const std::string& name, const std::vector<Fields>& items) {
    Value& a = v_.Set(name, Value::Array());
    for (const Fields& item : items) a.Push(item.v_);
    return *this;
  }
  const Value& value() const { return v_; }

 private:
  // Starts as an object, so a record without fields still gives an object.
  Value v_ = Value::Object();
};

// Points into the vector's own storage, so the vector must stay alive and unchanged until the
// builder has run. An empty vector becomes a null pointer, to go with its count of 0.
const uint8_t* Ptr(const Bytes& b) { return b.empty() ? nullptr : b.data(); }
// For fields with a one-byte count, so at most 255 bytes: the 300 bytes of b4 would wrap to 44
// here. The longest vector passed to it has 20.
uint8_t Count(const Bytes& b) { return static_cast<uint8_t>(b.size()); }
// For fields with a two-byte count. Which of the two helpers fits depends on the field and not on
// the data: the four bytes of b3 go through both.
uint16_t Count16(const Bytes& b) { return static_cast<uint16_t>(b.size()); }

// N is deduced from the array, so a tail of another size needs no change here. The values count up
// from `first` and wrap after 0xFF; the requests use different starting values, so a tail from the
// wrong record shows.
template <size_t N>
void Fill(uint8_t (&tail)[N], unsigned first) {
  for (size_t i = 0; i < N; ++i) tail[i] = static_cast<uint8_t>(first + i);
}
// Copies the tail out of the record, so the expectation follows whatever Fill put there.
template <size_t N>
Bytes TailBytes(const uint8_t (&tail)[N]) {
  return Bytes(tail, tail + N);
}

// Gives the shape shared by requests and replies. Tag 0x43 and extension 0xFF are the same for all
// messages; `length` covers the whole datagram, header included. The capture fixture looks members
// up by these names and dereferences the result, so a renamed key breaks it.
Value Header(size_t length, uint16_t type, uint8_t flags, bool request, const std::string& record,
             const std::string& exportName, const Fields& fields) {
  Value v = Value::Object();
  v.Set("length", Value::Int(static_cast<int64_t>(length)));
  v.Set("tag", Value::Int(0x43));
  v.Set("type", Value::Int(type));
  v.Set("extension", Value::Int(0xFF));
  v.Set("flags", Value::Int(flags));
  v.Set("kind", Value::Text(request ? "request" : "reply"));
  v.Set("record", Value::Text(record));
  v.Set("export", Value::Text(exportName));
  v.Set("fields", fields.value());
  return v;
}

// The header flag of the next build; SampleRequests starts every sequence the same way.
uint32_t nextHeaderFlag = 0;

// Builds `request` with `build` and pairs the message with its expected fields.
template <typename Record, typename Build>
SampleMessage Built(const char* exportName, const char* record, uint16_t type, const Record& r,
                    Build build, const Fields& fields) {
  // The toggle comes before use, so the first request gets flag 1 and the second 0. Inserting or
  // removing a request therefore changes the expected flags of all that follow it.
  const uint32_t flag = (nextHeaderFlag ^= 1);
  SampleMessage m;
  m.name = exportName;
  m.record = record;
  m.request = true;
  // Has to hold the largest request; the longest byte fields in the samples are 300, 260 and 257
  // bytes, so 4096 leaves ample room.
  std::vector<uint8_t> buffer(4096);
  MessageBuffer b{1, buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size())};
  // The builder's return value decides how many bytes are kept and also serves as the expected
  // length field, so a builder that returns one number and writes another into the header fails
  // the comparison.
  const uint16_t length = build(r, b, flag);
  m.bytes.assign(buffer.begin(), buffer.begin() + length);
  // Flag 1 is expected as 0x80, the top bit of the flags byte, and flag 0 as a zero byte.
  m.expected = Header(length, type, flag ? 0x80 : 0, true, record, exportName, fields);
  return m;
}

// The size is expected as 8 whatever the struct's first member holds: the samples put 0, 8 and 1
// there. The 8 bytes are the size byte itself, then 4, 2 and 1 bytes of values.
Fields Item8AFields(const Item8A& i) {
  return Fields().n("size", 8).n("value1", i.value1).n("value2", i.value2).n("value3", i.value3);
}
// As with Item8AFields, the size comes from the caller and not from the struct, whose first member
// is 0 in one sample and 10 in the other.
Fields Item10Fields(const Item10& i, int size) {
  return Fields()
      .n("size", size)
      .n("value1", i.value1)
      .n("value2", i.value2)
      .n("value3", i.value3)
      .n("value4", i.value4);
}

}  // namespace

std::vector<SampleMessage> SampleRequests() {
  std::vector<SampleMessage> out;
  // Twelve toggles bring the flag back to 0 by themselves; the reset keeps repeated calls
  // identical if the number of requests becomes odd.
  nextHeaderFlag = 0;
  // The byte fields outlive the builds below.
  static const Bytes b1 = Pattern(5, 0x10), b2 = Pattern(3, 0x20), b3 = Pattern(4, 0x30),
                     b4 = Pattern(300, 0x40), b5 = Pattern(2, 0x50), b6 = Pattern(260, 0x60),
                     b7 = Pattern(1, 0x70), none;
  {
    // The braces zero the record first, here and in the blocks below, so a member that is not
    // assigned goes in as zero or null rather than as stack garbage.
    MqfburlmsRequest r{};
    r.field1Count = Count(b1);
    r.field1 = Ptr(b1);
    Fill(r.tail, 0xA0);
    out.push_back(Built("MQFBURLMS", "MqfburlmsRequest", 0x7121, r, tvmsg::BuildMqfburlms,
                        Fields().counted("field1", b1).b("tail", TailBytes(r.tail))));
  }
  {
    MrfbmsRequest r{};
    r.field1 = 0x12345678;
    r.field2Count = Count(b2);
    r.field2 = Ptr(b2);
    r.field3 = 7;
    r.field4 = 8;
    r.field5 = 0xDEADBEEF;
    r.field6Count = Count(b3);
    r.field6 = Ptr(b3);
    // The leading 0 is the item's size member; 20 is expected on the wire all the same.
    r.field7 = Item20{0, 1, 2, 3, 1.5f, -2.25f, 6, 7, 8, 9, 10};
    r.field8 = 9;
    Fill(r.tail, 0xB0);
    // Written out by hand rather than read from r.field7, so both lists must be changed together.
    Fields item20 = Fields()
                        .n("size", 20)
                        .n("value1", 1)
                        .n("value2", 2)
                        .n("value3", 3)
                        .f("value4", 1.5)
                        .f("value5", -2.25)
                        .n("value6", 6)
                        .n("value7", 7)
                        .n("value8", 8)
                        .n("value9", 9)
                        .n("value10", 10);
    out.push_back(Built("MRFBMS", "MrfbmsRequest", 0x7131, r, tvmsg::BuildMrfbms,
                        Fields()
                            .n("field1", 0x12345678)
                            .counted("field2", b2)
                            .n("field3", 7)
                            .n("field4", 8)
                            .n("field5", 0xDEADBEEF)
                            .counted("field6", b3)
                            .sub("field7", item20)
                            .n("field8", 9)
                            .b("tail", TailBytes(r.tail))));
  }
  {
    // The two byte fields have different lengths, 2 and 5, so swapping them would show. A value
    // like 0x05050505 reads the same in either byte order; 0x1234 in field7 is the one that
    // reveals a swap.
    Mrfbms2Request r{};
    r.field1 = 1;
    r.field2Count = Count(b5);
    r.field2 = Ptr(b5);
    r.field3 = 3;
    r.field4 = 4;
    r.field5 = 0x05050505;
    r.field6Count = Count(b1);
    r.field6 = Ptr(b1);
    r.field7 = 0x1234;
    r.field8 = 8;
    r.field9 = 9;
    Fill(r.tail, 0xC0);
    out.push_back(Built("MRFBMS2", "Mrfbms2Request", 0x7132, r, tvmsg::BuildMrfbms2,
                        Fields()
                            .n("field1", 1)
                            .counted("field2", b5)
                            .n("field3", 3)
                            .n("field4", 4)
                            .n("field5", 0x05050505)
                            .counted("field6", b1)
                            .n("field7", 0x1234)
                            .n("field8", 8)
                            .n("field9", 9)
                            .b("tail", TailBytes(r.tail))));
  }
  {
    // The first members, 0 and 99, are wrong sizes, and the expectation below is 8 for both. The
    // remaining values cover the limits of their widths: 0xFFFFFFFF, 0 and 255.
    static const Item8B items[2] = {{0, 0x01020304, 5, 6, 7}, {99, 0xFFFFFFFF, 0, 255, 1}};
    MnrmsRequest r{};
    r.field1Count = Count(b7);
    r.field1 = Ptr(b7);
    // 300 bytes need both count bytes, 0x012C; a decoder that reads one byte gets 44 or 1 and
    // loses its place for the rest of the message.
    r.field2Count = Count16(b4);
    r.field2 = Ptr(b4);
    r.field3 = 3;
    // An absent field: count 0 with a null pointer. It is still expected in the result, as a count
    // of 0 and empty bytes.
    r.field4Count = 0;
    r.field4 = nullptr;
    r.field5Count = Count(b5);
    r.field5 = Ptr(b5);
    // A two-byte count with a small value: its high byte is zero but still takes up space on the
    // wire.
    r.field6Count = Count16(b3);
    r.field6 = Ptr(b3);
    r.field7 = 7;
    r.field8 = 0x0808;
    r.field9 = 0x0909;
    r.field10 = 0xFFFF;
    r.field11Count = 2;
    r.field11 = items;
    Fill(r.tail, 0xD0);
    auto item = [](const Item8B& i) {
      return Fields()
          .n("size", 8)
          .n("value1", i.value1)
          .n("value2", i.value2)
          .n("value3", i.value3)
          .n("value4", i.value4);
    };
    // The list's count is set by hand as 2 and must match both r.field11Count and the number of
    // items given to list().
    out.push_back(Built("MNRMS", "MnrmsRequest", 0x7141, r, tvmsg::BuildMnrms,
                        Fields()
                            .counted("field1", b7)
                            .counted("field2", b4)
                            .n("field3", 3)
                            .counted("field4", none)
                            .counted("field5", b5)
                            .counted("field6", b3)
                            .n("field7", 7)
                            .n("field8", 0x0808)
                            .n("field9", 0x0909)
                            .n("field10", 0xFFFF)
                            .n("field11Count", 2)
                            .list("field11", {item(items[0]), item(items[1])})
                            .b("tail", TailBytes(r.tail))));
  }
  {
    MgbimsRequest r{};
    r.field1Count = Count(b7);
    r.field1 = Ptr(b7);
    r.field2Count = Count(b5);
    r.field2 = Ptr(b5);
    r.field3Count = Count(b2);
    r.field3 = Ptr(b2);
    // 260 bytes make the count 0x0104, so both of its bytes are nonzero. The three fields before
    // it have one-byte counts.
    r.field4Count = Count16(b6);
    r.field4 = Ptr(b6);
    Fill(r.tail, 0xE0);
    out.push_back(Built("MGBIMS", "MgbimsRequest", 0x7148, r, tvmsg::BuildMgbims,
                        Fields()
                            .counted("field1", b7)
                            .counted("field2", b5)
                            .counted("field3", b2)
                            .counted("field4", b6)
                            .b("tail", TailBytes(r.tail))));
  }
  {
    MrcmsRequest r{};
    r.field1 = 0xEE;  // not read: the body's own size goes out
    r.field2 = 0x11223344;
    r.field3 = 0x5566;
    r.field4 = 0x77;
    r.field5Count = Count(b2);
    r.field5 = Ptr(b2);
    Fill(r.tail, 0xF0);
    // Field1 is expected as 17, the 14 fixed bytes plus the three bytes of b2, and not as the 0xEE
    // set above. A change to the length of b2 has to be carried over to the 3.
    out.push_back(Built("MRCMS", "MrcmsRequest", 0x7151, r, tvmsg::BuildMrcms,
                        Fields()
                            .n("field1", 14 + 3)
                            .n("field2", 0x11223344)
                            .n("field3", 0x5566)
                            .n("field4", 0x77)
                            .counted("field5", b2)
                            .b("tail", TailBytes(r.tail))));
  }
  // Declared outside the blocks because two requests use it: MPTMS sends all three items, MRDSMS
  // the middle one.
  static const Item8A items8a[3] = {{0, 1, 2, 3}, {8, 0x80000000, 0xFFFF, 0xFF}, {1, 7, 8, 9}};
  {
    MptmsRequest r{};
    r.field1 = 0xCAFEBABE;
    r.field2 = 0xBEEF;
    r.field3Count = 3;
    r.field3 = items8a;
    Fill(r.tail, 0x01);
    out.push_back(Built("MPTMS", "MptmsRequest", 0x7153, r, tvmsg::BuildMptms,
                        Fields()
                            .n("field1", 0xCAFEBABE)
                            .n("field2", 0xBEEF)
                            .n("field3Count", 3)
                            .list("field3", {Item8AFields(items8a[0]), Item8AFields(items8a[1]),
                                             Item8AFields(items8a[2])})
                            .b("tail", TailBytes(r.tail))));
  }
  {
    // An Item10 takes 10 bytes on the wire: the size byte, then 4, 2, 2 and 1 bytes of values.
    static const Item10 items[2] = {{0, 0x0A0B0C0D, 0x0E0F, 0x1011, 0x12}, {10, 1, 2, 3, 4}};
    Mp2prmsRequest r{};
    r.field1Count = Count(b5);
    r.field1 = Ptr(b5);
    r.field2 = 0x22222222;
    r.field3Count = 2;
    r.field3 = items;
    Fill(r.tail, 0x11);
    out.push_back(
        Built("MP2PRMS", "Mp2prmsRequest", 0x7157, r, tvmsg::BuildMp2prms,
              Fields()
                  .counted("field1", b5)
                  .n("field2", 0x22222222)
                  .n("field3Count", 2)
                  .list("field3", {Item10Fields(items[0], 10), Item10Fields(items[1], 10)})
                  .b("tail", TailBytes(r.tail))));
  }
  {
    MenmsRequest r{};
    r.field1 = 0x42;
    r.field2Count = Count(b3);
    r.field2 = Ptr(b3);
    Fill(r.tail, 0x21);
    out.push_back(
        Built("MENMS", "MenmsRequest", 0x7171, r, tvmsg::BuildMenms,
              Fields().n("field1", 0x42).counted("field2", b3).b("tail", TailBytes(r.tail))));
  }
  {
    static const Bytes e2 = Pattern(20, 0x80), e3 = Pattern(1, 0x90), e12 = Pattern(3, 0xA0),
                       e14 = Pattern(257, 0xB0);
    static MrdsmsEntry entries[2] = {};
    // The two entries are opposites. Entry 0 has 20 bytes in field2, 1 in field3, 3 in field12 and
    // none in field14; entry 1 has 1, 20, none and 257. Entries of different length show whether a
    // decoder finds the start of the second one correctly.
    for (int i = 0; i < 2; ++i) {
      MrdsmsEntry& e = entries[i];
      e.field1 = 0xFFFF;  // not written: the block's length goes out
      e.field2Count = Count(i ? e3 : e2);
      e.field2 = Ptr(i ? e3 : e2);
      e.field3Count = Count(i ? e2 : e3);
      e.field3 = Ptr(i ? e2 : e3);
      // Adding i makes the numbers differ between the entries, so reading the same entry twice
      // would show.
      e.field4 = 0x04040404u + i;
      e.field5 = static_cast<uint16_t>(0x0505 + i);
      e.field6 = static_cast<uint16_t>(0x0606 + i);
      e.field7 = 7u + i;
      e.field8 = 8u + i;
      e.field9 = 9u + i;
      e.field10 = 10u + i;
      e.field11 = 11u + i;
      e.field12Count = i ? 0 : Count(e12);
      e.field12 = i ? nullptr : Ptr(e12);
      e.field13Count = Count(e3);
      e.field13 = Ptr(e3);
      e.field14Count = i ? Count16(e14) : 0;
      e.field14 = i ? Ptr(e14) : nullptr;
      e.field15Count = Count(e12);
      e.field15 = Ptr(e12);
      e.field16 = 0x16161616u + i;
      e.field17 = 0x17171717u + i;
    }
    // Repeats the choices of the loop above, with `none` for the null fields. The two must be kept
    // in step, or the expectation describes other bytes than those sent.
    auto entry = [&](int i) {
      const MrdsmsEntry& e = entries[i];
      const Bytes& f2 = i ? e3 : e2;
      const Bytes& f3 = i ? e2 : e3;
      const Bytes& f12 = i ? none : e12;
      const Bytes& f14 = i ? e14 : none;
      // 43 is the total of the fixed-width fields and the counts after field1; the 2 added below
      // is field1 itself. Entry 0 gives 43 + 20 + 1 + 3 + 1 + 0 + 3 = 71, so field1 is 73. Entry 1
      // gives 43 + 1 + 20 + 0 + 1 + 257 + 3 = 325, so field1 is 327, which no longer fits in one
      // byte.
      const size_t content =
          43 + f2.size() + f3.size() + f12.size() + e3.size() + f14.size() + e12.size();
      return Fields()
          .n("field1", static_cast<int64_t>(content + 2))
          .counted("field2", f2)
          .counted("field3", f3)
          .n("field4", e.field4)
          .n("field5", e.field5)
          .n("field6", e.field6)
          .n("field7", e.field7)
          .n("field8", e.field8)
          .n("field9", e.field9)
          .n("field10", e.field10)
          .n("field11", e.field11)
          .counted("field12", f12)
          .counted("field13", e3)
          .counted("field14", f14)
          .counted("field15", e12)
          .n("field16", e.field16)
          .n("field17", e.field17);
    };
    MrdsmsRequest r{};
    r.field1 = 0x51015101;
    r.field2 = 2;
    r.field3Count = 1;
    // Points at the middle item, the one with the large values, so the count must stay at 1 or 2
    // to remain inside the array.
    r.field3 = items8a + 1;
    r.field4Count = 2;
    r.field4 = entries;
    Fill(r.tail, 0x31);
    out.push_back(Built("MRDSMS", "MrdsmsRequest", 0x5101, r, tvmsg::BuildMrdsms,
                        Fields()
                            .n("field1", 0x51015101)
                            .n("field2", 2)
                            .n("field3Count", 1)
                            .list("field3", {Item8AFields(items8a[1])})
                            .n("field4Count", 2)
                            .list("field4", {entry(0), entry(1)})
                            .b("tail", TailBytes(r.tail))));
  }
  {
    MrurlidmsRequest r{};
    // The same value as the type code in this message's header, so a match here alone does not
    // prove that the right offset was read.
    r.field1 = 0x5103;
    r.field2Count = Count(b2);
    r.field2 = Ptr(b2);
    r.field3Count = 0;
    r.field3 = nullptr;
    Fill(r.tail, 0x41);
    out.push_back(Built("MRURLIDMS", "MrurlidmsRequest", 0x5103, r, tvmsg::BuildMrurlidms,
                        Fields()
                            .n("field1", 0x5103)
                            .counted("field2", b2)
                            .counted("field3", none)
                            .b("tail", TailBytes(r.tail))));
  }
  {
    MdskamsRequest r{};
    r.field1 = 1;
    // The values around the sign bit show whether fields are decoded as unsigned: 0x80000000 must
    // come out as 2147483648 and 0xFFFFFFFF as 4294967295, not as -2147483648 and -1.
    r.field2 = 0x7FFFFFFF;
    r.field3 = 0x80000000;
    r.field4 = 0;
    r.field5 = 0xFFFFFFFF;
    r.field6 = 6;
    Fill(r.tail, 0x51);
    out.push_back(Built("MDSKAMS", "MdskamsRequest", 0x5111, r, tvmsg::BuildMdskams,
                        Fields()
                            .n("field1", 1)
                            .n("field2", 0x7FFFFFFF)
                            .n("field3", 0x80000000)
                            .n("field4", 0)
                            .n("field5", 0xFFFFFFFF)
                            .n("field6", 6)
                            .b("tail", TailBytes(r.tail))));
  }
  return out;
}

namespace {

// A reply body and the fields it was written from.
struct Body {
  // The body alone; SampleReplies puts the seven header bytes in front.
  Bytes bytes;
  Fields fields;
};

// The seed goes into both the number and the tail, so the five type codes that share this body get
// different messages: seed 1 gives field1 = 0x02020203. Bytes and fields are written separately,
// here and in the functions below, so a change to one side must be made on the other.
Body Body02(unsigned seed) {
  const Bytes tail = Pattern(4, seed);
  return {Wire().u32(0x02020202u + seed).bytes(tail).data,
          Fields().n("field1", 0x02020202u + seed).b("tail", tail)};
}
// Four 4-byte numbers, one byte and a 4-byte tail make 21 bytes, and 28 with the header.
Body Body12(unsigned seed) {
  const Bytes tail = Pattern(4, seed);
  return {Wire().u32(1).u32(0xFFFFFFFF).u32(seed).u32(0x12121212).u8(0x12).bytes(tail).data,
          Fields()
              .n("field1", 1)
              .n("field2", 0xFFFFFFFF)
              .n("field3", seed)
              .n("field4", 0x12121212)
              .n("field5", 0x12)
              .b("tail", tail)};
}
// Two counted fields back to back, of 1 and 20 bytes: a wrong first count shifts the second and
// the tail.
Body Body22(unsigned seed) {
  const Bytes a = Pattern(1, seed), b = Pattern(20, seed + 1), tail = Pattern(4, 0x22);
  return {Wire().counted8(a).counted8(b).bytes(tail).data,
          Fields().counted("field1", a).counted("field2", b).b("tail", tail)};
}
// Also the source of the capture's damaged frames, which are made from the last reply. Its tail is
// 2 bytes, so dropping one byte cuts the tail and dropping three reaches into field5.
Body Body33(unsigned seed) {
  const Bytes a = Pattern(7, seed), tail = Pattern(2, 0x33);
  return {Wire().u32(0x33333333).counted8(a).u32(seed).u8(0xFE).u8(1).bytes(tail).data,
          Fields()
              .n("field1", 0x33333333)
              .counted("field2", a)
              .n("field3", seed)
              .n("field4", 0xFE)
              .n("field5", 1)
              .b("tail", tail)};
}
// The 200 bytes of field3 need a count above 127, which a decoder using signed bytes would read as
// negative. The body is 239 bytes, so the whole message, at 246, still has a length with a zero
// high byte.
Body Body34(unsigned seed) {
  const Bytes a = Pattern(20, seed), b = Pattern(200, 0x34), tail = Pattern(4, 0x35);
  return {Wire()
              .counted8(a)
              .u32(0x34343434)
              .counted8(b)
              .u32(seed)
              .u16(0xABCD)
              .u8(0x34)
              .u16(0x3434)
              .bytes(tail)
              .data,
          Fields()
              .counted("field1", a)
              .n("field2", 0x34343434)
              .counted("field3", b)
              .n("field4", seed)
              .n("field5", 0xABCD)
              .n("field6", 0x34)
              .n("field7", 0x3434)
              .b("tail", tail)};
}
Body Body42(unsigned seed) {
  const Bytes a = Pattern(3, seed), tail = Pattern(4, 0x42);
  Wire w;
  w.counted8(a).u8(2);
  std::vector<Fields> entries;
  // Entry e holds e items, so the first has an empty list and the second has one item. Both
  // one-byte values after the 4-byte number are e: field3 and then the item count. With seed 16,
  // field2 is 16000 and 16001.
  for (unsigned e = 0; e < 2; ++e) {
    w.u16(0x4200 + e).u32(seed * 1000u + e).u8(e).u8(e);
    std::vector<Fields> items;
    for (unsigned k = 0; k < e; ++k) {
      // The size byte counts itself: 1 + 4 + 2 + 2 + 1 = 10.
      w.u8(10).u32(0x10101010u + k).u16(0x2020).u16(0x3030).u8(0x40);
      items.push_back(Fields()
                          .n("size", 10)
                          .n("value1", 0x10101010u + k)
                          .n("value2", 0x2020)
                          .n("value3", 0x3030)
                          .n("value4", 0x40));
    }
    entries.push_back(Fields()
                          .n("field1", 0x4200 + e)
                          .n("field2", seed * 1000u + e)
                          .n("field3", e)
                          .n("field4Count", e)
                          .list("field4", items));
  }
  // The tail follows the last entry directly, so its position depends on all the counts before it.
  w.bytes(tail);
  return {
      w.data,
      Fields().counted("field1", a).n("field2Count", 2).list("field2", entries).b("tail", tail)};
}
// The one reply body without a tail: the message ends right after field12.
Body Body49(unsigned seed) {
  const Bytes a = Pattern(2, seed), b = Pattern(5, 0x49);
  Wire w;
  w.counted8(a).counted8(b).u32(3).u16(4).u16(5);
  Fields f;
  f.counted("field1", a).counted("field2", b).n("field3", 3).n("field4", 4).n("field5", 5);
  // Writes field6 to field12 as seven 4-byte numbers whose bytes repeat the field number, from
  // 0x06060606 to 0x0C0C0C0C, so a misplaced read shows which field it hit.
  for (unsigned k = 6; k <= 12; ++k) {
    w.u32(k * 0x01010101u);
    f.n("field" + std::to_string(k), k * 0x01010101u);
  }
  return {w.data, f};
}
Body Body52(unsigned seed) {
  const Bytes tail = Pattern(6, 0x52);
  return {Wire().u32(seed).u16(0x5252).bytes(tail).data,
          Fields().n("field1", seed).n("field2", 0x5252).b("tail", tail)};
}
// Starts like Body52 but has two more numbers before a tail of the same length, so decoding it as
// the shorter record leaves 6 bytes over. The last number, 0x0054, has a zero high byte and so
// depends on the byte order.
Body Body54(unsigned seed) {
  const Bytes tail = Pattern(6, 0x54);
  return {Wire().u32(seed).u16(0x5454).u32(0x54545454).u16(0x0054).bytes(tail).data,
          Fields()
              .n("field1", seed)
              .n("field2", 0x5454)
              .n("field3", 0x54545454)
              .n("field4", 0x0054)
              .b("tail", tail)};
}
// The item is embedded once, without a count before it, so it is expected as an object and not as
// a list. Its size byte, 10, includes itself.
Body Body58(unsigned seed) {
  const Bytes a = Pattern(4, seed), tail = Pattern(7, 0x58);
  return {Wire()
              .counted8(a)
              .u32(0x58585858)
              .u8(10)
              .u32(seed)
              .u16(0x0102)
              .u16(0x0304)
              .u8(0x05)
              .bytes(tail)
              .data,
          Fields()
              .counted("field1", a)
              .n("field2", 0x58585858)
              .sub("field3", Fields()
                                 .n("size", 10)
                                 .n("value1", seed)
                                 .n("value2", 0x0102)
                                 .n("value3", 0x0304)
                                 .n("value4", 0x05))
              .b("tail", tail)};
}
Body Body81(unsigned seed) {
  // The closing zero byte belongs to the field: the count is 4, and the expected bytes include it.
  // The letter follows the seed, from 'i' for seed 8 to 'n' for seed 13.
  const Bytes text = {'t', 'v', static_cast<uint8_t>('a' + seed % 26), 0}, tail = Pattern(8, 0x81);
  return {Wire().u32(0x81818181).u16(0x8181).u32(seed).counted16(text).bytes(tail).data,
          Fields()
              .n("field1", 0x81818181)
              .n("field2", 0x8181)
              .n("field3", seed)
              .counted("field4", text)
              .b("tail", tail)};
}

}  // namespace

std::vector<SampleMessage> SampleReplies() {
  struct Code {
    uint16_t type;
    const char* record;
    Body (*body)(unsigned);
  };
  // Reply03 shares its body with Reply02, so the record name and not the body function decides
  // what is expected. The last row matters to BuildCapture, which makes its truncated and
  // over-long frames from the final reply; a row added at the end changes those frames.
  static const Code kCodes[] = {
      {0x1502, "Reply02", Body02}, {0x1602, "Reply02", Body02}, {0x1702, "Reply02", Body02},
      {0x1203, "Reply03", Body02}, {0x1503, "Reply03", Body02}, {0x1212, "Reply12", Body12},
      {0x1512, "Reply12", Body12}, {0x1281, "Reply81", Body81}, {0x1381, "Reply81", Body81},
      {0x1481, "Reply81", Body81}, {0x1581, "Reply81", Body81}, {0x1681, "Reply81", Body81},
      {0x1781, "Reply81", Body81}, {0x1452, "Reply52", Body52}, {0x1752, "Reply52", Body52},
      {0x1742, "Reply42", Body42}, {0x1422, "Reply22", Body22}, {0x1722, "Reply22", Body22},
      {0x1454, "Reply54", Body54}, {0x1754, "Reply54", Body54}, {0x1458, "Reply58", Body58},
      {0x1758, "Reply58", Body58}, {0x1734, "Reply34", Body34}, {0x1749, "Reply49", Body49},
      {0x1433, "Reply33", Body33}, {0x1733, "Reply33", Body33},
  };
  std::vector<SampleMessage> out;
  unsigned seed = 1;
  for (const Code& code : kCodes) {
    // The seed goes up by one per row, so codes that share a body function still get different
    // contents. Inserting a row changes the bytes of all the replies after it.
    const Body body = code.body(seed++);
    SampleMessage m;
    char name[32];
    // The type code is part of the name because a record name can appear in several rows.
    std::snprintf(name, sizeof name, "%s 0x%04x", code.record, code.type);
    m.name = name;
    m.record = code.record;
    // The header is 2 + 1 + 2 + 1 + 1 = 7 bytes, and the length counts the header too: the 12-byte
    // body of Reply52 gives 19.
    const size_t length = 7 + body.bytes.size();
    // Written here without the library, so an error in the library's own encoding cannot hide in
    // both the message and its expectation.
    m.bytes = Wire()
                  .u16(static_cast<unsigned>(length))
                  .u8(0x43)
                  .u16(code.type)
                  .u8(0xFF)
                  .u8(0)
                  .bytes(body.bytes)
                  .data;
    // The flags are 0 in all replies, matching the byte written above, and the same export name is
    // expected for the whole table.
    m.expected = Header(length, code.type, 0, false, code.record, "OUDPMR", body.fields);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tvmsg_test
