// The request builders through the built library: every export's bytes against a test-side
// writer, for whole, empty and rejected records, exact and short buffers and each header flag.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/abi_library.h"
#include "support/test_files.h"
#include "support/wire_bytes.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::Bytes;
using tvmsg_test::Pattern;
using tvmsg_test::Wire;

// Owns what the records of a case point to.
struct Pool {
  // shared_ptr<void> keeps the deleter of the real vector type, so lists of different element
  // types can be held together. The list may grow freely: it moves the shared_ptrs and not the
  // elements, so pointers already handed out stay valid.
  std::vector<std::shared_ptr<void>> held;
  template <typename T>
  const T* Hold(std::vector<T> items) {
    auto kept = std::make_shared<std::vector<T>>(std::move(items));
    held.push_back(kept);
    // An empty list gives null, so a field built with count 0 gets a null pointer unless a case
    // sets another one.
    return kept->empty() ? nullptr : kept->data();
  }
};

struct BuildCase {
  std::string name;
  const char* exportName;
  uint16_t type;
  Bytes body;        // the expected body
  bool good = true;  // the good flag after a build into an exactly sized buffer
  // Calls the export, with the case's record or with a null record.
  std::function<uint16_t(void* fn, bool withRecord, MessageBuffer* buffer)> invoke;
};

template <typename Request>
BuildCase Case(std::string name, const char* exportName, uint16_t type, std::shared_ptr<Pool> pool,
               const Request& request, Bytes body, bool good = true) {
  BuildCase c;
  c.name = std::move(name);
  c.exportName = exportName;
  c.type = type;
  c.body = std::move(body);
  c.good = good;
  // Captures the record and the pool by value. The record's pointers lead into the pool, so a case
  // stays usable after AllCases has returned, and later changes to the caller's record do not
  // reach it. The cast restores the signature lost in the void pointer, so Request has to be the
  // type that the named export takes.
  c.invoke = [pool, request](void* fn, bool withRecord, MessageBuffer* buffer) {
    using Fn = uint16_t(TVMSG_CALL*)(const Request*, MessageBuffer*);
    return reinterpret_cast<Fn>(fn)(withRecord ? &request : nullptr, buffer);
  };
  return c;
}

// The whole message: length, 'C', type, 0xFF, flags, body.
Bytes Message(uint16_t type, uint8_t flags, const Bytes& body) {
  Wire w;
  // The length counts the 7 header bytes and so includes itself: the 28-byte body of MDSKAMS gives
  // 35. The expected bytes put it in front with its low byte first.
  w.u16(static_cast<unsigned>(7 + body.size())).u8(0x43).u16(type).u8(0xFF).u8(flags).bytes(body);
  return w.data;
}

template <size_t N>
void SetTail(uint8_t (&tail)[N], unsigned first) {
  for (size_t i = 0; i < N; ++i) tail[i] = static_cast<uint8_t>(first + i);
}

// The record's first member is 0 but PutItem8A writes 8, so a builder that copied the member would
// fail. For v = 0xFFFFFFFF the second value wraps to 0.
Item8A MakeItem8A(uint32_t v) { return Item8A{0, v, static_cast<uint16_t>(v + 1), 0x3C}; }
void PutItem8A(Wire& w, const Item8A& i) { w.u8(8).u32(i.value1).u16(i.value2).u8(i.value3); }

// Here the first member is 0x77, again unlike the 8 expected on the wire.
Item8B MakeItem8B(uint32_t v) { return Item8B{0x77, v, 1, 2, 3}; }
void PutItem8B(Wire& w, const Item8B& i) {
  w.u8(8).u32(i.value1).u8(i.value2).u8(i.value3).u8(i.value4);
}

Item10 MakeItem10(uint32_t v) { return Item10{0, v, 0xBEEF, 0x1234, 0x99}; }
void PutItem10(Wire& w, const Item10& i) {
  w.u8(10).u32(i.value1).u16(i.value2).u16(i.value3).u8(i.value4);
}

