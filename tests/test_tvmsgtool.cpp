// tvmsgtool in-process: datagrams of every builder and reply code to their fields and every
// truncation reported; documents accepted, rejected at a known line and column, warned about and
// selected from; cache files round-tripped with the library and every damaged region named.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/downloader_module.h"
#include "capture_reader.h"
#include "datagram_decoder.h"
#include "document_report.h"
#include "records.h"
#include "support/test_files.h"
#include "support/wire_bytes.h"
#include "tool/capture_fixture.h"
#include "tool/sample_messages.h"
#include "tvmsgtool.h"

namespace {

using tvmsg::tool::DecodeDatagram;
using tvmsg::tool::RunTool;
using tvmsg::tool::ToolStreams;
using tvmsg::tool::Value;
using tvmsg_test::Bytes;
using tvmsg_test::ReadFile;
using tvmsg_test::SampleMessage;
using tvmsg_test::ScratchDirectory;
using tvmsg_test::Wire;
using tvmsg_test::WriteFile;

// One run's exit status and all it wrote to each stream. In these tests status 0 means accepted, 1
// means the input was read but rejected, and 2 means the command or its input could not be used.
struct ToolRun {
  int status;
  std::string out, err;
};

// Runs the tool in this process with the arguments that follow the program name. The callback
// holds a reference to input, which is enough because RunTool finishes before this function
// returns.
ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "") {
  ToolStreams io;
  io.readInput = [&input] { return input; };
  const int status = RunTool(args, io);
  return {status, io.out, io.err};
}

std::string Hex(const Bytes& bytes, size_t size) { return Value::Hex(bytes.data(), size).text(); }

// The macro is joined to the file name as adjacent string literals, so it must itself be a literal
// that ends in a path separator.
std::string SampleDocument() { return ReadFile(TVMSG_TOOL_DATA_DIR "servergroups-4k.xml"); }

// ---------------------------------------------------------------------------------------------
// decode

TEST(ToolDecode, every_request_of_the_twelve_builders_decodes_to_its_fields) {
  const std::vector<SampleMessage> requests = tvmsg_test::SampleRequests();
  ASSERT_EQ(requests.size(), 12u);
  for (const SampleMessage& m : requests) {
    SCOPED_TRACE(m.name);
    const ToolRun run = Tool({"decode", "--json", Hex(m.bytes, m.bytes.size())});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole line is compared as text, so the order of the members and the closing newline
    // count as well as the values.
    EXPECT_EQ(run.out, m.expected.Json() + "\n");
  }
}

// Checks each reply twice against one expected value: first through the tool's decoder, then by
// walking the record table directly, so a table that drifts from the library fails here.
TEST(ToolDecode, every_reply_code_decodes_through_the_library_and_the_table_agrees) {
  const std::vector<SampleMessage> replies = tvmsg_test::SampleReplies();
  ASSERT_EQ(replies.size(), 26u);
  for (const SampleMessage& m : replies) {
    SCOPED_TRACE(m.name);
    const ToolRun run = Tool({"decode", "--json", Hex(m.bytes, m.bytes.size())});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, m.expected.Json() + "\n");
    // The table that the dissector is generated from reads the same fields as the library.
    const auto* kind =
        tvmsg::tool::FindMessageKind(static_cast<uint16_t>(m.expected.Find("type")->integer()));
    ASSERT_NE(kind, nullptr);
    // The header takes 7 bytes: a two-byte length, the tag, a two-byte type and two more bytes.
    // The walk therefore starts at byte 7 and is told that offset.
    const auto walk =
        tvmsg::tool::WalkRecord(*kind->record, m.bytes.data() + 7, m.bytes.size() - 7, 7);
    EXPECT_TRUE(walk.whole) << walk.error;
    // The walk has to use up the body exactly; a table that lacks the last field could otherwise
    // still report a whole record.
    EXPECT_EQ(walk.consumed, m.bytes.size() - 7);
    EXPECT_EQ(walk.fields.Json(), m.expected.Find("fields")->Json());
  }
}

// The offset named by "at offset N" in an error, or -1.
long OffsetIn(const std::string& error) {
  // The 10 added below is the length of the searched text, so parsing starts at the first digit.
  const size_t at = error.find("at offset ");
  return at == std::string::npos ? -1 : std::strtol(error.c_str() + at + 10, nullptr, 10);
}

