// DelimiterPair::extract.
#include "xml/delimiter_pair.h"

namespace tvmsg {

// Finds the first delimited text at or after a position and returns it with the position just past
// its closing delimiter: with [ and ], a[bc]d from 0 gives bc and 5.
DelimitedText DelimiterPair::Extract(std::string_view text, int64_t pos) const {
  if (pos < 0 || static_cast<uint64_t>(pos) > text.size()) return {};
  size_t open = text.find(opening, static_cast<size_t>(pos));
  if (open == std::string_view::npos) return {};
  size_t a = open + opening.size();
  size_t close = text.find(closing, a);
  if (close == std::string_view::npos || close == a) return {};
  return {text.substr(a, close - a), static_cast<int64_t>(close + closing.size())};
}

}  // namespace tvmsg