// An entry of MRDSMS with the given counts for its six counted fields.
struct EntryShape {
  // In order, the counts of field2, field3, field12, field13, field14 and field15. The first two
  // must lie between 1 and 20 for the entry to be accepted. field14 has a 16-bit count and the
  // others 8-bit ones, so larger values would be cut by the casts in MakeEntry.
  size_t a, b, c, d, e, f;
};
MrdsmsEntry MakeEntry(Pool& pool, const EntryShape& s, unsigned seed) {
  MrdsmsEntry e = {};
  // PutEntry leaves this field out, so its value must not show up in the message.
  e.field1 = 69;
  e.field2Count = static_cast<uint8_t>(s.a);
  e.field2 = pool.Hold(Pattern(s.a, seed));
  e.field3Count = static_cast<uint8_t>(s.b);
  e.field3 = pool.Hold(Pattern(s.b, seed + 0x20));
  e.field4 = 0x11111111u * (seed & 7);
  e.field5 = 0x2222;
  e.field6 = 0x3333;
  e.field7 = 7;
  e.field8 = 8;
  e.field9 = 9;
  e.field10 = 10;
  e.field11 = 0xFFFFFFFFu;
  e.field12Count = static_cast<uint8_t>(s.c);
  e.field12 = pool.Hold(Pattern(s.c, seed + 0x40));
  e.field13Count = static_cast<uint8_t>(s.d);
  e.field13 = pool.Hold(Pattern(s.d, seed + 0x60));
  e.field14Count = static_cast<uint16_t>(s.e);
  e.field14 = pool.Hold(Pattern(s.e, seed + 0x80));
  e.field15Count = static_cast<uint8_t>(s.f);
  e.field15 = pool.Hold(Pattern(s.f, seed + 0xA0));
  e.field16 = 0xA5A5A5A5u;
  // The seed goes out as the last field, so entries of the same shape still differ on the wire.
  e.field17 = seed;
  return e;
}
// The entry on the wire: u16 content length + 2, then the content.
void PutEntry(Wire& w, const MrdsmsEntry& e) {
  Wire content;
  content.counted8(Bytes(e.field2, e.field2 + e.field2Count))
      .counted8(Bytes(e.field3, e.field3 + e.field3Count))
      .u32(e.field4)
      .u16(e.field5)
      .u16(e.field6)
      .u32(e.field7)
      .u32(e.field8)
      .u32(e.field9)
      .u32(e.field10)
      .u32(e.field11)
      .counted8(Bytes(e.field12, e.field12 + e.field12Count))
      .counted8(Bytes(e.field13, e.field13 + e.field13Count))
      .counted16(Bytes(e.field14, e.field14 + e.field14Count))
      .counted8(Bytes(e.field15, e.field15 + e.field15Count))
      .u32(e.field16)
      .u32(e.field17);
  // The prefix counts its own 2 bytes. An entry with one byte each in field2 and field3 has 43 + 2
  // = 45 bytes of content, so the prefix says 47.
  w.u16(static_cast<unsigned>(content.data.size() + 2)).bytes(content.data);
}

// MRDSMS with one leading Item8A and the given entries; `written` says which reach the wire.
BuildCase MrdsmsCase(std::string name, const std::vector<MrdsmsEntry>& entries,
                     const std::vector<bool>& written, std::shared_ptr<Pool> pool) {
  MrdsmsRequest r = {};
  r.field1 = 0x01020304;
  r.field2 = 0x55;
  std::vector<Item8A> items = {MakeItem8A(0x0A0B0C0D)};
  r.field3Count = 1;
  r.field3 = pool->Hold(items);
  r.field4Count = static_cast<uint8_t>(entries.size());
  r.field4 = pool->Hold(entries);
  SetTail(r.tail, 0xE0);
  Wire w;
  w.u32(r.field1).u8(r.field2).u8(1);
  PutItem8A(w, items[0]);
  // The count covers the rejected entries too: with three entries and the middle one left out, the
  // message says 3 but holds two blocks.
  w.u8(static_cast<unsigned>(entries.size()));
  bool good = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    // `written` needs one value for each entry. An entry marked false adds nothing to the body,
    // not even its length, and makes the whole case expect a cleared good flag.
    if (written[i])
      PutEntry(w, entries[i]);
    else
      good = false;
  }
  w.bytes(r.tail, 8);
  return Case(std::move(name), "MRDSMS", 0x5101, pool, r, w.data, good);
}

