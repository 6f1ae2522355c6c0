// plumex --cards: the card table as the tools read it. Every card the deck
// reader reads from real decks (recorded by --explain) is in the dump with the
// same layout, map and fields (names, columns, descriptors), on a card of the
// section it was read in; every card of the dump is read by some deck; the
// reader's refusals name the columns the dump gives the refused field.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
// GCC 12 warns falsely of an uninitialised std::function inside std::regex's
// own automaton (libstdc++ code, not ours).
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// ---- the dump --------------------------------------------------------------

struct DumpField {
  std::string name;
  int first = 0, last = 0;  // 0: free form (null in the dump)
  std::string descriptor;
};

struct DumpCard {
  std::string layout, map, sections;
  bool numbered = false, continued = false;
  std::vector<DumpField> fields;
};

std::string card_table_text(ExplainForm form) {
  std::FILE* out = std::tmpfile();
  write_card_table(form, out);
  std::string text = slurp(out);
  std::fclose(out);
  return text;
}

// Each line must be one whole object of the documented shape: the field list
// is rebuilt from the fields matched and compared with the line's own.
std::map<std::string, DumpCard> read_dump(std::vector<std::string>* order = nullptr) {
  const std::regex card(
      R"re(^\{"card": "([^"]+)", "layout": "([^"]+)", "map": (null|"[A-Z]+"), )re"
      R"re("sections": \[((?:"[a-z ]+"(?:, )?)+)\], "numbered": (true|false), "continued": (true|false), )re"
      R"re("present": "[^"\\]+", "fields": \[(.*)\]\}$)re");
  const std::regex field(
      R"re(\{"name": "([^"]+)", "first": (null|\d+), "last": (null|\d+), "descriptor": "([^"]+)"\})re");
  std::map<std::string, DumpCard> cards;
  for (const std::string& line : lines_of(card_table_text(ExplainForm::Json))) {
    std::smatch m;
    if (!std::regex_match(line, m, card)) {
      ADD_FAILURE() << "not a card object of the dump: " << line;
      continue;
    }
    DumpCard c;
    c.layout = m[2];
    c.map = m[3] == "null" ? "" : m[3].str().substr(1, m[3].length() - 2);
    c.sections = m[4];
    c.numbered = m[5] == "true";
    c.continued = m[6] == "true";
    const std::string list = m[7];
    std::string rebuilt;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), field); it != std::sregex_iterator(); ++it) {
      const std::smatch& f = *it;
      rebuilt += (rebuilt.empty() ? "" : ", ") + f.str();
      c.fields.push_back({f[1], f[2] == "null" ? 0 : std::stoi(f[2]), f[3] == "null" ? 0 : std::stoi(f[3]), f[4]});
    }
    EXPECT_EQ(rebuilt, list) << "fields of " << m[1];
    EXPECT_FALSE(c.fields.empty()) << m[1];
    EXPECT_TRUE(cards.emplace(m[1], c).second) << "card twice in the dump: " << m[1];
    if (order) order->push_back(m[1]);
  }
  return cards;
}

// ---- what --explain records ------------------------------------------------

struct SeenField {
  std::string name;
  int first = 0, last = 0;
  std::string descriptor;
};

struct SeenCard {
  int line = 0;
  std::string name, layout, map;
  std::vector<SeenField> fields;
};

std::vector<SeenCard> explain_json(const std::string& deck) {
  std::FILE* out = std::tmpfile();
  explain_deck(CardReader::from_text(deck), ExplainForm::Json, out);
  const std::string text = slurp(out);
  std::fclose(out);
  const std::regex card(R"re(^\{"line": (\d+), "card": "([^"]*)", "layout": "([^"]*)", "map": (null|"[^"]*"),)re");
  const std::regex field(R"re(\{"name": "([^"]*)", "first": (\d+), "last": (\d+), "descriptor": "([^"]*)")re");
  std::vector<SeenCard> cards;
  for (const std::string& line : lines_of(text)) {
    std::smatch m;
    if (!std::regex_search(line, m, card)) {
      ADD_FAILURE() << "not a card object: " << line;
      continue;
    }
    SeenCard c{std::stoi(m[1]), m[2], m[3], m[4] == "null" ? "" : m[4].str().substr(1, m[4].length() - 2), {}};
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it)
      c.fields.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), (*it)[4]});
    cards.push_back(std::move(c));
  }
  return cards;
}

