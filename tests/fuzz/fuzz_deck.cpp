// libFuzzer target: arbitrary bytes as an input deck, through the deck reader
// and a short run. Bad input must end in one of the run's own errors, never in
// a crash, an out-of-bounds access, undefined behaviour or a hang, and the
// message of that error must be whole and printable.
//
// Each input is run twice:
//  1. in memory, the whole input as the deck (report and punch in memory);
//  2. through the files, as the program's entry opens them: the first two
//     bytes choose the names of the deck, the report and the punch file from
//     a fixed set inside a sandbox folder (device names, folders named like
//     devices, the deck under another path or through links, a directory,
//     /dev/full, the console), the rest is the deck, written to the deck's
//     file and also fed as the console's input for a deck read from the
//     console. The same-file and directory refusals, the device rule, the
//     shared console reader, the line bound and the checked writes and closes
//     are all on this path. No name the fuzzer writes is ever opened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "deck/deckin.h"
#include "io/files.h"
#include "io/streams.h"
#include "driver/driver.h"
#include "io/errors.h"
#include "model/state.h"
#include "io/errors.h"

namespace {

// A message as the driver prints it must be one line of printable characters
// of reasonable length, whatever bytes the deck held.
void check_message(std::string_view message) {
  if (message.size() > 2000) __builtin_trap();
  for (char c : message) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) __builtin_trap();
  }
}

// The fuzzing's own bounds on what a deck may ask for: a grid of at most
// 10000 nodes and a particle table of at most 1 MiB (65536 particles), so
// that every input runs in milliseconds. They watch the fields as the deck
// reader converts them; a deck asking for more is set aside before anything
// is sized from it. The program's own limits (kMaxGridNodes, kMaxParticleBytes)
// and their messages are tested by the suite.
struct BeyondFuzzBounds {};

class FuzzBounds : public plumex::FieldRecorder {
 public:
  static constexpr int64_t kMostNodes = 10000;
  static constexpr int64_t kMostParticleBytes = int64_t{1} << 20;
  void card(int32_t, std::string_view, const std::string&, const std::string&, int32_t, std::string_view) override {}
  void field(const plumex::RecordedField& f) override {
    if (f.kind != plumex::RecordedField::Kind::Int) return;
    const int64_t v = f.int_value;
    if (f.name == "NX") nx_ = v < 0 ? -v : v;  // a negative NX announces a subgrid card
    if (f.name == "NY" && nx_ * v > kMostNodes) throw BeyondFuzzBounds{};
    if (f.name == "NPMAX" && v * plumex::kParticleBytes > kMostParticleBytes) throw BeyondFuzzBounds{};
  }

 private:
  int64_t nx_ = 0;
};

template <class Run>
void run_checked(Run run) {
  try {
    run();
  } catch (const BeyondFuzzBounds&) {
  } catch (const plumex::InputError& e) {
    check_message(e.what());
  } catch (const plumex::FileError& e) {
    check_message(e.what());
  } catch (const plumex::ModelError& e) {
    check_message(e.what());
  } catch (const plumex::StopRun&) {
  } catch (const std::runtime_error&) {
  }
}

constexpr const char* kDeckNames[8] = {"deck.dat", "./deck.dat", "sub/../deck.dat", "link.dat",
                                       "CON",      "NUL",        "sub",             "con.d/deck.dat"};
constexpr const char* kReportNames[8] = {"report.out", "deck.dat", "link.dat",  "nul.d/report.txt",
                                         "NUL",        "sub",      "/dev/full", "hard.dat"};
constexpr const char* kPunchNames[8] = {"punch.out", "report.out", "deck.dat", "NUL",
                                        "/dev/full", "sub",        "rlink",    "con.d/deck.dat"};

void write_file(const std::string& name, std::string_view bytes) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The sandbox: a fresh folder holding the folders and links the names refer
// to, removed when the fuzzer exits normally (a crash leaves it in /tmp).
// The working folder stays the fuzzer's own: it writes its corpus there.
const std::string& sandbox() {
  // Held for the whole process (the exit handler still needs it).
  static const std::string* const dir = [] {
    char d[] = "/tmp/plumex_fuzz_XXXXXX";
    if (!::mkdtemp(d)) std::abort();
    const std::string s = d;
    for (const char* sub : {"/sub", "/con.d", "/nul.d"}) ::mkdir((s + sub).c_str(), 0755);
    write_file(s + "/deck.dat", "");
    if (::symlink("deck.dat", (s + "/link.dat").c_str()) != 0 ||
        ::link((s + "/deck.dat").c_str(), (s + "/hard.dat").c_str()) != 0 ||
        ::symlink("report.out", (s + "/rlink").c_str()) != 0)
      std::abort();
    return new std::string(s);
  }();
  static const bool cleaned_at_exit = std::atexit([] { std::filesystem::remove_all(*dir); }) == 0;
  (void)cleaned_at_exit;
  return *dir;
}

// A name of the table as the program is given it: device names and absolute
// names as they are, the others inside the sandbox.
std::string given(const char* name) {
  if (name[0] == '/' || plumex::names_device(name)) return name;
  return sandbox() + "/" + name;
}

void run_through_files(std::string_view names, std::string_view deck) {
  const std::string& box = sandbox();
  // deck.dat is rewritten in place, so its links stay links to it.
  write_file(box + "/deck.dat", deck);
  write_file(box + "/con.d/deck.dat", deck);
  for (const char* old : {"/report.out", "/punch.out", "/nul.d/report.txt"}) std::remove((box + old).c_str());

  std::FILE* console_in = std::tmpfile();
  std::FILE* console_out = std::fopen("/dev/null", "wb");
  if (!console_in || !console_out) std::abort();
  std::fwrite(deck.data(), 1, deck.size(), console_in);
  std::rewind(console_in);
  {
    plumex::State st;
    plumex::Streams io;
    io.console = plumex::Printer::to_memory(plumex::Printer::Kind::Device);
    io.answers = plumex::CardReader::console(console_in);
    // The punch file's name comes from the command line, never from the
    // console (which holds the fuzzer's bytes).
    io.args.push_back(given(kPunchNames[static_cast<unsigned char>(names[1]) & 7]));
    const plumex::RunLimits caps{1, 2, 2};
    FuzzBounds bounds;
    run_checked([&] {
      const unsigned char pick = static_cast<unsigned char>(names[0]);
      io.deck = plumex::open_deck(io, given(kDeckNames[pick & 7]));
      io.deck.set_recorder(&bounds);
      io.report = plumex::open_report(io, given(kReportNames[(pick >> 3) & 7]), console_out);
      plumex::run_simulation(st, io, caps);
      io.report.close();
      io.punch.close();
    });
  }
  std::fclose(console_in);
  std::fclose(console_out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    plumex::State st;
    plumex::Streams io;
    io.deck = plumex::CardReader::from_text(std::string(bytes));
    io.report = plumex::Printer::to_memory();
    io.answers = plumex::CardReader::from_text("");
    io.punch = plumex::Printer::to_memory();
    FuzzBounds bounds;
    io.deck.set_recorder(&bounds);
    const plumex::RunLimits caps{2, 3, 4};
    run_checked([&] { plumex::run_simulation(st, io, caps); });
  }
  if (size >= 2) run_through_files(bytes.substr(0, 2), bytes.substr(2));
  // A non-number reaching the report traps inside the codec in this build.
  return 0;
}
