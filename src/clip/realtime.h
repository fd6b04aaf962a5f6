// The realtime part stream: a part just rebuilt in fast mode ("isofast_l", "clipfast") goes to
// the client as its coordinates, the connectivity of one element type and the values of at most
// one variable. The callers have sent {ncoords, nelems, conlen} before, so the stream carries no
// element types, ids or description.
#pragma once

#include <cstdint>

// Sends, on the client link, the part in `slot`:
//   ccsfl2 of the x, y, z rows (ncoords = nnode + 1 entries each, entry 0 first);
//   ccsinn of the `type` connectivity (conlen = nelems x nodes per element);
//   the variable: int 1 for var -1, or for a variable without storage on the part, or one that
//   is neither a scalar nor a vector; else int 0 and its per-node values (ccsnscl / ccsnvec of
//   ncoords) or its `type` per-element values gathered into T_SCLR / T_VCTR (of nelems).
// A location other than per node or per element sets Cx_err 9 and sends int 1. The counts must
// be the part's own: other counts send nothing and set Cx_err 11. Returns Cx_err, so a failure
// earlier in the same command also reads as one.
int download_realtime_part(int slot, int var, int type, int ncoords, int nelems, int conlen);
// The same after `nlead` ints sent as ccsinn sends them (the count, then the words), which go out
// whatever the counts.
int download_realtime_part_after(const int32_t* lead, int nlead, int slot, int var, int type, int ncoords,
                                 int nelems, int conlen);
