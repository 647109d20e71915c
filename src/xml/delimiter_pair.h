// DelimiterPair: finds the text enclosed by an opening and a closing delimiter.
#pragma once

#include <cstdint>
#include <string_view>

namespace tvmsg {

// What extract found: the enclosed bytes (a view into the searched text, so valid as long as
// that text) and the position just after the closing delimiter; empty and -1 on failure.
struct DelimitedText {
  std::string_view text;
  int64_t end = -1;
};

// An opening and a closing delimiter, such as "<" and ">" or "<?" and "?>".
struct DelimiterPair {
  std::string_view opening;
  std::string_view closing;

  // Finds the first opening delimiter at or after `pos`, then the first closing one after it.
  // Fails when either is missing or nothing lies between them.
  DelimitedText Extract(std::string_view text, int64_t pos) const;
};

}  // namespace tvmsg
