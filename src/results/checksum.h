#pragma once
// SHA-256 of a file's bytes, as lower-case hexadecimal (the form sha256sum
// prints), to tie a results file to the deck it came from.

#include <string>
#include <string_view>

namespace plumex::results {

std::string sha256_hex(std::string_view bytes);

// The checksum of the file's bytes; empty when it cannot be read.
std::string file_sha256(const std::string& path);

}  // namespace plumex::results
