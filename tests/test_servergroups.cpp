// Server groups: address records, groups and their lists, the table's selection and generations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/network_startup.h"
#include "servergroups/server_endpoint.h"
#include "servergroups/server_group.h"
#include "servergroups/server_group_table.h"
#include "support/test_files.h"
#include "util/log_writer.h"

namespace {

using tvmsg::ServerEndpoint;
using tvmsg::ServerGroup;
using tvmsg::ServerGroupTable;

using Bytes = std::vector<uint8_t>;

// Relies on a record being exactly 6 bytes without padding: four address bytes, then the port with
// its low byte first. Comparing raw bytes therefore checks the layout handed out as well as the
// values.
Bytes RecordBytes(const ServerAddress* records, size_t count) {
  const auto* p = reinterpret_cast<const uint8_t*>(records);
  return Bytes(p, p + count * 6);
}

// The address is returned whether or not the text was valid, so tests can also offer invalid ones
// to AddHost.
ServerEndpoint Parsed(const char* text) {
  ServerEndpoint address;
  address.ParseText(text);
  return address;
}

std::shared_ptr<ServerGroup> GroupOf(std::initializer_list<const char*> addresses) {
  auto group = std::make_shared<ServerGroup>();
  for (const char* address : addresses) group->AddHost(Parsed(address));
  group->Rebuild();
  return group;
}

// The list is borrowed from the group that answered. It stays readable after a replacement for a
// limited number of changes, so a test that compares it later copies its bytes first.
struct Selected {
  uint8_t result;
  const ServerAddress* list;
  uint16_t count;
};

// Untouched outputs keep these values.
const ServerAddress* const kSentinelList = reinterpret_cast<const ServerAddress*>(16);
constexpr uint16_t kSentinelCount = 0xBEEF;

// The outputs start as sentinels so that a test can tell a selection that wrote null and 0 from
// one that wrote nothing.
Selected Select(ServerGroupTable& table, uint8_t key, uint32_t kind = 0) {
  Selected s{0, kSentinelList, kSentinelCount};
  s.result = table.Select(&key, kind, &s.list, &s.count);
  return s;
}

std::string Texts(const Selected& s) {
  std::string out;
  // Null and the sentinel both give an empty string; the sentinel is a made-up address and must
  // not be dereferenced.
  for (uint16_t i = 0; s.list != nullptr && s.list != kSentinelList && i < s.count; ++i) {
    out += ServerEndpoint(s.list[i]).ToText() + ",";
  }
  return out;
}

// Name resolution needs the process's networking started, as the library's load does.
class ServerEndpointResolving : public ::testing::Test {
 protected:
  // As a fixture member it is built before the test body runs and destroyed after it, so names can
  // be resolved throughout.
  tvmsg::NetworkStartup network_;
};

TEST_F(ServerEndpointResolving, ParseText_IsValid_ToText) {
  struct Case {
    const char* text;
    Bytes bytes;  // address bytes, then the port low byte first
    bool valid;
    const char* asText;
  };
  const Case cases[] = {
      {"10.1.2.3:8000", {0x0A, 0x01, 0x02, 0x03, 0x40, 0x1F}, true, "10.1.2.3:8000"},
      {"10.1.2.3", {10, 1, 2, 3, 0, 0}, false, "10.1.2.3:0"},
      {"10.1.2.3:65536", {10, 1, 2, 3, 0, 0}, false, "10.1.2.3:0"},
      {"10.1.2.3:65617", {10, 1, 2, 3, 0x51, 0}, true, "10.1.2.3:81"},
      {"10.1.2.3:4294967377", {10, 1, 2, 3, 0x51, 0}, true, "10.1.2.3:81"},
      {"10.1.2.3:-1", {10, 1, 2, 3, 0xFF, 0xFF}, true, "10.1.2.3:65535"},
      {"10.1.2.3: \t+80x", {10, 1, 2, 3, 80, 0}, true, "10.1.2.3:80"},
      {"10.1.2.3:abc", {10, 1, 2, 3, 0, 0}, false, "10.1.2.3:0"},
      {"10.1.2.3:80:90", {10, 1, 2, 3, 80, 0}, true, "10.1.2.3:80"},
      {":8000", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, false, "255.255.255.255:0"},
      {"0.1.2.3:80", {0, 1, 2, 3, 80, 0}, false, "0.1.2.3:80"},
      {"255.1.2.3:80", {255, 1, 2, 3, 80, 0}, false, "255.1.2.3:80"},
      {"127.0.0.1:80", {127, 0, 0, 1, 80, 0}, true, "127.0.0.1:80"},
      {"localhost:17788", {127, 0, 0, 1, 0x7C, 0x45}, true, "127.0.0.1:17788"},
      {"no-such-host.invalid:80", {0xFF, 0xFF, 0xFF, 0xFF, 80, 0}, false, "255.255.255.255:80"},
      {nullptr, {0, 0, 0, 0, 0, 0}, false, "0.0.0.0:0"},
  };
  for (const Case& c : cases) {
    const char* name = c.text != nullptr ? c.text : "(null)";
    ServerEndpoint address;
    std::memset(static_cast<ServerAddress*>(&address), 0x5A, 6);  // ParseText clears first
    address.ParseText(c.text);
    EXPECT_EQ(RecordBytes(&address, 1), c.bytes) << name;
    EXPECT_EQ(address.IsValid(), c.valid) << name;
    EXPECT_EQ(address.ToText(), c.asText) << name;
    // What LSG's thread does with the fallback server: the same record for a dotted address or
    // localhost, and no answer for any text that takes a name lookup.
    ServerEndpoint quick;
    if (quick.ParseTextWithoutLookup(c.text))
      EXPECT_EQ(RecordBytes(&quick, 1), c.bytes) << name;
    else
      EXPECT_EQ(RecordBytes(&address, 1)[0], 0xFF) << name << " needs no lookup";
  }
  EXPECT_EQ(ServerEndpoint().ToText(), "0.0.0.0:0");
  ServerEndpoint upper;
  EXPECT_TRUE(upper.ParseTextWithoutLookup("LocalHost:80"));
  EXPECT_EQ(upper.ToText(), "127.0.0.1:80");
}

TEST(ServerEndpoint, DecimalToInt32_follows_the_library_conversion) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Digits are read up to the first other character, and the value wraps in 32 bits instead of
  // being clamped: 2147483648 becomes the lowest value and 4294967296 becomes 0. The twenty nines
  // leave their low 32 bits, 0x630FFFFF, which is 1661992959.
  const Case cases[] = {
      {"  -12x", -12},
      {"\n\r\v\f+7", 7},
      {"", 0},
      {"-", 0},
      {"x12", 0},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"4294967296", 0},
      {"99999999999999999999", 1661992959},
      {"-2147483649", 2147483647},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tvmsg::DecimalToInt32(c.text), c.value) << (c.text ? c.text : "(null)");
  }
}