// Decks holding every kind of card between them: every card read from one,
// rows of more than 20 values continued on a second card, and the example
// and verification decks.
std::vector<fs::path> decks() {
  std::vector<fs::path> d = {kSource / "tests/explain/decks/every_card.dat",
                             kSource / "tests/explain/decks/wide_rows.dat"};
  for (const char* dir : {"examples", "verification/decks"})
    for (const auto& e : fs::directory_iterator(kSource / dir))
      if (e.path().extension() == ".dat") d.push_back(e.path());
  return d;
}

// The dump's card of a card the reader read: its name as read, or with the
// number of a numbered card (well k, row IY) taken off.
const DumpCard* dump_card_of(const std::map<std::string, DumpCard>& dump, const std::string& read_as,
                             std::string& kind) {
  kind = read_as;
  if (auto it = dump.find(kind); it != dump.end()) return it->second.numbered ? nullptr : &it->second;
  std::smatch m;
  if (!std::regex_match(read_as, m, std::regex(R"((.*) (\d+))"))) return nullptr;
  kind = m[1];
  const auto it = dump.find(kind);
  return it != dump.end() && it->second.numbered ? &it->second : nullptr;
}

TEST(CardTable, EveryCardTheReaderReadsIsInTheDumpFieldByField) {
  const std::map<std::string, DumpCard> dump = read_dump();
  ASSERT_FALSE(dump.empty());
  std::set<std::string> seen;
  for (const fs::path& deck : decks()) {
    bool later_period = false;
    for (const SeenCard& c : explain_json(slurp(deck))) {
      SCOPED_TRACE(deck.filename().string() + " line " + std::to_string(c.line) + ": " + c.name);
      std::string kind;
      const DumpCard* d = dump_card_of(dump, c.name, kind);
      if (!d) {
        ADD_FAILURE() << "card not in the dump (or numbered otherwise)";
        continue;
      }
      seen.insert(kind);
      later_period = later_period || kind == "redefinition flag card";
      EXPECT_NE(d->sections.find(later_period ? "\"later periods\"" : "\"first deck\""), std::string::npos)
          << d->sections;
      EXPECT_EQ(c.layout, d->layout);
      EXPECT_EQ(c.map, d->map);
      // A card of fixed fields holds all of them; a row's last card may hold fewer.
      if (d->continued) {
        EXPECT_LE(c.fields.size(), d->fields.size());
      } else {
        EXPECT_EQ(c.fields.size(), d->fields.size());
      }
      for (std::size_t k = 0; k < c.fields.size(); ++k) {
        const SeenField& f = c.fields[k];
        std::size_t at = k;
        if (d->continued) {
          // Value IX of a row: field (IX - 1) modulo the values a card holds.
          std::smatch m;
          ASSERT_TRUE(std::regex_match(f.name, m, std::regex(R"(value for IX = (\d+))"))) << f.name;
          at = static_cast<std::size_t>(std::stoi(m[1]) - 1) % d->fields.size();
          EXPECT_EQ(at, k) << f.name << " is not where the dump puts it";
        } else if (k < d->fields.size()) {
          EXPECT_EQ(f.name, d->fields[k].name);
        }
        if (at >= d->fields.size()) continue;
        const DumpField& e = d->fields[at];
        EXPECT_EQ(f.descriptor, e.descriptor) << f.name;
        if (e.first > 0) {  // a free-form value has no columns of its own in the dump
          EXPECT_EQ(f.first, e.first) << f.name;
          // A comma ends a field early; otherwise the field fills its columns.
          if (f.last == e.last || f.descriptor == "A8") continue;
          EXPECT_LT(f.last, e.last) << f.name;
        }
      }
    }
  }
  for (const auto& [name, card] : dump) EXPECT_TRUE(seen.count(name)) << "no deck reads the " << name;
}

