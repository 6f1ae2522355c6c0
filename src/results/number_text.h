#pragma once
// Numbers as text that reads back to the same binary value: the shortest
// decimal form that round-trips at the value's own width.

#include <charconv>
#include <string>
#include <system_error>

namespace plumex::results {

template <class T>
void append_number(std::string& out, T value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec == std::errc()) out.append(buf, end);
}

}  // namespace plumex::results
