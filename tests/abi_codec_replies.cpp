// OUDPMR through the built library: every type code to its object and slot with every field
// decoded, truncated and out-of-range bodies, unknown codes and what LSG registered.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/reply_bytes.h"
#include "support/wire_bytes.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::Bytes;
using tvmsg_test::Counted8;
using tvmsg_test::Encode;
using tvmsg_test::Entry42;
using tvmsg_test::Item;
using tvmsg_test::Large42;
using tvmsg_test::Large81;
using tvmsg_test::Pattern;
using tvmsg_test::Tail;
using tvmsg_test::Wire;

Bytes Encode(const Reply02& r) { return Wire().u32(r.field1).bytes(r.tail, 4).data; }
Bytes Encode(const Reply03& r) { return Wire().u32(r.field1).bytes(r.tail, 4).data; }
Bytes Encode(const Reply12& r) {
  return Wire()
      .u32(r.field1)
      .u32(r.field2)
      .u32(r.field3)
      .u32(r.field4)
      .u8(r.field5)
      .bytes(r.tail, 4)
      .data;
}
Bytes Encode(const Reply22& r) {
  Wire w;
  Counted8(w, r.field1Count, r.field1);
  Counted8(w, r.field2Count, r.field2);
  return w.bytes(r.tail, 4).data;
}
Bytes Encode(const Reply33& r) {
  Wire w;
  w.u32(r.field1);
  Counted8(w, r.field2Count, r.field2);
  return w.u32(r.field3).u8(r.field4).u8(r.field5).bytes(r.tail, 2).data;
}
Bytes Encode(const Reply34& r) {
  Wire w;
  Counted8(w, r.field1Count, r.field1);
  w.u32(r.field2);
  Counted8(w, r.field3Count, r.field3);
  return w.u32(r.field4).u16(r.field5).u8(r.field6).u16(r.field7).bytes(r.tail, 4).data;
}
// With both optional fields, always.
Bytes Encode(const Reply49& r) {
  Wire w;
  Counted8(w, r.field1Count, r.field1);
  Counted8(w, r.field2Count, r.field2);
  return w.u32(r.field3)
      .u16(r.field4)
      .u16(r.field5)
      .u32(r.field6)
      .u32(r.field7)
      .u32(r.field8)
      .u32(r.field9)
      .u32(r.field10)
      .u32(r.field11)
      .u32(r.field12)
      .data;
}
Bytes Encode(const Reply52& r) { return Wire().u32(r.field1).u16(r.field2).bytes(r.tail, 6).data; }
Bytes Encode(const Reply54& r) {
  return Wire().u32(r.field1).u16(r.field2).u32(r.field3).u16(r.field4).bytes(r.tail, 6).data;
}
Bytes Encode(const Reply58& r) {
  Wire w;
  Counted8(w, r.field1Count, r.field1);
  w.u32(r.field2);
  Item(w, r.field3);
  return w.bytes(r.tail, 7).data;
}

// One call that reached the host.
struct Call {
  char object = '?';  // 'G' for the GroupCallback object, 'R' for the ReplyCallback one
  int slot = -1;
  uint32_t address = 0;
  uint16_t port = 0;
  Bytes record;  // the record, encoded back during the call
};

// The slot numbers passed to Seen follow the order of the methods here, with OnGroupsUpdated as
// slot 1, and Routes() names the same numbers. The list of calls has no lock, so this class suits
// only tests that decode on one thread.
class Groups : public GroupCallback {
 public:
  std::vector<Call> calls;
  template <typename R>
  void Seen(int slot, const SenderAddress* from, const R* r) {
    // The record is turned into bytes before the callback returns, so the stored Call holds no
    // pointer into the decode's storage.
    calls.push_back(Call{'G', slot, from->address, from->port, Encode(*r)});
  }
  void OnReply81(const SenderAddress* f, const Reply81* r) override { Seen(0, f, r); }
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply52(const SenderAddress* f, const Reply52* r) override { Seen(2, f, r); }
  void OnReply42(const SenderAddress* f, const Reply42* r) override { Seen(3, f, r); }
  void OnReply22(const SenderAddress* f, const Reply22* r) override { Seen(4, f, r); }
  void OnReply54(const SenderAddress* f, const Reply54* r) override { Seen(5, f, r); }
  void OnReply58(const SenderAddress* f, const Reply58* r) override { Seen(6, f, r); }
  void OnReply34(const SenderAddress* f, const Reply34* r) override { Seen(7, f, r); }
  void OnReply49(const SenderAddress* f, const Reply49* r) override { Seen(8, f, r); }
  void OnReply33(const SenderAddress* f, const Reply33* r) override { Seen(9, f, r); }
};

