/*
 * Formats nodes and numbers into returned strings, keeping no state between calls.
 */
#include "model/text.h"

#include <cstdio>

namespace plumex {

std::string node_text(int32_t ix, int32_t iy) { return "IX = " + std::to_string(ix) + ", IY = " + std::to_string(iy); }

std::string node_field_text(int32_t ix, int32_t iy) {
  return "node (" + std::to_string(ix) + "," + std::to_string(iy) + ")";
}

std::string number_text(long double v) {
  char b[48];
  // The L matches long double; 12345678 gives 1.234568e+07, and 0.50 gives 0.5, well within 48
  // bytes.
  std::snprintf(b, sizeof b, "%.7Lg", v);
  return b;
}

}  // namespace plumex
