// Network addresses in text. Nothing here keeps state.
//
// Interface of msgbase: the programs include it.
#pragma once

#include <cstdint>

namespace msgbase {

// Writes only the parts the text carries; the others keep their values.
// Any pointer may be null.
void parse_net_address(const char* text, std::uint16_t* zone, std::uint16_t* net,
                       std::uint16_t* node, std::uint16_t* point);

// The number at the start of a text as atol reads it (leading whitespace,
// an optional sign, digits), kept to its low 16 bits; 0 when there is none.
std::uint16_t leading_number(const char* text);

}  // namespace msgbase