class Replies : public ReplyCallback {
 public:
  std::vector<Call> calls;
  template <typename R>
  void Seen(int slot, const SenderAddress* from, const R* r) {
    calls.push_back(Call{'R', slot, from->address, from->port, Encode(*r)});
  }
  // Recorded as slot 0 with an empty record, so a reply sent to this method by mistake fails the
  // slot check instead of going unnoticed.
  void Unused() override { calls.push_back(Call{'R', 0, 0, 0, {}}); }
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply02(const SenderAddress* f, const Reply02* r) override { Seen(2, f, r); }
  void OnReply03(const SenderAddress* f, const Reply03* r) override { Seen(3, f, r); }
  void OnReply12(const SenderAddress* f, const Reply12* r) override { Seen(4, f, r); }
};

// A valid body of each record, with every field distinct.
Bytes Body02() { return Wire().u32(0x01020304).bytes(Tail(4)).data; }
Bytes Body12() {
  return Wire()
      .u32(0x11111111)
      .u32(0x22222222)
      .u32(0x33333333)
      .u32(0xFFFFFFFF)
      .u8(0x55)
      .bytes(Tail(4))
      .data;
}
Bytes Body22(size_t a = 3, size_t b = 20) {
  return Wire().counted8(Pattern(a, 0x10)).counted8(Pattern(b, 0x40)).bytes(Tail(4)).data;
}
Bytes Body33(size_t a = 20) {
  return Wire()
      .u32(0xA1A2A3A4)
      .counted8(Pattern(a, 0x20))
      .u32(0xB1B2B3B4)
      .u8(1)
      .u8(2)
      .bytes(Tail(2))
      .data;
}
Bytes Body34(size_t a = 1, size_t b = 7) {
  return Wire()
      .counted8(Pattern(a, 0x30))
      .u32(0xC1C2C3C4)
      .counted8(Pattern(b, 0x60))
      .u32(0xD1D2D3D4)
      .u16(0xE1E2)
      .u8(0xF1)
      .u16(0x0102)
      .bytes(Tail(4))
      .data;
}
Bytes Body42(size_t entries = 2, size_t a = 4) {
  Wire w;
  w.counted8(Pattern(a, 0x70)).u8(static_cast<unsigned>(entries));
  for (size_t i = 0; i < entries; ++i) Entry42(w, static_cast<unsigned>(i + 1), i % 3);
  return w.bytes(Tail(4)).data;
}
// The ten fixed fields and `optional` bytes more.
Bytes Body49(size_t optional = 8, size_t a = 5, size_t b = 6) {
  Wire w;
  w.counted8(Pattern(a, 0x80))
      .counted8(Pattern(b, 0x90))
      .u32(1)
      .u16(2)
      .u16(3)
      .u32(4)
      .u32(5)
      .u32(6)
      .u32(7)
      .u32(8);
  Bytes extra = Wire().u32(0x0B0B0B0B).u32(0x0C0C0C0C).data;
  extra.resize(optional);
  return w.bytes(extra).data;
}
Bytes Body52() { return Wire().u32(0x52525252).u16(0x5252).bytes(Tail(6)).data; }
Bytes Body54() {
  return Wire().u32(0x54545454).u16(0x5454).u32(0x45454545).u16(0x4545).bytes(Tail(6)).data;
}
Bytes Body58(size_t a = 12) {
  return Wire()
      .counted8(Pattern(a, 0xA0))
      .u32(0x58585858)
      .u8(0x7F)
      .u32(0x10203040)
      .u16(0x5060)
      .u16(0x7080)
      .u8(0x90)
      .bytes(Tail(7))
      .data;
}
Bytes Body81(const Bytes& text = Bytes{'h', 'o', 's', 't', 0}) {
  return Wire().u32(0x81818181).u16(0x8181).u32(0x18181818).counted16(text).bytes(Tail(8)).data;
}

struct Route {
  uint16_t type;
  char object;
  int slot;
  Bytes (*body)();
  size_t required;  // bytes a body needs before it can be delivered
};

