// DecimalToInt32.
#include "util/decimal.h"

namespace tvmsg {

int32_t DecimalToInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps by definition, which gives the 32-bit wrap-around without overflow.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t DecimalToInt32(const char* text) {
  return text == nullptr ? 0 : DecimalToInt32(std::string_view(text));
}

}  // namespace tvmsg
