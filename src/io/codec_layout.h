#pragma once
// The parts of the field codec shared by its writer and its reader: a record
// layout parsed into descriptors, and the walk over a statement's list of
// values or targets. Not for use outside io/codec_*.cpp; the interface is
// io/codec.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/codec.h"

namespace plumex::codec_detail {

enum class DescKind { I, F, E, G, A, X, P, Lit, Slash, Back };

// One item of a layout: a data descriptor (I F E G A), blanks (nX), a scale
// factor (kP), a literal text, or a record mark (/ \).
struct Desc {
  DescKind kind = DescKind::Lit;
  int r = 1;  // repeat count of a data descriptor
  int w = 0;  // field width (A without width: 0, the value's own length)
  int d = 0;  // fraction digits
  int n = 0;  // blanks of X, factor of P
  std::string text;  // literal; for a data descriptor its name without the repeat count, e.g. "G10.2"
};

struct Layout {
  std::vector<Desc> items;
  bool has_data = false;
};

inline bool is_data(DescKind k) {
  return k == DescKind::I || k == DescKind::F || k == DescKind::E || k == DescKind::G || k == DescKind::A;
}

// A layout text that cannot be parsed, or does not match its values, is a
// fault of the program, not of the deck.
[[noreturn]] void bad_layout(std::string_view text, const char* why);

// The parsed form of a layout text: parsed on first use and kept for the
// life of the process. Safe to call from several threads at once.
const Layout& layout_of(std::string_view text);

// Rows (spans) hand out one value per element; a scalar is one value.
inline bool is_row(OutArg::Kind k) {
  return k == OutArg::Kind::IntRow || k == OutArg::Kind::FloatRow || k == OutArg::Kind::DoubleRow ||
         k == OutArg::Kind::TextRow;
}
inline bool is_row(InArg::Kind k) {
  return k == InArg::Kind::IntRow || k == InArg::Kind::FloatRow || k == InArg::Kind::DoubleRow;
}

// Walks a statement's list of values or targets element by element, rows
// included; an empty row contributes nothing.
template <class Arg>
class ListCursor {
 public:
  explicit ListCursor(std::span<const Arg> a) : a_(a) { settle(); }
  bool done() const { return i_ >= a_.size(); }
  const Arg& arg() const { return a_[i_]; }
  std::size_t element() const { return e_; }
  int32_t index() const { return count_; }  // 0-based ordinal of the item in the statement
  void advance() {
    ++count_;
    if (is_row(a_[i_].kind) && ++e_ < a_[i_].n) return;
    ++i_;
    e_ = 0;
    settle();
  }

 private:
  void settle() {
    while (i_ < a_.size() && is_row(a_[i_].kind) && a_[i_].n == 0) ++i_;
  }
  std::span<const Arg> a_;
  std::size_t i_ = 0, e_ = 0;
  int32_t count_ = 0;
};

}  // namespace plumex::codec_detail