// Route holds a plain function pointer, which can't carry default arguments, so these wrappers
// supply them.
Bytes Default22() { return Body22(); }
Bytes Default33() { return Body33(); }
Bytes Default34() { return Body34(); }
Bytes Default42() { return Body42(); }
Bytes Default49() { return Body49(); }
Bytes Default58() { return Body58(); }
Bytes Default81() { return Body81(); }

// The whole dispatch table.
std::vector<Route> Routes() {
  // A body can be cut at any length below these sizes and must then be rejected. Reply49 is
  // measured without its optional pair: 6 + 7 + 28 = 41 bytes are enough, although the body in its
  // row has 49.
  const size_t n02 = Body02().size(), n12 = Body12().size(), n52 = Body52().size(),
               n54 = Body54().size(), n22 = Body22().size(), n33 = Body33().size(),
               n34 = Body34().size(), n42 = Body42().size(), n49 = Body49(0).size(),
               n58 = Body58().size(), n81 = Body81().size();
  return {
      {0x1203, 'R', 3, Body02, n02},    {0x1212, 'R', 4, Body12, n12},
      {0x1281, 'G', 0, Default81, n81}, {0x1381, 'G', 0, Default81, n81},
      {0x1422, 'G', 4, Default22, n22}, {0x1433, 'G', 9, Default33, n33},
      {0x1452, 'G', 2, Body52, n52},    {0x1454, 'G', 5, Body54, n54},
      {0x1458, 'G', 6, Default58, n58}, {0x1481, 'G', 0, Default81, n81},
      {0x1502, 'R', 2, Body02, n02},    {0x1503, 'R', 3, Body02, n02},
      {0x1512, 'R', 4, Body12, n12},    {0x1581, 'G', 0, Default81, n81},
      {0x1602, 'R', 2, Body02, n02},    {0x1681, 'G', 0, Default81, n81},
      {0x1702, 'R', 2, Body02, n02},    {0x1722, 'G', 4, Default22, n22},
      {0x1733, 'G', 9, Default33, n33}, {0x1734, 'G', 7, Default34, n34},
      {0x1742, 'G', 3, Default42, n42}, {0x1749, 'G', 8, Default49, n49},
      {0x1752, 'G', 2, Body52, n52},    {0x1754, 'G', 5, Body54, n54},
      {0x1758, 'G', 6, Default58, n58}, {0x1781, 'G', 0, Default81, n81},
  };
}

class AbiCodecReplies : public AbiTest {
 protected:
  void SetUp() override {
    Load();
    lsg_ = Export<TvmsgFn_LSG>("LSG");
    oudpmr_ = Export<TvmsgFn_OUDPMR>("OUDPMR");
  }
  void Register(GroupCallback* g, ReplyCallback* r) { lsg_(g, r, 600000); }

  struct Outcome {
    uint8_t result;
    uint8_t good;  // the host's good flag afterwards
    size_t read;   // how far the host's cursor moved
  };
  // Hands `body` to OUDPMR behind a 7-byte header that the host has already read.
  Outcome Send(uint16_t type, const Bytes& body) {
    // The header bytes are filler that the decode should not look at. base stays at the start of
    // the datagram and the capacity counts the header too, so the cursor begins 7 bytes in and the
    // body ends exactly at the capacity.
    Bytes datagram(7, 0x07);
    datagram.insert(datagram.end(), body.begin(), body.end());
    MessageBuffer record = {1, datagram.data(), datagram.data() + 7,
                            static_cast<uint32_t>(datagram.size())};
    const uint8_t result = oudpmr_(0x0A000001, 17788, type, &record);
    // The 7 bytes skipped beforehand are taken off again, so `read` compares directly with the
    // body's size. The datagram dies on return, which is harmless to the recorded calls because
    // they own their bytes.
    return Outcome{result, record.good, static_cast<size_t>(record.cursor - record.base) - 7};
  }
  // laterGroups_ isn't counted here, nor does Clear empty it; the test that registers it checks it
  // directly.
  size_t Calls() const { return groups_.calls.size() + replies_.calls.size(); }
  void Clear() {
    groups_.calls.clear();
    replies_.calls.clear();
  }

  TvmsgFn_LSG lsg_ = nullptr;
  TvmsgFn_OUDPMR oudpmr_ = nullptr;
  // Members, so that they outlive the library that holds them.
  Groups groups_;
  Groups laterGroups_;
  Replies replies_;
};

