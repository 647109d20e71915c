// tvmsgtool's subcommands: argument handling and output for doc, cache and decode.
#include "tvmsgtool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "acquisition/cache_key.h"
#include "acquisition/group_refresh_thread.h"
#include "cache_report.h"
#include "capture_reader.h"
#include "datagram_decoder.h"
#include "document_report.h"
#include "records.h"
#include "servergroups/server_endpoint.h"
#include "value.h"

namespace tvmsg::tool {
namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  tvmsgtool doc check [--json] FILE\n"
    "  tvmsgtool doc select [--json] [--fallback HOST:PORT] FILE KEY...\n"
    "  tvmsgtool cache show FILE [--key HEX]\n"
    "  tvmsgtool cache verify [--json] FILE [--key HEX]\n"
    "  tvmsgtool cache write DOC OUT [--key HEX]\n"
    "  tvmsgtool decode [--json] HEX | -\n"
    "  tvmsgtool decode [--json] --pcap FILE [--port N]\n"
    "  tvmsgtool lua-tables\n"
    "  tvmsgtool wire-table\n"
    "Exit status: 0 success, 1 input rejected, 2 usage or file error.\n";

// The options of one command line: flags, options with a value, and the other words in order.
struct Arguments {
  bool json = false;
  std::string key, fallback, pcap, port;
  bool haveKey = false, havePcap = false, havePort = false;
  std::vector<std::string> words;
  std::string error;
};

Arguments Parse(const std::vector<std::string>& args, size_t from) {
  Arguments a;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& w = args[i];
    auto value = [&](std::string& into, bool* have) {
      if (i + 1 >= args.size()) {
        a.error = w + " needs a value";
        return;
      }
      into = args[++i];
      if (have != nullptr) *have = true;
    };
    if (w == "--json") {
      a.json = true;
    } else if (w == "--key") {
      value(a.key, &a.haveKey);
    } else if (w == "--fallback") {
      value(a.fallback, nullptr);
    } else if (w == "--pcap") {
      value(a.pcap, &a.havePcap);
    } else if (w == "--port") {
      value(a.port, &a.havePort);
    } else if (w.size() > 2 && w[0] == '-' && w[1] == '-') {
      a.error = "unknown option " + w;
    } else {
      a.words.push_back(w);
    }
  }
  return a;
}

int Usage(ToolStreams& io, const std::string& why) {
  io.err += "tvmsgtool: " + why + "\n" + kUsage;
  return kExitUsage;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Hex4(int64_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(v));
  return text;
}

std::string Hex2(int64_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(v));
  return text;
}

// ---------------------------------------------------------------------------------------------
// doc

int DocCheck(const Arguments& a, ToolStreams& io) {
  if (a.words.size() != 1) return Usage(io, "doc check takes one FILE");
  std::string text;
  if (!ReadWholeFile(a.words[0], text)) return Usage(io, "cannot read " + a.words[0]);
  const DocumentReport report = CheckDocument(text);
  const Value& r = report.report;
  if (a.json) {
    io.out += r.Json() + "\n";
  } else {
    io.out += std::string("accepted: ") + (report.accepted ? "yes" : "no") + "\n";
    if (const Value* line = r.Find("line"))
      io.out += "parse status " + std::to_string(r.Find("status")->integer()) + " at offset " +
                std::to_string(r.Find("offset")->integer()) + ", line " +
                std::to_string(line->integer()) + ", column " +
                std::to_string(r.Find("column")->integer()) + "\n";
    if (const Value* valid = r.Find("valid_time"))
      io.out += "ValidTime " + std::to_string(valid->integer()) + ", UpdateTime " +
                std::to_string(r.Find("update_time")->integer()) + ", MaskBit " +
                std::to_string(r.Find("mask_bit")->integer()) + "\n";
    if (const Value* groups = r.Find("groups")) {
      for (const Value& g : groups->items()) {
        const auto& servers = g.Find("servers")->items();
        io.out += "group " + std::to_string(g.Find("key")->integer()) + ": " +
                  std::to_string(servers.size()) + " server(s)";
        for (const Value& s : servers) io.out += " " + s.text();
        for (const Value& s : g.Find("rejected")->items())
          io.out += " [rejected \"" + s.text() + "\"]";
        io.out += "\n";
      }
    }
    for (const Value& w : r.Find("warnings")->items()) io.out += "warning: " + w.text() + "\n";
  }
  if (!report.accepted) {
    io.err += "tvmsgtool: " + a.words[0] + ": " + report.reason + "\n";
    return kExitRejected;
  }
  return kExitOk;
}

