// Platform service: IPv4 dotted-address conversion and host-name resolution.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg::platform {

// The platform's dotted-address conversion (inet_addr, with its rules) of a NUL-terminated text,
// as four bytes in network order. The all-ones value means the conversion failed (or the text
// was 255.255.255.255, which the conversion cannot tell apart).
void ConvertDottedAddress(const char* text, uint8_t (&address)[4]);

// Looks the name up and writes the first IPv4 address of its list. False, with the output
// unchanged, when the name does not resolve. Blocks while the resolver answers.
bool ResolveHostName(const char* name, uint8_t (&address)[4]);

// The dotted decimal text of an address in network order, for example "10.1.2.3".
std::string AddressText(const uint8_t (&address)[4]);

}  // namespace tvmsg::platform
