// A program of a user of the installed library: one deck run to its end.
#include <plumex/bmi.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  plumex::Model m;
  m.initialize(argv[1]);
  m.update_until(m.get_end_time());
  std::printf("%s ran to %.1f s on %d nodes\n", m.get_component_name().c_str(), m.get_current_time(),
              m.get_grid_size(0));
  m.finalize();
  return 0;
}
