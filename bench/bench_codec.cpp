// Report writing is dominated by the field codec: a map row of ten reals.
#include <benchmark/benchmark.h>

#include <vector>

#include "deck/codec.h"

namespace {

void BM_RowOfTenE(benchmark::State& state) {
  plumex::Printer p;  // not connected: measures the formatting alone
  std::vector<float> row{1.0e-2f, 2.5e-3f, 0.0f, 3.1415927f, -7.25e-6f, 1.0e5f, 0.1f, 42.0f, 9.999e-1f, 5.0e-9f};
  for (auto _ : state) plumex::put(p, "(' ',1P,10E10.2)", row);
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_RowOfTenE);

void BM_HeadRowF12(benchmark::State& state) {
  plumex::Printer p;
  std::vector<double> row{100.0, 99.87654321, 98.1234567, 97.0, 96.5, 95.25, 94.125, 93.0625, 92.03125, 91.0};
  for (auto _ : state) plumex::put(p, "('0',10F12.7)", row);
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_HeadRowF12);

void BM_ReadMapRow(benchmark::State& state) {
  std::string card;
  for (int i = 0; i < 20; ++i) card += " 25";
  std::string deck;
  for (int i = 0; i < 1000; ++i) deck += card + "\n";
  std::vector<float> row(20);
  for (auto _ : state) {
    state.PauseTiming();
    plumex::CardReader in = plumex::CardReader::from_text(deck);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) plumex::get(in, "(20G3.0)", std::span<float>(row));
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_ReadMapRow);

}  // namespace