TEST(CardTable, TextFormListsEachCardAndItsFields) {
  const std::vector<std::string> text = lines_of(card_table_text(ExplainForm::Text));
  std::vector<std::string> order;
  read_dump(&order);
  // The cards in the same order in both forms, each heading followed by its fields.
  std::vector<std::string> headings;
  for (const std::string& l : text) {
    if (l.rfind("  ", 0) == 0) continue;
    const std::size_t layout = l.find(" (") != std::string::npos ? l.find(" (") : l.find(" free-form");
    headings.push_back(l.substr(0, layout));
  }
  EXPECT_EQ(headings, order);
  auto after = [&](const std::string& heading, std::size_t n) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == heading)
        return std::vector<std::string>(text.begin() + static_cast<long>(i),
                                        text.begin() + static_cast<long>(std::min(text.size(), i + n)));
    return std::vector<std::string>{};
  };
  EXPECT_EQ(after("real parameter card (12G5.0), first deck: always", 4),
            (std::vector<std::string>{"real parameter card (12G5.0), first deck: always", "  cols 1-5 G5.0 PINT",
                                      "  cols 6-10 G5.0 TOL", "  cols 11-15 G5.0 POROS"}));
  EXPECT_EQ(after("pumping-well card (2I2,2G8.2), first deck, later periods: NREC cards, numbered 1 to NREC; at a "
                  "later pumping period whose flag is greater than 0, NREC (as redefined) cards",
                  5)
                .back(),
            "  cols 13-20 G8.2 concentration");
  EXPECT_EQ(after("subgrid card free-form, first deck: when the NX field is zero or negative", 2).back(),
            "  free-form IXF");
  const std::vector<std::string> row = after(
      "thickness map row (20G3.0) -> THCK, first deck: when the header's flag is 1: for each row IY = 1 to NY, its NX "
      "values",
      23);
  ASSERT_EQ(row.size(), 23u);
  EXPECT_EQ(row[1], "  cols 1-3 G3.0 value for IX = 1");
  EXPECT_EQ(row[20], "  cols 58-60 G3.0 value for IX = 20");
  EXPECT_EQ(row[21], "  (more values of the row: the next card, in the same columns)");
  EXPECT_EQ(after("node identification map row (20I1) -> NODEID, first deck: when the header's flag is 1: for each "
                  "row IY = 1 to NY, its NX values",
                  3)
                .back(),
            "  col 2 I1 value for IX = 2");
}

// ---- refusals ----------------------------------------------------------------

// Writes `text` right-justified into the columns the dump gives `field` of
// `card` on deck line `line` (1-based).
std::string with_field(const std::map<std::string, DumpCard>& dump, std::string deck, int line,
                       const std::string& card, const std::string& field, const std::string& text) {
  const DumpCard& c = dump.at(card);
  const DumpField* f = nullptr;
  for (const DumpField& x : c.fields)
    if (x.name == field) f = &x;
  if (!f || f->first == 0) {
    ADD_FAILURE() << "no fixed field " << field << " on the " << card;
    return deck;
  }
  std::size_t start = 0;
  for (int k = 1; k < line; ++k) start = deck.find('\n', start) + 1;
  std::string l = deck.substr(start, deck.find('\n', start) - start);
  const std::size_t width = static_cast<std::size_t>(f->last - f->first + 1);
  if (l.size() < static_cast<std::size_t>(f->last)) l.resize(static_cast<std::size_t>(f->last), ' ');
  l.replace(static_cast<std::size_t>(f->first - 1), width, std::string(width - text.size(), ' ') + text);
  return deck.replace(start, deck.find('\n', start) - start, l);
}

struct Edit {
  int line;
  std::string card, field, text;
};

struct RefusalCase {
  const char* what;
  const char* deck;  // under tests/explain/decks
  std::vector<Edit> edits;
  std::string card, field;  // as the refusal names them
  int line;
  // The dump's card and the fields whose columns (first to last) the refusal gives.
  std::string dump_card, first_field, last_field;
};