// Each message is cut at every length from 0 to one byte short, in two ways: with its original
// length field, which then disagrees with the size, and with a corrected one, which leaves only
// the body's own fields to show the cut.
TEST(ToolDecode, every_truncated_length_is_reported_and_where_the_body_ends) {
  std::vector<SampleMessage> all = tvmsg_test::SampleRequests();
  for (SampleMessage& m : tvmsg_test::SampleReplies()) all.push_back(std::move(m));
  for (const SampleMessage& m : all) {
    SCOPED_TRACE(m.name);
    const size_t size = m.bytes.size();
    for (size_t k = 0; k < size; ++k) {
      SCOPED_TRACE(k);
      // As captured: the length field still gives the whole message.
      const auto cut = DecodeDatagram(m.bytes.data(), k);
      EXPECT_FALSE(cut.accepted);
      EXPECT_NE(cut.error.find("truncated"), std::string::npos) << cut.error;
      // Below 7 bytes the header itself is incomplete, so a corrected length field would test
      // nothing about the body.
      if (k < 7) continue;
      // With a length field that agrees: only the body tells where it ends.
      Bytes shortened(m.bytes.begin(), m.bytes.begin() + static_cast<long>(k));
      // The length is stored low byte first: a cut at 300 bytes gives 0x2C, then 0x01.
      shortened[0] = static_cast<uint8_t>(k);
      shortened[1] = static_cast<uint8_t>(k >> 8);
      const auto body = DecodeDatagram(shortened.data(), k);
      // The last 8 bytes hold both optional fields and count only as a whole. Even at size - 1,
      // with 7 of the 8 present, both read as 0 and the message is accepted.
      if (m.record == "Reply49" && k >= size - 8) {
        // field11 and field12 are optional: without all 8 of their bytes they read as 0.
        EXPECT_TRUE(body.accepted) << body.error;
        const Value* fields = body.message.Find("fields");
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(fields->Find("field11")->integer(), 0);
        EXPECT_EQ(fields->Find("field12")->integer(), 0);
        continue;
      }
      EXPECT_FALSE(body.accepted);
      EXPECT_NE(body.error.find("truncated in "), std::string::npos) << body.error;
      const long offset = OffsetIn(body.error);
      // Offsets count from the start of the datagram, so one inside the body is at least 7, and it
      // cannot lie past the k bytes that are there.
      EXPECT_GE(offset, 7) << body.error;
      EXPECT_LE(offset, static_cast<long>(k)) << body.error;
    }
  }
}

