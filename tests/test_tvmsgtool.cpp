// tvmsgtool in-process: datagrams of every builder and reply code to their fields and every
// truncation reported; documents accepted, rejected at a known line and column, warned about and
// selected from; cache files round-tripped with the library and every damaged region named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#endif

#include "acquisition/downloader_module.h"
#include "acquisition/group_refresh_thread.h"
#include "capture_reader.h"
#include "datagram_decoder.h"
#include "document_report.h"
#include "records.h"
#include "support/test_files.h"
#include "support/wire_bytes.h"
#include "tool/capture_fixture.h"
#include "tool/sample_messages.h"
#include "tvmsg/tvmsg.h"
#include "tvmsgtool.h"
#include "util/texts.h"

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

// What one in-process run of the tool left behind: its exit status and the text it sent to
// standard output and standard error. The tests below read the status as 0 for success, 1 for
// input that was read but refused or found faulty, and 2 for a wrong command line or a file that
// cannot be opened.
struct ToolRun {
  int status;
  std::string out, err;
};

// Runs the tool's entry point without a process. `input` stands for standard input and is empty
// unless a test gives it. No sink is set here, so the output gathers in `io.out` and `io.err`;
// tests that must see each write as it happens set up their own ToolStreams.
ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "") {
  ToolStreams io;
  // The lambda holds `input` by reference, which is sound because `io` ends with this call, while
  // the caller's string is still alive.
  io.readInput = [&input] { return input; };
  const int status = RunTool(args, io);
  return {status, io.out, io.err};
}

// Gives the first `size` bytes as hex digits, through the same Value type the tool prints with, so
// the text can serve both as a command argument and as expected output.
std::string Hex(const Bytes& bytes, size_t size) { return Value::Hex(bytes.data(), size).text(); }

// `text` with its first `from` replaced by `to` (a test's edit of a message's JSON).
std::string Edited(std::string text, const std::string& from, const std::string& to) {
  // A missing `from` is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a
  // function that returns a value. The text then comes back unedited and the calling test goes on,
  // so its later failures follow from this one.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// What decode --json prints for a message that decodes to `message`.
std::string DecodeJson(const Value& message) {
  // The answer is compared as one whole string, so the order of the members and the final newline
  // count. A member added to the tool's decode answer has to be added here too.
  return "{\"command\":\"decode\",\"status\":0,\"ok\":true,\"message\":" + message.Json() + "}\n";
}

// The directory macro is pasted to the file name by the preprocessor's joining of string literals,
// so it must expand to a literal that ends in a separator.
std::string SampleDocument() { return ReadFile(TVMSG_TOOL_DATA_DIR "servergroups-4k.xml"); }

// ---------------------------------------------------------------------------------------------
// decode

TEST(ToolDecode, every_request_of_the_twelve_builders_decodes_to_its_fields) {
  const std::vector<SampleMessage> requests = tvmsg_test::SampleRequests();
  // Other tests pick samples by position ([0], [1] and [9]) and the encode test counts 38 messages
  // in all, 12 here and 26 replies. A new builder therefore changes this number and that one, and
  // is best added at the end.
  ASSERT_EQ(requests.size(), 12u);
  for (const SampleMessage& m : requests) {
    SCOPED_TRACE(m.name);
    const ToolRun run = Tool({"decode", "--json", Hex(m.bytes, m.bytes.size())});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, not searched, so an extra, missing or reordered field fails as
    // surely as a wrong value.
    EXPECT_EQ(run.out, DecodeJson(m.expected));
  }
}

TEST(ToolDecode, every_reply_code_decodes_through_the_library_and_the_table_agrees) {
  const std::vector<SampleMessage> replies = tvmsg_test::SampleReplies();
  ASSERT_EQ(replies.size(), 26u);
  for (const SampleMessage& m : replies) {
    SCOPED_TRACE(m.name);
    const ToolRun run = Tool({"decode", "--json", Hex(m.bytes, m.bytes.size())});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, DecodeJson(m.expected));
    // The table that the dissector is generated from reads the same fields as the library.
    const auto* kind =
        tvmsg::tool::FindMessageKind(static_cast<uint16_t>(m.expected.Find("type")->integer()));
    // Must stop the test here: the record of `kind` is followed in the next statement, and a type
    // code unknown to the table would give a null pointer.
    ASSERT_NE(kind, nullptr);
    const auto walk =
        tvmsg::tool::WalkRecord(*kind->record, m.bytes.data() + 7, m.bytes.size() - 7, 7);
    // The walk gets only the body, which starts after the 7 header bytes (length 2, tag 1, type 2,
    // extension 1, flags 1). It must use up exactly the rest: a table that lacks a last field
    // would still read the earlier ones correctly, and only the consumed size would show it.
    EXPECT_TRUE(walk.whole) << walk.error;
    EXPECT_EQ(walk.consumed, m.bytes.size() - 7);
    EXPECT_EQ(walk.fields.Json(), m.expected.Find("fields")->Json());
  }
}

// The offset named by "at offset N" in an error, or -1.
long OffsetIn(const std::string& error) {
  // The searched text is 10 characters long, hence the + 10 to reach the digits; strtol stops at
  // the first character that is no digit. The -1 for an error without an offset fails the callers'
  // lower bound of 7, so it cannot pass as a position.
  const size_t at = error.find("at offset ");
  return at == std::string::npos ? -1 : std::strtol(error.c_str() + at + 10, nullptr, 10);
}

TEST(ToolDecode, every_truncated_length_is_reported_and_where_the_body_ends) {
  std::vector<SampleMessage> all = tvmsg_test::SampleRequests();
  // The replies are moved out of the returned vector, which lives until the loop ends, so requests
  // and replies go through the same checks below.
  for (SampleMessage& m : tvmsg_test::SampleReplies()) all.push_back(std::move(m));
  for (const SampleMessage& m : all) {
    SCOPED_TRACE(m.name);
    const size_t size = m.bytes.size();
    // Tries each proper prefix, from no bytes at all up to one byte short, in two forms: first
    // with the length field as it was, then with the field rewritten to agree with the cut.
    for (size_t k = 0; k < size; ++k) {
      SCOPED_TRACE(k);
      // As captured: the length field still gives the whole message.
      const auto cut = DecodeDatagram(m.bytes.data(), k);
      EXPECT_FALSE(cut.accepted);
      EXPECT_NE(cut.error.find("truncated"), std::string::npos) << cut.error;
      // The second form needs a whole header to rewrite. With fewer than 7 bytes there is no body
      // whose end could be named.
      if (k < 7) continue;
      // With a length field that agrees: only the body tells where it ends.
      Bytes shortened(m.bytes.begin(), m.bytes.begin() + static_cast<long>(k));
      // The length field is little-endian: a cut at k = 300 (0x012C) writes 0x2C and then 0x01.
      // Both bytes must be set, or the decoder would stop at the length mismatch and never look
      // into the body.
      shortened[0] = static_cast<uint8_t>(k);
      shortened[1] = static_cast<uint8_t>(k >> 8);
      const auto body = DecodeDatagram(shortened.data(), k);
      if (m.record == "Reply49" && k >= size - 8) {
        // field11 and field12 are optional: without all 8 of their bytes they read as 0.
        EXPECT_TRUE(body.accepted) << body.error;
        const Value* fields = body.message.Find("fields");
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(fields->Find("field11")->integer(), 0);
        EXPECT_EQ(fields->Find("field12")->integer(), 0);
        // Skips the checks for rejection below. They hold for the other cuts of this reply, those
        // that reach into a field before the last 8 bytes.
        continue;
      }
      EXPECT_FALSE(body.accepted);
      EXPECT_NE(body.error.find("truncated in "), std::string::npos) << body.error;
      // The offset counts from the start of the datagram, header included. It must lie in the
      // body, at 7 or later, and not past the k bytes given; k itself is allowed, for a field that
      // starts just where the data ends.
      const long offset = OffsetIn(body.error);
      EXPECT_GE(offset, 7) << body.error;
      EXPECT_LE(offset, static_cast<long>(k)) << body.error;
    }
  }
}

