// docs/deck.md and --explain describe the same cards: every card the deck
// reader reads (in a deck holding every kind of card, and in every example and
// verification deck) has its section in the reference, with the same layout,
// and each field the same name, columns and descriptor; and every card of the
// reference is one the reader reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
// GCC 12 warns falsely of an uninitialised std::function inside std::regex's
// own automaton (libstdc++ code, not ours); the reference's tables are parsed
// with regular expressions all the same.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explain/explain.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

const fs::path kSource = PLUMEX_SOURCE_DIR;

// ---- the reference ---------------------------------------------------------

struct DocField {
  std::string name;
  int first = 0, last = 0;  // 0: free form
  std::string descriptor;
  bool repeated = false;  // one of "r x D": the reader's name begins with `name`
};

struct DocCard {
  std::string layout;
  std::string text;  // the section, for the arrays it fills
  std::vector<DocField> fields;
};

int descriptor_width(const std::string& d) {
  std::smatch m;
  return std::regex_search(d, m, std::regex(R"(^[AIFEG](\d+))")) ? std::stoi(m[1]) : 0;
}

// Sections "### `card name`, `card name` (LAYOUT)" and the rows of their
// field table: | columns | `field` | read as | ...
std::map<std::string, DocCard> read_reference() {
  std::map<std::string, DocCard> cards;
  std::istringstream in(slurp(kSource / "docs/deck.md"));
  const std::regex heading(R"(^### (.*`.*) (\(.*\)|free-form)$)");
  const std::regex row(R"(^\| ([0-9]+-[0-9]+|[0-9]+|free) \| `([^`]+)` \| ([^|]+) \|)");
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.rfind("#", 0) == 0) {
      current.clear();
      if (std::regex_match(line, m, heading)) {
        const std::string names = m[1], layout = m[2];
        const std::regex name(R"(`([^`]+)`)");
        for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it) {
          current.push_back((*it)[1]);
          cards[current.back()].layout = layout;
        }
      }
      continue;
    }
    for (const std::string& c : current) cards[c].text += line + "\n";
    if (current.empty() || !std::regex_search(line, m, row)) continue;
    const std::string cols = m[1], name = m[2];
    std::string read_as = m[3];
    while (!read_as.empty() && read_as.back() == ' ') read_as.pop_back();
    int first = 0, last = 0;
    if (cols != "free") {
      const std::size_t dash = cols.find('-');
      first = std::stoi(cols.substr(0, dash));
      last = dash == std::string::npos ? first : std::stoi(cols.substr(dash + 1));
    }
    std::vector<DocField> fields;
    std::smatch rep;
    if (std::regex_match(read_as, rep, std::regex(R"((\d+) × (\S+))"))) {
      const int r = std::stoi(rep[1]);
      const std::string d = rep[2];
      const int w = descriptor_width(d);
      EXPECT_EQ(r * w, last - first + 1) << "columns of " << name << " do not hold " << read_as;
      for (int k = 0; k < r; ++k) fields.push_back({name, first + k * w, first + (k + 1) * w - 1, d, true});
    } else {
      if (first > 0) {
        EXPECT_EQ(descriptor_width(read_as), last - first + 1) << "columns of " << name;
      }
      fields.push_back({name, first, last, read_as, false});
    }
    for (const std::string& c : current)
      cards[c].fields.insert(cards[c].fields.end(), fields.begin(), fields.end());
  }
  return cards;
}

// ---- what --explain reports ------------------------------------------------

struct SeenField {
  std::string name;
  int first = 0, last = 0;
  std::string descriptor;
};

struct SeenCard {
  std::string where;  // deck and line, for messages
  std::string kind;   // the card's name without its number: "pumping-well card"
  std::string layout, map;
  bool row = false;
  std::vector<SeenField> fields;
};

std::vector<SeenCard> explain_json(const fs::path& deck) {
  std::FILE* out = std::tmpfile();
  explain_deck(CardReader::from_text(slurp(deck)), ExplainForm::Json, out);
  const std::string text = slurp(out);
  std::fclose(out);

  const std::regex card(R"re(^\{"line": (\d+), "card": "([^"]*)", "layout": "([^"]*)", "map": (null|"[^"]*"), "row": (null|\d+),)re");
  const std::regex field(R"re(\{"name": "([^"]*)", "first": (\d+), "last": (\d+), "descriptor": "([^"]*)")re");
  std::vector<SeenCard> cards;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, card)) {
      ADD_FAILURE() << "not a card object: " << line;
      continue;
    }
    SeenCard c;
    c.where = deck.filename().string() + " line " + m[1].str();
    c.kind = std::regex_replace(m[2].str(), std::regex(R"( \d+$)"), "");
    c.layout = m[3];
    c.map = m[4] == "null" ? "" : m[4].str().substr(1, m[4].length() - 2);
    c.row = m[5] != "null";
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it)
      c.fields.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), (*it)[4]});
    cards.push_back(std::move(c));
  }
  return cards;
}

std::vector<fs::path> decks() {
  std::vector<fs::path> d = {kSource / "tests/explain/decks/every_card.dat"};
  for (const char* dir : {"examples", "verification/decks"})
    for (const auto& e : fs::directory_iterator(kSource / dir))
      if (e.path().extension() == ".dat") d.push_back(e.path());
  return d;
}

TEST(DeckReference, EveryCardReadIsDescribedFieldByField) {
  const std::map<std::string, DocCard> reference = read_reference();
  ASSERT_GT(reference.size(), 15u) << "no card sections found in docs/deck.md";
  std::set<std::string> seen;
  for (const fs::path& deck : decks()) {
    for (const SeenCard& c : explain_json(deck)) {
      SCOPED_TRACE(c.where + ": " + c.kind);
      seen.insert(c.kind);
      const auto it = reference.find(c.kind);
      if (it == reference.end()) {
        ADD_FAILURE() << "card not in docs/deck.md";
        continue;
      }
      const DocCard& doc = it->second;
      EXPECT_EQ(c.layout, doc.layout);
      if (c.row) {
        EXPECT_NE(doc.text.find("Fills `" + c.map + "`"), std::string::npos) << "the array it fills: " << c.map;
      }
      ASSERT_LE(c.fields.size(), doc.fields.size());
      const bool repeated = !doc.fields.empty() && doc.fields.front().repeated;
      // Every field of a card of fixed fields is read; a row card may hold fewer values.
      if (!repeated) {
        EXPECT_EQ(c.fields.size(), doc.fields.size());
      }
      for (std::size_t k = 0; k < c.fields.size(); ++k) {
        const SeenField& f = c.fields[k];
        const DocField& d = doc.fields[k];
        if (d.repeated) {
          EXPECT_EQ(f.name.rfind(d.name, 0), 0u) << f.name << " named " << d.name;
        } else {
          EXPECT_EQ(f.name, d.name);
        }
        EXPECT_EQ(f.descriptor, d.descriptor) << f.name;
        if (d.first > 0) {
          EXPECT_EQ(f.first, d.first) << f.name;
          EXPECT_EQ(f.last, d.last) << f.name;
        }
      }
    }
  }
  // No section describes a card the reader never reads.
  for (const auto& [kind, doc] : reference) EXPECT_TRUE(seen.count(kind)) << "docs/deck.md describes '" << kind << "'";
}

}  // namespace
}  // namespace plumex