TEST(ToolDecode, malformed_datagrams_are_rejected_with_the_reason) {
  // Builds a datagram whose length field is off by lengthDelta while the bytes stay the same. With
  // an 8-byte body and a delta of 1, the field says 16 and the datagram holds 15.
  auto message = [](uint16_t type, const Bytes& body, int lengthDelta = 0) {
    return Wire()
        .u16(static_cast<unsigned>(7 + body.size() + lengthDelta))
        .u8(0x43)
        .u16(type)
        .u8(0xFF)
        .u8(0)
        .bytes(body)
        .data;
  };
  // Zero bytes that complete the records after the field under test, so that the bad count or text
  // is the reason for the rejection and not a missing end.
  const Bytes tail7(7, 0), tail8(8, 0);
  struct Case {
    const char* name;
    Bytes datagram;
    const char* reason;
  } cases[] = {
      {"five bytes", Bytes{5, 0, 0x43, 0x58, 0x17}, "truncated in the header"},
      {"unknown type", message(0x1234, Bytes{1, 2, 3}), "unknown type code 0x1234"},
      {"wrong tag",
       [&] {
         // Starts from a well-formed message and changes only the tag, at byte 2 after the length,
         // so that nothing else can be the cause.
         Bytes d = message(0x1502, Bytes(8, 0));
         d[2] = 0x44;
         return d;
       }(),
       "tag 0x44 is not 0x43"},
      {"Reply58 count 21",
       message(0x1758, Wire().counted8(Bytes(21, 1)).u32(0).bytes(Bytes(10, 0)).bytes(tail7).data),
       "field1Count is 21, outside 1..20"},
      {"Reply58 count 0", message(0x1458, Wire().u8(0).bytes(Bytes(21, 0)).data),
       "field1Count is 0, outside 1..20"},
      {"Reply42 20 entries", message(0x1742, Wire().counted8(Bytes{1}).u8(20).data),
       "field2Count is 20, outside 1..19"},
      {"Reply81 text without its 0",
       message(0x1781, Wire().u32(0).u16(0).u32(0).counted16(Bytes{'a', 'b'}).bytes(tail8).data),
       "field4 does not end in 0"},
      {"length field too large", message(0x1502, Bytes(8, 0), 1), "(truncated)"},
      {"length field too small", message(0x1502, Bytes(8, 0), -1), "(over-long)"},
      {"MRDSMS block length disagreeing with its fields",
       [&] {
         // Relies on the order of SampleRequests: index 9 has to stay the MRDSMS request. The byte
         // changed is 7 + 14 + 1 = 22, where the 7 is the header. The datagram's size and length
         // field still agree, so only the check of the block against its fields can reject it.
         Bytes d = tvmsg_test::SampleRequests()[9].bytes;
         // The first entry's length prefix follows field1..field3 (4 + 1 + 1 + 8) and its count.
         d[7 + 14 + 1] = static_cast<uint8_t>(d[7 + 14 + 1] + 1);
         return d;
       }(),
       "field4[0].field1 gives a block of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool({"decode", Hex(c.datagram, c.datagram.size())});
    EXPECT_EQ(run.status, 1);
    // Only a part of the message is compared, so the wording around the reason may change without
    // breaking the case.
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST(ToolDecode, bytes_after_a_reply_are_counted_and_input_comes_from_hex_or_stdin) {
  const SampleMessage m = tvmsg_test::SampleReplies()[0];
  Bytes longer = m.bytes;
  longer.push_back(0xEE);
  // Writing the low byte is enough: the sample has 15 bytes, so the new length is 16 and the high
  // byte stays 0. Without this the extra byte would be reported as a wrong length, not counted as
  // trailing.
  longer[0] = static_cast<uint8_t>(longer.size());
  const auto decoded = DecodeDatagram(longer.data(), longer.size());
  EXPECT_TRUE(decoded.accepted) << decoded.error;
  ASSERT_NE(decoded.message.Find("trailing"), nullptr);
  EXPECT_EQ(decoded.message.Find("trailing")->integer(), 1);

  const std::string hex = Hex(m.bytes, m.bytes.size());
  std::string spaced;
  // Each pair of digits is followed by a space, or by a colon and a line break when i is a
  // multiple of 8, that is after the first pair and every fourth one from there. The decoder has
  // to skip all three separators.
  for (size_t i = 0; i < hex.size(); i += 2) spaced += hex.substr(i, 2) + (i % 8 ? " " : ":\n");
  const ToolRun fromStdin = Tool({"decode", "--json", "-"}, spaced);
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, m.expected.Json() + "\n");
  const ToolRun readable = Tool({"decode", hex});
  EXPECT_EQ(readable.status, 0);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(readable.out.rfind("OUDPMR reply 0x1502 (Reply02), length 15", 0), 0u) << readable.out;

  // An odd number of digits, a character that is no hex digit, a missing argument and an unknown
  // command are all errors of use, hence 2 and not the 1 of a rejected message.
  EXPECT_EQ(Tool({"decode", "abc"}).status, 2);
  EXPECT_EQ(Tool({"decode", "zz"}).status, 2);
  EXPECT_EQ(Tool({"decode"}).status, 2);
  EXPECT_EQ(Tool({"frobnicate"}).status, 2);
}

// Natively only: the Windows build has no libpcap and says so.
TEST(ToolDecode, a_capture_gives_every_message_it_holds) {
  ScratchDirectory scratch;
  const std::string path = scratch.Path() + "capture.pcap";
  Bytes file;
  Value expected;
  // Fills both the file's bytes and the list of entries expected from it, so the two cannot
  // disagree on the number of frames.
  tvmsg_test::BuildCapture(file, expected);
  ASSERT_TRUE(WriteFile(path, std::string(file.begin(), file.end())));
  const std::string port = std::to_string(tvmsg_test::kCaptureDecodeAsPort);
  const ToolRun run = Tool({"decode", "--json", "--pcap", path, "--port", port});
  // A build without capture support must still answer clearly: status 2 and a message. Nothing
  // else in this test applies to it.
  if (!tvmsg::tool::CaptureSupported()) {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("reads no capture files"), std::string::npos);
    return;
  }
  // The truncated messages make the run answer 1; every frame is there, in order.
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<SampleMessage> all = tvmsg_test::SampleRequests();
  for (SampleMessage& m : tvmsg_test::SampleReplies()) all.push_back(std::move(m));
  // The capture holds each sample once, in the order of this list, and then three more frames.
  // With 12 requests and 26 replies those are frames 39 to 41.
  ASSERT_EQ(expected.items().size(), all.size() + 3);
  size_t from = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    const std::string members = all[i].expected.Json();
    // The frame's own members come first, then those of the message without its opening brace.
    // Frame numbers start at 1 and each frame has its own source port: the first is frame 1 from
    // port 61001.
    const std::string entry = "{\"frame\":" + std::to_string(i + 1) +
                              ",\"source\":\"127.0.0.1:" + std::to_string(61001 + i) +
                              "\",\"destination\":\"127.0.0.1:61999\"," + "\"accepted\":true," +
                              members.substr(1);
    const size_t at = run.out.find(entry, from);
    ASSERT_NE(at, std::string::npos) << entry;
    // Searching on from the end of the last match is what proves the order; a frame printed too
    // early would not be found.
    from = at + entry.size();
  }
  // The comma in the searched text ends the number, so frame 4 cannot be taken for frame 41. Only
  // presence and order are checked for these three.
  for (size_t frame = all.size() + 1; frame <= all.size() + 3; ++frame) {
    const size_t at = run.out.find("{\"frame\":" + std::to_string(frame) + ",", from);
    ASSERT_NE(at, std::string::npos) << frame;
    from = at;
  }
  // One of the added frames is the last sample cut by 3 bytes, so its length field still gives the
  // whole size.
  const size_t whole = all.back().bytes.size();
  EXPECT_NE(run.out.find("\"accepted\":false,\"error\":\"the length field gives " +
                         std::to_string(whole) + " bytes, the datagram holds " +
                         std::to_string(whole - 3) + " (truncated)"),
            std::string::npos)
      << run.out;
  // Without the port only what looks like a whole message is taken: not the truncated one.
  const ToolRun heuristic = Tool({"decode", "--pcap", path});
  // The first added frame must be missing here and the last one present. The space after the
  // number keeps a longer frame number from matching.
  EXPECT_EQ(heuristic.out.find("frame " + std::to_string(all.size() + 1) + " "), std::string::npos);
  EXPECT_NE(heuristic.out.find("frame " + std::to_string(all.size() + 3) + " "), std::string::npos);
  EXPECT_EQ(Tool({"decode", "--pcap", scratch.Path() + "missing.pcap"}).status, 2);
}