TEST_F(AbiCodecReplies, every_type_code_reaches_its_object_and_slot_with_every_field) {
  Register(&groups_, &replies_);
  for (const Route& route : Routes()) {
    SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << route.type);
    Clear();
    const Bytes body = route.body();
    const Outcome sent = Send(route.type, body);
    EXPECT_EQ(sent.result, 1);
    EXPECT_EQ(sent.good, 1);
    EXPECT_EQ(sent.read, body.size()) << "the whole body is read";
    const std::vector<Call>& calls = route.object == 'G' ? groups_.calls : replies_.calls;
    // One call in total and one in the expected list together prove that the other object got
    // none. Both are ASSERTs because calls[0] is read next.
    ASSERT_EQ(Calls(), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, route.slot);
    EXPECT_EQ(calls[0].address, 0x0A000001u);
    EXPECT_EQ(calls[0].port, 17788);
    EXPECT_EQ(calls[0].record, body);

    // Bytes behind the last field are not part of the reply.
    Clear();
    // The 0x1749 body already holds its optional pair. Without it, the first 8 of these 9 extra
    // bytes would be decoded as field11 and field12 and the record would differ.
    Bytes longer = body;
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(Send(route.type, longer).result, 1);
    ASSERT_EQ(Calls(), 1u);
    EXPECT_EQ(calls[0].record, body);
  }
}

TEST_F(AbiCodecReplies, every_truncated_body_makes_no_call_and_answers_1) {
  Register(&groups_, &replies_);
  for (const Route& route : Routes()) {
    const Bytes body = route.body();
    // Stops before `required`, since a 0x1749 body of 41 bytes or more is delivered. The lists are
    // not cleared between lengths, so a single wrong call keeps failing the check from there on.
    for (size_t length = 0; length < route.required; ++length) {
      const Outcome sent = Send(route.type, Bytes(body.begin(), body.begin() + length));
      EXPECT_EQ(sent.result, 1);
      EXPECT_EQ(sent.good, 0) << std::hex << route.type << std::dec << " length " << length;
      EXPECT_EQ(Calls(), 0u) << std::hex << route.type << std::dec << " length " << length;
    }
  }
}

TEST_F(AbiCodecReplies, counts_at_and_beyond_their_limits) {
  struct CountCase {
    const char* name;
    uint16_t type;
    Bytes body;
    bool delivered;
  };
  // Most counted fields here take 1 to 20 elements, and Reply42 takes 1 to 19 entries. The
  // exceptions are the second field of Reply34, which may be empty or go past 20, and the text of
  // Reply81, which is judged by its last byte and may be missing.
  const CountCase cases[] = {
      {"Reply22 first 20", 0x1722, Body22(20, 1), true},
      {"Reply22 first 21", 0x1722, Body22(21, 1), false},
      {"Reply22 first 0", 0x1722, Body22(0, 1), false},
      {"Reply22 second 1", 0x1422, Body22(1, 1), true},
      {"Reply22 second 21", 0x1422, Body22(1, 21), false},
      {"Reply22 second 0", 0x1422, Body22(1, 0), false},
      {"Reply33 0", 0x1733, Body33(0), false},
      {"Reply33 21", 0x1433, Body33(21), false},
      {"Reply34 first 20", 0x1734, Body34(20, 1), true},
      {"Reply34 first 21", 0x1734, Body34(21, 1), false},
      {"Reply34 second 0", 0x1734, Body34(1, 0), true},
      {"Reply34 second 200", 0x1734, Body34(1, 200), true},
      {"Reply42 19 entries", 0x1742, Body42(19), true},
      {"Reply42 20 entries", 0x1742, Body42(20), false},
      {"Reply42 0 entries", 0x1742, Body42(0), false},
      {"Reply42 first 21", 0x1742, Body42(1, 21), false},
      {"Reply49 first 0", 0x1749, Body49(8, 0, 1), false},
      {"Reply49 second 21", 0x1749, Body49(8, 1, 21), false},
      {"Reply49 both 20", 0x1749, Body49(8, 20, 20), true},
      {"Reply58 20", 0x1758, Body58(20), true},
      {"Reply58 21", 0x1458, Body58(21), false},
      {"Reply58 0", 0x1458, Body58(0), false},
      {"Reply81 no text", 0x1281, Body81(Bytes{}), true},
      {"Reply81 text ending in 0", 0x1781, Body81(Bytes{'a', 'b', 'c', 'd', 0}), true},
      {"Reply81 text not ending in 0", 0x1781, Body81(Bytes{'a', 'b', 'c', 'd', 'e'}), false},
      {"Reply81 300-byte text", 0x1581, Body81(Pattern(300, 1)), false},
      {"Reply81 only a 0", 0x1381, Body81(Bytes{0}), true},
  };
  Register(&groups_, &replies_);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    const Outcome sent = Send(c.type, c.body);
    EXPECT_EQ(sent.result, 1);
    EXPECT_EQ(sent.good, c.delivered ? 1 : 0);
    // An ASSERT, because the record of the first call is read below whenever the case expects
    // delivery.
    ASSERT_EQ(groups_.calls.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(groups_.calls[0].record, c.body);
    }
  }
}

