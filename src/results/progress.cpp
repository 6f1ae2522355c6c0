// The progress line: one line on a terminal's standard error, redrawn after
// every flow time step (period, step of NTIM, moves, elapsed wall time) and
// cleared at the end of the run. Only made when standard error is a terminal.

#include <chrono>
#include <cstdio>
#include <string>

#include "results/observer.h"

namespace plumex::results {

namespace {

class ProgressLine final : public Observer {
 public:
  explicit ProgressLine(std::FILE* terminal) : out_(terminal), began_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() override { clear(); }

  void start(const State& st) override {
    periods_ = st.NPMP;
    draw(st);
  }
  void step(const State& st, bool) override {
    moves_ += st.NMOV;
    draw(st);
  }
  void finish(const State&, const RunEnd&) override { clear(); }
  void abandon(const RunEnd&) noexcept override { clear(); }

 private:
  void draw(const State& st) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    char line[160];
    std::snprintf(line, sizeof line, "\rplumex: period %d of %d, step %d of %d, %lld moves, %.1f s elapsed", st.KPER,
                  periods_, st.N, st.NTIM, moves_, seconds);
    std::string text = line;
    // Blanks over the tail of a longer earlier line.
    const std::size_t length = text.size();
    if (length < drawn_) text.append(drawn_ - length, ' ');
    drawn_ = length;
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }
  void clear() {
    if (drawn_ == 0) return;
    std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), out_);
    std::fflush(out_);
    drawn_ = 0;
  }

  std::FILE* out_;
  std::chrono::steady_clock::time_point began_;
  int32_t periods_ = 0;
  long long moves_ = 0;
  std::size_t drawn_ = 0;
};

}  // namespace

std::unique_ptr<Observer> make_progress_line(std::FILE* terminal) { return std::make_unique<ProgressLine>(terminal); }

}  // namespace plumex::results