// ---------------------------------------------------------------------------------------------
// doc

class ToolDocument : public ::testing::Test {
 protected:
  // Gives each text a file of its own, doc0.xml, doc1.xml and so on, and returns its path. A
  // failed write is reported with EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  std::string Write(const std::string& text) {
    const std::string path = scratch_.Path() + "doc" + std::to_string(files_++) + ".xml";
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
  // GoogleTest makes a new fixture object for each test, so directory and counter are not shared
  // between tests.
  ScratchDirectory scratch_;
  int files_ = 0;
};

TEST_F(ToolDocument, the_sample_document_is_accepted_with_its_groups) {
  const std::string text = SampleDocument();
  ASSERT_FALSE(text.empty());
  const auto report = tvmsg::tool::CheckDocument(text);
  EXPECT_TRUE(report.accepted) << report.reason;
  const Value& r = report.report;
  EXPECT_EQ(r.Find("valid_time")->integer(), 180);
  EXPECT_EQ(r.Find("update_time")->integer(), 20081201);
  EXPECT_EQ(r.Find("mask_bit")->integer(), 4);
  const auto& groups = r.Find("groups")->items();
  // A mask of 4 bits allows the keys 0 to 15, and the sample has a group for each. The loop below
  // also requires them to be listed in ascending order of key.
  ASSERT_EQ(groups.size(), 16u);
  for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i].Find("key")->integer(), int(i));
  // The first group of the file, in the list's byte order.
  EXPECT_EQ(groups[0].Find("servers")->Json(),
            "[\"18.26.151.112:9000\",\"45.231.224.107:443\",\"55.67.72.15:9000\","
            "\"108.234.194.166:8000\",\"163.198.89.160:9000\",\"173.243.236.11:443\","
            "\"181.247.135.70:17788\",\"209.150.241.48:80\"]");
  EXPECT_TRUE(r.Find("warnings")->items().empty()) << r.Find("warnings")->Json();

  const ToolRun run = Tool({"doc", "check", "--json", TVMSG_TOOL_DATA_DIR "servergroups-4k.xml"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The command must print the very report that the direct call returned, so the checks above hold
  // for the tool too.
  EXPECT_EQ(run.out, r.Json() + "\n");
  EXPECT_EQ(Tool({"doc", "check", scratch_.Path() + "missing.xml"}).status, 2);
}

// Lines and columns start at 1, a CR LF pair ends one line, and a tab counts as one column. The
// position is where the faulty construct begins, not where the parser gave up: the mismatched end
// tag is reported at column 7, after six spaces, where its host element opens.
TEST_F(ToolDocument, broken_documents_fail_at_a_known_line_and_column) {
  struct Case {
    const char* name;
    std::string text;
    // The status in the report, not the exit status, which is 1 for all of these. It is 0 for the
    // last two cases: the text is refused for its content, so there is no position to give.
    int status;
    int line, column;  // 0: no position
  } cases[] = {
      {"end tag of another name",
       "<?xml version=\"1.0\"?>\r\n<GServs UpdateTime=\"1\">\r\n  <vodtracker MaskBit=\"4\">\r\n"
       "    <group MatchKey=\"1\">\r\n      <host>1.2.3.4:80</hots>\r\n    </group>\r\n"
       "  </vodtracker>\r\n</GServs>\r\n",
       5, 5, 7},
      {"unquoted attribute", "<GServs>\n<vodtracker MaskBit=4>\n</vodtracker>\n</GServs>\n", 4, 2,
       1},
      {"name starting with a digit", "<GServs>\n  <1group/>\n</GServs>", 2, 2, 3},
      {"comment that never ends", "<GServs>\n\t<!-- section 0\n</GServs>\n", 8, 2, 2},
      {"declaration attribute without quotes", "<?xml version=1.0?>\n<GServs/>", 7, 1, 1},
      {"tag of white space only", "<GServs>\n\n   < >\n</GServs>", 3, 3, 4},
      {"text ends inside an element", "<GServs UpdateTime=\"1\">\n<vodtracker>\n", 5, 2, 1},
      {"start tag without its end", "<GServs ValidTime=\"1\"", 1, 1, 1},
      {"byte-order mark before the root", "\xEF\xBB\xBF<GServs/>", -1, 1, 1},
      {"root of another name", "<Servers/>", 0, 0, 0},
      {"empty document", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = tvmsg::tool::CheckDocument(c.text);
    EXPECT_FALSE(report.accepted);
    EXPECT_FALSE(report.reason.empty());
    const Value& r = report.report;
    EXPECT_FALSE(r.Find("accepted")->boolean());
    EXPECT_EQ(r.Find("status")->integer(), c.status);
    if (c.line == 0) {
      // Without a position the member is left out altogether; a reader of the JSON must not expect
      // a line of 0.
      EXPECT_EQ(r.Find("line"), nullptr);
    } else {
      ASSERT_NE(r.Find("line"), nullptr);
      EXPECT_EQ(r.Find("line")->integer(), c.line);
      EXPECT_EQ(r.Find("column")->integer(), c.column);
    }
    // The same text goes through the command as a file: the verdict belongs on standard output,
    // the position on the error stream.
    const ToolRun run = Tool({"doc", "check", Write(c.text)});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("accepted: no"), std::string::npos);
    if (c.line != 0) {
      EXPECT_NE(
          run.err.find("line " + std::to_string(c.line) + ", column " + std::to_string(c.column)),
          std::string::npos)
          << run.err;
    }
  }
}

// Gives depth elements one inside the other: 2 gives <n><n></n></n>. The nesting test puts 245 of
// them inside the root, which makes 246 levels.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + close;
}