TEST(ToolDecode, malformed_datagrams_are_rejected_with_the_reason) {
  // Builds a reply-style datagram: the 7 header bytes and then `body`. The length field tells the
  // truth unless `lengthDelta` shifts it: with an 8-byte body it is 15, and +1 makes it 16, which
  // reads as truncated, while -1 makes it 14, which reads as over-long.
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
  // Zero bytes that fill the rest of a record after the field under test, so that a rejection
  // comes from that field and not from a body that ends too soon.
  const Bytes tail7(7, 0), tail8(8, 0);
  // Each datagram is meant to break one rule. The bodies made with `counted8` carry a count that
  // agrees with their bytes, as with 21 entries under a limit of 20, so the range check is what
  // must refuse them.
  struct Case {
    const char* name;
    Bytes datagram;
    const char* reason;
  } cases[] = {
      {"five bytes", Bytes{5, 0, 0x43, 0x58, 0x17}, "truncated in the header"},
      {"unknown type", message(0x1234, Bytes{1, 2, 3}), "unknown type code 0x1234"},
      {"wrong tag",
       [&] {
         // The body has the right size for this type and the length field is true, which leaves
         // the changed tag at offset 2 as the one fault.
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
         // The sample is taken by its position in the list, so reordering the requests breaks this
         // case. The byte raised below is at offset 22: 7 for the header, 14 for the fields before
         // the entries and 1 for their count. The datagram's own length stays right, so only the
         // block length disagrees.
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
    // A datagram that was read but is malformed gives 1. Hex text that cannot be turned into bytes
    // gives 2, as the next test shows.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST(ToolDecode, bytes_after_a_reply_are_counted_and_input_comes_from_hex_or_stdin) {
  const SampleMessage m = tvmsg_test::SampleReplies()[0];
  Bytes longer = m.bytes;
  longer.push_back(0xEE);
  // The length field has to count the added byte, or the datagram would be refused as over-long.
  // This reply is 15 bytes long, so 16 still fits the low byte and the high byte stays 0.
  longer[0] = static_cast<uint8_t>(longer.size());
  const auto decoded = DecodeDatagram(longer.data(), longer.size());
  EXPECT_TRUE(decoded.accepted) << decoded.error;
  ASSERT_NE(decoded.message.Find("trailing"), nullptr);
  EXPECT_EQ(decoded.message.Find("trailing")->integer(), 1);

  const std::string hex = Hex(m.bytes, m.bytes.size());
  std::string spaced;
  // Puts a colon and a newline after the bytes at i = 0, 8, 16 and so on, and a space after the
  // others: 0f0043... becomes \"0f:\", a new line, \"00 43 02 15:\" and so on. The decoder must
  // skip all three kinds of separator.
  for (size_t i = 0; i < hex.size(); i += 2) spaced += hex.substr(i, 2) + (i % 8 ? " " : ":\n");
  const ToolRun fromStdin = Tool({"decode", "--json", "-"}, spaced);
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, DecodeJson(m.expected));
  const ToolRun readable = Tool({"decode", hex});
  EXPECT_EQ(readable.status, 0);
  // `rfind(text, 0) == 0` asks whether the output starts with the text: the search may match only
  // at position 0. The same form is used for this purpose in the tests below.
  EXPECT_EQ(readable.out.rfind("OUDPMR reply 0x1502 (Reply02), length 15", 0), 0u) << readable.out;

  // Four wrong command lines: an odd number of digits, characters that are no hex digits, no
  // datagram at all and an unknown command.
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
  tvmsg_test::BuildCapture(file, expected);
  ASSERT_TRUE(WriteFile(path, std::string(file.begin(), file.end())));
  const std::string port = std::to_string(tvmsg_test::kCaptureDecodeAsPort);
  const ToolRun run = Tool({"decode", "--json", "--pcap", path, "--port", port});
  // A build without capture support must say so and exit with 2. The test ends here for it, since
  // no frame would be listed.
  if (!tvmsg::tool::CaptureSupported()) {
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("reads no capture files"), std::string::npos);
    return;
  }
  // The truncated messages make the run answer 1; every frame is there, in order.
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<SampleMessage> all = tvmsg_test::SampleRequests();
  for (SampleMessage& m : tvmsg_test::SampleReplies()) all.push_back(std::move(m));
  // The capture holds each sample once, in this order, and three more frames after them. The frame
  // numbers used below depend on that layout.
  ASSERT_EQ(expected.items().size(), all.size() + 3);
  size_t from = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    // The tool lists a message's members straight inside the frame's entry, not in an object of
    // their own. `substr(1)` drops the opening brace so that they can follow the frame, source,
    // destination and accepted members.
    const std::string members = all[i].expected.Json();
    const std::string entry = "{\"frame\":" + std::to_string(i + 1) +
                              ",\"source\":\"127.0.0.1:" + std::to_string(61001 + i) +
                              "\",\"destination\":\"127.0.0.1:61999\"," + "\"accepted\":true," +
                              members.substr(1);
    // Searching from the end of the previous entry checks the order too: a frame listed too early
    // or twice in place of another is not found from there.
    const size_t at = run.out.find(entry, from);
    ASSERT_NE(at, std::string::npos) << entry;
    from = at + entry.size();
  }
  for (size_t frame = all.size() + 1; frame <= all.size() + 3; ++frame) {
    const size_t at = run.out.find("{\"frame\":" + std::to_string(frame) + ",", from);
    ASSERT_NE(at, std::string::npos) << frame;
    from = at;
  }
  const size_t whole = all.back().bytes.size();
  // The faulty frame is made from the last sample with 3 bytes cut from its end, so the length
  // field gives the full size and the datagram holds 3 less.
  EXPECT_NE(run.out.find("\"accepted\":false,\"problem\":\"malformed\",\"error\":\"the length "
                         "field gives " +
                         std::to_string(whole) + " bytes, the datagram holds " +
                         std::to_string(whole - 3) + " (truncated)"),
            std::string::npos)
      << run.out;
  // Without the port what starts like a tracker message is taken, the truncated one too.
  const ToolRun heuristic = Tool({"decode", "--pcap", path});
  // The space after the number keeps frame 3 from matching frame 39, for instance. With 38 samples
  // the two frames asked for here are 39 and 41.
  EXPECT_NE(heuristic.out.find("frame " + std::to_string(all.size() + 1) + " "), std::string::npos);
  EXPECT_NE(heuristic.out.find("frame " + std::to_string(all.size() + 3) + " "), std::string::npos);
  EXPECT_EQ(Tool({"decode", "--pcap", scratch.Path() + "missing.pcap"}).status, 2);
}

// ---------------------------------------------------------------------------------------------
// doc

class ToolDocument : public ::testing::Test {
 protected:
  // Each call gets a new file name from the counter, so several documents can exist at once within
  // a test. The path is returned even when writing failed; the failed EXPECT then explains what
  // follows.
  std::string Write(const std::string& text) {
    const std::string path = scratch_.Path() + "doc" + std::to_string(files_++) + ".xml";
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
  // gtest makes a new fixture object for each test, so each one has a directory of its own and the
  // counter starts at 0 again.
  ScratchDirectory scratch_;
  int files_ = 0;
};

TEST_F(ToolDocument, the_sample_document_is_accepted_with_its_groups) {
  const std::string text = SampleDocument();
  // A sample file that was not found would read as an empty text here; stopping at once keeps that
  // apart from a document the tool rejects.
  ASSERT_FALSE(text.empty());
  const auto report = tvmsg::tool::CheckDocument(text);
  EXPECT_TRUE(report.accepted) << report.reason;
  const Value& r = report.report;
  EXPECT_EQ(r.Find("valid_time")->Find("minutes")->integer(), 180);
  // 180 minutes x 60 s x 1000 ms = 10800000 ms. The period is derived from the valid time, so both
  // are checked.
  EXPECT_EQ(r.Find("period_ms")->integer(), 10800000);
  EXPECT_EQ(r.Find("update_time")->integer(), 20081201);
  EXPECT_EQ(r.Find("mask_bit")->integer(), 4);
  const auto& groups = r.Find("groups")->items();
  // A mask of 4 bits gives the keys 0 to 15, and the sample has a group for each. The loop below
  // checks that they are listed in ascending order without a gap.
  ASSERT_EQ(groups.size(), 16u);
  for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i].Find("key")->integer(), int(i));
  // The first group of the file, in the list's byte order.
  EXPECT_EQ(groups[0].Find("servers")->Json(),
            "[\"18.26.151.112:9000\",\"45.231.224.107:443\",\"55.67.72.15:9000\","
            "\"108.234.194.166:8000\",\"163.198.89.160:9000\",\"173.243.236.11:443\","
            "\"181.247.135.70:17788\",\"209.150.241.48:80\"]");
  EXPECT_TRUE(r.Find("diagnostics")->items().empty()) << r.Find("diagnostics")->Json();

  const std::string file = TVMSG_TOOL_DATA_DIR "servergroups-4k.xml";
  const ToolRun run = Tool({"doc", "check", "--json", file});
  EXPECT_EQ(run.status, 0) << run.err;
  // The JSON answer is the report's own object with the command's members put in front:
  // `substr(1)` drops the report's opening brace. The file name goes through JsonQuote because a
  // path may hold backslashes.
  EXPECT_EQ(run.out, "{\"command\":\"doc check\",\"status\":0,\"ok\":true,\"file\":" +
                         tvmsg::tool::JsonQuote(file) + "," + r.Json().substr(1) + "\n");
  EXPECT_EQ(Tool({"doc", "check", scratch_.Path() + "missing.xml"}).status, 2);
}