int DocSelect(const Arguments& a, ToolStreams& io) {
  if (a.words.size() < 2) return Usage(io, "doc select takes FILE and one KEY or more");
  std::vector<uint8_t> keys;
  for (size_t i = 1; i < a.words.size(); ++i) {
    const std::string& k = a.words[i];
    char* end = nullptr;
    const unsigned long v = std::strtoul(k.c_str(), &end, 0);
    if (k.empty() || *end != '\0' || v > 255) return Usage(io, "KEY " + k + " is not 0..255");
    keys.push_back(static_cast<uint8_t>(v));
  }
  std::string text;
  if (!ReadWholeFile(a.words[0], text)) return Usage(io, "cannot read " + a.words[0]);
  const std::string fallback = a.fallback.empty() ? std::string(kDefaultConfigServerHost) + ":" +
                                                        std::to_string(kDefaultConfigServerPort)
                                                  : a.fallback;
  bool accepted = false;
  const Value answers = SelectKeys(text, keys, fallback, accepted);
  if (a.json) {
    io.out += answers.Json() + "\n";
  } else {
    for (const Value& x : answers.items()) {
      io.out += "key " + std::to_string(x.Find("key")->integer()) + " -> " +
                std::to_string(x.Find("answer")->integer()) + ":";
      for (const Value& s : x.Find("servers")->items()) io.out += " " + s.text();
      io.out += "\n";
    }
  }
  if (!accepted) {
    io.err += "tvmsgtool: " + a.words[0] + ": the library rejects the document; only the " +
              "fallback group answers\n";
    return kExitRejected;
  }
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// cache

int CacheCommand(const std::string& verb, const Arguments& a, ToolStreams& io) {
  uint8_t key[8];
  if (a.haveKey && !ParseCacheKey(a.key, key))
    return Usage(io, "--key takes 16 hexadecimal digits");
  const uint8_t* keyInForce = a.haveKey ? key : nullptr;
  if (verb == "write") {
    if (a.words.size() != 2) return Usage(io, "cache write takes DOC and OUT");
    std::string text;
    if (!ReadWholeFile(a.words[0], text)) return Usage(io, "cannot read " + a.words[0]);
    if (text.size() < 5) {
      io.err += "tvmsgtool: " + a.words[0] + ": the library writes no cache file for a text " +
                "under 5 bytes\n";
      return kExitRejected;
    }
    if (!WriteCacheFile(text, a.words[1], keyInForce)) {
      io.err += "tvmsgtool: cannot write " + a.words[1] + "\n";
      return kExitUsage;
    }
    return kExitOk;
  }
  if (verb != "show" && verb != "verify") return Usage(io, "unknown cache subcommand " + verb);
  if (a.words.size() != 1) return Usage(io, "cache " + verb + " takes one FILE");
  const CacheReport report = ReadCacheFile(a.words[0], keyInForce);
  if (!report.opened) return Usage(io, "cannot read " + a.words[0]);
  if (verb == "show" && report.valid) io.out += report.text;
  if (verb == "verify") {
    if (a.json) {
      io.out += report.report.Json() + "\n";
    } else if (report.valid) {
      io.out += "valid: " + std::to_string(report.text.size()) + " bytes of text, digest " +
                report.report.Find("digest")->text() + "\n";
    } else {
      io.out += "damaged: " + report.region + ": " + report.reason + "\n";
    }
  }
  if (!report.valid) {
    io.err += "tvmsgtool: " + a.words[0] + ": " + report.region + ": " + report.reason + "\n";
    return kExitRejected;
  }
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// decode

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':')
      continue;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

// One line about the header, then the fields.
std::string ReadableMessage(const Value& m) {
  std::string text;
  if (const Value* record = m.Find("record")) {
    text += m.Find("export")->text() + " " + m.Find("kind")->text() + " " +
            Hex4(m.Find("type")->integer()) + " (" + record->text() + ")";
  } else if (const Value* type = m.Find("type")) {
    text += "type " + Hex4(type->integer());
  }
  if (const Value* length = m.Find("length"))
    text += ", length " + std::to_string(length->integer()) + ", tag " +
            Hex2(m.Find("tag")->integer()) + ", extension " + Hex2(m.Find("extension")->integer());
  if (const Value* flags = m.Find("flags")) text += ", flags " + Hex2(flags->integer());
  if (const Value* trailing = m.Find("trailing"))
    text += ", " + std::to_string(trailing->integer()) + " byte(s) after the record";
  text += "\n";
  if (const Value* fields = m.Find("fields")) {
    std::string body = fields->Readable(2);
    if (!body.empty() && body[0] == '\n') body.erase(0, 1);
    text += body;
  }
  return text;
}

int DecodeCapture(const Arguments& a, ToolStreams& io) {
  if (!a.words.empty()) return Usage(io, "decode --pcap takes no HEX");
  long port = -1;
  if (a.havePort) {
    char* end = nullptr;
    port = std::strtol(a.port.c_str(), &end, 10);
    if (a.port.empty() || *end != '\0' || port < 0 || port > 65535)
      return Usage(io, "--port takes 0..65535");
  }
  if (!CaptureSupported()) return Usage(io, "--pcap: this build reads no capture files");
  std::vector<CapturedDatagram> datagrams;
  std::string error;
  if (!ReadCapture(a.pcap, datagrams, error)) return Usage(io, a.pcap + ": " + error);
  Value all = Value::Array();
  bool allAccepted = true;
  for (const CapturedDatagram& d : datagrams) {
    const auto& p = d.payload;
    const bool onPort = port >= 0 && (d.sourcePort == port || d.destinationPort == port);
    const bool looksLike =
        p.size() >= 6 && p[2] == 0x43 && static_cast<size_t>(p[0] | p[1] << 8) == p.size();
    if (!onPort && !looksLike) continue;
    const DecodedDatagram decoded = DecodeDatagram(p.data(), p.size());
    Value entry = Value::Object();
    entry.Set("frame", Value::Int(static_cast<int64_t>(d.frame)));
    entry.Set("source", Value::Text(d.source));
    entry.Set("destination", Value::Text(d.destination));
    entry.Set("accepted", Value::Bool(decoded.accepted));
    if (!decoded.accepted) entry.Set("error", Value::Text(decoded.error));
    for (const auto& member : decoded.message.members()) entry.Set(member.first, member.second);
    if (!decoded.accepted) allAccepted = false;
    if (!a.json) {
      io.out += "frame " + std::to_string(d.frame) + " " + d.source + " -> " + d.destination +
                ": " + ReadableMessage(decoded.message);
      if (!decoded.accepted) io.out += "  not accepted: " + decoded.error + "\n";
    }
    all.Push(std::move(entry));
  }
  if (a.json) io.out += all.Json() + "\n";
  if (!allAccepted) {
    io.err += "tvmsgtool: " + a.pcap + ": some messages are truncated or malformed\n";
    return kExitRejected;
  }
  return kExitOk;
}

int Decode(const Arguments& a, ToolStreams& io) {
  if (a.havePcap) return DecodeCapture(a, io);
  if (a.words.size() != 1) return Usage(io, "decode takes one HEX or -");
  std::string text = a.words[0];
  if (text == "-") {
    if (!io.readInput) return Usage(io, "no standard input");
    text = io.readInput();
  }
  std::vector<uint8_t> bytes;
  if (!ParseHex(text, bytes)) return Usage(io, "HEX must be pairs of hexadecimal digits");
  const DecodedDatagram decoded = DecodeDatagram(bytes.data(), bytes.size());
  io.out += a.json ? decoded.message.Json() + "\n" : ReadableMessage(decoded.message);
  if (!decoded.accepted) {
    io.err += "tvmsgtool: " + decoded.error + "\n";
    return kExitRejected;
  }
  return kExitOk;
}

}  // namespace

int RunTool(const std::vector<std::string>& args, ToolStreams& io) {
  if (args.empty()) return Usage(io, "no subcommand");
  const std::string& command = args[0];
  if (command == "help" || command == "--help" || command == "-h") {
    io.out += kUsage;
    return kExitOk;
  }
  if (command == "lua-tables") {
    io.out += LuaTables();
    return kExitOk;
  }
  if (command == "wire-table") {
    io.out += ReplyWireTable();
    return kExitOk;
  }
  if (command == "decode") {
    const Arguments a = Parse(args, 1);
    if (!a.error.empty()) return Usage(io, a.error);
    return Decode(a, io);
  }
  if (command == "doc" || command == "cache") {
    if (args.size() < 2) return Usage(io, command + " needs a subcommand");
    const Arguments a = Parse(args, 2);
    if (!a.error.empty()) return Usage(io, a.error);
    if (command == "cache") return CacheCommand(args[1], a, io);
    if (args[1] == "check") return DocCheck(a, io);
    if (args[1] == "select") return DocSelect(a, io);
    return Usage(io, "unknown doc subcommand " + args[1]);
  }
  return Usage(io, "unknown subcommand " + command);
}

}  // namespace tvmsg::tool
