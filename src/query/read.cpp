#include "query/read.h"

#include "model/part.h"
#include "model/structured.h"
#include "server/pminmax.h"
#include "server/threads.h"

void part_coord_extents(int slot, float* xmin, float* xmax, float* ymin, float* ymax, float* zmin, float* zmax) {
  float* lo[3] = {xmin, ymin, zmin};
  float* hi[3] = {xmax, ymax, zmax};
  for (int c = 0; c < 3; ++c) *lo[c] = *hi[c] = 0.0f;
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  const PART* p = Parts[slot];
  if (p->nnode <= 0 || !p->coords) return;
  if (p->structure == 2 && p->iblank) {
    bool any = false;
    for (int n = 1; n <= p->nnode; ++n) {
      if (!accept_iblanked_node(slot, n)) continue;
      for (int c = 0; c < 3; ++c) {
        float v = p->coords[c][n];
        if (!any || v < *lo[c]) *lo[c] = v;
        if (!any || v > *hi[c]) *hi[c] = v;
      }
      any = true;
    }
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const float* a = p->coords[c] + 1;
    float mn = a[0], mx = a[0];
    p_minmax_scalar(slot, a, p->nnode, 1, MINMAX_PLAIN, nullptr, &mn, &mx, get_max_threads());
    *lo[c] = mn;
    *hi[c] = mx;
  }
}
