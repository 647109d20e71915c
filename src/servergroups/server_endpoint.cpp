// ServerEndpoint: parsing a host text (with name resolution), validity and the text form.
#include "servergroups/server_endpoint.h"

#include <cstdio>

#include "platform/resolver.h"

namespace tvmsg {

// Turns a host text into a 6-byte address and port, tests the result and prints it back. ParseText
// returns no status, so a failed parse shows only in the bytes, which IsValid then rejects.
void ServerEndpoint::ParseText(const char* text) {
  *this = ServerEndpoint();
  if (text == nullptr) return;

  std::string host(text);
  const char* colon = std::strchr(text, ':');
  if (colon != nullptr && colon != text) {
    host.assign(text, static_cast<size_t>(colon - text));
    // Keeps the low 16 bits, so 70000 becomes port 4464 and 65536 becomes 0, which IsValid
    // refuses.
    port = static_cast<uint16_t>(static_cast<uint32_t>(DecimalToInt32(colon + 1)) & 0xFFFFu);
  }

  platform::ConvertDottedAddress(host.c_str(), address);
  static const uint8_t kNone[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // All 0xFF bytes mean the text gave no dotted address; only then is the blocking name lookup
  // made.
  if (std::memcmp(address, kNone, 4) == 0) platform::ResolveHostName(host.c_str(), address);
}

bool ServerEndpoint::IsValid() const { return address[0] != 0 && address[0] != 0xFF && port != 0; }

std::string ServerEndpoint::ToText() const {
  char portText[8];
  // The longest text, ":65535", takes 7 of the 8 bytes with its terminator.
  std::snprintf(portText, sizeof portText, ":%d", static_cast<int>(port));
  return platform::AddressText(address) + portText;
}

}  // namespace tvmsg