// All these documents are accepted; a warning does not change the verdict. A mask of 2 bits leaves
// the keys 0 to 3, for example, so a group with key 5 is loaded but reported.
TEST_F(ToolDocument, warnings_name_what_clients_will_make_of_it) {
  struct Case {
    const char* name;
    std::string text;
    const char* warning;
  } cases[] = {
      {"UpdateTime absent",
       "<GServs><vodtracker MaskBit=\"1\"><group MatchKey=\"0\"><host>1.2.3.4:5"
       "</host></group></vodtracker></GServs>",
       "UpdateTime is absent, empty or 0"},
      {"UpdateTime 0", "<GServs UpdateTime=\"0\"/>", "UpdateTime is absent, empty or 0"},
      {"key beyond the mask",
       "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"2\"><group MatchKey=\"5\"><host>1.2.3.4:5"
       "</host></group></vodtracker></GServs>",
       "key 5 lies beyond the mask width of 2 bits"},
      {"key twice",
       "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"2\"><group MatchKey=\"1\"><host>1.2.3.4:5"
       "</host></group><group MatchKey=\"1\"><host>1.2.3.5:5</host></group></vodtracker></GServs>",
       "key 1 is given 2 times: the last group replaces"},
      {"empty group",
       "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"2\"><group MatchKey=\"1\">"
       "<host>0.1.2.3:80</host><host>1.2.3.4</host></group></vodtracker></GServs>",
       "group 1 has no valid address"},
      {"deep nesting", "<GServs UpdateTime=\"1\">" + Nested(245) + "</GServs>",
       "near the parser's bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = tvmsg::tool::CheckDocument(c.text);
    EXPECT_TRUE(report.accepted) << report.reason;
    // The warning is looked for anywhere in the list, so a document may draw others as well.
    EXPECT_NE(report.report.Find("warnings")->Json().find(c.warning), std::string::npos)
        << report.report.Find("warnings")->Json();
  }
  // The host texts that give no valid address are listed with their group.
  const auto report = tvmsg::tool::CheckDocument(cases[4].text);
  // Index 4 is the case with the empty group, so a case added before it would break this check.
  // One host begins with 0 and the other has no port. The group stays in the report with an empty
  // list.
  EXPECT_EQ(report.report.Find("groups")->Json(),
            "[{\"key\":1,\"servers\":[],\"rejected\":[\"0.1.2.3:80\",\"1.2.3.4\"]}]");
}

// 65536 is one more than a 16-bit count can hold. The limit must cut the list to 65535 and not let
// the count wrap to 0.
TEST_F(ToolDocument, more_than_65535_addresses_are_cut_and_warned_about) {
  std::string text = "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"0\"><group MatchKey=\"0\">";
  for (unsigned i = 0; i < 65536; ++i) {
    char host[48];
    std::snprintf(host, sizeof host, "<host>10.%u.%u.1:80</host>", i >> 8, i & 255);
    text += host;
  }
  text += "</group></vodtracker></GServs>";
  const auto report = tvmsg::tool::CheckDocument(text);
  EXPECT_TRUE(report.accepted);
  EXPECT_NE(report.report.Find("warnings")->Json().find("more than 65535"), std::string::npos);
  EXPECT_EQ(report.report.Find("groups")->items()[0].Find("servers")->items().size(), 65535u);
}

TEST_F(ToolDocument, select_answers_as_PSGBF_after_the_document) {
  const std::string sample = TVMSG_TOOL_DATA_DIR "servergroups-4k.xml";
  const ToolRun run = Tool(
      {"doc", "select", "--json", "--fallback", "10.0.0.1:17788", sample, "0", "5", "17", "255"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Keys reduce to the 4 low bits: 17 selects group 1, 255 selects group 15.
  const auto groups = tvmsg::tool::CheckDocument(SampleDocument()).report.Find("groups")->items();
  // Builds the expected entry from what the check command's report lists for the group, so
  // selection and report must agree on the servers and their order. groups is a copy because the
  // report it comes from is a temporary.
  auto answer = [&](int key, int group) {
    return "{\"key\":" + std::to_string(key) + ",\"answer\":" + std::to_string(group) +
           ",\"servers\":" + groups[static_cast<size_t>(group)].Find("servers")->Json() + "}";
  };
  EXPECT_EQ(run.out, "[" + answer(0, 0) + "," + answer(5, 5) + "," + answer(17, 1) + "," +
                         answer(255, 15) + "]\n");

  // A key without a group gets the fallback group; a stamp of 0 installs nothing.
  const std::string sparse = Write(
      "<GServs UpdateTime=\"7\"><vodtracker MaskBit=\"2\"><group MatchKey=\"1\"><host>1.2.3.4:5"
      "</host></group></vodtracker></GServs>");
  // Key 2 fits the 2-bit mask but has no group, so the answer is 255, the key of the fallback
  // group, with the address given on the command line.
  EXPECT_EQ(Tool({"doc", "select", "--json", "--fallback", "10.0.0.1:17788", sparse, "1", "2"}).out,
            "[{\"key\":1,\"answer\":1,\"servers\":[\"1.2.3.4:5\"]},"
            "{\"key\":2,\"answer\":255,\"servers\":[\"10.0.0.1:17788\"]}]\n");
  const std::string unstamped = Write(
      "<GServs><vodtracker MaskBit=\"2\"><group MatchKey=\"1\"><host>1.2.3.4:5</host></group>"
      "</vodtracker></GServs>");
  EXPECT_EQ(Tool({"doc", "select", "--json", "--fallback", "10.0.0.1:17788", unstamped, "1"}).out,
            "[{\"key\":1,\"answer\":255,\"servers\":[\"10.0.0.1:17788\"]}]\n");
  const ToolRun rejected =
      Tool({"doc", "select", "--fallback", "10.0.0.1:17788", Write("<x/>"), "1"});
  // A rejected document gives status 1, yet the keys are still answered, from the fallback group
  // alone.
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.out, "key 1 -> 255: 10.0.0.1:17788\n");
  // A key is one byte, so 256 is refused as an error of use and not reduced to 0.
  EXPECT_EQ(Tool({"doc", "select", sample, "256"}).status, 2);
}

// ---------------------------------------------------------------------------------------------
// cache

// The library's cache reader and writer over a text of the test's.
class LibraryCache : public tvmsg::DownloaderModule {
 public:
  LibraryCache() : DownloaderModule(tvmsg::DownloaderPaths{}) {}
  void SetText(const std::string& text) { text_ = text; }
};

class ToolCache : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return scratch_.Path() + name; }
  ScratchDirectory scratch_;
};

