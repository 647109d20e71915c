// Host callback objects are reached by vtable slot, in the member-function convention, both as
// C++ classes and as C structs of function pointers.
#include <gtest/gtest.h>

#include "platform/callback.h"
#include "tvmsg/tvmsg.h"

namespace {

// Checks that calling a callback by slot number lands in the right method with the object pointer
// and both arguments intact. Each handler writes what it received into a Seen, and the test
// compares that with what it passed to CallSlot. The C++ test keeps the record inside the host
// object, while the C test uses a global one. The pointer arguments are only compared as
// addresses, so plain ints can stand in for senders and replies.
struct Seen {
  int slot = -1;
  const void* self = nullptr;
  const void* first = nullptr;
  const void* second = nullptr;
  uint32_t a = 0, b = 0;
};

class Groups : public GroupCallback {
 public:
  Seen seen;
  // The slot numbers passed here are the expected vtable positions, so they must follow the
  // interface's order. Here this is the Groups subobject, not the whole Derived.
  void Record(int slot, const void* f, const void* s) {
    seen.slot = slot;
    seen.self = this;
    seen.first = f;
    seen.second = s;
  }
  void OnReply81(const SenderAddress* f, const Reply81* r) override { Record(0, f, r); }
  void OnGroupsUpdated(uint32_t a, uint32_t b) override {
    Record(1, nullptr, nullptr);
    seen.a = a;
    seen.b = b;
  }
  void OnReply52(const SenderAddress* f, const Reply52* r) override { Record(2, f, r); }
  void OnReply42(const SenderAddress* f, const Reply42* r) override { Record(3, f, r); }
  void OnReply22(const SenderAddress* f, const Reply22* r) override { Record(4, f, r); }
  void OnReply54(const SenderAddress* f, const Reply54* r) override { Record(5, f, r); }
  void OnReply58(const SenderAddress* f, const Reply58* r) override { Record(6, f, r); }
  void OnReply34(const SenderAddress* f, const Reply34* r) override { Record(7, f, r); }
  void OnReply49(const SenderAddress* f, const Reply49* r) override { Record(8, f, r); }
  void OnReply33(const SenderAddress* f, const Reply33* r) override { Record(9, f, r); }
};

// A host class with another base first: the library must get the GroupCallback subobject.
class Other {
 public:
  virtual void Something() {}
  int padding = 0;
};
// Other has its own vtable pointer and comes first, so Groups sits at a nonzero offset and
// converting to GroupCallback* changes the address.
class Derived : public Other, public Groups {};

TEST(Callback, every_slot_of_a_cpp_object_is_reached_with_its_arguments) {
  Derived host;
  GroupCallback* object = &host;
  int a = 0, b = 0;
  // Slot 1 is left out because it takes two integers instead of two pointers; it is called after
  // the loop.
  for (unsigned slot : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    // Clearing the record stops values from the previous slot satisfying the checks.
    host.seen = Seen();
    tvmsg::platform::CallSlot(object, slot, &a, &b);
    EXPECT_EQ(host.seen.slot, static_cast<int>(slot));
    EXPECT_EQ(host.seen.self, static_cast<Groups*>(&host));
    EXPECT_EQ(host.seen.first, &a);
    EXPECT_EQ(host.seen.second, &b);
  }
  tvmsg::platform::CallSlot(object, 1, 1u, 0u);
  EXPECT_EQ(host.seen.slot, 1);
  EXPECT_EQ(host.seen.a, 1u);
  EXPECT_EQ(host.seen.b, 0u);
}

// Global because the C functions have no host object of their own to record into.
Seen cSeen;
// The C form: fastcall with an unused register parameter on 32-bit Windows, as a C host declares
// it.
void TVMSG_SLOT COnGroupsUpdated(ReplyCallbackObject* self TVMSG_SLOT_PAD, uint32_t a, uint32_t b) {
  cSeen.slot = 1;
  cSeen.self = self;
  cSeen.a = a;
  cSeen.b = b;
}
void TVMSG_SLOT COnReply03(ReplyCallbackObject* self TVMSG_SLOT_PAD, const SenderAddress* f,
                           const Reply03* r) {
  cSeen.slot = 3;
  cSeen.self = self;
  cSeen.first = f;
  cSeen.second = r;
}

TEST(Callback, a_c_struct_of_function_pointers_is_reached_the_same_way) {
  // Zeroed, so slots other than 1 and 3 stay null and must not be called.
  ReplyCallbackVtbl vtbl = {};
  vtbl.OnGroupsUpdated = COnGroupsUpdated;
  vtbl.OnReply03 = COnReply03;
  ReplyCallbackObject object = {&vtbl};
  tvmsg::platform::CallSlot(&object, 1, 1u, 0u);
  EXPECT_EQ(cSeen.slot, 1);
  EXPECT_EQ(cSeen.self, &object);
  EXPECT_EQ(cSeen.a, 1u);
  int a = 0, b = 0;
  tvmsg::platform::CallSlot(&object, 3, &a, &b);
  EXPECT_EQ(cSeen.slot, 3);
  EXPECT_EQ(cSeen.first, &a);
  EXPECT_EQ(cSeen.second, &b);
}

}  // namespace
