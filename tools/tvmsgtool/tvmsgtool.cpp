// tvmsgtool's subcommands: argument handling, help and output for every command.
#include "tvmsgtool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "acquisition/cache_key.h"
#include "acquisition/group_refresh_thread.h"
#include "cache_report.h"
#include "capture_reader.h"
#include "commands.h"
#include "datagram_decoder.h"
#include "document_report.h"
#include "json_reader.h"
#include "message_encoder.h"
#include "records.h"
#include "tool_io.h"
#include "tvmsg/tvmsg.h"
#include "value.h"

namespace tvmsg::tool {

// ---------------------------------------------------------------------------------------------
// Help

namespace {

struct CommandHelp {
  const char* name;
  const char* usage;
  const char* text;
};

constexpr CommandHelp kCommands[] = {
    {"doc check", "tvmsgtool doc check [--json] [--resolve] FILE|-",
     "What a client makes of a server-group document: accepted or not (and why, with the line\n"
     "and column), the header values as the library uses them, the groups, and a warning for\n"
     "everything a client treats differently from what the text seems to say. Host names are\n"
     "shown as written; --resolve looks them up as a client would.\n"},
    {"doc select", "tvmsgtool doc select [--json] [--resolve] [--fallback HOST:PORT] FILE|- KEY...",
     "For each KEY (0..255), what PSGBF answers once the refresh thread's fallback group (by\n"
     "default localhost:17788) and then the document are installed.\n"},
    {"doc lint", "tvmsgtool doc lint [--json] [--werror] [--resolve] FILE|-...",
     "Every warning and error of each document as FILE:LINE:COL: warning|error: [CODE] message.\n"
     "Exit 1 when a document has an error (or a warning, with --werror), 0 otherwise.\n"},
    {"doc diff", "tvmsgtool doc diff [--json] [--resolve] OLD NEW",
     "What a client that holds OLD does on receiving NEW: whether it installs NEW (the\n"
     "UpdateTime rule), the groups and keys added, removed and changed, and period changes.\n"
     "Exit 0 when clients would see no change, 1 otherwise.\n"},
    {"cache show", "tvmsgtool cache show [--json] FILE|- [--key HEX]",
     "The text of a cache file as the library recovers it, byte for byte (--json: in a JSON\n"
     "object). --key gives the 16 hexadecimal digits of another cipher key.\n"},
    {"cache verify", "tvmsgtool cache verify [--json] FILE|- [--key HEX]",
     "Whether the library loads the cache file and, when it does not, the region that fails.\n"},
    {"cache write", "tvmsgtool cache write [--json] DOC|- OUT|- [--key HEX]",
     "Writes DOC as the library writes SGFILE.dat, to OUT (- for standard output).\n"},
    {"decode", "tvmsgtool decode [--json] HEX|-",
     "One tracker datagram, given as hexadecimal (or on standard input), with its header and\n"
     "fields; replies go through the library's own decoders.\n"},
    {"decode --pcap", "tvmsgtool decode [--json|--json-lines] --pcap FILE|- [--port N]",
     "Every tracker datagram of a capture file, printed as it is read (constant memory): those\n"
     "that start like a tracker message, and every datagram to or from the UDP port --port names.\n"
     "Datagrams that fail to decode, frames cut by the capture's snap\n"
     "length and UDP headers that disagree with their packet are reported. Native builds only.\n"},
    {"encode", "tvmsgtool encode [--json] [--out FILE|-] JSON|-",
     "The bytes of the message that decode --json printed (the whole answer, its message, or a\n"
     "datagram of decode --pcap), as hexadecimal, or raw into --out FILE. The length field is\n"
     "that of the bytes written; decode of the result gives the same fields.\n"},
    {"tracker",
     "tvmsgtool tracker --listen ADDR:PORT --script FILE [--count N] [--seconds S] "
     "[--json|--json-lines]",
     "A scripted tracker: each request received is decoded and printed, and answered with the\n"
     "script's reply for its type code ({\"replies\":[{\"request\":\"0x7121\",\"reply\":...}]},\n"
     "each reply as decode --json prints it). The bound address is printed first (port 0:\n"
     "one the system picks). Stops after N requests or S seconds.\n"},
    {"query", "tvmsgtool query ADDR:PORT REQUEST.json|- [--timeout MS] [--json]",
     "Builds the request from its JSON, sends it to the tracker, waits for one reply (2000 ms\n"
     "unless --timeout says otherwise) and prints it as the library's dispatcher decodes it.\n"
     "Exit 1 when no reply comes in time.\n"},
    {"log", "tvmsgtool log [--json] FILE|-...",
     "The library's tvmsg.log and sg.log (GBK text) as UTF-8, each line with its English gloss\n"
     "and the step of the library's work it belongs to.\n"},
    {"lua-tables", "tvmsgtool lua-tables",
     "The record tables as the Lua chunk of the Wireshark dissector.\n"},
    {"wire-table", "tvmsgtool wire-table",
     "The replies' wire layout as the Markdown table of the host's guide.\n"},
    {"help", "tvmsgtool help [COMMAND]", "The usage of every command, or one command's help.\n"},
};

constexpr char kExitText[] =
    "Exit status: 0 success, 1 input rejected (or, for doc diff, a change), 2 usage or file "
    "error.\n";

std::string Usage() {
  std::string text = "usage:\n";
  for (const CommandHelp& c : kCommands) text += std::string("  ") + c.usage + "\n";
  text += "  tvmsgtool --version\n";
  text += kExitText;
  return text;
}

const CommandHelp* FindHelp(const std::string& name) {
  for (const CommandHelp& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::string HelpFor(const CommandHelp& c) {
  return std::string("usage: ") + c.usage + "\n\n" + c.text + "\n" + kExitText;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What every command shares

Arguments ParseArguments(const std::vector<std::string>& args, size_t from) {
  Arguments a;
  static const std::map<std::string, std::string Arguments::*> kValued = {
      {"--key", &Arguments::key},       {"--fallback", &Arguments::fallback},
      {"--pcap", &Arguments::pcap},     {"--port", &Arguments::port},
      {"--out", &Arguments::outFile},   {"--timeout", &Arguments::timeout},
      {"--listen", &Arguments::listen}, {"--script", &Arguments::script},
      {"--count", &Arguments::count},   {"--seconds", &Arguments::seconds},
  };
  static const std::map<std::string, bool Arguments::*> kFlags = {
      {"--json", &Arguments::json},       {"--json-lines", &Arguments::jsonLines},
      {"--resolve", &Arguments::resolve}, {"--werror", &Arguments::werror},
      {"--help", &Arguments::help},       {"-h", &Arguments::help},
  };
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (auto flag = kFlags.find(w); flag != kFlags.end()) {
      a.*(flag->second) = true;
    } else if (auto valued = kValued.find(w); valued != kValued.end()) {
      if (i + 1 >= args.size()) {
        if (a.error.empty()) a.error = w + " needs a value";
        continue;
      }
      a.*(valued->second) = args[++i];
      a.given.insert(w);
    } else if (w.size() > 2 && w[0] == '-' && w[1] == '-') {
      if (a.error.empty()) a.error = "unknown option " + w;
    } else {
      a.words.push_back(w);
    }
  }
  if (a.jsonLines) a.json = true;
  return a;
}

Value Envelope(const std::string& command, int status, const std::string& reason) {
  Value v = Value::Object();
  v.Set("command", Value::Text(command));
  v.Set("status", Value::Int(status));
  v.Set("ok", Value::Bool(status == kExitOk));
  if (!reason.empty()) v.Set("reason", Value::Text(reason));
  return v;
}

int Finish(ToolStreams& io, const Arguments& a, const std::string& command, int status,
           const std::string& reason, const Value& body) {
  if (a.json) {
    Value v = Envelope(command, status, reason);
    for (const auto& member : body.members()) v.Set(member.first, member.second);
    io.Write(v.Json() + "\n");
  }
  if (!reason.empty()) io.err += "tvmsgtool: " + reason + "\n";
  return status;
}

int Fail(ToolStreams& io, const Arguments& a, const std::string& command, int status,
         const std::string& reason) {
  return Finish(io, a, command, status, reason, Value::Object());
}

int UsageError(ToolStreams& io, const Arguments& a, const std::string& command,
               const std::string& reason) {
  const CommandHelp* help = FindHelp(command);
  io.err += "tvmsgtool: " + reason + "\n" +
            (help != nullptr ? std::string("usage: ") + help->usage + "\n" : Usage());
  if (a.json) io.Write(Envelope(command, kExitUsage, reason).Json() + "\n");
  return kExitUsage;
}

namespace {

std::string Hex4(int64_t v) {
  // The cast leaves at most 8 digits, so the longest result, with prefix and terminator, takes 11
  // of the 16 bytes. Four digits is a minimum width: 0x43 prints as 0x0043.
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
// doc check and doc select

std::string Readable(const DocumentReport& report) {
  std::string out = std::string("accepted: ") + (report.accepted ? "yes" : "no") + "\n";
  const Value& r = report.report;
  if (const Value* line = r.Find("line"))
    out += "parse status " + std::to_string(r.Find("parse_status")->integer()) + " at offset " +
           std::to_string(r.Find("offset")->integer()) + ", line " +
           std::to_string(line->integer()) + ", column " +
           std::to_string(r.Find("column")->integer()) + "\n";
  if (report.haveHeader) {
    out += "ValidTime " + std::to_string(report.validTime) + ", UpdateTime " +
           std::to_string(report.updateTime) + ", MaskBit " + std::to_string(report.maskBit) + "\n";
    out += report.periodMs == 0 ? std::string("refresh period: the client's own cache time\n")
                                : "refresh period: " + std::to_string(report.periodMs) + " ms\n";
    for (const auto& [key, g] : report.groups) {
      out +=
          "group " + std::to_string(key) + ": " + std::to_string(g.servers.size()) + " server(s)";
      for (const std::string& s : g.servers) out += " " + s;
      for (const std::string& s : g.names) out += " [name \"" + s + "\"]";
      for (const std::string& s : g.rejected) out += " [rejected \"" + s + "\"]";
      if (!g.reachable) out += " [unreachable]";
      out += "\n";
    }
  }
  for (const Diagnostic& d : report.diagnostics)
    if (!d.error) out += "warning: [" + d.code + "] " + d.message + "\n";
  return out;
}

int DocCheck(const Arguments& a, ToolStreams& io) {
  const std::string command = "doc check";
  if (a.words.size() != 1) return UsageError(io, a, command, "doc check takes one FILE");
  std::string text, error;
  if (!ReadInput(a.words[0], io, text, error)) return Fail(io, a, command, kExitUsage, error);
  DocumentOptions options;
  options.resolve = a.resolve;
  const DocumentReport report = CheckDocument(text, options);
  if (!a.json) io.Write(Readable(report));
  Value body = Value::Object();
  body.Set("file", Value::Text(a.words[0]));
  for (const auto& member : report.report.members()) body.Set(member.first, member.second);
  return Finish(io, a, command, report.accepted ? kExitOk : kExitRejected,
                report.accepted ? std::string() : a.words[0] + ": " + report.reason, body);
}

int DocSelect(const Arguments& a, ToolStreams& io) {
  const std::string command = "doc select";
  if (a.words.size() < 2)
    return UsageError(io, a, command, "doc select takes FILE and one KEY or more");
  std::vector<uint8_t> keys;
  for (size_t i = 1; i < a.words.size(); ++i) {
    const std::string& k = a.words[i];
    char* end = nullptr;
    const unsigned long v = std::strtoul(k.c_str(), &end, 0);
    if (k.empty() || *end != '\0' || v > 255)
      return UsageError(io, a, command, "KEY " + k + " is not 0..255");
    keys.push_back(static_cast<uint8_t>(v));
  }
  std::string text, error;
  if (!ReadInput(a.words[0], io, text, error)) return Fail(io, a, command, kExitUsage, error);
  const std::string fallback = a.fallback.empty() ? std::string(kDefaultConfigServerHost) + ":" +
                                                        std::to_string(kDefaultConfigServerPort)
                                                  : a.fallback;
  DocumentOptions options;
  options.resolve = a.resolve;
  bool accepted = false;
  const Value answers = SelectKeys(text, keys, fallback, accepted, options);
  if (!a.json) {
    for (const Value& x : answers.items()) {
      std::string line = "key " + std::to_string(x.Find("key")->integer()) + " -> " +
                         std::to_string(x.Find("answer")->integer()) + ":";
      for (const Value& s : x.Find("servers")->items()) line += " " + s.text();
      io.Write(line + "\n");
    }
  }
  Value body = Value::Object();
  body.Set("file", Value::Text(a.words[0]));
  body.Set("accepted", Value::Bool(accepted));
  body.Set("fallback", Value::Text(fallback));
  body.Set("answers", answers);
  return Finish(io, a, command, accepted ? kExitOk : kExitRejected,
                accepted ? std::string()
                         : a.words[0] +
                               ": the library rejects the document; only the fallback "
                               "group answers",
                body);
}

// ---------------------------------------------------------------------------------------------
// cache

int CacheCommand(const std::string& verb, const Arguments& a, ToolStreams& io) {
  const std::string command = "cache " + verb;
  if (FindHelp(command) == nullptr)
    return UsageError(io, a, "cache", "unknown cache subcommand " + verb);
  uint8_t key[8];
  const bool haveKey = a.given.count("--key") != 0;
  if (haveKey && !ParseCacheKey(a.key, key))
    return UsageError(io, a, command, "--key takes 16 hexadecimal digits");
  const uint8_t* keyInForce = haveKey ? key : nullptr;
  std::string error;
  if (verb == "write") {
    if (a.words.size() != 2) return UsageError(io, a, command, "cache write takes DOC and OUT");
    std::string text;
    if (!ReadInput(a.words[0], io, text, error)) return Fail(io, a, command, kExitUsage, error);
    if (text.size() < 5)
      return Fail(io, a, command, kExitRejected,
                  a.words[0] + ": the library writes no cache file for a text under 5 bytes");
    const std::string& out = a.words[1];
    if (out == "-" && a.json)
      return UsageError(io, a, command, "cache write to - gives the file's bytes, no JSON");
    ScratchFile scratch;
    const std::string& target = out == "-" ? scratch.Path() : out;
    std::string probe;
    if (out != "-" && !WriteOutput(out, io, probe, error))
      return Fail(io, a, command, kExitUsage, error);
    if (!WriteCacheFile(text, target, keyInForce))
      return Fail(io, a, command, kExitUsage,
                  out + ": the library's write of the cache file fails");
    std::string bytes;
    if (!ReadInput(target, io, bytes, error)) return Fail(io, a, command, kExitUsage, error);
    if (out == "-") io.Write(bytes);
    Value body = Value::Object();
    body.Set("file", Value::Text(out));
    body.Set("size", Value::Int(static_cast<int64_t>(bytes.size())));
    body.Set("text_length", Value::Int(static_cast<int64_t>(text.size())));
    return Finish(io, a, command, kExitOk, "", body);
  }
  if (a.words.size() != 1) return UsageError(io, a, command, command + " takes one FILE");
  // The library reads cache files by name: standard input goes through a file of our own.
  ScratchFile scratch;
  std::string path = a.words[0];
  if (path == "-") {
    std::string bytes;
    if (!ReadInput(path, io, bytes, error) || !WriteOutput(scratch.Path(), io, bytes, error))
      return Fail(io, a, command, kExitUsage, error);
    path = scratch.Path();
  } else {
    std::string ignored;
    if (!ReadInput(path, io, ignored, error)) return Fail(io, a, command, kExitUsage, error);
  }
  const CacheReport report = ReadCacheFile(path, keyInForce);
  if (!report.opened)
    return Fail(io, a, command, kExitUsage, a.words[0] + ": the library cannot open it");
  Value body = Value::Object();
  body.Set("file", Value::Text(a.words[0]));
  for (const auto& member : report.report.members()) body.Set(member.first, member.second);
  if (verb == "show" && report.valid) {
    if (a.json) {
      body.Set("text", Value::Text(report.text));
    } else {
      io.Write(report.text);
    }
  }
  if (verb == "verify" && !a.json) {
    io.Write(report.valid
                 ? "valid: " + std::to_string(report.text.size()) + " bytes of text, digest " +
                       report.report.Find("digest")->text() + "\n"
                 : "damaged: " + report.region + ": " + report.reason + "\n");
  }
  return Finish(
      io, a, command, report.valid ? kExitOk : kExitRejected,
      report.valid ? std::string() : a.words[0] + ": " + report.region + ": " + report.reason,
      body);
}

// ---------------------------------------------------------------------------------------------
// decode

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  // Holds the first digit of an unfinished pair, or -1 between pairs. For "a3" it becomes 10, then
  // 10 << 4 | 3 gives 163 and it returns to -1.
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
  // A digit left without its partner fails the whole text. Empty text succeeds with no bytes,
  // leaving the decoder to judge an empty datagram.
  return high < 0;
}

int DecodeCapture(const Arguments& a, ToolStreams& io) {
  const std::string command = "decode --pcap";
  if (!a.words.empty()) return UsageError(io, a, command, "decode --pcap takes no HEX");
  long port = -1;
  if (a.given.count("--port") != 0) {
    char* end = nullptr;
    port = std::strtol(a.port.c_str(), &end, 10);
    if (a.port.empty() || *end != '\0' || port < 0 || port > 65535)
      return UsageError(io, a, command, "--port takes 0..65535");
  }
  if (!CaptureSupported())
    return UsageError(io, a, command, "--pcap: this build reads no capture files");
  ScratchFile scratch;
  std::string path = a.pcap, error;
  if (path == "-") {
    std::string bytes;
    if (!ReadInput(path, io, bytes, error) || !WriteOutput(scratch.Path(), io, bytes, error))
      return Fail(io, a, command, kExitUsage, error);
    path = scratch.Path();
  }
  // --json gives one object whose list is written as the capture is read; --json-lines one
  // object a line and a summary line at the end.
  const bool lines = a.jsonLines;
  if (a.json && !lines)
    io.Write("{\"command\":\"decode --pcap\",\"file\":" + JsonQuote(a.pcap) + ",\"datagrams\":[");
  uint64_t taken = 0, rejected = 0, cut = 0, frames = 0;
  auto each = [&](const CapturedDatagram& d) {
    const auto& p = d.payload;
    const bool onPort = port >= 0 && (d.sourcePort == port || d.destinationPort == port);
    // What starts like a tracker message (tag and a known type code), and what --port names.
    const bool looksLike =
        p.size() >= 5 && p[2] == 0x43 && FindMessageKind(static_cast<uint16_t>(p[3] | p[4] << 8));
    if (!onPort && !looksLike) return;
    const DecodedDatagram decoded = DecodeDatagram(p.data(), p.size());
    std::string why = decoded.error;
    std::string problem;
    if (d.cut) {
      problem = "cut";
      why = "the capture holds " + std::to_string(d.capturedBytes) + " of the frame's " +
            std::to_string(d.frameBytes) + " bytes (its snap length): " +
            (decoded.accepted ? "what is there decodes" : "cut in the capture, not on the wire");
    } else if (d.badUdpLength) {
      problem = "udp-length";
      why = "the UDP length field gives " + std::to_string(d.udpLength) +
            " bytes, which the packet does not hold" +
            (decoded.accepted ? std::string() : "; " + decoded.error);
    } else if (!decoded.accepted) {
      problem = "malformed";
    }
    Value entry = Value::Object();
    if (lines) entry.Set("entry", Value::Text("datagram"));
    entry.Set("frame", Value::Int(static_cast<int64_t>(d.frame)));
    entry.Set("source", Value::Text(d.source));
    entry.Set("destination", Value::Text(d.destination));
    const bool accepted = problem.empty();
    entry.Set("accepted", Value::Bool(accepted));
    if (!accepted) {
      entry.Set("problem", Value::Text(problem));
      entry.Set("error", Value::Text(why));
    }
    for (const auto& member : decoded.message.members()) entry.Set(member.first, member.second);
    if (!accepted) ++rejected;
    if (d.cut) ++cut;
    if (a.json) {
      io.Write((lines || taken == 0 ? "" : ",") + entry.Json() + (lines ? "\n" : ""));
    } else {
      io.Write("frame " + std::to_string(d.frame) + " " + d.source + " -> " + d.destination + ": " +
               ReadableMessage(decoded.message));
      if (!accepted) io.Write("  not accepted (" + problem + "): " + why + "\n");
    }
    ++taken;
  };
  const bool read = ReadCapture(path, each, frames, error);
  std::string reason;
  int status = kExitOk;
  if (!read) {
    // libpcap's messages name the file already.
    reason = error.find(path) == std::string::npos ? a.pcap + ": " + error : error;
    status = kExitUsage;
  } else if (rejected != 0) {
    reason = a.pcap + ": " + std::to_string(rejected) + " datagram(s) cut, truncated or malformed";
    status = kExitRejected;
  }
  Value summary = Value::Object();
  summary.Set("frames", Value::Int(static_cast<int64_t>(frames)));
  summary.Set("decoded", Value::Int(static_cast<int64_t>(taken)));
  summary.Set("rejected", Value::Int(static_cast<int64_t>(rejected)));
  summary.Set("cut", Value::Int(static_cast<int64_t>(cut)));
  if (a.json) {
    Value end = Value::Object();
    if (lines) {
      end.Set("entry", Value::Text("summary"));
      end.Set("command", Value::Text(command));
    }
    end.Set("status", Value::Int(status));
    end.Set("ok", Value::Bool(status == kExitOk));
    if (!reason.empty()) end.Set("reason", Value::Text(reason));
    for (const auto& member : summary.members()) end.Set(member.first, member.second);
    std::string json = end.Json();
    io.Write(lines ? json + "\n" : "]," + json.substr(1) + "\n");
  } else {
    io.Write(std::to_string(frames) + " frame(s), " + std::to_string(taken) + " datagram(s), " +
             std::to_string(rejected) + " not accepted, " + std::to_string(cut) +
             " cut by the capture\n");
  }
  if (!reason.empty()) io.err += "tvmsgtool: " + reason + "\n";
  return status;
}

int Decode(const Arguments& a, ToolStreams& io) {
  if (a.given.count("--pcap") != 0) return DecodeCapture(a, io);
  const std::string command = "decode";
  if (a.words.size() != 1) return UsageError(io, a, command, "decode takes one HEX or -");
  std::string text = a.words[0], error;
  if (text == "-" && !ReadInput(text, io, text, error))
    return Fail(io, a, command, kExitUsage, error);
  std::vector<uint8_t> bytes;
  if (!ParseHex(text, bytes))
    return UsageError(io, a, command, "HEX must be pairs of hexadecimal digits");
  const DecodedDatagram decoded = DecodeDatagram(bytes.data(), bytes.size());
  if (!a.json) io.Write(ReadableMessage(decoded.message));
  Value body = Value::Object();
  body.Set("message", decoded.message);
  return Finish(io, a, command, decoded.accepted ? kExitOk : kExitRejected, decoded.error, body);
}

int Encode(const Arguments& a, ToolStreams& io) {
  const std::string command = "encode";
  if (a.words.size() != 1) return UsageError(io, a, command, "encode takes one JSON file or -");
  std::string text, error;
  if (!ReadInput(a.words[0], io, text, error)) return Fail(io, a, command, kExitUsage, error);
  Value json;
  if (!ParseJson(text, json, error))
    return Fail(io, a, command, kExitRejected, a.words[0] + ": " + error);
  const Value* message = json.Find("message");
  std::vector<uint8_t> bytes;
  if (!EncodeMessage(message != nullptr ? *message : json, bytes, error))
    return Fail(io, a, command, kExitRejected, a.words[0] + ": " + error);
  const std::string hex = Value::Hex(bytes.data(), bytes.size()).text();
  const bool raw = a.given.count("--out") != 0;
  if (raw) {
    if (a.outFile == "-" && a.json)
      return UsageError(io, a, command, "--out - gives the bytes, no JSON");
    if (!WriteOutput(a.outFile, io, std::string(bytes.begin(), bytes.end()), error))
      return Fail(io, a, command, kExitUsage, error);
  } else if (!a.json) {
    io.Write(hex + "\n");
  }
  Value body = Value::Object();
  body.Set("size", Value::Int(static_cast<int64_t>(bytes.size())));
  body.Set("hex", Value::Text(hex));
  return Finish(io, a, command, kExitOk, "", body);
}

}  // namespace

// One line about the header, then the fields.
std::string ReadableMessage(const Value& m) {
  std::string text;
  // A message may have only part of its header, so each group is tested by one member: "record"
  // brings "export", "kind" and "type", and "length" brings "tag" and "extension". A type without
  // a record is shown by number alone.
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
    // An object's readable text opens with a newline to step below its name. The header line has
    // already ended, so keeping it would leave a blank line.
    if (!body.empty() && body[0] == '\n') body.erase(0, 1);
    text += body;
  }
  return text;
}

int RunTool(const std::vector<std::string>& args, ToolStreams& io) {
  Arguments none;
  if (args.empty()) return UsageError(io, none, "", "no subcommand");
  const std::string& first = args[0];
  if (first == "--version" || first == "version") {
    io.Write(std::string("tvmsgtool ") + TVMSG_VERSION_TEXT + "\n");
    return kExitOk;
  }
  if (first == "help" || first == "--help" || first == "-h") {
    std::string name;
    for (size_t i = 1; i < args.size(); ++i) name += (i > 1 ? " " : "") + args[i];
    if (name.empty()) {
      io.Write(Usage());
      return kExitOk;
    }
    const CommandHelp* help = FindHelp(name);
    if (help == nullptr) return UsageError(io, none, "help", "no command " + name);
    io.Write(HelpFor(*help));
    return kExitOk;
  }
  // Commands of two words; the second word is the verb.
  const bool twoWords = first == "doc" || first == "cache";
  if (twoWords && (args.size() < 2 || args[1].rfind("-", 0) == 0)) {
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
      std::string text;
      for (const CommandHelp& c : kCommands)
        if (std::string(c.name).rfind(first + " ", 0) == 0) text += HelpFor(c) + "\n";
      io.Write(text);
      return kExitOk;
    }
    return UsageError(io, none, first, first + " needs a subcommand");
  }
  const std::string name = twoWords ? first + " " + args[1] : first;
  const Arguments a = ParseArguments(args, twoWords ? 2 : 1);
  if (a.help) {
    const CommandHelp* help =
        FindHelp(name == "decode" && a.given.count("--pcap") ? "decode --pcap" : name);
    if (help == nullptr) return UsageError(io, none, name, "unknown subcommand " + name);
    io.Write(HelpFor(*help));
    return kExitOk;
  }
  if (!a.error.empty()) return UsageError(io, a, name, a.error);
  if (first == "lua-tables") {
    io.Write(LuaTables());
    return kExitOk;
  }
  if (first == "wire-table") {
    io.Write(ReplyWireTable());
    return kExitOk;
  }
  if (first == "decode") return Decode(a, io);
  if (first == "log") return LogCommand(a, io);
  if (first == "encode") return Encode(a, io);
  if (first == "tracker") return TrackerCommand(a, io);
  if (first == "query") return QueryCommand(a, io);
  if (first == "cache") return CacheCommand(args[1], a, io);
  if (name == "doc check") return DocCheck(a, io);
  if (name == "doc select") return DocSelect(a, io);
  if (name == "doc lint") return DocLint(a, io);
  if (name == "doc diff") return DocDiff(a, io);
  if (first == "doc") return UsageError(io, a, "doc", "unknown doc subcommand " + args[1]);
  return UsageError(io, none, "", "unknown subcommand " + first);
}

}  // namespace tvmsg::tool