TEST_F(ToolCache, a_file_written_by_the_tool_loads_in_the_library_and_back) {
  const std::string doc = Path("doc.xml"), cache = Path("SGFILE.dat");
  ASSERT_TRUE(WriteFile(doc, SampleDocument()));
  EXPECT_EQ(Tool({"cache", "write", doc, cache}).status, 0);
  LibraryCache library;
  ASSERT_TRUE(library.LoadCache(cache.c_str()));
  // The text must come back unchanged, byte for byte, line endings included.
  EXPECT_EQ(library.GetText(), SampleDocument());

  // A file the library wrote is shown byte for byte.
  LibraryCache writer;
  // Mixes CR LF with a bare LF and adds bytes that are not valid UTF-8, so any conversion of text
  // on the way would show. The space after \xfe is needed: the b that follows would otherwise be
  // read as part of the hex escape.
  const std::string text = "<GServs UpdateTime=\"3\">\r\n\x01\xff\xfe binary-ish \n</GServs>";
  writer.SetText(text);
  ASSERT_TRUE(writer.SaveCache(Path("library.dat").c_str()));
  const ToolRun shown = Tool({"cache", "show", Path("library.dat")});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, text);
  const ToolRun verified = Tool({"cache", "verify", "--json", Path("library.dat")});
  EXPECT_EQ(verified.status, 0);
  // The size is left open; only the start of the line is compared.
  EXPECT_EQ(verified.out.rfind("{\"valid\":true,\"size\":", 0), 0u) << verified.out;

  // The library writes nothing for a text under 5 bytes, and the tool says so.
  ASSERT_TRUE(WriteFile(Path("tiny.xml"), "<a/>"));
  // The text is 4 bytes long, one short of the minimum. The tool must report the failure and leave
  // no file behind.
  EXPECT_EQ(Tool({"cache", "write", Path("tiny.xml"), Path("tiny.dat")}).status, 1);
  EXPECT_FALSE(tvmsg_test::FileExists(Path("tiny.dat")));
}

