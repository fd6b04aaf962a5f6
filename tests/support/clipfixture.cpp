/*
 * Sets the global state the clips read and supplies hexa blocks with variables whose values follow
 * from a function. The state is reset both before and after a test, so changes a test makes to
 * those globals do not reach the next one. Node variables are computed from the part's current
 * coordinates, so a block must be in its final position before it is filled.
 */
#include "clipfixture.h"

#include "elements/search.h"
#include "hexgrid.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/geomnames.h"
#include "server/flags.h"

namespace corvexa_test {

namespace {

void reset_clip_state() {
  Geom_change = 0;
  Search_global_time = -1.0f;
  SimpleGrid = 0;
  Zomp2d = 0;
  Ignore_node = 0;
  Ignore_element = 0;
}

}  // namespace

void ClipTest::SetUp() {
  ElementTest::SetUp();
  reset_clip_state();
}

void ClipTest::TearDown() {
  reset_clip_state();
  ElementTest::TearDown();
}

int make_clip_block(int client, int nx, int ny, int nz, const Vec3& origin) {
  int slot = make_hex_grid_part(client, nx, ny, nz);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  for (int n = 1; n <= p->nnode; ++n)
    for (int a = 0; a < 3; ++a) p->coords[a][n] += static_cast<float>(origin[a]);
  return slot;
}

void activate_var(int v) {
  FVAR* f = Vars[v];
  // A second call returns here, so the active counts go up once per variable.
  if (f->active) return;
  f->active = 1;
  if (f->type == SCALAR) ++Vsum.numactsca;
  if (f->type == VECTOR) ++Vsum.numactvec;
  if (f->type == TENSOR) ++Vsum.numactten;
}

bool fill_node_var(int slot, int v, const FieldFn& f) {
  if (inpvar_alloc(slot, 0, v, PER_NODE, 1) != 1) return false;
  PART* p = Parts[slot];
  int nf = var_type_floats(Vars[v]->type);
  for (PVNO* vals : {p->va[v]->rn, p->va[v]->in}) {
    if (!vals || !vals->v) continue;
    // Imaginary values are the negated real ones, which makes a mix-up of the two visible wherever
    // f is not zero.
    float sign = vals == p->va[v]->in ? -1.0f : 1.0f;
    // Node n starts at n * nf, leaving the first nf floats unused: with nf = 3, component 2 of
    // node 1 is v[5].
    for (int n = 1; n <= p->nnode; ++n)
      for (int c = 0; c < nf; ++c)
        vals->v[n * nf + c] = sign * f(p->coords[0][n], p->coords[1][n], p->coords[2][n], c);
  }
  return true;
}

int add_node_var(int slot, int type, const FieldFn& f, bool complex) {
  // The zeros are placeholders that fill_node_var overwrites.
  int v = add_part_variable(slot, 0, type, PER_NODE, [](int, int) { return 0.0f; }, complex);
  if (v < 0 || !fill_node_var(slot, v, f)) return -1;
  activate_var(v);
  return v;
}

int add_elem_var(int slot, int type, const ValueFn& f) {
  int v = add_part_variable(slot, 0, type, PER_ELEM, f);
  if (v >= 0) activate_var(v);
  return v;
}

float node_value(int slot, int v, int node, int c) {
  const PVAR* pv = Parts[slot]->va[v];
  return pv->rn->v[node * var_type_floats(Vars[v]->type) + c];
}

float elem_value(int slot, int v, int type, int row, int c) { return Parts[slot]->va[v]->re->e[type][row][c]; }

}  // namespace corvexa_test
