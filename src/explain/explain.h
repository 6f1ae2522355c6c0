#pragma once
// --explain: the deck card by card as the deck reader reads it, each field
// with its name, columns, descriptor, the characters found and the value the
// model's variable receives. A user finds a shifted column here; a program
// reads the same in JSON Lines.

#include <cstdio>

#include "io/streams.h"

namespace plumex {

enum class ExplainForm {
  Text,  // one line per card and one per field, for reading
  Json,  // one JSON object per card (JSON Lines), for programs
};

// Reads the whole deck with the deck reader (the first deck and the cards of
// every later pumping period), stopping before the head solver, and writes the
// explanation of every card to `out`. Throws what the reader throws (bad
// input) after writing the cards read up to there.
void explain_deck(CardReader deck, ExplainForm form, std::FILE* out);

// --cards: every card the deck reader reads, in deck order, from the reader's
// own card table: its layout, the array it fills, when the deck holds it, and
// each field's name, columns and descriptor. No deck is read. In JSON, one
// object per card (JSON Lines).
void write_card_table(ExplainForm form, std::FILE* out);

}  // namespace plumex
