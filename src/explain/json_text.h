#pragma once
// The JSON text of the explanation and of the card table.

#include <string>
#include <string_view>

namespace plumex {

// A JSON string. Valid UTF-8 passes through; control characters and bytes
// that are not UTF-8 (a deck written in a single-byte code page) are escaped
// as the code points of the same number.
std::string json_string(std::string_view s);

}  // namespace plumex