TEST_F(ToolDocument, broken_documents_fail_at_a_known_line_and_column) {
  // The expected status is the parser's own number, not the tool's exit status. 0 means the text
  // parsed and was refused afterwards, as with a wrong root name or an empty document, and then
  // there is no position. Lines and columns count from 1. They point at the start of the tag at
  // fault, a tab counts as one column, and \\r\\n ends one line.
  struct Case {
    const char* name;
    std::string text;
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
    EXPECT_EQ(r.Find("parse_status")->integer(), c.status);
    if (c.line == 0) {
      // A document refused without a position must not have the member at all; a line of 0 would
      // look like a place in the file.
      EXPECT_EQ(r.Find("line"), nullptr);
    } else {
      ASSERT_NE(r.Find("line"), nullptr);
      EXPECT_EQ(r.Find("line")->integer(), c.line);
      EXPECT_EQ(r.Find("column")->integer(), c.column);
    }
    // The same text goes through the command line as well: the verdict belongs on standard output
    // and the position on standard error, with exit status 1.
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

// Gives `depth` elements, each inside the one before. Inside the root element, Nested(245) makes
// 246 levels, near enough to the parser's limit for a warning and still accepted.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + close;
}

TEST_F(ToolDocument, warnings_name_what_clients_will_make_of_it) {
  // These documents are accepted, so clients would take them, yet each has something that clients
  // will ignore, replace or never use. The test below on the host texts picks the empty group as
  // cases[4], so a new case belongs after that one.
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
    // Looks for the warning anywhere in the list, since a document may earn others: these have no
    // ValidTime, for example.
    EXPECT_NE(report.report.Find("diagnostics")->Json().find(c.warning), std::string::npos)
        << report.report.Find("diagnostics")->Json();
  }
  // The host texts that give no valid address are listed with their group.
  const auto report = tvmsg::tool::CheckDocument(cases[4].text);
  EXPECT_EQ(report.report.Find("groups")->Json(),
            "[{\"key\":1,\"reachable\":true,\"servers\":[],\"names\":[],"
            "\"rejected\":[\"0.1.2.3:80\",\"1.2.3.4\"]}]");
}

TEST_F(ToolDocument, more_than_65535_addresses_are_cut_and_warned_about) {
  std::string text = "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"0\"><group MatchKey=\"0\">";
  for (unsigned i = 0; i < 65536; ++i) {
    char element[48];
    std::snprintf(element, sizeof element, "<host>10.%u.%u.1:80</host>", i >> 8, i & 255);
    text += element;
  }
  text += "</group></vodtracker></GServs>";
  const auto report = tvmsg::tool::CheckDocument(text);
  EXPECT_TRUE(report.accepted);
  EXPECT_NE(report.report.Find("diagnostics")->Json().find("more than 65535"), std::string::npos);
  // The surplus is cut off, not wrapped: a 16-bit count of 65536 would come out as 0 and leave the
  // group empty.
  EXPECT_EQ(report.report.Find("groups")->items()[0].Find("servers")->items().size(), 65535u);
}

// The "answers" list of doc select --json, with the line's end.
std::string AnswersOf(const std::string& out) {
  // Without an answers member the whole output comes back, so the comparison in the test fails and
  // shows what the tool did print.
  const size_t at = out.find("\"answers\":");
  if (at == std::string::npos || out.size() < 2) return out;
  // The member's name with its quotes and colon is 10 characters. The last closing brace is that
  // of the outer object, so this works only while \"answers\" is the last member of the answer.
  return out.substr(at + 10, out.rfind('}') - at - 10) + "\n";
}

TEST_F(ToolDocument, select_answers_as_PSGBF_after_the_document) {
  const std::string sample = TVMSG_TOOL_DATA_DIR "servergroups-4k.xml";
  const ToolRun run = Tool(
      {"doc", "select", "--json", "--fallback", "10.0.0.1:17788", sample, "0", "5", "17", "255"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Keys reduce to the 4 low bits: 17 selects group 1, 255 selects group 15.
  const auto groups = tvmsg::tool::CheckDocument(SampleDocument()).report.Find("groups")->items();
  // Builds one expected entry: the key as it was asked, the group that answers, and that group's
  // servers as the document check lists them. The selection is thus compared with the report and
  // not with addresses copied into the test.
  auto answer = [&](int key, int group) {
    return "{\"key\":" + std::to_string(key) + ",\"answer\":" + std::to_string(group) +
           ",\"servers\":" + groups[static_cast<size_t>(group)].Find("servers")->Json() + "}";
  };
  // The answers come in the order of the keys on the command line, and the command line's keys are
  // shown unreduced.
  EXPECT_EQ(AnswersOf(run.out), "[" + answer(0, 0) + "," + answer(5, 5) + "," + answer(17, 1) +
                                    "," + answer(255, 15) + "]\n");

  // A key without a group gets the fallback group; a stamp of 0 installs nothing.
  const std::string sparse = Write(
      "<GServs UpdateTime=\"7\"><vodtracker MaskBit=\"2\"><group MatchKey=\"1\"><host>1.2.3.4:5"
      "</host></group></vodtracker></GServs>");
  // A mask of 2 bits leaves both keys as they are. Key 1 has its group; key 2 has none and is
  // answered by group 255, which holds the address given with --fallback.
  EXPECT_EQ(
      AnswersOf(
          Tool({"doc", "select", "--json", "--fallback", "10.0.0.1:17788", sparse, "1", "2"}).out),
      "[{\"key\":1,\"answer\":1,\"servers\":[\"1.2.3.4:5\"]},"
      "{\"key\":2,\"answer\":255,\"servers\":[\"10.0.0.1:17788\"]}]\n");
  const std::string unstamped = Write(
      "<GServs><vodtracker MaskBit=\"2\"><group MatchKey=\"1\"><host>1.2.3.4:5</host></group>"
      "</vodtracker></GServs>");
  // The document does have a group for key 1, but without an UpdateTime its stamp is 0 and nothing
  // of it is installed, so the answer comes from the fallback group.
  EXPECT_EQ(
      AnswersOf(
          Tool({"doc", "select", "--json", "--fallback", "10.0.0.1:17788", unstamped, "1"}).out),
      "[{\"key\":1,\"answer\":255,\"servers\":[\"10.0.0.1:17788\"]}]\n");
  const ToolRun rejected =
      Tool({"doc", "select", "--fallback", "10.0.0.1:17788", Write("<x/>"), "1"});
  // A rejected document does not silence the command: it still answers from the fallback group, as
  // a client without a document would, and reports the rejection by its exit status.
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.out, "key 1 -> 255: 10.0.0.1:17788\n");
  // Keys are one byte, 0 to 255. 256 is refused as a wrong argument and not reduced to 0.
  EXPECT_EQ(Tool({"doc", "select", sample, "256"}).status, 2);
}

// ---------------------------------------------------------------------------------------------
// cache

// The library's cache reader and writer over a text of the test's.
class LibraryCache : public tvmsg::DownloaderModule {
 public:
  // Passes empty paths to the base class; the tests give LoadCache and SaveCache the file to use
  // in each call.
  LibraryCache() : DownloaderModule(tvmsg::DownloaderPaths{}) {}
  // Puts a text where SaveCache takes it from, without a download or a parse. This is why the
  // class derives from the module: `text_` is the base class's own member.
  void SetText(const std::string& text) { text_ = text; }
};

class ToolCache : public ::testing::Test {
 protected:
  // Only joins the name to the scratch directory. Nothing is created, so it also serves for files
  // that must not exist.
  std::string Path(const char* name) { return scratch_.Path() + name; }
  ScratchDirectory scratch_;
};

TEST_F(ToolCache, a_file_written_by_the_tool_loads_in_the_library_and_back) {
  const std::string doc = Path("doc.xml"), cache = Path("SGFILE.dat");
  ASSERT_TRUE(WriteFile(doc, SampleDocument()));
  EXPECT_EQ(Tool({"cache", "write", doc, cache}).status, 0);
  LibraryCache library;
  // The tool writes and the library reads, which shows that the two agree on digest, cipher and
  // encoding; a round trip through the tool alone could hide an error made the same way in both
  // directions.
  ASSERT_TRUE(library.LoadCache(cache.c_str()));
  EXPECT_EQ(library.GetText(), SampleDocument());

  // A file the library wrote is shown byte for byte.
  LibraryCache writer;
  // Holds a control character and bytes that are not UTF-8, to show that the text is carried as
  // bytes. The space after \\xfe must stay: a hex escape takes in every hex digit that follows,
  // and the b of the next word is one.
  const std::string text = "<GServs UpdateTime=\"3\">\r\n\x01\xff\xfe binary-ish \n</GServs>";
  writer.SetText(text);
  ASSERT_TRUE(writer.SaveCache(Path("library.dat").c_str()));
  const ToolRun shown = Tool({"cache", "show", Path("library.dat")});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // An exact comparison: no newline is added at the end and the \\r\\n is not translated.
  EXPECT_EQ(shown.out, text);
  const ToolRun verified = Tool({"cache", "verify", "--json", Path("library.dat")});
  EXPECT_EQ(verified.status, 0);
  EXPECT_NE(verified.out.find(",\"valid\":true,\"size\":"), std::string::npos) << verified.out;

  // The library writes nothing for a text under 5 bytes, and the tool says so.
  ASSERT_TRUE(WriteFile(Path("tiny.xml"), "<a/>"));
  EXPECT_EQ(Tool({"cache", "write", Path("tiny.xml"), Path("tiny.dat")}).status, 1);
  // A refused write must not leave an empty or partial file behind.
  EXPECT_FALSE(tvmsg_test::FileExists(Path("tiny.dat")));
}

TEST_F(ToolCache, every_damaged_region_and_a_wrong_key_are_named) {
  const std::string doc = Path("doc.xml"), good = Path("good.dat");
  // 5313 bytes: 8501 Base32 characters, 1062 blocks and a plain tail of 5.
  ASSERT_TRUE(WriteFile(doc, SampleDocument()));
  ASSERT_EQ(Tool({"cache", "write", doc, good}).status, 0);
  const std::string bytes = ReadFile(good);
  // The layout that the cases below count on: 16 digest bytes, then Base32 text at 5 bits a
  // character. 5313 x 8 / 5 = 8500.8 rounds up to 8501 characters, and 8501 = 1062 x 8 + 5.
  // Another sample document changes these numbers and the offsets derived from them.
  ASSERT_EQ(bytes.size(), 16u + 8501u);
  // Returns a copy with one byte replaced; `bytes` itself stays whole for the next case.
  auto changed = [&](size_t at, char to) {
    std::string b = bytes;
    b[at] = to;
    return b;
  };
  // One fault for each region. Offset 16 + 8495 is the last byte of the last cipher block, just
  // before the 5 plain characters, and '!' is no Base32 character. Cutting two bytes leaves 8499
  // characters, 3 more than a multiple of 8, a length that no whole number of bytes encodes to. 20
  // bytes hold the digest and only half a block.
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
    const std::string path = Path("damaged.dat");
    ASSERT_TRUE(WriteFile(path, c.file));
    // The library has to refuse the same file: the tool's verdict is of use only where it matches
    // what a client would do.
    LibraryCache library;
    EXPECT_FALSE(library.LoadCache(path.c_str()));
    const ToolRun show = Tool({"cache", "show", path});
    EXPECT_EQ(show.status, 1);
    // Nothing of a damaged text may reach standard output, where it could be taken for the
    // document or piped into a file.
    EXPECT_TRUE(show.out.empty());
    // The region is searched with a colon on either side, so that it is found as the named region
    // and not as a word within the explanation.
    EXPECT_NE(show.err.find(std::string(": ") + c.region + ": "), std::string::npos) << show.err;
    const ToolRun verify = Tool({"cache", "verify", "--json", path});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find(std::string("\"region\":\"") + c.region + "\""), std::string::npos)
        << verify.out;
  }

  const ToolRun wrongKey = Tool({"cache", "verify", good, "--key", "0011223344556677"});
  EXPECT_EQ(wrongKey.status, 1);
  // With another key no block gives Base32 text, and that is how the tool tells a wrong key from a
  // damaged block, which spoils only part of the text.
  EXPECT_NE(wrongKey.err.find("cipher text: no block deciphers to Base32 text: written under "
                              "another key"),
            std::string::npos)
      << wrongKey.err;
  // A file written under a key of one's own reads back under it only.
  ASSERT_EQ(Tool({"cache", "write", doc, Path("own.dat"), "--key", "0011223344556677"}).status, 0);
  EXPECT_EQ(Tool({"cache", "show", Path("own.dat"), "--key", "0011223344556677"}).out,
            SampleDocument());
  // Without --key the tool uses the library's key, so the file cannot be verified; the library
  // itself refuses it just below.
  EXPECT_EQ(Tool({"cache", "verify", Path("own.dat")}).status, 1);
  LibraryCache library;
  EXPECT_FALSE(library.LoadCache(Path("own.dat").c_str()));
  // A key is 16 hex digits, 8 bytes. One of 8 digits is a wrong argument (2), while a well-formed
  // key that does not fit the file is a finding about the file (1).
  EXPECT_EQ(Tool({"cache", "show", good, "--key", "00112233"}).status, 2);
  EXPECT_EQ(Tool({"cache", "show", Path("missing.dat")}).status, 2);
}