TEST(CardTable, RefusalsGiveTheColumnsOfTheRefusedFields) {
  const std::map<std::string, DumpCard> dump = read_dump();
  const std::string ip = "integer parameter card", rp = "real parameter card";
  const std::vector<RefusalCase> cases = {
      {"no columns", "every_card.dat", {{2, ip, "NX", "0"}}, ip, "NX", 2, ip, "NX", "NX"},
      {"no rows", "every_card.dat", {{2, ip, "NY", "0"}}, ip, "NY", 2, ip, "NY", "NY"},
      {"grid too large", "every_card.dat", {{2, ip, "NX", "-999"}, {2, ip, "NY", "9999"}}, ip, "NX, NY", 2, ip, "NX",
       "NY"},
      {"zero X spacing", "every_card.dat", {{4, rp, "XDEL", "0."}}, rp, "XDEL", 4, rp, "XDEL", "XDEL"},
      {"negative Y spacing", "every_card.dat", {{4, rp, "YDEL", "-1."}}, rp, "YDEL", 4, rp, "YDEL", "YDEL"},
      {"zero porosity", "every_card.dat", {{4, rp, "POROS", "0."}}, rp, "POROS", 4, rp, "POROS", "POROS"},
      {"no particle move", "every_card.dat", {{4, rp, "CELDIS", "0."}}, rp, "CELDIS", 4, rp, "CELDIS", "CELDIS"},
      {"cell too small to compute with", "every_card.dat", {{4, rp, "XDEL", "1-200"}, {4, rp, "YDEL", "1-200"}}, rp,
       "XDEL, YDEL", 4, rp, "XDEL", "YDEL"},
      {"observation well east of the grid", "every_card.dat", {{6, "observation-well card", "IX", "9"}},
       "observation-well card 1", "IX", 6, "observation-well card", "IX", "IX"},
      {"observation well north of the grid", "every_card.dat", {{6, "observation-well card", "IY", "0"}},
       "observation-well card 1", "IY", 6, "observation-well card", "IY", "IY"},
      {"second period's well south of the grid", "every_card.dat", {{45, "pumping-well card", "IY", "6"}},
       "pumping-well card 1", "IY", 45, "pumping-well card", "IY", "IY"},
      {"node code beyond 32 bits",
       "every_card.dat",
       {{26, "node identification map header", "flag", "0"},
        {26, "node identification map header", "factor", "3.E9"}},
       "node identification map header",
       "factor",
       26,
       "node identification map header",
       "factor",
       "factor"},
      // Recharge IX = 23 of row 2: the third value of the row's second card.
      {"recharge beyond an 8-byte real",
       "wide_rows.dat",
       {{22, "recharge map header", "factor", "1.E308"}, {26, "recharge map row", "value for IX = 3", "999"}},
       "recharge map row 2",
       "value for IX = 23",
       26,
       "recharge map row",
       "value for IX = 3",
       "value for IX = 3"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string deck = slurp(kSource / "tests/explain/decks" / c.deck);
    for (const Edit& e : c.edits) deck = with_field(dump, deck, e.line, e.card, e.field, e.text);
    std::FILE* out = std::tmpfile();
    try {
      explain_deck(CardReader::from_text(deck), ExplainForm::Json, out);
      ADD_FAILURE() << "no InputError";
    } catch (const InputError& e) {
      EXPECT_EQ(e.card, c.card) << e.what();
      EXPECT_EQ(e.field, c.field) << e.what();
      EXPECT_EQ(e.line, c.line) << e.what();
      const std::vector<DumpField>& fields = dump.at(c.dump_card).fields;
      int first = -1, last = -1;
      for (const DumpField& f : fields) {
        if (f.name == c.first_field) first = f.first;
        if (f.name == c.last_field) last = f.last;
      }
      EXPECT_GT(first, 0);
      EXPECT_EQ(e.col_first, first) << e.what();
      EXPECT_EQ(e.col_last, last) << e.what();
    }
    std::fclose(out);
  }
}

// The subgrid card is read free form: its refusals name the card and fields
// but no columns, as the dump gives it none.
TEST(CardTable, AFreeFormCardIsRefusedWithoutColumns) {
  const std::map<std::string, DumpCard> dump = read_dump();
  for (const DumpField& f : dump.at("subgrid card").fields) EXPECT_EQ(f.first, 0) << f.name;
  std::string deck = slurp(kSource / "tests/explain/decks/every_card.dat");
  deck.replace(deck.find("\n2 2 4 4\n"), 9, "\n2 2 9 4\n");
  std::FILE* out = std::tmpfile();
  try {
    explain_deck(CardReader::from_text(deck), ExplainForm::Json, out);
    ADD_FAILURE() << "no InputError";
  } catch (const InputError& e) {
    EXPECT_EQ(e.card, "subgrid card");
    EXPECT_EQ(e.field, "IXF, IXL");
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.col_first, 0);
    EXPECT_EQ(e.col_last, 0);
  }
  std::fclose(out);
}

}  // namespace
}  // namespace plumex
