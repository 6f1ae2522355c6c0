// Record layouts: the text of a layout parsed into its descriptors, once per
// text, and kept for the run.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "io/codec_layout.h"

namespace plumex::codec_detail {

void bad_layout(std::string_view text, const char* why) {
  throw std::logic_error("record layout " + std::string(text) + ": " + why);
}

namespace {

Desc make_desc(DescKind k) {
  Desc d;
  d.kind = k;
  return d;
}

bool has_fraction(DescKind k) { return k == DescKind::F || k == DescKind::E || k == DescKind::G; }

// Reads a layout text from left to right: '(' items ')', the items separated
// by commas or simply following one another.
class LayoutParser {
 public:
  explicit LayoutParser(std::string_view text) : text_(text) {}

  Layout parse() {
    Layout L;
    skip_blanks();
    if (at_end() || text_[i_] != '(') fail("must start with '('");
    ++i_;
    for (;;) {
      skip_blanks();
      if (at_end()) fail("must end with ')'");
      const char c = text_[i_];
      if (c == ')') return L;  // what follows the closing parenthesis is not read
      if (c == ',') {
        ++i_;
      } else if (c == '/' || c == '\\') {
        L.items.push_back(make_desc(c == '/' ? DescKind::Slash : DescKind::Back));
        ++i_;
      } else if (c == '\'') {
        L.items.push_back(literal());
      } else {
        L.items.push_back(descriptor());
        L.has_data = L.has_data || is_data(L.items.back().kind);
      }
    }
  }

 private:
  bool at_end() const { return i_ >= text_.size(); }
  [[noreturn]] void fail(const char* why) const { bad_layout(text_, why); }

  void skip_blanks() {
    while (!at_end() && text_[i_] == ' ') ++i_;
  }

  // An optionally signed integer; false, with nothing consumed, when no digit follows.
  bool number(int& out) {
    const std::size_t start = i_;
    bool neg = false;
    if (!at_end() && (text_[i_] == '-' || text_[i_] == '+')) {
      neg = text_[i_] == '-';
      ++i_;
    }
    long v = 0;
    const std::size_t digits = i_;
    while (!at_end() && text_[i_] >= '0' && text_[i_] <= '9') v = v * 10 + (text_[i_++] - '0');
    if (i_ == digits) {
      i_ = start;
      return false;
    }
    out = static_cast<int>(neg ? -v : v);
    return true;
  }

  // 'text', a doubled quote standing for one quote.
  Desc literal() {
    Desc d = make_desc(DescKind::Lit);
    ++i_;
    for (;;) {
      if (at_end()) fail("unterminated literal");
      if (text_[i_] == '\'') {
        if (i_ + 1 < text_.size() && text_[i_ + 1] == '\'') {
          d.text.push_back('\'');
          i_ += 2;
          continue;
        }
        ++i_;
        return d;
      }
      d.text.push_back(text_[i_++]);
    }
  }

  // nX, kP or a data descriptor with an optional repeat count.
  Desc descriptor() {
    int count = 1;
    const bool has_count = number(count);
    skip_blanks();
    if (at_end()) fail("descriptor missing");
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[i_++])));
    Desc d;
    switch (k) {
      case 'X':
        d.kind = DescKind::X;
        d.n = has_count ? count : 1;
        return d;
      case 'P':
        if (!has_count) fail("scale factor without a value");
        d.kind = DescKind::P;
        d.n = count;
        return d;
      case 'I': return data_descriptor(DescKind::I, k, has_count, count);
      case 'F': return data_descriptor(DescKind::F, k, has_count, count);
      case 'E': return data_descriptor(DescKind::E, k, has_count, count);
      case 'G': return data_descriptor(DescKind::G, k, has_count, count);
      case 'A': return data_descriptor(DescKind::A, k, has_count, count);
      default: fail("unknown descriptor");
    }
  }

  // The width and digits after the letter: Iw, Fw.d, Ew.d, Gw.d, Aw or A.
  Desc data_descriptor(DescKind kind, char letter, bool has_count, int count) {
    if (has_count && count < 1) fail("repeat count below 1");
    Desc d = make_desc(kind);
    d.r = count;
    if (number(d.w)) {
      if (!at_end() && text_[i_] == '.') {
        ++i_;
        if (!number(d.d)) fail("digits missing after '.'");
      }
    } else if (kind != DescKind::A) {
      fail("field width missing");
    }
    if (has_fraction(kind) && d.d < 0) fail("negative digit count");
    d.text = descriptor_name(d, letter);
    return d;
  }

  // The name messages give a field: "I4", "G10.2", "A8", "A".
  static std::string descriptor_name(const Desc& d, char letter) {
    std::string name(1, letter);
    if (d.kind != DescKind::A || d.w > 0) name += std::to_string(d.w);
    if (has_fraction(d.kind)) name += "." + std::to_string(d.d);
    return name;
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Layouts are parsed once and kept for the run (and for every later run in
// the same process); the cache holds only parsed texts, never model values.
// One lock guards it, so that statements printed from several threads find
// one parsed copy; an entry once made is never changed or moved.
//
// In front of it each thread keeps the layouts it used last, found by where
// the text lies in memory (a statement's layout is a literal, at the same
// place every time) and confirmed by its characters, so a statement printed
// again costs no hash and no lock.
const Layout& layout_of(std::string_view text) {
  struct Recent {
    const char* where = nullptr;
    const std::string* key = nullptr;
    const Layout* layout = nullptr;
  };
  thread_local std::array<Recent, 64> recent{};
  Recent& slot = recent[(reinterpret_cast<std::uintptr_t>(text.data()) >> 3) % recent.size()];
  if (slot.layout != nullptr && slot.where == text.data() && slot.key->size() == text.size() &&
      std::memcmp(slot.key->data(), text.data(), text.size()) == 0)
    return *slot.layout;
  static std::mutex guard;
  static std::unordered_map<std::string, Layout, TextHash, std::equal_to<>> cache;
  std::lock_guard<std::mutex> lock(guard);
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(std::string(text), LayoutParser(text).parse()).first;
  slot = {text.data(), &it->first, &it->second};
  return it->second;
}

}  // namespace plumex::codec_detail