TEST_F(AbiCodecReplies, Reply49_optional_fields_need_8_more_bytes) {
  Register(&groups_, &replies_);
  for (size_t optional : {size_t(8), size_t(6), size_t(4), size_t(2), size_t(0)}) {
    SCOPED_TRACE(optional);
    Clear();
    const Bytes body = Body49(optional);
    const Outcome sent = Send(0x1749, body);
    ASSERT_EQ(sent.result, 1);
    // The cursor moves over each whole optional field, even if the pair is incomplete. With 6
    // extra bytes the body has 47 and 45 are read: field11 is taken and the 2 bytes behind it
    // stay. With 2 extra bytes only the 41 fixed ones are read.
    EXPECT_EQ(sent.read, optional < 4 ? body.size() - optional : body.size() - optional % 4);
    ASSERT_EQ(groups_.calls.size(), 1u);
    // Encode writes both optional fields: the sent values, or 0 when they were not all there.
    Bytes expected = Body49(optional == 8 ? 8 : 0);
    // With 4 or 6 extra bytes field11 did arrive whole, yet the record must show 0 for it: the two
    // fields are delivered together or not at all.
    if (optional != 8) expected.resize(expected.size() + 8, 0);
    EXPECT_EQ(groups_.calls[0].record, expected);
  }
}

