// plumex --cards: the card table as text for reading, or as JSON Lines for
// the tools that write and rewrite decks, so that none keeps its own copy of
// a layout.

#include <cstdio>
#include <string>

#include "deck/cards.h"
#include "explain/explain.h"
#include "explain/json_text.h"

namespace plumex {

namespace {

std::string sections_of(const CardLayout& c, bool json) {
  std::string s;
  auto add = [&](const char* name) {
    if (!s.empty()) s += ", ";
    s += json ? json_string(name) : name;
  };
  if (c.first_deck) add("first deck");
  if (c.later_periods) add("later periods");
  return s;
}

// {"card": "real parameter card", "layout": "(12G5.0)", "map": null,
//  "sections": ["first deck"], "numbered": false, "continued": false,
//  "present": "always", "fields": [{"name": "PINT", "first": 1, "last": 5,
//  "descriptor": "G5.0"}, ...]}
std::string json_card(const CardLayout& c) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string t = "{\"card\": " + json_string(c.name) + ", \"layout\": " + json_string(c.layout) +
                  ", \"map\": " + (c.array.empty() ? std::string("null") : json_string(c.array)) +
                  ", \"sections\": [" + sections_of(c, true) + "], \"numbered\": " + flag(c.numbered) +
                  ", \"continued\": " + flag(c.map_row) + ", \"present\": " + json_string(c.present) +
                  ", \"fields\": [";
  bool first = true;
  for (const CardField& f : card_fields(c.card)) {
    const bool free = f.columns.first == 0;
    t += first ? "" : ", ";
    first = false;
    t += "{\"name\": " + json_string(f.name) +
         ", \"first\": " + (free ? std::string("null") : std::to_string(f.columns.first)) +
         ", \"last\": " + (free ? std::string("null") : std::to_string(f.columns.last)) +
         ", \"descriptor\": " + json_string(f.descriptor) + "}";
  }
  return t + "]}\n";
}

// real parameter card (12G5.0), first deck: always
//   cols 1-5 G5.0 PINT
std::string text_card(const CardLayout& c) {
  std::string t = std::string(c.name) + " " + std::string(c.layout);
  if (!c.array.empty()) t += " -> " + std::string(c.array);
  t += ", " + sections_of(c, false) + ": " + std::string(c.present) + "\n";
  for (const CardField& f : card_fields(c.card)) {
    const Columns& k = f.columns;
    const std::string cols = k.first == 0        ? std::string()
                             : k.first == k.last ? "col " + std::to_string(k.first) + " "
                                                 : "cols " + std::to_string(k.first) + "-" + std::to_string(k.last) +
                                                       " ";
    t += "  " + cols + f.descriptor + " " + f.name + "\n";
  }
  if (c.map_row) t += "  (more values of the row: the next card, in the same columns)\n";
  return t;
}

}  // namespace

void write_card_table(ExplainForm form, std::FILE* out) {
  for (const CardLayout& c : card_table()) {
    const std::string t = form == ExplainForm::Json ? json_card(c) : text_card(c);
    std::fwrite(t.data(), 1, t.size(), out);
  }
}

}  // namespace plumex
