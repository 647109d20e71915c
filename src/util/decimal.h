// The library's one decimal conversion, for every number it reads from text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tvmsg {

// Leading white space skipped, an optional sign, digits up to the first other byte, 0 when there
// is no digit, silent 32-bit wrap-around. A null text gives 0.
int32_t DecimalToInt32(std::string_view text);
int32_t DecimalToInt32(const char* text);

}  // namespace tvmsg
