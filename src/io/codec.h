#pragma once
// The field codec and record formatter. Every card read and every line printed
// goes through a record layout in the notation of the report:
//
//   Iw Fw.d Ew.d Gw.d Aw nX kP 'text' / \   with repeat counts (10E10.2)
//
// A layout text is parsed once, on first use, and cached.
//
//   put(rpt, "('0',10X,'AREA OF ONE CELL = ',G12.4)", ACELL);
//   put(rpt, "(' ',1P,10E10.2)", st.TNODE.row(iy, st.NX));   // a row of values
//   get(in, "(18I4)", NTIM, NPMP, NX, ...);
//   get_free(in, IXF, IYF, IXL, IYL);
//
// Output values: int32_t, float, double, text (std::string, std::string_view,
// const char*), and spans of int32_t, float, double or std::string_view.
// A float prints with at most 7 significant digits, a double with at most 16.
// Input targets: int32_t&, float&, double&, std::string&, and spans of int32_t,
// float or double (for map rows).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/streams.h"

namespace plumex {

struct OutArg {
  enum class Kind { Int, Float, Double, Text, IntRow, FloatRow, DoubleRow, TextRow };
  Kind kind;
  const void* p;
  std::size_t n;  // element count of a row; 1 for a scalar; length of a text
};

struct InArg {
  enum class Kind { Int, Float, Double, Text, IntRow, FloatRow, DoubleRow };
  Kind kind;
  void* p;
  std::size_t n;
};

namespace codec_detail {
inline OutArg out_arg(const int32_t& v) { return {OutArg::Kind::Int, &v, 1}; }
inline OutArg out_arg(const float& v) { return {OutArg::Kind::Float, &v, 1}; }
inline OutArg out_arg(const double& v) { return {OutArg::Kind::Double, &v, 1}; }
inline OutArg out_arg(const std::string& v) { return {OutArg::Kind::Text, v.data(), v.size()}; }
inline OutArg out_arg(const std::string_view& v) { return {OutArg::Kind::Text, v.data(), v.size()}; }
inline OutArg out_arg(const char* v) { return {OutArg::Kind::Text, v, std::char_traits<char>::length(v)}; }
inline OutArg out_arg(std::span<const int32_t> v) { return {OutArg::Kind::IntRow, v.data(), v.size()}; }
inline OutArg out_arg(std::span<const float> v) { return {OutArg::Kind::FloatRow, v.data(), v.size()}; }
inline OutArg out_arg(std::span<const double> v) { return {OutArg::Kind::DoubleRow, v.data(), v.size()}; }
inline OutArg out_arg(std::span<const std::string_view> v) { return {OutArg::Kind::TextRow, v.data(), v.size()}; }
inline OutArg out_arg(std::span<int32_t> v) { return out_arg(std::span<const int32_t>(v)); }
inline OutArg out_arg(std::span<float> v) { return out_arg(std::span<const float>(v)); }
inline OutArg out_arg(std::span<double> v) { return out_arg(std::span<const double>(v)); }
template <std::size_t K>
OutArg out_arg(const std::array<std::string_view, K>& v) { return out_arg(std::span<const std::string_view>(v)); }
template <class T>
OutArg out_arg(const std::vector<T>& v) { return out_arg(std::span<const T>(v)); }
// Other integer types are a mistake: the widths are part of the results.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, int32_t> && !std::is_same_v<T, float> &&
           !std::is_same_v<T, double>)
OutArg out_arg(const T&) = delete;

inline InArg in_arg(int32_t& v) { return {InArg::Kind::Int, &v, 1}; }
inline InArg in_arg(float& v) { return {InArg::Kind::Float, &v, 1}; }
inline InArg in_arg(double& v) { return {InArg::Kind::Double, &v, 1}; }
inline InArg in_arg(std::string& v) { return {InArg::Kind::Text, &v, 1}; }
inline InArg in_arg(std::span<int32_t> v) { return {InArg::Kind::IntRow, v.data(), v.size()}; }
inline InArg in_arg(std::span<float> v) { return {InArg::Kind::FloatRow, v.data(), v.size()}; }
inline InArg in_arg(std::span<double> v) { return {InArg::Kind::DoubleRow, v.data(), v.size()}; }
template <class T>
InArg in_arg(std::vector<T>& v) { return in_arg(std::span<T>(v)); }
}  // namespace codec_detail

// Builds the record(s) of one output statement and sends them to out.
void write_layout(Printer& out, std::string_view layout, std::span<const OutArg> values);
// Reads one input statement with a layout.
void read_layout(CardReader& in, std::string_view layout, std::span<const InArg> targets);
// Reads one free-form (list-directed) input statement.
void read_free(CardReader& in, std::span<const InArg> targets);

// One data field of an input layout, where read_layout takes it from cards
// written in their fixed columns: the card of the statement it is on (0: the
// first; each slash goes on to the next), its columns (1-based) and its
// descriptor ("I4", "G10.2", "A8").
struct LayoutField {
  int32_t card = 0;
  int32_t first = 0, last = 0;
  std::string descriptor;
};
// The data fields of one pass through an input layout, in order. A statement
// of more values than these starts the layout again on the next card.
std::vector<LayoutField> layout_fields(std::string_view layout);

template <class... A>
void put(Printer& out, std::string_view layout, const A&... values) {
  const std::array<OutArg, sizeof...(A)> list{codec_detail::out_arg(values)...};
  write_layout(out, layout, list);
}

template <class... A>
void get(CardReader& in, std::string_view layout, A&&... targets) {
  const std::array<InArg, sizeof...(A)> list{codec_detail::in_arg(targets)...};
  read_layout(in, layout, list);
}

template <class... A>
void get_free(CardReader& in, A&&... targets) {
  const std::array<InArg, sizeof...(A)> list{codec_detail::in_arg(targets)...};
  read_free(in, list);
}

// The 80-character title as the ten 8-character words of the (10A8) layout.
std::array<std::string_view, 10> title_words(const std::string& title);

}  // namespace plumex