// ---------------------------------------------------------------------------------------------
// What every command shares: files and "-", help, and the document findings behind lint

class ToolCommon : public ::testing::Test {
 protected:
  // The caller chooses the name here, and a second call with the same name replaces the file,
  // which the diff test relies on for its series of new documents.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = scratch_.Path() + name;
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
  std::string Path(const std::string& name) { return scratch_.Path() + name; }
  ScratchDirectory scratch_;
};

bool MakeDirectory(const std::string& path) {
#if defined(_WIN32)
  // The Windows call takes no permission argument, unlike the POSIX one below.
  return _mkdir(path.c_str()) == 0;
#else
  return mkdir(path.c_str(), 0700) == 0;
#endif
}

// The codes of a document's findings, in order.
std::vector<std::string> Codes(const tvmsg::tool::DocumentReport& report) {
  // Leaves out messages and positions, so that tests can compare which findings there are, and in
  // which order, without depending on their wording.
  std::vector<std::string> codes;
  for (const auto& d : report.diagnostics) codes.push_back(d.code);
  return codes;
}

bool Has(const std::vector<std::string>& codes, const std::string& code) {
  for (const std::string& c : codes)
    if (c == code) return true;
  return false;
}

TEST_F(ToolCommon, a_directory_given_as_any_file_exits_2_with_the_systems_reason) {
  const std::string folder = scratch_.Path() + "folder.xml";
  ASSERT_TRUE(MakeDirectory(folder));
  const std::string doc = Write("doc.xml", SampleDocument());
  // The system's own text for the error, which differs between platforms, so it is asked for and
  // not written out. The tool must put the path before it.
  const std::string why = folder + ": " + std::strerror(EISDIR);
  const std::vector<std::vector<std::string>> lines = {
      {"doc", "check", folder},
      {"doc", "select", folder, "1"},
      {"doc", "lint", folder},
      {"doc", "diff", doc, folder},
      {"cache", "write", folder, Path("out.dat")},
      {"cache", "write", doc, folder},
      {"cache", "show", folder},
      {"cache", "verify", folder},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[0] + " " + line[1]);
    const ToolRun run = Tool(line);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
    std::vector<std::string> json = line;
    // The flag goes in after the two words that name the command, which holds for each entry
    // above. decode has a one-word name and is therefore checked on its own after the loop.
    json.insert(json.begin() + 2, "--json");
    const ToolRun answer = Tool(json);
    EXPECT_EQ(answer.status, 2);
    // Also with --json a failure gives an object on standard output, so a script that reads the
    // answer does not have to read standard error.
    EXPECT_NE(answer.out.find("\"status\":2,\"ok\":false,"), std::string::npos) << answer.out;
  }
  EXPECT_EQ(Tool({"decode", "--pcap", folder}).status, 2);
}

TEST_F(ToolCommon, dash_is_standard_input_and_output_for_every_command) {
  const std::string doc = SampleDocument();
  const std::string file = Write("doc.xml", doc);
  EXPECT_EQ(Tool({"doc", "check", "-"}, doc).out, Tool({"doc", "check", file}).out);
  EXPECT_EQ(Tool({"doc", "select", "-", "17"}, doc).out, Tool({"doc", "select", file, "17"}).out);
  // In a finding, standard input is named \"-\" in the place of the file, so the file:line:column
  // form is kept.
  EXPECT_EQ(Tool({"doc", "lint", "-"}, "<x/>").out,
            "-:1:1: error: [root-name] the root element is x, not GServs\n");
  EXPECT_EQ(Tool({"doc", "diff", "-", file}, doc).status, 0);

  // cache write to standard output gives the bytes of the file the library writes.
  const ToolRun written = Tool({"cache", "write", "-", "-"}, doc);
  ASSERT_EQ(written.status, 0) << written.err;
  ASSERT_EQ(Tool({"cache", "write", file, Path("SGFILE.dat")}).status, 0);
  // Both ways of writing must give the same bytes: a cache file is binary, and a line-end
  // translation or an added newline would spoil its digest and length.
  EXPECT_EQ(written.out, ReadFile(Path("SGFILE.dat")));
  EXPECT_FALSE(tvmsg_test::FileExists(Path("-")));
  const ToolRun shown = Tool({"cache", "show", "-"}, written.out);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, doc);
  // Without its first byte the content is shifted by one, so digest and text no longer agree. The
  // failure is a finding (1), although the input came from a pipe.
  EXPECT_EQ(Tool({"cache", "verify", "-"}, written.out.substr(1)).status, 1);
}