std::vector<BuildCase> AllCases() {
  std::vector<BuildCase> cases;
  auto pool = std::make_shared<Pool>();
  // A byte that the builders must not read: count-0 fields point at it.
  const uint8_t* stray = pool->Hold(Bytes{0xEE});

  {  // MQFBURLMS
    MqfburlmsRequest r = {};
    r.field1Count = 5;
    r.field1 = pool->Hold(Pattern(5, 0x10));
    SetTail(r.tail, 0xF0);
    cases.push_back(Case("MQFBURLMS whole", "MQFBURLMS", 0x7121, pool, r,
                         Wire().counted8(Pattern(5, 0x10)).bytes(r.tail, 4).data));
    // A count of 0 with a pointer that isn't null: the count alone has to decide, and the 0xEE
    // byte must not reach the message.
    r.field1Count = 0;
    r.field1 = stray;
    cases.push_back(
        Case("MQFBURLMS empty", "MQFBURLMS", 0x7121, pool, r, Wire().u8(0).bytes(r.tail, 4).data));
  }
  {  // MRFBMS and MRFBMS2 share their first six fields.
    MrfbmsRequest r = {};
    r.field1 = 0xDEADBEEF;
    r.field2Count = 3;
    r.field2 = pool->Hold(Pattern(3, 1));
    r.field3 = 0x81;
    r.field4 = 0x82;
    r.field5 = 0x00C0FFEE;
    r.field6Count = 20;
    r.field6 = pool->Hold(Pattern(20, 0x30));
    r.field7 = Item20{0, 0x1001, 0x2002, 0x3003, 1.5f, -2.25f, 1, 2, 3, 4, 5};
    r.field8 = 0x99;
    SetTail(r.tail, 0xA0);
    // Builds the expected body from the record it is given, so the whole and the empty case share
    // it. field7 is written from constants, with 20 as its size byte although the record holds 0
    // there.
    auto body = [](const MrfbmsRequest& q) {
      Wire w;
      w.u32(q.field1)
          .counted8(Bytes(q.field2, q.field2 + q.field2Count))
          .u8(q.field3)
          .u8(q.field4)
          .u32(q.field5)
          .counted8(Bytes(q.field6, q.field6 + q.field6Count));
      w.u8(20).u16(0x1001).u16(0x2002).u16(0x3003).f32(1.5f).f32(-2.25f);
      w.u8(1).u8(2).u8(3).u8(4).u8(5).u8(q.field8).bytes(q.tail, 3);
      return w.data;
    };
    cases.push_back(Case("MRFBMS whole", "MRFBMS", 0x7131, pool, r, body(r)));
    r.field2Count = 0;
    r.field2 = nullptr;
    r.field6Count = 0;
    // One empty field has a null pointer and the other a stray one. The MRFBMS2 case below swaps
    // the two, so both forms are tried in both places.
    r.field6 = stray;
    cases.push_back(Case("MRFBMS empty", "MRFBMS", 0x7131, pool, r, body(r)));

    Mrfbms2Request s = {};
    s.field1 = 1;
    s.field2Count = 2;
    s.field2 = pool->Hold(Pattern(2, 0x44));
    s.field3 = 3;
    s.field4 = 4;
    s.field5 = 0x05060708;
    s.field6Count = 1;
    s.field6 = pool->Hold(Bytes{0x66});
    s.field7 = 0xABCD;
    s.field8 = 8;
    s.field9 = 9;
    SetTail(s.tail, 0xB0);
    cases.push_back(Case("MRFBMS2 whole", "MRFBMS2", 0x7132, pool, s,
                         Wire()
                             .u32(1)
                             .counted8(Pattern(2, 0x44))
                             .u8(3)
                             .u8(4)
                             .u32(0x05060708)
                             .counted8(Bytes{0x66})
                             .u16(0xABCD)
                             .u8(8)
                             .u8(9)
                             .bytes(s.tail, 2)
                             .data));
    s.field2Count = 0;
    s.field2 = stray;
    s.field6Count = 0;
    s.field6 = nullptr;
    cases.push_back(Case("MRFBMS2 empty", "MRFBMS2", 0x7132, pool, s,
                         Wire()
                             .u32(1)
                             .u8(0)
                             .u8(3)
                             .u8(4)
                             .u32(0x05060708)
                             .u8(0)
                             .u16(0xABCD)
                             .u8(8)
                             .u8(9)
                             .bytes(s.tail, 2)
                             .data));
  }
  {  // MNRMS
    MnrmsRequest r = {};
    r.field1Count = 4;
    r.field1 = pool->Hold(Pattern(4, 0x01));
    // 300 and 256 don't fit in 8 bits, so both bytes of the count matter. With 256 the low byte is
    // 0, and a builder that looked at that byte alone would take the field for empty.
    r.field2Count = 300;
    r.field2 = pool->Hold(Pattern(300, 0x02));
    r.field3 = 0x33;
    r.field4Count = 1;
    r.field4 = pool->Hold(Bytes{0x44});
    r.field5Count = 2;
    r.field5 = pool->Hold(Pattern(2, 0x55));
    r.field6Count = 256;
    r.field6 = pool->Hold(Pattern(256, 0x06));
    r.field7 = 7;
    r.field8 = 0x0808;
    r.field9 = 0x0909;
    r.field10 = 0x1010;
    std::vector<Item8B> items = {MakeItem8B(0x11223344), MakeItem8B(0x55667788)};
    r.field11Count = 2;
    r.field11 = pool->Hold(items);
    SetTail(r.tail, 0xC0);
    Wire w;
    w.counted8(Pattern(4, 1))
        .counted16(Pattern(300, 2))
        .u8(0x33)
        .counted8(Bytes{0x44})
        .counted8(Pattern(2, 0x55))
        .counted16(Pattern(256, 6))
        .u8(7)
        .u16(0x0808)
        .u16(0x0909)
        .u16(0x1010)
        .u8(2);
    PutItem8B(w, items[0]);
    PutItem8B(w, items[1]);
    w.bytes(r.tail, 4);
    cases.push_back(Case("MNRMS whole", "MNRMS", 0x7141, pool, r, w.data));
    // Zeroed first, so the counts are 0 while three of the pointers are stray. field11 is only
    // cast to an item pointer; a single byte lies behind it, so reading even one item would go
    // past its end.
    MnrmsRequest e = {};
    e.field1 = stray;
    e.field6 = stray;
    e.field11 = reinterpret_cast<const Item8B*>(stray);
    SetTail(e.tail, 0xC8);
    cases.push_back(Case("MNRMS empty", "MNRMS", 0x7141, pool, e,
                         Wire()
                             .u8(0)
                             .u16(0)
                             .u8(0)
                             .u8(0)
                             .u8(0)
                             .u16(0)
                             .u8(0)
                             .u16(0)
                             .u16(0)
                             .u16(0)
                             .u8(0)
                             .bytes(e.tail, 4)
                             .data));
  }
  {  // MGBIMS
    MgbimsRequest r = {};
    r.field1Count = 1;
    r.field1 = pool->Hold(Bytes{0x01});
    r.field2Count = 2;
    r.field2 = pool->Hold(Pattern(2, 0x20));
    // 255 is the largest count that 8 bits hold, while field4 has a 16-bit count and goes beyond
    // that with 260.
    r.field3Count = 255;
    r.field3 = pool->Hold(Pattern(255, 0x30));
    r.field4Count = 260;
    r.field4 = pool->Hold(Pattern(260, 0x40));
    SetTail(r.tail, 0xD0);
    cases.push_back(Case("MGBIMS whole", "MGBIMS", 0x7148, pool, r,
                         Wire()
                             .counted8(Bytes{1})
                             .counted8(Pattern(2, 0x20))
                             .counted8(Pattern(255, 0x30))
                             .counted16(Pattern(260, 0x40))
                             .bytes(r.tail, 4)
                             .data));
    MgbimsRequest e = {};
    e.field4 = stray;
    // The final u32(0) stands for the four tail bytes, which are zero because this record's tail
    // is never set.
    cases.push_back(Case("MGBIMS empty", "MGBIMS", 0x7148, pool, e,
                         Wire().u8(0).u8(0).u8(0).u16(0).u32(0).data));
  }
  {  // MRCMS: the first byte is the body's own size, 14 + N in 8 bits.
    // The own size adds up as 1 + 4 + 2 + 1 + 1 + N + 5. For N = 250 that is 264, which leaves 8
    // in one byte, so this case fixes the wrap. field1 is set to 0x77 to show that the record's
    // value isn't the one sent.
    for (size_t n : {size_t(5), size_t(0), size_t(250)}) {
      MrcmsRequest r = {};
      r.field1 = 0x77;
      r.field2 = 0x0A0B0C0D;
      r.field3 = 0x0E0F;
      r.field4 = 0x10;
      r.field5Count = static_cast<uint8_t>(n);
      r.field5 = n ? pool->Hold(Pattern(n, 0x50)) : stray;
      SetTail(r.tail, 0xE0);
      cases.push_back(Case("MRCMS N=" + std::to_string(n), "MRCMS", 0x7151, pool, r,
                           Wire()
                               .u8((14 + n) & 0xFF)
                               .u32(0x0A0B0C0D)
                               .u16(0x0E0F)
                               .u8(0x10)
                               .counted8(Pattern(n, 0x50))
                               .bytes(r.tail, 5)
                               .data));
    }
  }
  {  // MPTMS
    MptmsRequest r = {};
    r.field1 = 0x12345678;
    r.field2 = 0x9ABC;
    std::vector<Item8A> items = {MakeItem8A(1), MakeItem8A(0xFFFFFFFF), MakeItem8A(3)};
    r.field3Count = 3;
    r.field3 = pool->Hold(items);
    SetTail(r.tail, 0x70);
    Wire w;
    w.u32(0x12345678).u16(0x9ABC).u8(3);
    for (const Item8A& i : items) PutItem8A(w, i);
    w.bytes(r.tail, 7);
    cases.push_back(Case("MPTMS whole", "MPTMS", 0x7153, pool, r, w.data));
    r.field3Count = 0;
    r.field3 = reinterpret_cast<const Item8A*>(stray);
    cases.push_back(Case("MPTMS empty", "MPTMS", 0x7153, pool, r,
                         Wire().u32(0x12345678).u16(0x9ABC).u8(0).bytes(r.tail, 7).data));
    // A count without elements behind it: the count goes out, nothing is read, good is cleared.
    r.field3Count = 3;
    // The items must be missing while the fields behind them still go out, so the tail follows the
    // count of 3 directly.
    r.field3 = nullptr;
    cases.push_back(Case("MPTMS count without elements", "MPTMS", 0x7153, pool, r,
                         Wire().u32(0x12345678).u16(0x9ABC).u8(3).bytes(r.tail, 7).data, false));
  }
  {  // MP2PRMS
    Mp2prmsRequest r = {};
    r.field1Count = 6;
    r.field1 = pool->Hold(Pattern(6, 0x61));
    r.field2 = 0xCAFEBABE;
    std::vector<Item10> items = {MakeItem10(10), MakeItem10(20)};
    r.field3Count = 2;
    r.field3 = pool->Hold(items);
    SetTail(r.tail, 0x80);
    Wire w;
    w.counted8(Pattern(6, 0x61)).u32(0xCAFEBABE).u8(2);
    for (const Item10& i : items) PutItem10(w, i);
    w.bytes(r.tail, 6);
    cases.push_back(Case("MP2PRMS whole", "MP2PRMS", 0x7157, pool, r, w.data));
    // Only the counts are cleared. The pointers still lead to the bytes and items of the first
    // case, which must not be written again.
    r.field1Count = 0;
    r.field3Count = 0;
    cases.push_back(Case("MP2PRMS empty", "MP2PRMS", 0x7157, pool, r,
                         Wire().u8(0).u32(0xCAFEBABE).u8(0).bytes(r.tail, 6).data));
  }
  {  // MENMS
    MenmsRequest r = {};
    r.field1 = 0xF1;
    r.field2Count = 9;
    r.field2 = pool->Hold(Pattern(9, 0x90));
    SetTail(r.tail, 0x08);
    cases.push_back(Case("MENMS whole", "MENMS", 0x7171, pool, r,
                         Wire().u8(0xF1).counted8(Pattern(9, 0x90)).bytes(r.tail, 8).data));
    r.field2Count = 0;
    r.field2 = nullptr;
    cases.push_back(
        Case("MENMS empty", "MENMS", 0x7171, pool, r, Wire().u8(0xF1).u8(0).bytes(r.tail, 8).data));
    // field2 is still null from the case before, so this is a count of 4 with no bytes behind it.
    r.field2Count = 4;
    cases.push_back(Case("MENMS count without bytes", "MENMS", 0x7171, pool, r,
                         Wire().u8(0xF1).u8(4).bytes(r.tail, 8).data, false));
  }
  {  // MRDSMS: entries are length-prefixed blocks; bad ones are left out and clear good.
    // 20 + 20 + 5 + 5 + 5 + 2 makes the 57, so the content has 100 bytes and its prefix says 102.
    const EntryShape hundred = {20, 20, 5, 5, 5, 2};  // 43 fixed content bytes + 57
    const EntryShape small = {1, 1, 0, 0, 0, 0};
    // 43 + 1 + 1 + 1,491 = 1,536, the largest content accepted. The rejected shape with 1,492 is a
    // single byte larger, so the two cases pin the limit from both sides.
    const EntryShape largest = {1, 1, 0, 0, 1491, 0};  // content exactly 1,536 bytes
    Pool& p = *pool;
    cases.push_back(MrdsmsCase("MRDSMS two entries",
                               {MakeEntry(p, hundred, 1), MakeEntry(p, small, 2)}, {true, true},
                               pool));
    cases.push_back(MrdsmsCase("MRDSMS no entry", {}, {}, pool));
    cases.push_back(MrdsmsCase("MRDSMS 1536-byte entry", {MakeEntry(p, largest, 3)}, {true}, pool));
    const std::pair<const char*, EntryShape> rejected[] = {
        {"A count 0", {0, 1, 0, 0, 0, 0}},          {"A count 21", {21, 1, 0, 0, 0, 0}},
        {"B count 0", {1, 0, 0, 0, 0, 0}},          {"B count 21", {1, 21, 0, 0, 0, 0}},
        {"1537-byte entry", {1, 1, 0, 0, 1492, 0}},
    };
    for (const auto& [what, shape] : rejected) {
      // The bad entry stands between two good ones, so the case also shows that the builder goes
      // on after leaving one out.
      cases.push_back(
          MrdsmsCase(std::string("MRDSMS rejects ") + what,
                     {MakeEntry(p, small, 4), MakeEntry(p, shape, 5), MakeEntry(p, hundred, 6)},
                     {true, false, true}, pool));
    }
    // MakeEntry gave field13 a null pointer because its count was 0. Raising only the count makes
    // the entry invalid, and it has to be dropped as a whole, unlike the MPTMS and MENMS cases,
    // where the count still goes out.
    MrdsmsEntry nullBytes = MakeEntry(p, small, 7);
    nullBytes.field13Count = 3;
    cases.push_back(MrdsmsCase("MRDSMS rejects a count without bytes",
                               {nullBytes, MakeEntry(p, small, 8)}, {false, true}, pool));
  }
  {  // MRURLIDMS
    MrurlidmsRequest r = {};
    r.field1 = 0x31323334;
    r.field2Count = 7;
    r.field2 = pool->Hold(Pattern(7, 0x41));
    r.field3Count = 3;
    r.field3 = pool->Hold(Pattern(3, 0x61));
    SetTail(r.tail, 0x01);
    cases.push_back(Case("MRURLIDMS whole", "MRURLIDMS", 0x5103, pool, r,
                         Wire()
                             .u32(0x31323334)
                             .counted8(Pattern(7, 0x41))
                             .counted8(Pattern(3, 0x61))
                             .bytes(r.tail, 4)
                             .data));
    r.field2Count = 0;
    r.field3Count = 0;
    cases.push_back(Case("MRURLIDMS empty", "MRURLIDMS", 0x5103, pool, r,
                         Wire().u32(0x31323334).u8(0).u8(0).bytes(r.tail, 4).data));
  }
  {  // MDSKAMS
    // This case has to stay last: the test of unusable buffers takes it with back() and counts on
    // its fixed 35 bytes.
    MdskamsRequest r = {1, 2, 0x03030303, 4, 0xFFFFFFFF, 0x80000000, {9, 8, 7, 6}};
    cases.push_back(Case("MDSKAMS", "MDSKAMS", 0x5111, pool, r,
                         Wire()
                             .u32(1)
                             .u32(2)
                             .u32(0x03030303)
                             .u32(4)
                             .u32(0xFFFFFFFF)
                             .u32(0x80000000)
                             .u8(9)
                             .u8(8)
                             .u8(7)
                             .u8(6)
                             .data));
  }
  return cases;
}

