// The velocity punch file (unit 7): the node velocities of the whole grid as
// card images, for programs that read the flow field.
#include "io/codec.h"
#include "velocity/veldsp_steps.h"

namespace plumex::veldsp {

// One block: the header with the grid size, the spacings and the largest node
// velocities, then for each row its X and then its Y node velocities, eight a
// card. Unit 7 is connected on its first record and stays open for the blocks
// of later steps; the driver ends it at the end of the run.
void punch_velocities(const State& st, Streams& io, const VelocityPass& vp) {
  Printer& p = punch_unit(io);
  put(p, "(2I4,2F10.1,2F10.7)", st.NX, st.NY, st.XDEL, st.YDEL, vp.VXMAX, vp.VYMAX);
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    put(p, "(8F10.7)", st.VX.row(iy, st.NX));
    put(p, "(8F10.7)", st.VY.row(iy, st.NX));
  }
}

}  // namespace plumex::veldsp
