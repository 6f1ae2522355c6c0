#pragma once
// The program's version: the banner of the console and the report, --version,
// and the results files name it from here.

namespace plumex {

inline constexpr const char* kVersion = "2.5";

}  // namespace plumex
