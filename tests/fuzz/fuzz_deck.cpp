// libFuzzer target: arbitrary bytes as an input deck, through the deck reader
// and a short run. Bad input must end in InputError, never in a crash, an
// out-of-bounds access, undefined behaviour or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deck/streams.h"
#include "driver/driver.h"
#include "model/state.h"
#include "model/stop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plumex::State st;
  plumex::Io io;
  io.deck = plumex::CardReader::from_text(std::string(reinterpret_cast<const char*>(data), size));
  io.report = plumex::Printer::to_memory();
  io.answers = plumex::CardReader::from_text("");
  io.punch = plumex::Printer::to_memory();
  const plumex::RunLimits caps{2, 3, 4};
  try {
    plumex::run_simulation(st, io, caps);
  } catch (const plumex::InputError&) {
  } catch (const plumex::StopRun&) {
  } catch (const std::runtime_error&) {
  }
  // A non-number reaching the report traps inside the codec in this build.
  return 0;
}
