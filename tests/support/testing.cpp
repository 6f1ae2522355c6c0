#include "support/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

namespace plumex::testing {

Io memory_io(std::string deck_text) {
  Io io;
  io.deck = CardReader::from_text(std::move(deck_text));
  io.report = Printer::to_memory(Printer::Kind::File);
  io.console = Printer::to_memory(Printer::Kind::Device);
  io.answers = CardReader::from_text("");
  return io;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string slurp(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

std::vector<std::string> report_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find("\r\n", pos);
    if (e == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

void expect_no_nan(const Printer& printer) {
  EXPECT_EQ(printer.nonfinite_values(), 0) << "a value that is not a finite number reached the report";
  const std::string& text = printer.text();
  // Whole words only: the report legitimately says "INFLOW MINUS OUTFLOW".
  std::size_t i = 0;
  while (i < text.size()) {
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::string word;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[j++])));
    EXPECT_FALSE(word == "nan" || word == "inf" || word == "infinity") << "report holds a non-number: '" << word << "'";
    i = j;
  }
}

}  // namespace plumex::testing