TEST(ToolHelp, version_help_for_every_command_and_command_help) {
  EXPECT_EQ(Tool({"--version"}).out, std::string("tvmsgtool ") + TVMSG_VERSION_TEXT + "\n");
  const ToolRun all = Tool({"help"});
  EXPECT_EQ(all.status, 0);
  // A command added to the tool belongs in this list; the loop then checks that its help exists in
  // both forms and that the general help names it.
  const std::vector<std::vector<std::string>> commands = {
      {"doc", "check"},    {"doc", "select"},  {"doc", "lint"}, {"doc", "diff"}, {"cache", "show"},
      {"cache", "verify"}, {"cache", "write"}, {"decode"},      {"encode"},      {"log"},
      {"tracker"},         {"query"},          {"lua-tables"},
  };
  for (const auto& words : commands) {
    std::string name = words[0] + (words.size() > 1 ? " " + words[1] : "");
    SCOPED_TRACE(name);
    std::vector<std::string> help = {"help"};
    help.insert(help.end(), words.begin(), words.end());
    const ToolRun asked = Tool(help);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out.rfind("usage: tvmsgtool " + name, 0), 0u) << asked.out;
    std::vector<std::string> flag = words;
    flag.push_back("--help");
    // `help doc check` and `doc check --help` must give the same text, so the usage is kept in one
    // place.
    EXPECT_EQ(Tool(flag).out, asked.out);
    EXPECT_NE(all.out.find("tvmsgtool " + name), std::string::npos);
  }
  // --help wins over the other arguments: the file x is not opened. The capture form of decode has
  // a help text of its own, reached by adding --pcap.
  EXPECT_EQ(Tool({"decode", "--pcap", "x", "--help"}).out, Tool({"help", "decode", "--pcap"}).out);
  EXPECT_EQ(Tool({"help", "frobnicate"}).status, 2);
  const ToolRun wrong = Tool({"doc", "check", "--frobnicate", "x"});
  EXPECT_EQ(wrong.status, 2);
  // After a wrong option the usage of that very command is shown, on standard error, so standard
  // output stays free for answers.
  EXPECT_NE(wrong.err.find("usage: tvmsgtool doc check"), std::string::npos) << wrong.err;
}

TEST_F(ToolCommon, the_header_is_read_as_the_library_reads_it) {
  // MaskBit is kept in one byte: 260 = 256 + 4 is taken as 4. With 4 bits the keys 0 to 15 can be
  // selected, so 17 lies outside and 2 inside.
  const std::string text =
      "<GServs ValidTime=\"30\" UpdateTime=\"4\">\n<vodtracker MaskBit=\"260\">\n"
      "<group MatchKey=\"17\"><host>1.2.3.4:80</host></group>\n"
      "<group MatchKey=\"2\"><host>1.2.3.5:80</host></group>\n</vodtracker></GServs>";
  const auto report = tvmsg::tool::CheckDocument(text);
  EXPECT_TRUE(report.accepted);
  EXPECT_EQ(report.report.Find("mask_bit")->integer(), 4);
  EXPECT_EQ(report.report.Find("mask_bit_given")->integer(), 260);
  // The findings come in the order of the document, and this is the full list: a further warning
  // would fail the comparison.
  EXPECT_EQ(Codes(report), (std::vector<std::string>{"mask-bit-reduced", "key-unreachable"}));
  EXPECT_EQ(report.diagnostics[0].line, 2);
  // Key 17 is 10001 in binary; its low 4 bits are 0001, so a client asking for 17 gets group 1 and
  // never the group written as 17.
  EXPECT_EQ(report.diagnostics[1].message,
            "key 17 lies beyond the mask width of 4 bits: PSGBF never selects it (key 17 selects "
            "group 1)");
  EXPECT_EQ(report.diagnostics[1].line, 3);
  // The group is still listed, only marked; `at` would throw if it had been dropped from the
  // report.
  EXPECT_FALSE(report.groups.at(17).reachable);
  EXPECT_TRUE(report.groups.at(2).reachable);
  // As PSGBF answers: key 17 reduces to 1, which has no group; key 18 reduces to 2.
  const std::string file = Write("mask.xml", text);
  EXPECT_EQ(Tool({"doc", "select", "--fallback", "10.0.0.1:17788", file, "17", "18"}).out,
            "key 17 -> 255: 10.0.0.1:17788\nkey 18 -> 2: 1.2.3.5:80\n");
}

