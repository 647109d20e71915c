// ServerEndpoint: parsing a host text (with name resolution), validity and the text form.
#include "servergroups/server_endpoint.h"

#include <cstdio>

#include "platform/resolver.h"

namespace tvmsg {

namespace {
const uint8_t kNone[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Splits "<host>[:<port>]" as ParseText does: the host part, and the port in `port`.
std::string HostPart(const char* text, uint16_t& port) {
  std::string host(text);
  const char* colon = std::strchr(text, ':');
  if (colon != nullptr && colon != text) {
    host.assign(text, static_cast<size_t>(colon - text));
    port = static_cast<uint16_t>(static_cast<uint32_t>(DecimalToInt32(colon + 1)) & 0xFFFFu);
  }
  return host;
}

bool IsLocalhost(const std::string& host) {
  static const char kName[] = "localhost";
  if (host.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}
}  // namespace

void ServerEndpoint::ParseText(const char* text) {
  *this = ServerEndpoint();
  if (text == nullptr) return;
  const std::string host = HostPart(text, port);
  platform::ConvertDottedAddress(host.c_str(), address);
  if (std::memcmp(address, kNone, 4) == 0) platform::ResolveHostName(host.c_str(), address);
}

bool ServerEndpoint::ParseTextWithoutLookup(const char* text) {
  *this = ServerEndpoint();
  if (text == nullptr) return true;
  const std::string host = HostPart(text, port);
  if (IsLocalhost(host)) {
    static const uint8_t kLoopback[4] = {127, 0, 0, 1};
    std::memcpy(address, kLoopback, 4);
    return true;
  }
  platform::ConvertDottedAddress(host.c_str(), address);
  if (std::memcmp(address, kNone, 4) != 0) return true;
  *this = ServerEndpoint();
  return false;
}

bool ServerEndpoint::IsValid() const { return address[0] != 0 && address[0] != 0xFF && port != 0; }

std::string ServerEndpoint::ToText() const {
  char portText[8];
  // The longest text, ":65535", takes 7 of the 8 bytes with its terminator.
  std::snprintf(portText, sizeof portText, ":%d", static_cast<int>(port));
  return platform::AddressText(address) + portText;
}

}  // namespace tvmsg