constexpr uint8_t kUntouched = 0xCC;
constexpr size_t kGuard = 16;

// A host buffer of `capacity` bytes followed by guard bytes, all kUntouched.
struct HostBuffer {
  // The guard bytes keep the storage from being empty, so base is a real pointer even for capacity
  // 0. The record points into this object's own vector, so a copied HostBuffer would still lead to
  // the storage of the first.
  explicit HostBuffer(size_t capacity) : bytes(capacity + kGuard, kUntouched) {
    record.good = 1;
    record.base = bytes.data();
    record.cursor = bytes.data();
    record.capacity = static_cast<uint32_t>(capacity);
  }
  bool UntouchedFrom(size_t from) const {
    // Runs to the end of the vector and not just to the capacity, so it covers the guard bytes as
    // well.
    for (size_t i = from; i < bytes.size(); ++i)
      if (bytes[i] != kUntouched) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  MessageBuffer record;
};

class AbiCodecRequests : public AbiTest {
 protected:
  void SetUp() override { Load(); }
  // Returns the export without a type, because the cast to the right signature happens in the
  // case's invoke.
  void* Fn(const char* name) { return library_->Symbol(name); }
};

// An exactly sized buffer, and one with room to spare (the builders take a faster way when the
// largest possible message fits, so both must give the same bytes).
TEST_F(AbiCodecRequests, exact_or_roomy_buffer_gets_the_whole_message_for_each_header_flag) {
  auto shf = Export<TvmsgFn_SHF>("SHF");
  for (const BuildCase& c : AllCases()) {
    void* fn = Fn(c.exportName);
    ASSERT_NE(fn, nullptr) << c.exportName;
    for (uint32_t flag : {0u, 1u, 2u}) {
      for (size_t spare : {size_t(0), size_t(2000)}) {
        SCOPED_TRACE(c.name + ", SHF " + std::to_string(flag) + ", spare " + std::to_string(spare));
        shf(flag);
        // Of the three values passed to SHF only 1 sets the flag byte to 0x80; 0 and 2 both give
        // 0x00.
        const Bytes expected = Message(c.type, flag == 1 ? 0x80 : 0x00, c.body);
        HostBuffer host(expected.size() + spare);
        const uint16_t length = c.invoke(fn, true, &host.record);
        EXPECT_EQ(length, expected.size());
        EXPECT_EQ(host.record.good, c.good ? 1 : 0);
        // The cursor ends right behind the length and not behind the message, so the length of the
        // message has to be taken from the return value or from its first two bytes.
        EXPECT_EQ(host.record.cursor, host.record.base + 2);
        EXPECT_EQ(Bytes(host.bytes.begin(), host.bytes.begin() + expected.size()), expected);
        EXPECT_TRUE(host.UntouchedFrom(expected.size()));
      }
    }
  }
}

TEST_F(AbiCodecRequests, one_byte_short_skips_the_last_field_and_clears_good) {
  for (const BuildCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    // SHF isn't called here, so the expected flag byte of 0 is the one that the freshly loaded
    // library starts with.
    const Bytes expected = Message(c.type, 0, c.body);
    HostBuffer host(expected.size() - 1);
    const uint16_t length = c.invoke(Fn(c.exportName), true, &host.record);
    // Strictly less, because each message ends in a tail of at least 2 bytes that goes out whole
    // or not at all. For MRFBMS2 with its 2-byte tail, the result is at most the full size less 2.
    EXPECT_LT(length, expected.size() - 1);
    EXPECT_EQ(host.record.good, 0);
    ASSERT_GE(length, 7u);
    EXPECT_EQ(host.bytes[0] | host.bytes[1] << 8, length);
    // Compared from byte 2, since the length in front tells the shortened size and so differs from
    // the full message.
    EXPECT_EQ(Bytes(host.bytes.begin() + 2, host.bytes.begin() + length),
              Bytes(expected.begin() + 2, expected.begin() + length));
    EXPECT_TRUE(host.UntouchedFrom(length)) << "nothing behind the written prefix";
  }
}

// MRDSMS sizes its entries one by one as it writes them, so every buffer size from nothing to
// the whole message is tried against a field-by-field model: a field (an entry's length, or its
// whole content) is written when it fits in what is left and skipped otherwise, and a smaller
// entry after a skipped larger one still goes out.
TEST_F(AbiCodecRequests, MRDSMS_in_every_buffer_size_writes_each_field_that_fits) {
  auto pool = std::make_shared<Pool>();
  // The contents take 343, 45 and 88 bytes. The large entry comes first, so there are many sizes
  // where it is skipped and a later one still fits.
  const std::vector<MrdsmsEntry> entries = {MakeEntry(*pool, {20, 20, 90, 90, 60, 20}, 1),
                                            MakeEntry(*pool, {1, 1, 0, 0, 0, 0}, 2),
                                            MakeEntry(*pool, {5, 5, 5, 5, 20, 5}, 3)};
  const BuildCase c = MrdsmsCase("three entries", entries, {true, true, true}, pool);
  // The message as units that go out whole or not at all.
  std::vector<Bytes> units = {Wire().u16(0).data,
                              {0x43},
                              Wire().u16(c.type).data,
                              {0xFF},
                              {0x00},
                              Bytes(c.body.begin(), c.body.begin() + 4),
                              {c.body[4]},
                              {c.body[5]},
                              {8}};
  size_t at = 7;  // the item's value fields
  // Starts behind field1, field2, the item count and the item's size byte, which take 4 + 1 + 1 +
  // 1 = 7 bytes. The three widths are the item's own fields and bring `at` to 14, where the entry
  // count lies.
  for (size_t width : {4, 2, 1}) {
    units.push_back(Bytes(c.body.begin() + at, c.body.begin() + at + width));
    at += width;
  }
  units.push_back({c.body[at++]});  // the entry count
  for (const MrdsmsEntry& e : entries) {
    Wire w;
    PutEntry(w, e);
    // Length and content are separate units, so a length can go out although its content no longer
    // fits.
    units.push_back(Bytes(w.data.begin(), w.data.begin() + 2));
    units.push_back(Bytes(w.data.begin() + 2, w.data.end()));
    at += w.data.size();
  }
  units.push_back(Bytes(c.body.begin() + at, c.body.end()));  // the tail
  // Checks the model itself: what is left for the tail must be its 8 bytes, or the units above
  // were cut in the wrong places.
  ASSERT_EQ(at + 8, c.body.size());

  Export<TvmsgFn_SHF>("SHF")(0);
  void* fn = Fn(c.exportName);
  const size_t whole = 7 + c.body.size();
  for (size_t capacity = 0; capacity <= whole; ++capacity) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Bytes expected;
    bool good = true;
    for (const Bytes& unit : units) {
      // The subtraction can't wrap, because a unit is added only if it fits. With capacity 100, 22
      // bytes go out before the entries, then the first length without its content, the second
      // entry with 47, the third length alone and the tail: 22 + 2 + 47 + 2 + 8 = 81.
      if (unit.size() <= capacity - expected.size()) {
        expected.insert(expected.end(), unit.begin(), unit.end());
      } else {
        good = false;
      }
    }
    if (expected.size() >= 2) {
      // The first unit only held the place of the length, which is known once the units have been
      // tried. With a capacity of at least 2 that place was always written. With capacity 1 it is
      // skipped and the lone byte 0x43 goes out, so there is nothing to fill in.
      expected[0] = static_cast<uint8_t>(expected.size());
      expected[1] = static_cast<uint8_t>(expected.size() >> 8);
    } else {
      good = false;
    }
    HostBuffer host(capacity);
    EXPECT_EQ(c.invoke(fn, true, &host.record), expected.size());
    EXPECT_EQ(host.record.good, good ? 1 : 0);
    EXPECT_EQ(Bytes(host.bytes.begin(), host.bytes.begin() + expected.size()), expected);
    EXPECT_TRUE(host.UntouchedFrom(expected.size()));
    // The sizes run from 0 to 512, and one fault would be likely to repeat for many of them, so
    // the loop ends at the first that fails.
    if (HasFailure()) break;
  }
}