TEST_F(ToolCommon, every_period_a_client_moves_to_a_bound_or_keeps_is_warned) {
  struct Case {
    const char* attribute;
    std::vector<std::string> codes;
    // The period in milliseconds before the bounds are applied. ValidTime is in minutes and its
    // seconds are computed in 32 bits: -5 becomes 4294967296 - 300 = 4294966996 s, hence
    // 4294966996000 ms, whereas 100000 minutes are 6000000 s, which still fits, and give
    // 6000000000 ms.
    uint64_t askedMs;  // 0: clients keep their cache time
  } cases[] = {
      {"", {"valid-time-absent"}, 0},
      {"ValidTime=\"0\"", {"valid-time-zero"}, 0},
      {"ValidTime=\"abc\"", {"valid-time-not-a-number"}, 0},
      {"ValidTime=\"-5\"", {"valid-time-wraps", "valid-time-bounded"}, 4294966996000ull},
      {"ValidTime=\"100000\"", {"valid-time-bounded"}, 6000000000ull},
      // x 60 wraps to 44 s, under the one-minute floor.
      {"ValidTime=\"71582789\"", {"valid-time-wraps", "valid-time-bounded"}, 44000},
      {"ValidTime=\"30min\"", {"valid-time-text"}, 1800000},
      {"ValidTime=\"30\"", {}, 1800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // The rest of the document is free of findings, with a stamp, a mask of 0 bits and its single
    // reachable key, so the list of codes holds only what the ValidTime attribute causes.
    const std::string text = std::string("<GServs ") + c.attribute +
                             " UpdateTime=\"1\"><vodtracker MaskBit=\"0\"><group MatchKey=\"0\">"
                             "<host>1.2.3.4:80</host></group></vodtracker></GServs>";
    const auto report = tvmsg::tool::CheckDocument(text);
    EXPECT_TRUE(report.accepted);
    EXPECT_EQ(Codes(report), c.codes);
    // What the refresh thread waits: the period asked for, within the library's bounds.
    EXPECT_EQ(report.periodMs, c.askedMs == 0 ? 0 : tvmsg::BoundedPeriodMs(c.askedMs));
  }
}

TEST_F(ToolCommon, a_document_over_the_size_clients_take_is_refused) {
  std::string text =
      "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"0\"><group MatchKey=\"0\">"
      "<host>1.2.3.4:80</host></group></vodtracker>";
  // Pads a well-formed document with a comment, so that its size is the one thing wrong with it.
  // The comment's filling brings the text to 17 MiB before the markup is counted: with 4 + 3 + 9
  // characters of markup the total is 17825808 bytes, against the limit of 16777216.
  text += "<!--" + std::string((17u << 20) - text.size(), 'x') + "--></GServs>";
  const auto report = tvmsg::tool::CheckDocument(text);
  EXPECT_FALSE(report.accepted);
  EXPECT_TRUE(Has(Codes(report), "too-large"));
  EXPECT_NE(report.reason.find("over the 16777216 that clients take"), std::string::npos);
  const ToolRun run = Tool({"doc", "check", Write("big.xml", text)});
  EXPECT_EQ(run.status, 1);
  // The command answers on standard output in the usual form, so a document refused for its size
  // looks like any other refused one.
  EXPECT_EQ(run.out.rfind("accepted: no\n", 0), 0u);
}

TEST_F(ToolCommon, failures_at_the_top_level_have_their_message_and_position) {
  // Faults outside the root element. The column is that of the first character of the offending
  // part, not of the white space before it: two spaces before the declaration give column 3, and
  // right after the 9 characters of <GServs/> it is column 10.
  struct Case {
    const char* name;
    std::string text;
    const char* what;
    int line, column;
  } cases[] = {
      {"document type that does not end", "<!DOCTYPE x\n<GServs/>",
       "a document type declaration "
       "that does not end",
       1, 1},
      {"second root", "<GServs/>\n<Other/>", "a second root element", 2, 1},
      {"declaration after the root", "<GServs/>\n  <?xml version=\"1.0\"?>",
       "a declaration after the root element", 2, 3},
      {"document type after the root", "<GServs/><!DOCTYPE x>",
       "a document type declaration after the root element", 1, 10},
      {"text after the root", "<GServs>\n</GServs>\n  junk", "text after the root element", 3, 3},
      {"text before the root", "junk<GServs/>", "text outside any element", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = tvmsg::tool::CheckDocument(c.text);
    EXPECT_FALSE(report.accepted);
    // The full sentence is compared, so the wording, the position and the reason in brackets are
    // fixed together.
    EXPECT_EQ(report.reason, "the XML parser rejects it at line " + std::to_string(c.line) +
                                 ", column " + std::to_string(c.column) + " (" + c.what + ")");
    ASSERT_NE(report.report.Find("line"), nullptr);
    EXPECT_EQ(report.report.Find("line")->integer(), c.line);
    EXPECT_EQ(report.report.Find("column")->integer(), c.column);
  }
}

TEST_F(ToolCommon, host_names_are_shown_as_written_and_looked_up_only_when_asked) {
  const std::string text =
      "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"2\"><group MatchKey=\"1\">"
      "<host>tracker.invalid:80</host><host>localhost:81</host></group></vodtracker></GServs>";
  const auto report = tvmsg::tool::CheckDocument(text);
  const auto& group = report.groups.at(1);
  EXPECT_EQ(group.names, std::vector<std::string>{"tracker.invalid:80"});
  EXPECT_EQ(group.servers, std::vector<std::string>{"127.0.0.1:81"});
  EXPECT_TRUE(Has(Codes(report), "host-name"));
  EXPECT_FALSE(Has(Codes(report), "host-unresolved"));
  // Asked, localhost goes through the system's resolver, which answers from the machine.
  tvmsg::tool::DocumentOptions resolve;
  resolve.resolve = true;
  // A document without the .invalid name, so that this part of the test does not depend on how a
  // network's name server answers for it.
  const std::string local =
      "<GServs UpdateTime=\"1\"><vodtracker MaskBit=\"2\"><group MatchKey=\"1\">"
      "<host>localhost:81</host></group></vodtracker></GServs>";
  const auto looked = tvmsg::tool::CheckDocument(local, resolve);
  ASSERT_EQ(looked.groups.at(1).servers.size(), 1u);
  // Only the start is compared, since a machine may map localhost to another address of the 127
  // block.
  EXPECT_EQ(looked.groups.at(1).servers[0].rfind("127.", 0), 0u);
  EXPECT_TRUE(looked.groups.at(1).names.empty());
}

TEST_F(ToolCommon, lint_gives_file_line_and_column_and_exits_by_severity) {
  const std::string good = Write("good.xml", SampleDocument());
  const std::string warned =
      Write("warned.xml",
            "<GServs ValidTime=\"30\" UpdateTime=\"4\">\n  <vodtracker MaskBit=\"260\">\n"
            "  <group MatchKey=\"1\"><host>1.2.3.4:80</host></group></vodtracker></GServs>");
  const std::string broken = Write("broken.xml", "<GServs>\n  <1group/>\n</GServs>");
  const ToolRun clean = Tool({"doc", "lint", good});
  EXPECT_EQ(clean.status, 0);
  // A document without findings prints nothing at all, as is usual for tools whose output is read
  // by editors and scripts.
  EXPECT_EQ(clean.out, "");
  const ToolRun warnings = Tool({"doc", "lint", good, warned});
  EXPECT_EQ(warnings.status, 0);
  // Both files were checked, but only the second has a finding, so its line is the entire output.
  // Column 3 is the start of the vodtracker tag after two spaces.
  EXPECT_EQ(warnings.out,
            warned +
                ":2:3: warning: [mask-bit-reduced] MaskBit 260 is taken as 4 (its low 8 "
                "bits)\n");
  // The same warning that left the status at 0 above makes it 1 under --werror.
  EXPECT_EQ(Tool({"doc", "lint", "--werror", warned}).status, 1);
  const ToolRun errors = Tool({"doc", "lint", warned, broken});
  EXPECT_EQ(errors.status, 1);
  EXPECT_NE(errors.out.find(broken + ":2:3: error: [xml-syntax] the XML parser rejects it at "
                                     "line 2, column 3 (status 2: "),
            std::string::npos)
      << errors.out;
  const ToolRun json = Tool({"doc", "lint", "--json", warned, broken});
  EXPECT_EQ(json.status, 1);
  // The counts cover the files together: one warning from the first and one error from the second.
  EXPECT_NE(json.out.find("\"errors\":1,\"warnings\":1,"), std::string::npos) << json.out;
}

TEST_F(ToolCommon, diff_says_what_a_client_holding_old_does_with_new) {
  // Makes a document from the three things a client compares: the stamp, the valid time in minutes
  // and the groups. The mask is fixed at 2 bits, so the keys 0 to 3 can be reached.
  auto doc = [](const char* stamp, const char* valid, const std::string& groups) {
    return std::string("<GServs UpdateTime=\"") + stamp + "\" ValidTime=\"" + valid +
           "\"><vodtracker MaskBit=\"2\">" + groups + "</vodtracker></GServs>";
  };
  auto group = [](int key, const char* host) {
    return "<group MatchKey=\"" + std::to_string(key) + "\"><host>" + host + "</host></group>";
  };
  const std::string base = group(0, "1.1.1.1:80") + group(1, "1.1.1.2:80") + group(2, "1.1.1.3:80");
  const std::string old = Write("old.xml", doc("1", "30", base));
  // The status is 1 when a client holding the old document would end up with something different
  // and 0 when not. That is apart from `installed`: with the same stamp the groups are not
  // installed, yet a changed ValidTime still moves the refresh period, so that case has status 1
  // and installed false.
  struct Case {
    const char* name;
    std::string text;
    int status;
    bool installed;
    std::vector<std::string> lines;  // what the readable answer must hold
  } cases[] = {
      {"the same document", doc("1", "30", base), 0, false, {"clients see no change"}},
      {"same stamp, other groups",
       doc("1", "30", group(0, "9.9.9.9:80")),
       0,
       false,
       {"installed: no (NEW has the UpdateTime clients hold (1)"}},
      {"same stamp, other period",
       doc("1", "60", base),
       1,
       false,
       {"refresh period 1800000 ms -> 3600000 ms"}},
      {"new stamp: changed, added and left out",
       doc("2", "30", group(0, "1.1.1.1:80") + group(1, "2.2.2.2:80") + group(3, "3.3.3.3:80")),
       1,
       true,
       {"group 1 changed: 1 -> 1 server(s)\n", "group 2 kept: 1 -> 1 server(s) (not in NEW",
        "group 3 added: 0 -> 1 server(s)\n"}},
      {"rejected", "<GServs UpdateTime=\"2\">", 0, false, {"installed: no (NEW is rejected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool({"doc", "diff", old, Write("new.xml", c.text)});
    EXPECT_EQ(run.status, c.status) << run.out;
    // The verdict must open the output; the details that follow it are searched for in any order.
    EXPECT_EQ(run.out.rfind(c.installed ? "installed: yes" : "installed: no", 0), 0u) << run.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    // Group 0 must not be mentioned: either it is the same in both documents or, where it differs,
    // the new one is not installed. The space keeps the search from matching a longer text.
    EXPECT_EQ(run.out.find("group 0 "), std::string::npos) << run.out;
  }
}

TEST_F(ToolCommon, log_lines_come_as_utf8_with_their_gloss_and_step) {
  char refresh[128];
  // The library's text is itself the format: the period in milliseconds comes first and then the
  // cache time in seconds. Using the library's constant means that a changed text shows up here if
  // the log reader no longer knows it.
  std::snprintf(refresh, sizeof refresh, tvmsg::kTextRefreshStart, 60000, 10800u);
  // Seven lines: five that the reader knows, an empty one, which gives no output but is counted,
  // and one without a time stamp that belongs to nobody. The byte \\xff at its end is no valid
  // text and must come out as the replacement character U+FFFD, which is EF BF BD in UTF-8.
  const std::string log =
      std::string("2027-01-02 10:00:00\tDLL_PROCESS_ATTACH\r\n") + "2027-01-02 10:00:01\t" +
      refresh + "\r\n" + "2027-01-02 10:00:02\t" + tvmsg::kTextLoadCacheFailed + "\r\n" +
      "2027-01-02 10:00:03\tLoad2,C:\\host\\SGFILE.dat\r\n" +
      "2027-01-02 10:00:04\t10.1.2.3:8000,\r\n" + "\r\n" + "no stamp, not the library's \xff\r\n";
  const std::string path = Write("tvmsg.log", log);
  const ToolRun run = Tool({"log", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "2027-01-02 10:00:00  [attach] DLL_PROCESS_ATTACH  -- the library is loaded into the "
            "host process\n"
            "2027-01-02 10:00:01  [refresh] 开始下载,周期:60000(ms),缓存时间:10800(s)  -- a "
            "refresh starts: period 60000 ms, cache time 10800 s\n"
            "2027-01-02 10:00:02  [cache] 加载SGFILER失败  -- SGFILE.dat could not be loaded\n"
            "2027-01-02 10:00:03  [cache load] Load2,C:\\host\\SGFILE.dat  -- cache load: the "
            "file C:\\host\\SGFILE.dat is open and its size is acceptable\n"
            "2027-01-02 10:00:04  [select] 10.1.2.3:8000,  -- selection: server 10.1.2.3:8000 is "
            "in the list\n"
            "[unknown] no stamp, not the library's \xef\xbf\xbd\n");
  const ToolRun json = Tool({"log", "--json", "-"}, log);
  EXPECT_EQ(json.status, 0);
  // Only the last line counts as unknown; the empty line does not.
  EXPECT_NE(json.out.find("\"unknown\":1,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"file\":\"-\",\"line\":3,\"channel\":\"\",\"time\":\"2027-01-02 "
                          "10:00:02\",\"text\":\"加载SGFILER失败\",\"gloss\":\"SGFILE.dat could "
                          "not be loaded\",\"step\":\"cache\"}"),
            std::string::npos)
      << json.out;
  // The channel is taken from the log's file name, here tvmsg.log. Standard input has no name, so
  // the channel in the answer above is empty.
  EXPECT_NE(Tool({"log", "--json", path}).out.find("\"channel\":\"tvmsg\""), std::string::npos);
}

TEST_F(ToolCommon, encode_gives_back_the_bytes_of_every_message_decode_reads) {
  std::vector<SampleMessage> all = tvmsg_test::SampleRequests();
  for (SampleMessage& m : tvmsg_test::SampleReplies()) all.push_back(std::move(m));
  // 12 requests and 26 replies; a sample missing from either list would otherwise go unnoticed,
  // because the loop would merely run less often.
  ASSERT_EQ(all.size(), 38u);
  for (const SampleMessage& m : all) {
    SCOPED_TRACE(m.name);
    const std::string hex = Hex(m.bytes, m.bytes.size());
    const ToolRun decoded = Tool({"decode", "--json", hex});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // The requests go through the library's builders, the replies through the record table.
    const ToolRun encoded = Tool({"encode", "-"}, decoded.out);
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    // Comparing with the sample's own bytes and not just with a second decode matters: an error
    // that decode and encode share would cancel out in a round trip.
    EXPECT_EQ(encoded.out, hex + "\n");
    EXPECT_EQ(Tool({"decode", "--json", encoded.out}).out, decoded.out);
    // The message alone, as decode --pcap lists it, does as well.
    EXPECT_EQ(Tool({"encode", "-"}, m.expected.Json()).out, hex + "\n");
    // A tag the table writes as given and no builder writes: refused for every request alone.
    const ToolRun tag = Tool({"encode", "-"}, Edited(decoded.out, "\"tag\":67", "\"tag\":68"));
    // 67 is 0x43, the usual tag. A request has to come out as its builder writes it, and no
    // builder writes 68, so it is refused with 2; a reply is written from the record table, which
    // takes the tag as given.
    EXPECT_EQ(tag.status, m.request ? 2 : 0) << tag.err;
  }
  const std::string raw = Path("reply.bin");
  ASSERT_EQ(Tool({"encode", "--out", raw, "-"}, all.back().expected.Json()).status, 0);
  // With --out the file receives the raw bytes, not the hex digits that go to standard output.
  EXPECT_EQ(ReadFile(raw), std::string(all.back().bytes.begin(), all.back().bytes.end()));
}

// A request the JSON gives otherwise than its builder writes it is refused, not written by the
// table: the fields the builder computes itself, and the entries it leaves out.
TEST_F(ToolCommon, encode_refuses_a_request_its_builder_would_write_otherwise) {
  std::map<std::string, std::string> json;
  for (const SampleMessage& m : tvmsg_test::SampleRequests()) json[m.name] = m.expected.Json();
  const std::string mrdsms = json["MRDSMS"];
  // The positions worked out below hang on this match, so the test stops if the record's JSON no
  // longer has this form.
  const size_t at = mrdsms.find("\"field4\":[{\"field1\":");
  ASSERT_NE(at, std::string::npos) << mrdsms;
  const size_t digits = at + std::strlen("\"field4\":[{\"field1\":");
  // Cuts the first entry's length out as text, up to the next comma. The expected messages are
  // built from it, so they follow the sample when it changes.
  const std::string length = mrdsms.substr(digits, mrdsms.find(',', digits) - digits);
  const size_t from = mrdsms.find("\"field2Count\":", at);
  // Takes the count and the bytes of field2 together, up to the comma before field3Count, so that
  // both can be replaced at once and still agree with each other.
  const std::string field2 = mrdsms.substr(from, mrdsms.find(",\"field3Count\"", from) - from);
  // 1600 bytes as 3200 hex digits, more than the 1536 content bytes that a builder puts into one
  // entry.
  const std::string big(2 * 1600, 'a');
  // Each edit leaves valid JSON whose value differs from what the builder would write. For the
  // flags, the new value is put in front and the old one is left behind under the name \"was\". In
  // the last case the content is the old length less 2, plus the 1600 new bytes: a length of 30
  // would give 1628.
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"header flags", Edited(json["MNRMS"], "\"flags\":", "\"flags\":1,\"was\":"),
       "a request's header is tag 0x43, extension 0xff and flags 0 or 0x80: MNRMS"},
      {"sized record", Edited(json["MPTMS"], "\"size\":8", "\"size\":9"),
       "field3[0].size is 9; the builder writes Item8A's own size, 8"},
      {"MRCMS body size", Edited(json["MRCMS"], "\"field1\":17", "\"field1\":18"),
       "field1 is 18; MRCMS writes the body's own size, 17"},
      {"entry length",
       Edited(mrdsms, "\"field4\":[{\"field1\":" + length, "\"field4\":[{\"field1\":7"),
       "field4[0].field1 is 7; the builder writes the entry's length, " + length},
      {"entry count", Edited(mrdsms, field2, "\"field2Count\":0,\"field2\":\"\""),
       "field4[0].field2Count is 0; the builder leaves out an entry whose count is outside 1..20"},
      {"entry content",
       Edited(mrdsms, "\"field14Count\":0,\"field14\":\"\"",
              "\"field14Count\":1600,\"field14\":\"" + big + "\""),
       "field4[0] holds " + std::to_string(std::stoi(length) - 2 + 1600) +
           " content bytes; the builder leaves out an entry over 1536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool({"encode", "-"}, c.json);
    EXPECT_EQ(run.status, 2);
    // A refusal must give no bytes, since a partial or silently corrected message could be sent on
    // as the one asked for.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

TEST_F(ToolCommon, encode_names_what_it_cannot_write) {
  // A reply of type 0x1502 (5378) with a 4-byte number and a 4-byte tail. The error cases below
  // are variations on it, and it is encoded whole at the end to show that the form itself is
  // right.
  const std::string reply02 =
      "{\"type\":5378,\"extension\":255,\"flags\":0,\"fields\":{\"field1\":1,\"tail\":\"05060708\"}"
      "}";
  // 4660 is 0x1234, which no message has, and 4294967296 is 2 to the 32nd, one past what a 4-byte
  // field holds. Offset 13 is the end of the 13 characters given, where a member name should
  // follow the comma.
  struct Case {
    const char* name;
    std::string json;
    const char* error;
  } cases[] = {
      {"no JSON", "{\"type\":5378,", "-: offset 13: a member name is expected"},
      {"unknown type", "{\"type\":4660,\"fields\":{}}", "type 4660 is no type code"},
      {"missing field", "{\"type\":5378,\"fields\":{\"field1\":1}}", "tail is missing"},
      {"tail of the wrong size", "{\"type\":5378,\"fields\":{\"field1\":1,\"tail\":\"0506\"}}",
       "tail holds 2 bytes, its size is 4"},
      {"value past its width",
       "{\"type\":5378,\"fields\":{\"field1\":4294967296,\"tail\":\"05060708\"}}",
       "field1 is 4294967296, outside its width"},
      {"count and bytes disagree",
       "{\"type\":5208,\"fields\":{\"field1Count\":3,\"field1\":\"15161718\"}}",
       "field1 holds 4 bytes, its count gives 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool({"encode", "-"}, c.json);
    // Here the message itself is at fault, which gives 1; a request that only differs from its
    // builder's output gives 2 in the test above.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  // The length is 7 + 4 + 4 = 15, written 0f00. Numbers are little-endian, so type 0x1502 reads
  // 0215 and field1 reads 01000000, while the tail's bytes keep their order.
  EXPECT_EQ(Tool({"encode", "-"}, reply02).out,
            "0f00430215ff00"
            "01000000"
            "05060708\n");
}

TEST_F(ToolCommon, a_query_gets_the_scripted_reply_and_one_without_a_reply_times_out) {
  const SampleMessage request = tvmsg_test::SampleRequests()[0];  // MQFBURLMS, 0x7121
  // The script has no entry for this request, so the tracker counts it and stays silent.
  const SampleMessage unanswered = tvmsg_test::SampleRequests()[1];
  const SampleMessage reply = tvmsg_test::SampleReplies()[0];
  const std::string script =
      Write("script.json",
            "{\"replies\":[{\"request\":\"0x7121\",\"reply\":" + reply.expected.Json() + "}]}");
  // Guards `written` and `trackerStatus`, which the tracker's thread changes while this one waits
  // for the port.
  std::mutex lock;
  std::condition_variable changed;
  std::string written;
  int trackerStatus = -1;
  // The tracker runs beside the queries because RunTool returns only when it is done. Port 0 lets
  // the system choose a free one, so tests running side by side do not collide. With --count 2 it
  // ends after two requests, so both queries below have to be sent or the join would wait on.
  std::thread tracker([&] {
    ToolStreams io;
    // Passes each piece of output on as it is written. The port is needed while the tracker is
    // still running, when the text in `io.out` could not yet be read.
    io.sink = [&](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock);
      written += text;
      changed.notify_all();
    };
    const int status =
        RunTool({"tracker", "--listen", "127.0.0.1:0", "--script", script, "--count", "2"}, io);
    // Also wakes the waiting thread, so that a tracker that ends before it listens fails the test
    // instead of leaving it waiting for a line that never comes.
    std::lock_guard<std::mutex> hold(lock);
    trackerStatus = status;
    changed.notify_all();
  });
  std::string port;
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold,
                 [&] { return written.find('\n') != std::string::npos || trackerStatus >= 0; });
    ASSERT_EQ(written.rfind("listening on 127.0.0.1:", 0), 0u) << written;
    // The text before the port is 23 characters long: 13 for \"listening on \" and 10 for the
    // address and its colon. The port ends at the newline.
    port = written.substr(23, written.find('\n') - 23);
  }
  const std::string server = "127.0.0.1:" + port;
  const ToolRun answered = Tool({"query", "--json", server, "-"}, request.expected.Json());
  EXPECT_EQ(answered.status, 0) << answered.err;
  // The answer holds the bytes that were sent as hex and the reply decoded into its fields.
  EXPECT_NE(answered.out.find(",\"request\":\"" + Hex(request.bytes, request.bytes.size()) +
                              "\",\"reply\":" + reply.expected.Json() + "}"),
            std::string::npos)
      << answered.out;
  // A short wait is enough: the tracker never answers this request, so a longer one would only
  // slow the test down.
  const ToolRun timedOut =
      Tool({"query", "--timeout", "50", server, "-"}, unanswered.expected.Json());
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_NE(timedOut.err.find("no reply from " + server + " within 50 ms"), std::string::npos)
      << timedOut.err;
  // Must come before the checks below: after the join the tracker's thread no longer writes, so
  // `written` and `trackerStatus` can be read without the lock.
  tracker.join();
  EXPECT_EQ(trackerStatus, 0);
  EXPECT_NE(written.find("request from 127.0.0.1:"), std::string::npos) << written;
  EXPECT_NE(written.find("  not answered: no reply in the script\n"), std::string::npos);
  // The summary counts both requests, the unanswered one too, which shows that the second query
  // did reach the tracker and timed out only for want of a reply.
  EXPECT_NE(written.find("2 request(s), 1 answered\n"), std::string::npos) << written;
  // A script that is not one names what is wrong.
  const ToolRun bad = Tool({"tracker", "--script", Write("bad.json", "{\"replies\":[{}]}")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("replies[0].request is no type code"), std::string::npos) << bad.err;
}

// A pcap file of raw IPv4 frames: each given with its UDP length field and the bytes captured.
struct Frame {
  Bytes payload;
  // Added to the true value of the UDP length field: 6 makes the header claim 6 bytes more than
  // the frame carries.
  int udpLengthDelta = 0;
  size_t cutBy = 0;  // bytes of the frame that the capture left out
};

// Writes the bytes by hand, so that a frame can have faults no ordinary capture would: a false UDP
// length or a missing end. Checksums are left at 0.
Bytes Capture(const std::vector<Frame>& frames) {
  // The pcap file header: the magic number in little-endian order, version 2.4, two unused words,
  // a snap length of 65535 and link type 228, raw IPv4, so each frame starts with its IP header.
  Bytes file = Wire().u32(0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(65535).u32(228).data;
  for (const Frame& f : frames) {
    Wire ip;
    // The UDP length counts its own 8-byte header, and the IP total below counts 20 more. Only the
    // former takes the delta, so the IP header always tells the truth.
    const auto udp = static_cast<unsigned>(8 + f.payload.size() + f.udpLengthDelta);
    const auto total = static_cast<unsigned>(28 + f.payload.size());
    // IP and UDP fields are big-endian while Wire writes its wider numbers little-endian, so the
    // lengths are put in byte by byte. 0x45 is version 4 with a header of 5 words, 20 bytes; 17 is
    // UDP.
    ip.u8(0x45).u8(0).u8(total >> 8).u8(total & 255).u16(0).u16(0).u8(64).u8(17).u16(0);
    ip.bytes(Bytes{127, 0, 0, 1, 127, 0, 0, 1}).u8(0xEE).u8(0x48).u8(0xEE).u8(0x49);
    ip.u8(udp >> 8).u8(udp & 255).u16(0).bytes(f.payload);
    // The bytes are dropped from the end of the frame after its headers were filled in, as a short
    // snap length does it. The record header below gives both sizes, the captured and the full
    // one, and their difference marks the frame as cut.
    Bytes captured(ip.data.begin(), ip.data.end() - static_cast<long>(f.cutBy));
    // Starts a new Wire with the file so far and appends one record: time stamp, captured size,
    // full size and the bytes.
    file = Wire()
               .bytes(file)
               .u32(1)
               .u32(0)
               .u32(static_cast<uint32_t>(captured.size()))
               .u32(static_cast<uint32_t>(ip.data.size()))
               .bytes(captured)
               .data;
  }
  return file;
}

// Natively only: the Windows build reads no captures.
TEST_F(ToolCommon, a_capture_streams_and_names_cut_frames_and_bad_udp_headers) {
  if (!tvmsg::tool::CaptureSupported()) GTEST_SKIP() << "this build reads no capture files";
  const SampleMessage m = tvmsg_test::SampleReplies()[0];
  // Four frames: a whole message, the same one with its last 3 bytes not captured, one whose UDP
  // length is 6 too large, and a payload of 3 bytes that is no tracker message.
  const Bytes file = Capture({{m.bytes}, {m.bytes, 0, 3}, {m.bytes, 6}, {Bytes{1, 2, 3}}});
  const std::string path = Write("cut.pcap", std::string(file.begin(), file.end()));
  std::vector<std::string> written;
  ToolStreams io;
  // Keeps each write as an element of its own, so the test can tell output given out piece by
  // piece from output gathered until the end.
  io.sink = [&written](const std::string& text) { written.push_back(text); };
  const int status = RunTool({"decode", "--json-lines", "--pcap", path}, io);
  EXPECT_EQ(status, 1);
  // One write a datagram and the summary, as they are made.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_NE(written[0].find("\"frame\":1,"), std::string::npos);
  EXPECT_NE(written[0].find("\"accepted\":true"), std::string::npos);
  // The reply is 15 bytes, so the full frame is 28 + 15 = 43 bytes and the capture holds 40. This
  // is reported as a fault of the capture, not of the message.
  EXPECT_NE(written[1].find("\"problem\":\"cut\",\"error\":\"the capture holds " +
                            std::to_string(28 + m.bytes.size() - 3) + " of the frame's " +
                            std::to_string(28 + m.bytes.size()) + " bytes (its snap length)"),
            std::string::npos)
      << written[1];
  // 8 + 15 + 6 = 29 bytes are claimed where the frame has room for 23.
  EXPECT_NE(written[2].find("\"problem\":\"udp-length\",\"error\":\"the UDP length field gives " +
                            std::to_string(8 + m.bytes.size() + 6) + " bytes"),
            std::string::npos)
      << written[2];
  // All four frames are counted, but the payload of 3 bytes gets no entry: 3 decoded, of which 2
  // were rejected, and 1 of those was cut.
  EXPECT_EQ(written[3],
            "{\"entry\":\"summary\",\"command\":\"decode --pcap\",\"status\":1,\"ok\":false,"
            "\"reason\":\"" +
                path +
                ": 2 datagram(s) cut, truncated or malformed\",\"frames\":4,"
                "\"decoded\":3,\"rejected\":2,\"cut\":1}\n");
  // A file that ends inside a frame says so, after what it held.
  const std::string cut = Write("short.pcap", std::string(file.begin(), file.end() - 5));
  const ToolRun shortened = Tool({"decode", "--pcap", cut});
  // A file that breaks off inside its last frame is a reading error (2), which outweighs the 1 for
  // bad datagrams. The frames before the break have been printed by then.
  EXPECT_EQ(shortened.status, 2);
  EXPECT_NE(shortened.out.find("frame 1 "), std::string::npos);
  EXPECT_NE(shortened.err.find("truncated"), std::string::npos) << shortened.err;
}

}  // namespace