TEST_F(ToolCache, every_damaged_region_and_a_wrong_key_are_named) {
  const std::string doc = Path("doc.xml"), good = Path("good.dat");
  // 5313 bytes: 8501 Base32 characters, 1062 blocks and a plain tail of 5.
  ASSERT_TRUE(WriteFile(doc, SampleDocument()));
  ASSERT_EQ(Tool({"cache", "write", doc, good}).status, 0);
  const std::string bytes = ReadFile(good);
  // The file is a 16-byte digest followed by the encoded text. 5313 bytes are 42504 bits, and at 5
  // bits a character that makes 8500.8, rounded up to 8501. The offsets in the cases below depend
  // on this, so a change to the sample document stops the test here.
  ASSERT_EQ(bytes.size(), 16u + 8501u);
  // Returns a copy with one byte replaced; the good file's bytes stay as they are for the next
  // case.
  auto changed = [&](size_t at, char to) {
    std::string b = bytes;
    b[at] = to;
    return b;
  };
  // The offsets follow the layout: the cipher text starts at 16, and its 1062 blocks of 8 end with
  // byte 16 + 8495. What remains is the plain tail. Cutting two bytes leaves 8499 characters, a
  // count that no whole number of bytes encodes to, and 20 bytes are fewer than the 24 of a digest
  // and one block.
  struct Case {
    const char* name;
    std::string file;
    const char* region;
  } cases[] = {
      {"digest byte", changed(3, static_cast<char>(bytes[3] ^ 1)), "digest"},
      {"first cipher byte", changed(16, static_cast<char>(bytes[16] ^ 0x40)), "cipher text"},
      {"last cipher block", changed(16 + 8495, static_cast<char>(bytes[16 + 8495] ^ 1)),
       "cipher text"},
      {"plain tail byte", changed(bytes.size() - 1, '!'), "plain tail"},
      {"cut by two bytes", bytes.substr(0, bytes.size() - 2), "length"},
      {"shorter than digest and block", bytes.substr(0, 20), "length"},
      {"empty file", std::string(), "length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so it has to be written before both the library and the
    // tool read it.
    const std::string path = Path("damaged.dat");
    ASSERT_TRUE(WriteFile(path, c.file));
    LibraryCache library;
    // The library has to refuse what the tool refuses; a file accepted by one of them alone would
    // make the tool's verdict useless.
    EXPECT_FALSE(library.LoadCache(path.c_str()));
    const ToolRun show = Tool({"cache", "show", path});
    EXPECT_EQ(show.status, 1);
    // No part of the text may be printed for a damaged file, even when most of it could still be
    // deciphered.
    EXPECT_TRUE(show.out.empty());
    // The colons on both sides pin the region as the one named, and not a word that happens to
    // occur in the explanation.
    EXPECT_NE(show.err.find(std::string(": ") + c.region + ": "), std::string::npos) << show.err;
    const ToolRun verify = Tool({"cache", "verify", "--json", path});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find(std::string("\"region\":\"") + c.region + "\""), std::string::npos)
        << verify.out;
  }

  const ToolRun wrongKey = Tool({"cache", "verify", good, "--key", "0011223344556677"});
  EXPECT_EQ(wrongKey.status, 1);
  // The file itself is intact here. When no block at all deciphers, the tool names the key as the
  // cause, which sets this case apart from damage to single blocks.
  EXPECT_NE(wrongKey.err.find("cipher text: no block deciphers to Base32 text: written under "
                              "another key"),
            std::string::npos)
      << wrongKey.err;
  // A file written under a key of one's own reads back under it only.
  ASSERT_EQ(Tool({"cache", "write", doc, Path("own.dat"), "--key", "0011223344556677"}).status, 0);
  EXPECT_EQ(Tool({"cache", "show", Path("own.dat"), "--key", "0011223344556677"}).out,
            SampleDocument());
  // Without the option the tool uses its default key, so the file counts as damaged: status 1, not
  // 2. The library is given no other key and must refuse the file as well.
  EXPECT_EQ(Tool({"cache", "verify", Path("own.dat")}).status, 1);
  LibraryCache library;
  EXPECT_FALSE(library.LoadCache(Path("own.dat").c_str()));
  // The key is half as long as the one accepted above, so it is refused before the content of the
  // file matters. Like a missing file, that is an error of use and not a damaged cache.
  EXPECT_EQ(Tool({"cache", "show", good, "--key", "00112233"}).status, 2);
  EXPECT_EQ(Tool({"cache", "show", Path("missing.dat")}).status, 2);
}

}  // namespace