TEST(ServerGroup, list_holds_each_valid_address_once_in_record_byte_order) {
  auto group = std::make_shared<ServerGroup>();
  for (const char* text : {"10.0.0.1:80", "10.0.0.1:256", "10.0.0.1:80", "9.9.9.9:80", "0.1.2.3:80",
                           "10.0.0.1", "10.0.0.2:80"}) {
    group->AddHost(Parsed(text));
  }
  EXPECT_EQ(group->Count(), 4u);
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  group->GetListHI(&list, &count);  // never rebuilt before: the selection builds it
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 4);
  // Port 256 is stored 00 01 and so sorts before port 80, stored 50 00.
  const Bytes expected = {9,  9, 9, 9, 0x50, 0x00, 10, 0, 0, 1, 0x00, 0x01,
                          10, 0, 0, 1, 0x50, 0x00, 10, 0, 0, 2, 0x50, 0x00};
  EXPECT_EQ(RecordBytes(list, count), expected);
}

TEST(ServerGroup, GetListHI_rebuilds_a_stale_list_and_keeps_the_old_array) {
  auto group = GroupOf({"10.0.0.1:80"});
  const ServerAddress* first = nullptr;
  uint16_t count = 0;
  group->GetListHI(&first, &count);
  ASSERT_EQ(count, 1);
  const Bytes firstBytes = RecordBytes(first, 1);

  // Adding a host does not touch the array already handed out; it makes the list stale, and the
  // next GetListHI builds a new one.
  group->AddHost(Parsed("10.0.0.2:80"));
  const ServerAddress* second = nullptr;
  group->GetListHI(&second, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(ServerEndpoint(second[1]).ToText(), "10.0.0.2:80");
  // The superseded array is still readable (AddressSanitizer would report a freed one).
  EXPECT_EQ(RecordBytes(first, 1), firstBytes);
  // One ageing step must not free the superseded array yet, since a caller may still be reading
  // it.
  group->AgeRetiredLists();
  EXPECT_EQ(RecordBytes(first, 1), firstBytes);
}

TEST(ServerGroup, empty_group_answers_null_and_zero) {
  ServerGroup group;
  EXPECT_TRUE(group.IsEmpty());
  EXPECT_FALSE(group.Rebuild());
  const ServerAddress* list = kSentinelList;
  uint16_t count = kSentinelCount;
  // An empty group overwrites both outputs, unlike a table selection that finds no group and
  // leaves them alone.
  group.GetListHI(&list, &count);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(ServerGroup, holds_at_most_65535_addresses) {
  ServerGroup group;
  ServerEndpoint address;
  address.address[0] = 10;
  address.port = 80;
  for (uint32_t i = 0; i <= ServerGroup::kMaxAddresses; ++i) {
    address.address[1] = static_cast<uint8_t>(i >> 16);
    address.address[2] = static_cast<uint8_t>(i >> 8);
    address.address[3] = static_cast<uint8_t>(i);
    EXPECT_EQ(group.AddHost(address), i < ServerGroup::kMaxAddresses) << i;
  }
  EXPECT_EQ(group.Count(), 65535u);
  const ServerAddress* list = nullptr;
  uint16_t count = 0;
  group.GetListHI(&list, &count);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 65535);
}

TEST(GroupTable, selection_by_mask_width_and_fallback) {
  struct Case {
    uint8_t maskBit;
    uint8_t key;
    std::vector<uint8_t> stored;  // each group holds the one address 10.0.0.<its key>:80
    uint8_t result;
    bool delivered;
    uint8_t listedKey;
  };
  const Case cases[] = {
      {4, 0x3A, {0x0A, 0x3A, 255}, 0x0A, true, 0x0A},
      {0, 0x3A, {0, 0x3A, 255}, 0, true, 0},
      {0, 0x3A, {0x3A, 255}, 255, true, 255},
      {8, 0x3A, {0x0A, 0x3A, 255}, 0x3A, true, 0x3A},
      {8, 0x3B, {0x0A, 0x3A}, 255, false, 0},
      {4, 0x3A, {}, 255, false, 0},
      {8, 0xFF, {}, 255, false, 0},
      {9, 0x3A, {0x0A, 0x3A}, 0x3A, true, 0x3A},  // widths above 8 keep the whole key
      {200, 0xC1, {0x01, 0xC1}, 0xC1, true, 0xC1},
  };
  for (const Case& c : cases) {
    ServerGroupTable table;
    table.SetMaskBit(c.maskBit);
    for (uint8_t key : c.stored) {
      std::string address = "10.0.0." + std::to_string(key) + ":80";
      ASSERT_TRUE(table.AddChild(key, GroupOf({address.c_str()}), true));
    }
    Selected s = Select(table, c.key);
    std::string name = "mask " + std::to_string(c.maskBit) + " key " + std::to_string(c.key);
    EXPECT_EQ(s.result, c.result) << name;
    if (c.delivered) {
      EXPECT_EQ(Texts(s), "10.0.0." + std::to_string(c.listedKey) + ":80,") << name;
    } else {
      EXPECT_EQ(s.list, kSentinelList) << name;
      EXPECT_EQ(s.count, kSentinelCount) << name;
    }
  }
}

TEST(GroupTable, kind_other_than_0_answers_254_and_reads_and_writes_nothing) {
  ServerGroupTable table;
  // With a fallback group stored, a selection that ignored the kind would have a list to deliver.
  table.AddChild(255, GroupOf({"10.0.0.1:80"}), true);
  for (uint32_t kind : {1u, 2u, 0xFFFFFFFFu}) {
    const ServerAddress* list = kSentinelList;
    uint16_t count = kSentinelCount;
    EXPECT_EQ(table.Select(nullptr, kind, &list, &count), 254);  // a read of the key would crash
    EXPECT_EQ(list, kSentinelList);
    EXPECT_EQ(count, kSentinelCount);
  }
}

TEST(GroupTable, fallback_group_without_address_delivers_null_and_zero) {
  ServerGroupTable table;
  // An empty group is accepted when nothing is stored under its key, even without replacement. The
  // selection then answers 255 as it does for a missing group, but it does write its outputs.
  ASSERT_TRUE(table.AddChild(255, std::make_shared<ServerGroup>(), false));
  Selected s = Select(table, 7);
  EXPECT_EQ(s.result, 255);
  EXPECT_EQ(s.list, nullptr);
  EXPECT_EQ(s.count, 0);
}

TEST(GroupTable, replacing_selects_the_new_list_and_keeps_the_old_group_one_generation) {
  ServerGroupTable table;
  table.SetMaskBit(8);
  auto old = GroupOf({"10.0.0.1:80", "10.0.0.2:80"});
  ASSERT_TRUE(table.AddChild(1, old, true));
  Selected before = Select(table, 1);
  const Bytes beforeBytes = RecordBytes(before.list, before.count);
  std::weak_ptr<ServerGroup> watch = old;
  // From here the table holds the last owning reference, so the weak pointer expires exactly when
  // the table lets the group go.
  old.reset();

  ASSERT_TRUE(table.AddChild(1, GroupOf({"10.0.0.3:90"}), true));
  EXPECT_EQ(Texts(Select(table, 1)), "10.0.0.3:90,");

  table.MarkChangeInstalled();  // the change that replaced it: the host is told now
  EXPECT_FALSE(watch.expired());
  // The old list must be read before the second MarkChangeInstalled, which releases the group that
  // owns it.
  EXPECT_EQ(RecordBytes(before.list, before.count), beforeBytes);
  table.MarkChangeInstalled();  // the next change: now it may go
  EXPECT_TRUE(watch.expired());
}

TEST(GroupTable, merge_adds_to_the_stored_group_or_answers_false_when_empty) {
  ServerGroupTable table;
  table.SetMaskBit(8);
  ASSERT_TRUE(table.AddChild(255, GroupOf({"10.0.0.2:80"}), false));  // nothing stored: inserted
  Selected before = Select(table, 255);
  const Bytes beforeBytes = RecordBytes(before.list, before.count);

  EXPECT_FALSE(table.AddChild(255, std::make_shared<ServerGroup>(), false));
  Selected unchanged = Select(table, 255);
  // The same pointer, not just equal text, shows that merging an empty group left the stored list
  // in place.
  EXPECT_EQ(unchanged.list, before.list);
  EXPECT_EQ(Texts(unchanged), "10.0.0.2:80,");

  // A merged group that was never rebuilt still gives its addresses.
  auto extra = std::make_shared<ServerGroup>();
  extra->AddHost(Parsed("10.0.0.1:80"));
  extra->AddHost(Parsed("10.0.0.2:80"));
  EXPECT_TRUE(table.AddChild(255, extra, false));
  EXPECT_EQ(Texts(Select(table, 255)), "10.0.0.1:80,10.0.0.2:80,");
  table.MarkChangeInstalled();
  EXPECT_EQ(RecordBytes(before.list, before.count), beforeBytes);  // superseded, still readable
}

TEST(GroupTable, AddChild_refuses_empty_and_non_group_nodes) {
  ServerGroupTable table;
  // A table converts to the node type that AddChild takes, so it is refused at run time for not
  // being a group.
  auto other = std::make_shared<ServerGroupTable>();
  for (bool replace : {true, false}) {
    EXPECT_FALSE(table.AddChild(3, nullptr, replace));
    EXPECT_FALSE(table.AddChild(3, other, replace));
  }
  EXPECT_TRUE(table.IsEmpty());
  table.SetMaskBit(8);
  // A refused node must not occupy its key: the selection finds neither key 3 nor a fallback and
  // leaves the outputs alone.
  const Selected none = Select(table, 3);
  EXPECT_EQ(none.result, 255);
  EXPECT_EQ(none.list, kSentinelList);
}

TEST(GroupTable, selection_writes_its_trace_on_the_sg_channel) {
  const std::string path = tvmsg_test::RunnerDirectory() + "sg.log";
  // Lines left by an earlier run would otherwise be compared as well.
  tvmsg_test::RemoveFile(path);
  ServerGroupTable table;
  table.AddChild(0, GroupOf({"10.1.2.3:8000", "10.1.2.3:80"}), true);
  table.AddChild(255, std::make_shared<ServerGroup>(), true);
  tvmsg::SetLogEnabled(1);
  // Key 0 stays 0 under any mask width, so the table's initial width does not matter here. Key 9
  // below needs the full width to miss group 0 for certain and reach the empty fallback group.
  Select(table, 0);
  table.SetMaskBit(8);
  Select(table, 9);
  tvmsg::SetLogEnabled(0);
  std::string log = tvmsg_test::ReadFile(path);
  tvmsg_test::RemoveFile(path);

  std::vector<std::string> messages;
  // Each line is a prefix, a tab, the message and CR LF. The prefix is dropped, so only the
  // messages and their order are compared.
  for (size_t start = 0; start < log.size();) {
    size_t tab = log.find('\t', start);
    size_t end = log.find("\r\n", start);
    ASSERT_NE(tab, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    messages.push_back(log.substr(tab + 1, end - tab - 1));
    start = end + 2;
  }
  // The first selection logs each address on its own line in list order: port 8000 is stored 40 1F
  // and comes before port 80, stored 50 00. The second finds a group but no addresses, so it ends
  // with the failure line.
  const std::vector<std::string> expected = {
      "GetListHI_begin", "GetListHI_gethi_end", "GetListHI_ok",        "10.1.2.3:8000,",
      "10.1.2.3:80,",    "GetListHI_begin",     "GetListHI_gethi_end", "GetListHI_failed"};
  EXPECT_EQ(messages, expected);
}

}  // namespace
