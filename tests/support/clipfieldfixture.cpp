/*
 * Builds parts from explicit points and reads their coordinates and field values back as plain
 * vectors, so a test can compare snapshots. The sheet maker computes grid points and quads and
 * hands them to the general part maker. Set-up runs the base class first, then clears the field
 * cache slot by slot; tear-down empties the pool before the base class clears up.
 */
#include "clipfieldfixture.h"

#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/threads.h"
#include "hexgrid.h"

namespace corvexa_test {

void ClipFieldTest::SetUp() {
  ClipTest::SetUp();
  for (int s = 0; s < ISO_CACHE_SLOTS; ++s) zero_out_iso_save_stuff(s);
  Time11 = ISO_UNSET_F;
  Iso_field_redo = 0;
  adjust_thread_pool(0);
}

void ClipFieldTest::TearDown() {
  adjust_thread_pool(0);
  ClipTest::TearDown();
}

int make_points_part(int client, const std::vector<Pt>& pts, int type, const std::vector<std::vector<int>>& rows) {
  const int n = static_cast<int>(pts.size());
  // A negative type, the default, makes a part of points alone, and rows are then ignored.
  const int slot = type < 0 ? make_elem_part(client, n, Point, {}) : make_elem_part(client, n, type, rows);
  if (slot < 0) return -1;
  // n + 1 entries per axis, because nodes count from 1 and entry 0 stays unused.
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1) return -1;
  PART* p = Parts[slot];
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) p->coords[c][i + 1] = pts[i][c];
  return slot;
}

int make_xz_sheet(int client, float x0, float x1, int nx, float z0, float z1, int nz) {
  std::vector<Pt> pts;
  for (int k = 0; k <= nz; ++k)
    for (int i = 0; i <= nx; ++i)
      pts.push_back({x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(nx), 0.0f,
                     z0 + (z1 - z0) * static_cast<float>(k) / static_cast<float>(nz)});
  std::vector<std::vector<int>> rows;
  // Nodes run along x first: with nx = 2, node(0, 1) is 1 * 3 + 0 + 1 = 4, the first of the second
  // row.
  auto node = [nx](int i, int k) { return k * (nx + 1) + i + 1; };
  for (int k = 0; k < nz; ++k)
    for (int i = 0; i < nx; ++i) rows.push_back({node(i, k), node(i + 1, k), node(i + 1, k + 1), node(i, k + 1)});
  return make_points_part(client, pts, Qua04, rows);
}

std::vector<float> field_values(int slot) {
  const PART* p = Parts[slot];
  std::vector<float> v;
  // A part without field values gives an empty vector, which callers can tell from a field of
  // zeros.
  if (!p->va || !p->va[Vfindex] || !p->va[Vfindex]->rn || !p->va[Vfindex]->rn->v) return v;
  for (int n = 1; n <= p->nnode; ++n) v.push_back(p->va[Vfindex]->rn->v[n]);
  return v;
}

std::vector<float> coord_values(int slot) {
  const PART* p = Parts[slot];
  std::vector<float> v;
  for (int c = 0; c < 3; ++c)
    for (int n = 1; n <= p->nnode; ++n) v.push_back(p->coords[c][n]);
  return v;
}

}  // namespace corvexa_test