TEST_F(AbiCodecRequests, null_record_or_buffer_answers_zero_and_touches_nothing) {
  for (const BuildCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    // 4,096 bytes are more than the largest case needs, so the 0 can only come from the null
    // record and not from a lack of room.
    HostBuffer host(4096);
    EXPECT_EQ(c.invoke(Fn(c.exportName), false, &host.record), 0);
    EXPECT_TRUE(host.UntouchedFrom(0));
    // The good flag isn't checked here. The cursor stays at base, while a build that ran would
    // leave it at base + 2.
    EXPECT_EQ(host.record.cursor, host.record.base);
    EXPECT_EQ(c.invoke(Fn(c.exportName), true, nullptr), 0);
  }
}

TEST_F(AbiCodecRequests, unusable_buffers_fail_without_writing_outside) {
  const BuildCase c = AllCases().back();  // MDSKAMS, 35 bytes
  void* fn = Fn(c.exportName);
  // Neither size has room for the 2-byte length, so good must be cleared. The result may be 0 or,
  // with one byte of room, 1, but never more than the capacity.
  for (size_t capacity : {size_t(0), size_t(1)}) {
    HostBuffer host(capacity);
    EXPECT_LE(c.invoke(fn, true, &host.record), capacity);
    EXPECT_EQ(host.record.good, 0) << "capacity " << capacity;
    EXPECT_TRUE(host.UntouchedFrom(capacity));
  }
  {  // A cursor that does not point into the buffer: nothing but the length 0 at base.
    HostBuffer host(64);
    // The buffer ends at base + 64, so the first cursor is one byte beyond that end and the second
    // stands behind the guard bytes. good is set again on each turn, because the turn before must
    // have cleared it.
    for (uint8_t* stray :
         {host.record.base + 65, host.record.base + 64 + kGuard, static_cast<uint8_t*>(nullptr)}) {
      host.record.cursor = stray;
      host.record.good = 1;
      EXPECT_EQ(c.invoke(fn, true, &host.record), 0);
      EXPECT_EQ(host.record.good, 0);
      EXPECT_EQ(host.bytes[0], 0);
      EXPECT_EQ(host.bytes[1], 0);
      EXPECT_TRUE(host.UntouchedFrom(2));
    }
  }
  {  // No buffer at all behind a capacity.
    // Here there is no place even for the length, so the failure shows only in the result and in
    // good.
    MessageBuffer record = {1, nullptr, nullptr, 100};
    EXPECT_EQ(c.invoke(fn, true, &record), 0);
    EXPECT_EQ(record.good, 0);
  }
}

