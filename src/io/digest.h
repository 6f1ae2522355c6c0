#pragma once
// SHA-256 of a stream of bytes, as lower-case hexadecimal (the form sha256sum
// prints), to tie a results file to the deck it came from. The bytes are fed
// as they are read, so a deck of any size, or one from a pipe, is digested in
// one pass in a fixed amount of memory.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plumex {

class Sha256 {
 public:
  void update(std::string_view bytes);
  void update(unsigned char byte);
  // The digest of everything fed so far (the digest itself can go on).
  std::string hex() const;

 private:
  std::array<uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block_{};
  std::size_t filled_ = 0;  // bytes of block_ in use
  uint64_t length_ = 0;     // bytes fed in all
};

// The digest of one text.
std::string sha256_hex(std::string_view bytes);

}  // namespace plumex
