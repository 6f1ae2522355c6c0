#pragma once
// The text of a node and of a number inside a message, written the same way by
// every routine that names one.

#include <cstdint>
#include <string>

namespace plumex {

// "IX = 3, IY = 4": a node of the flow grid, column then row.
std::string node_text(int32_t ix, int32_t iy);

// "node (3,4)": the same node as the field of a message.
std::string node_field_text(int32_t ix, int32_t iy);

// A number as a message shows it: seven significant digits, enough for every
// digit a 4-byte value prints, in the shortest of the fixed and exponent forms.
std::string number_text(long double v);

}  // namespace plumex