TEST_F(AbiCodecReplies, unknown_type_codes_are_ignored) {
  Register(&groups_, &replies_);
  // Several of these pair a known low byte with a high byte that has no such route: 0x1258 and
  // 0x1242, for example, while 0x1758 and 0x1742 exist. This shows that the whole code is matched.
  // Unlike a truncated body, an unknown code leaves good at 1.
  for (uint16_t type : {0x0000, 0x1234, 0x1258, 0x1802, 0x0281, 0x1242, 0xFFFF}) {
    const Outcome sent = Send(type, Body58());
    EXPECT_EQ(sent.result, 1) << type;
    EXPECT_EQ(sent.read, 0u) << "nothing read for " << type;
    EXPECT_EQ(sent.good, 1);
  }
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(AbiCodecReplies, an_unregistered_object_gets_no_call_while_the_other_still_does) {
  Register(&groups_, nullptr);
  // Body12 has 21 bytes, more than the 8 that Reply02 and Reply03 need, so the missing calls come
  // from the missing object and not from a body that is too short.
  for (uint16_t type : {0x1502, 0x1203, 0x1212}) EXPECT_EQ(Send(type, Body12()).result, 1);
  EXPECT_EQ(Calls(), 0u);
  EXPECT_EQ(Send(0x1758, Body58()).result, 1);
  EXPECT_EQ(groups_.calls.size(), 1u);

  // LSG can't take an object away, because a null argument leaves the earlier one in place.
  // Loading the library again is what gives this half a state without a GroupCallback.
  Unload();
  SetUp();
  Clear();
  Register(nullptr, &replies_);
  EXPECT_EQ(Send(0x1758, Body58()).result, 1);
  EXPECT_EQ(Send(0x1281, Body81()).result, 1);
  EXPECT_EQ(Calls(), 0u);
  EXPECT_EQ(Send(0x1602, Body02()).result, 1);
  EXPECT_EQ(replies_.calls.size(), 1u);
}

TEST_F(AbiCodecReplies, a_later_LSG_replaces_only_what_it_names) {
  Register(&groups_, &replies_);
  // Two nulls change nothing, so both replies below still reach the objects named first.
  Register(nullptr, nullptr);
  EXPECT_EQ(Send(0x1758, Body58()).result, 1);
  EXPECT_EQ(Send(0x1502, Body02()).result, 1);
  EXPECT_EQ(groups_.calls.size(), 1u);
  EXPECT_EQ(replies_.calls.size(), 1u);

  Register(&laterGroups_, nullptr);
  Clear();
  EXPECT_EQ(Send(0x1758, Body58()).result, 1);
  EXPECT_EQ(Send(0x1502, Body02()).result, 1);
  EXPECT_EQ(groups_.calls.size(), 0u);
  EXPECT_EQ(laterGroups_.calls.size(), 1u);
  EXPECT_EQ(replies_.calls.size(), 1u);
}

TEST_F(AbiCodecReplies, bad_buffers_answer_without_a_call) {
  Register(&groups_, &replies_);
  // Only a missing MessageBuffer answers 0. The unusable ones below have a good flag to clear, and
  // they answer 1.
  EXPECT_EQ(oudpmr_(1, 2, 0x1758, nullptr), 0);
  Bytes body = Body58();
  // A cursor outside the datagram, and a datagram with no bytes behind it.
  for (uint8_t* cursor : {body.data() + body.size() + 1, static_cast<uint8_t*>(nullptr)}) {
    // The first cursor lies one byte beyond the end of the datagram. Either cursor has to come
    // back unchanged, with nothing read through it.
    MessageBuffer record = {1, body.data(), cursor, static_cast<uint32_t>(body.size())};
    EXPECT_EQ(oudpmr_(1, 2, 0x1758, &record), 1);
    EXPECT_EQ(record.good, 0);
    EXPECT_EQ(record.cursor, cursor);
  }
  MessageBuffer empty = {1, nullptr, nullptr, 64};
  EXPECT_EQ(oudpmr_(1, 2, 0x1758, &empty), 1);
  EXPECT_EQ(Calls(), 0u);
}

// ---- storage of the decoding call ----------------------------------------------------------

TEST_F(AbiCodecReplies, replies_far_beyond_the_stack_bound_arrive_whole) {
  struct LargeCase {
    const char* name;
    uint16_t type;
    Bytes body;
  };
  const LargeCase cases[] = {
      {"Reply42, 19 entries of 255 items", 0x1742, Large42(1, 19, 255)},
      {"Reply42, 19 entries of 20 items", 0x1742, Large42(2, 19, 20)},
      {"Reply81, a text of 65000 bytes", 0x1781, Large81(3, 65000)},
      {"Reply81, a text of 2000 bytes", 0x1281, Large81(4, 2000)},
      {"Reply34, 255 bytes", 0x1734, Body34(20, 255)},
  };
  Register(&groups_, &replies_);
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size() + 7, 65535u) << "fits a datagram";
    Clear();
    const Outcome sent = Send(c.type, c.body);
    EXPECT_EQ(sent.result, 1);
    EXPECT_EQ(sent.good, 1);
    EXPECT_EQ(sent.read, c.body.size());
    ASSERT_EQ(groups_.calls.size(), 1u);
    EXPECT_EQ(groups_.calls[0].record, c.body);

    // Cut anywhere, from inside the first field to the last byte: rejected without a call.
    Clear();
    // The smallest body here is Reply34 with 294 bytes, so each of these lengths is a real cut in
    // each case.
    for (size_t length :
         {size_t(3), size_t(30), c.body.size() / 2, c.body.size() - 5, c.body.size() - 1}) {
      const Outcome cut = Send(c.type, Bytes(c.body.begin(), c.body.begin() + length));
      EXPECT_EQ(cut.result, 1) << "length " << length;
      EXPECT_EQ(cut.good, 0) << "length " << length;
    }
    EXPECT_EQ(groups_.calls.size(), 0u);
  }
}

// Decodes the next body from inside each Reply42 callback, down to the last, and checks at every
// level that the record it received is whole before and after the decode inside it.
class Nesting : public tvmsg_host::QuietGroups {
 public:
  TvmsgFn_OUDPMR oudpmr = nullptr;
  std::vector<Bytes> bodies;  // one per level, outermost first
  std::vector<std::string> failures;
  size_t level = 0;
  size_t deepest = 0;

