/*
 * Builds the message text of the error types when they are constructed, so what() returns a
 * finished sentence while the separate parts stay readable as members. Bad-input text passes
 * through the escaping function before it joins the message; the members keep the raw bytes.
 */
#include "io/errors.h"

#include <algorithm>
#include <utility>

namespace plumex {

namespace {

std::string model_error_text(const std::string& problem, int32_t step, int32_t move) {
  std::string text = problem;
  if (move > 0) text += " (particle move IMOV = " + std::to_string(move) + ")";
  if (step > 0) text += " in flow time step N = " + std::to_string(step);
  return text;
}

std::string describe(const std::string& problem, const InputPlace& at) {
  std::string m = printable(problem);
  if (at.line > 0) {
    const int32_t c1 = at.col_first, c2 = at.col_last;
    m += " (deck line " + std::to_string(at.line);
    if (c1 > 0)
      m += (c2 > c1) ? ", columns " + std::to_string(c1) + "-" + std::to_string(c2) : ", column " + std::to_string(c1);
    m += ")";
  }
  if (!at.card.empty()) m += "; card: " + printable(at.card);
  if (!at.field.empty()) m += "; field: " + printable(at.field);
  if (!at.descriptor.empty()) m += "; read as " + printable(at.descriptor);
  if (!at.found.empty()) m += "; found: '" + printable(at.found, kLongestFoundText) + "'";
  return m;
}

}  // namespace

// The bases are initialized first, so the message is built from both arguments before either is
// moved from.
InputError::InputError(std::string problem_, InputPlace where)
    : std::runtime_error(describe(problem_, where)), InputPlace(std::move(where)), problem(std::move(problem_)) {}

std::string printable(std::string_view text, std::size_t bound) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bound counts input bytes, not output: 80 unprintable bytes become 320 characters plus the
  // dots.
  const std::size_t n = std::min(text.size(), bound);
  std::string out;
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so a byte of 0x80 or more gives table indexes within 0..15 below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

FileError::FileError(const std::string& message, std::string file_, std::string reason_)
    : std::runtime_error(message), file(std::move(file_)), reason(std::move(reason_)) {}

ModelError::ModelError(std::string problem_, int32_t step_, int32_t move_)
    : std::runtime_error(model_error_text(problem_, step_, move_)),
      problem(std::move(problem_)),
      step(step_),
      move(move_) {}

}  // namespace plumex
