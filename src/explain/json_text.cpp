/*
 * Builds the quoted string in one pass over the bytes, copying whole multi-byte sequences and
 * escaping what cannot stand as it is.
 */
#include "explain/json_text.h"

namespace plumex {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  auto hex = [&](unsigned c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u00";
    out += digits[(c >> 4) & 15];
    out += digits[c & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      if (c == '\t') {
        out += "\\t";
      } else {
        hex(c);
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed UTF-8 sequence starting here, or 0.
      std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
      if (n > 0 && i + n <= s.size()) {
        // Setting n to 0 also ends this loop, since k < n then fails.
        for (std::size_t k = 1; k < n; ++k)
          if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) n = 0;
      } else {
        n = 0;
      }
      if (n > 0) {
        out.append(s.substr(i, n));
        i += n;
      } else {
        hex(c);
        ++i;
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace plumex