  void OnReply42(const SenderAddress*, const Reply42* r) override {
    // `here` keeps this call's own level while nested calls raise the shared counter, which is
    // lowered again on the way out. It also indexes bodies, so the outermost decode has to be
    // given bodies[0].
    const size_t here = level++;
    deepest = std::max(deepest, level);
    const Bytes before = Encode(*r);
    if (before != bodies[here])
      failures.push_back("level " + std::to_string(here) + " arrived wrong");
    if (here + 1 < bodies.size()) {
      Bytes datagram = bodies[here + 1];
      MessageBuffer record = {1, datagram.data(), datagram.data(),
                              static_cast<uint32_t>(datagram.size())};
      if (oudpmr(1, 2, 0x1742, &record) != 1 || record.good != 1) {
        failures.push_back("level " + std::to_string(here + 1) + " was not decoded");
      }
    }
    // By now the inner decodes have ended. If one of them had reused the storage of this record,
    // the second encoding would differ from the first.
    if (Encode(*r) != before) {
      failures.push_back("level " + std::to_string(here) + " changed by the decode inside it");
    }
    --level;
  }
};

TEST_F(AbiCodecReplies, a_decode_inside_a_callback_leaves_the_outer_record_alone) {
  Nesting nesting;
  nesting.oudpmr = oudpmr_;
  // Large and small levels, and more large ones at once than decodes share blocks for.
  for (unsigned level = 0; level < 8; ++level) {
    // Levels 1 and 5 are small, with three entries. The others have 19 entries and grow from 12 to
    // 19 items each, or from 2,458 to 3,788 bytes, so no two levels have equal bodies.
    nesting.bodies.push_back(level == 1 || level == 5 ? Body42(3, 5 + level)
                                                      : Large42(level + 1, 19, 12 + level));
  }
  Register(&nesting, &replies_);
  Bytes datagram = nesting.bodies[0];
  MessageBuffer record = {1, datagram.data(), datagram.data(),
                          static_cast<uint32_t>(datagram.size())};
  EXPECT_EQ(oudpmr_(1, 2, 0x1742, &record), 1);
  EXPECT_EQ(record.good, 1);
  EXPECT_EQ(nesting.deepest, nesting.bodies.size());
  EXPECT_EQ(nesting.failures, std::vector<std::string>{});
}

// Checks every Reply42 and Reply81 against the body that its seed names.
class Checking : public tvmsg_host::QuietGroups {
 public:
  // Filled before the threads start and only read afterwards, so the callbacks need no lock.
  // Neither may be empty, since the seed is reduced modulo their size.
  std::vector<Bytes> expected42, expected81;  // by seed
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};

  void OnReply42(const SenderAddress*, const Reply42* r) override {
    const uint8_t* field1 = r->field1;
    // The first byte of field1 is the seed that Large42 started its pattern with. A null field1 is
    // compared with an empty body, so it counts as wrong rather than being read.
    Check(field1 != nullptr ? expected42[field1[0] % expected42.size()] : Bytes{}, Encode(*r));
  }
  void OnReply81(const SenderAddress*, const Reply81* r) override {
    Check(expected81[r->field1 % expected81.size()], Encode(*r));
  }

 private:
  void Check(const Bytes& expected, const Bytes& seen) {
    if (seen != expected) ++wrong;
    ++calls;
  }
};

class AbiCodecRepliesConcurrency : public AbiCodecReplies {};

TEST_F(AbiCodecRepliesConcurrency, large_and_small_replies_decode_on_many_threads_at_once) {
  constexpr unsigned kThreads = 8;
  constexpr int kRounds = 30;
  Checking checking;
  for (unsigned seed = 0; seed < kThreads; ++seed) {
    checking.expected42.push_back(Large42(seed, 19, 12));
    // Odd seeds get a text of 3,000 bytes and even ones 40, so long and short texts are decoded
    // side by side.
    checking.expected81.push_back(Large81(seed, seed % 2 ? 3000 : 40));
  }
  Register(&checking, &replies_);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const bool large = i % 2 == 0;
        // Even rounds send the Reply42 of this thread's seed and odd rounds its Reply81. No two
        // threads send equal bodies, so a record pieced together from two decodes matches neither.
        // The datagram is a fresh copy because a MessageBuffer takes a writable pointer.
        Bytes datagram = large ? checking.expected42[t] : checking.expected81[t];
        MessageBuffer record = {1, datagram.data(), datagram.data(),
                                static_cast<uint32_t>(datagram.size())};
        if (oudpmr_(1, 2, large ? 0x1742 : 0x1481, &record) != 1 || record.good != 1) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  // 8 threads of 30 rounds make 240 calls. The count also catches a decode that answered 1 but
  // made no call.
  EXPECT_EQ(checking.calls.load(), int(kThreads) * kRounds);
  EXPECT_EQ(checking.wrong.load(), 0);
}

}  // namespace