TEST_F(AbiCodecRequests, message_over_65535_bytes_clears_good_and_stays_within_the_limit) {
  Bytes big(40000, 0x5A);
  MnrmsRequest r = {};
  // The first field ends at 7 + 1 + 2 + 40,000 = 40,010. A second one of that size would pass
  // 65,535, the most that the 16-bit length can tell, so its bytes are skipped while its count
  // still goes out. The message ends at 40,027 bytes.
  r.field2Count = 40000;
  r.field2 = big.data();
  r.field6Count = 40000;
  r.field6 = big.data();
  // 100,000 bytes would hold both fields, so it is the limit on the message, and not the capacity,
  // that stops the second one.
  HostBuffer host(100000);
  auto mnrms = Export<TvmsgFn_MNRMS>("MNRMS");
  const uint16_t length = mnrms(&r, &host.record);
  EXPECT_EQ(host.record.good, 0);
  EXPECT_EQ(host.bytes[0] | host.bytes[1] << 8, length);
  // The second large field did not fit below the limit; everything after it did.
  EXPECT_EQ(length, 7u + 1 + 2 + 40000 + 1 + 1 + 1 + 2 + 1 + 2 + 2 + 2 + 1 + 4);
  EXPECT_TRUE(host.UntouchedFrom(length));
}

TEST_F(AbiCodecRequests, MGBIMS_logs_before_and_after_the_build) {
  Unload();
  tvmsg_test::LogSwitchFile config(1);
  Load();
  MgbimsRequest r = {};
  HostBuffer host(64);
  auto mgbims = Export<TvmsgFn_MGBIMS>("MGBIMS");
  EXPECT_EQ(mgbims(&r, &host.record), 7 + 1 + 1 + 1 + 2 + 4);
  Unload();
  const std::string log = tvmsg_test::ReadFile(tvmsg_test::RunnerDirectory() + "sg.log");
  const size_t before = log.find("\tMGBIMS1\r\n");
  const size_t after = log.find("\tMGBIMS2\r\n");
  ASSERT_NE(before, std::string::npos) << log;
  ASSERT_NE(after, std::string::npos) << log;
  EXPECT_LT(before, after);
}

}  // namespace
