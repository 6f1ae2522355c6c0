#pragma once
// The transport subgrid: the window of flow-grid nodes whose cells the
// subgrid arrays (CONC, CONCI, CSRC, NPCELL, ...) hold, and the shift between
// a node (IX,IY) and its cell (IS,JS) = (IX - IXF + 1, IY - IYF + 1).
//
// With a subgrid card the window is IXF..IXL by IYF..IYL and the arrays are
// exactly its size (NMX by NMY). Without one the arrays cover the whole grid
// (IXF = IYF = 1, NMX = NX, NMY = NY) while IXL and IYL stop one short of the
// last column and row: a node of that inactive border has a cell in the
// arrays, but lies outside the window the observation records and the
// observation table read. The two tests below keep that difference named.

#include <cstdint>

#include "model/state.h"

namespace plumex {

struct TransportSubgrid {
  int32_t IXF = 1, IYF = 1;  // first node of the window
  int32_t IXL = 0, IYL = 0;  // last node of the window
  int32_t NMX = 0, NMY = 0;  // cells of the subgrid arrays

  // The cell of a node, and the node of a cell.
  int32_t cell_x(int32_t ix) const { return ix - IXF + 1; }
  int32_t cell_y(int32_t iy) const { return iy - IYF + 1; }
  int32_t node_x(int32_t is) const { return is + IXF - 1; }
  int32_t node_y(int32_t js) const { return js + IYF - 1; }

  // True when node (ix, iy) lies in the window IXF..IXL, IYF..IYL.
  bool contains(int32_t ix, int32_t iy) const { return IXF <= ix && ix <= IXL && IYF <= iy && iy <= IYL; }

  // True when node (ix, iy) has a cell in the subgrid arrays.
  bool holds_cell(int32_t ix, int32_t iy) const {
    const int32_t is = cell_x(ix), js = cell_y(iy);
    return 1 <= is && is <= NMX && 1 <= js && js <= NMY;
  }
};

inline TransportSubgrid transport_subgrid(const State& st) {
  return {st.IXF, st.IYF, st.IXL, st.IYL, st.NMX, st.NMY};
}

// Node (ix, iy) lies in the window of the transport subgrid.
inline bool inside_transport_subgrid(const State& st, int32_t ix, int32_t iy) {
  return transport_subgrid(st).contains(ix, iy);
}

// Node (ix, iy) has a cell in the subgrid arrays.
inline bool has_transport_cell(const State& st, int32_t ix, int32_t iy) {
  return transport_subgrid(st).holds_cell(ix, iy);
}

}  // namespace plumex
