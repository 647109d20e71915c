// tvmsgtool tracker and query: a scripted tracker on a host developer's machine, and one request
// sent to a tracker with its reply decoded as the library's dispatcher decodes it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "commands.h"
#include "datagram_decoder.h"
#include "json_reader.h"
#include "message_encoder.h"
#include "tool_io.h"
#include "udp_socket.h"

namespace tvmsg::tool {
namespace {

bool Whole(const std::string& text, long long low, long long high, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0' && out >= low && out <= high;
}

// The script's replies by request type code: {"replies":[{"request":"0x7121","reply":{...}}]}.
bool ReadScript(const Value& script, std::map<uint16_t, std::vector<uint8_t>>& replies,
                std::string& error) {
  const Value* list = script.Find("replies");
  if (list == nullptr || list->kind() != Value::Kind::kArray) {
    error = "the script has no \"replies\" list";
    return false;
  }
  for (size_t i = 0; i < list->items().size(); ++i) {
    const Value& entry = list->items()[i];
    const std::string where = "replies[" + std::to_string(i) + "]";
    const Value* request = entry.Find("request");
    long long type = -1;
    if (request != nullptr && request->kind() == Value::Kind::kInt) type = request->integer();
    if (request != nullptr && request->kind() == Value::Kind::kText &&
        !Whole(request->text(), 0, 0xFFFF, type))
      type = -1;
    if (type < 0 || type > 0xFFFF) {
      error = where + ".request is no type code (\"0x7121\" or 28961)";
      return false;
    }
    const Value* reply = entry.Find("reply");
    if (reply == nullptr) {
      error = where + ".reply is missing";
      return false;
    }
    const Value* message = reply->Find("message");
    std::vector<uint8_t> bytes;
    if (!EncodeMessage(message != nullptr ? *message : *reply, bytes, error)) {
      error = where + ".reply: " + error;
      return false;
    }
    replies.emplace(static_cast<uint16_t>(type), std::move(bytes));
  }
  return true;
}

}  // namespace

int TrackerCommand(const Arguments& a, ToolStreams& io) {
  const std::string command = "tracker";
  if (!a.words.empty() || a.given.count("--script") == 0)
    return UsageError(io, a, command, "tracker takes --listen ADDR:PORT and --script FILE");
  UdpAddress local;
  if (!ParseUdpAddress(a.given.count("--listen") ? a.listen : "0", local))
    return UsageError(io, a, command, "--listen takes ADDR:PORT");
  long long count = 0, seconds = 0;
  if (a.given.count("--count") && !Whole(a.count, 1, 1000000000, count))
    return UsageError(io, a, command, "--count takes a number of requests");
  if (a.given.count("--seconds") && !Whole(a.seconds, 1, 86400 * 365, seconds))
    return UsageError(io, a, command, "--seconds takes a number of seconds");
  std::string text, error;
  if (!ReadInput(a.script, io, text, error)) return Fail(io, a, command, kExitUsage, error);
  Value script;
  std::map<uint16_t, std::vector<uint8_t>> replies;
  if (!ParseJson(text, script, error) || !ReadScript(script, replies, error))
    return Fail(io, a, command, kExitUsage, a.script + ": " + error);
  UdpSocket socket;
  if (!socket.Bind(local, error)) return Fail(io, a, command, kExitUsage, error);
  const std::string listening = socket.Local().Text();
  // The address comes first, as soon as it is bound: whoever started the tracker waits for it.
  if (a.jsonLines) {
    io.Write("{\"entry\":\"listening\",\"listen\":\"" + listening + "\"}\n");
  } else {
    io.Write("listening on " + listening + "\n");
  }
  const auto start = std::chrono::steady_clock::now();
  long long received = 0, answered = 0;
  int status = kExitOk;
  std::string reason;
  while (count == 0 || received < count) {
    int wait = 1000;
    if (seconds != 0) {
      const auto left = std::chrono::seconds(seconds) - (std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::milliseconds(0)) break;
      wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    }
    std::vector<uint8_t> bytes;
    UdpAddress from;
    const int got = socket.Receive(bytes, from, seconds != 0 ? wait : -1, error);
    if (got == 0) continue;
    if (got < 0) {
      status = kExitUsage;
      reason = listening + ": " + error;
      break;
    }
    ++received;
    const DecodedDatagram decoded = DecodeDatagram(bytes.data(), bytes.size());
    const Value* type = decoded.message.Find("type");
    const auto reply =
        type != nullptr ? replies.find(static_cast<uint16_t>(type->integer())) : replies.end();
    bool sent = false;
    std::string sendError;
    if (reply != replies.end()) sent = socket.SendTo(from, reply->second, sendError);
    if (sent) ++answered;
    const std::string what = sent                     ? "answered"
                             : reply != replies.end() ? "not answered: " + sendError
                                                      : "not answered: no reply in the script";
    if (a.jsonLines) {
      Value entry = Value::Object();
      entry.Set("entry", Value::Text("request"));
      entry.Set("source", Value::Text(from.Text()));
      entry.Set("accepted", Value::Bool(decoded.accepted));
      if (!decoded.accepted) entry.Set("error", Value::Text(decoded.error));
      entry.Set("answered", Value::Bool(sent));
      if (sent) entry.Set("reply", Value::Hex(reply->second.data(), reply->second.size()));
      entry.Set("message", decoded.message);
      io.Write(entry.Json() + "\n");
    } else {
      io.Write("request from " + from.Text() + ": " + ReadableMessage(decoded.message) +
               (decoded.accepted ? "" : "  not accepted: " + decoded.error + "\n") + "  " + what +
               "\n");
    }
  }
  Value body = Value::Object();
  body.Set("listen", Value::Text(listening));
  body.Set("requests", Value::Int(received));
  body.Set("answered", Value::Int(answered));
  if (a.jsonLines) {
    Value end = Value::Object();
    end.Set("entry", Value::Text("summary"));
    Value v = Envelope(command, status, reason);
    for (const auto& m : v.members()) end.Set(m.first, m.second);
    for (const auto& m : body.members()) end.Set(m.first, m.second);
    io.Write(end.Json() + "\n");
    if (!reason.empty()) io.err += "tvmsgtool: " + reason + "\n";
    return status;
  }
  if (!a.json)
    io.Write(std::to_string(received) + " request(s), " + std::to_string(answered) + " answered\n");
  return Finish(io, a, command, status, reason, body);
}

int QueryCommand(const Arguments& a, ToolStreams& io) {
  const std::string command = "query";
  if (a.words.size() != 2) return UsageError(io, a, command, "query takes ADDR:PORT and REQUEST");
  UdpAddress server;
  if (!ParseUdpAddress(a.words[0], server) || server.port == 0)
    return UsageError(io, a, command, "ADDR:PORT " + a.words[0] + " is no IPv4 address and port");
  long long timeout = 2000;
  if (a.given.count("--timeout") && !Whole(a.timeout, 1, 3600000, timeout))
    return UsageError(io, a, command, "--timeout takes milliseconds");
  std::string text, error;
  if (!ReadInput(a.words[1], io, text, error)) return Fail(io, a, command, kExitUsage, error);
  Value json;
  std::vector<uint8_t> request;
  if (!ParseJson(text, json, error))
    return Fail(io, a, command, kExitRejected, a.words[1] + ": " + error);
  const Value* message = json.Find("message");
  if (!EncodeMessage(message != nullptr ? *message : json, request, error))
    return Fail(io, a, command, kExitRejected, a.words[1] + ": " + error);
  UdpSocket socket;
  UdpAddress local;  // the loopback address, a port the system picks
  if (server.address[0] != 127) local.address[0] = local.address[1] = local.address[3] = 0;
  if (!socket.Bind(local, error) || !socket.SendTo(server, request, error))
    return Fail(io, a, command, kExitUsage, error);
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> reply;
  UdpAddress from;
  int got = 0;
  // Only the server's answer counts; anything else that arrives is left aside.
  for (;;) {
    const auto left =
        std::chrono::milliseconds(timeout) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) {
      got = 0;
      break;
    }
    got = socket.Receive(reply, from, static_cast<int>(left.count()), error);
    if (got != 1 || (std::memcmp(from.address, server.address, 4) == 0 && from.port == server.port))
      break;
  }
  Value body = Value::Object();
  body.Set("server", Value::Text(server.Text()));
  body.Set("request", Value::Hex(request.data(), request.size()));
  if (got < 0) return Fail(io, a, command, kExitUsage, server.Text() + ": " + error);
  if (got == 0) {
    if (!a.json)
      io.Write("no reply from " + server.Text() + " within " + std::to_string(timeout) + " ms\n");
    return Finish(io, a, command, kExitRejected,
                  "no reply from " + server.Text() + " within " + std::to_string(timeout) + " ms",
                  body);
  }
  const DecodedDatagram decoded = DecodeDatagram(reply.data(), reply.size());
  if (!a.json) io.Write("reply from " + from.Text() + ": " + ReadableMessage(decoded.message));
  body.Set("reply", decoded.message);
  return Finish(io, a, command, decoded.accepted ? kExitOk : kExitRejected,
                decoded.accepted ? std::string() : "the reply: " + decoded.error, body);
}

}  // namespace tvmsg::tool
