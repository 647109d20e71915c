// Reading JSON text back into a Value: what --json printed, for encode and the tracker's script.
#pragma once

#include <string>

#include "value.h"

namespace tvmsg::tool {

// Parses one JSON document. Integers without a fraction or exponent become Int, other numbers
// Float; "\u00XX" escapes below 0x100 become that byte (as JsonQuote writes bytes), others UTF-8.
// False with `error` ("offset N: what") when the text is no JSON document.
bool ParseJson(const std::string& text, Value& out, std::string& error);

}  // namespace tvmsg::tool
