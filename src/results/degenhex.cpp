// Collapsed hexa8 rows. Two passes over the hexa8 rows: the first classifies copies and counts
// the rows each type receives, so every array is grown once before anything moves (a failed
// growth leaves the part as it was); the second appends each collapsed row to its new type and
// marks it, then the unmarked rows close up in order.
#include "results/degenhex.h"

#include <algorithm>
#include <cstring>

#include "derived/extract.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"

const int Degen_face_nodes[6][4] = {{5, 6, 7, 8}, {1, 2, 3, 4}, {1, 4, 5, 8},
                                    {2, 3, 6, 7}, {3, 4, 7, 8}, {1, 2, 5, 6}};
const int Degen_tetra_pairs[6][2][2][2] = {
    {{{2, 3}, {1, 2}}, {{1, 4}, {3, 4}}}, {{{6, 7}, {5, 6}}, {{5, 8}, {7, 8}}},
    {{{3, 7}, {6, 7}}, {{2, 6}, {2, 3}}}, {{{4, 8}, {5, 8}}, {{1, 5}, {1, 4}}},
    {{{5, 6}, {2, 6}}, {{1, 2}, {1, 5}}}, {{{7, 8}, {3, 7}}, {{3, 4}, {4, 8}}}};
const int Degen_tetra_nodes[6][2][4] = {{{1, 3, 4, 5}, {1, 2, 3, 5}}, {{5, 8, 7, 1}, {5, 7, 6, 1}},
                                        {{2, 6, 3, 1}, {3, 6, 7, 1}}, {{1, 4, 5, 2}, {5, 4, 8, 2}},
                                        {{1, 5, 2, 3}, {2, 5, 6, 3}}, {{4, 3, 8, 1}, {3, 7, 8, 1}}};
const int Degen_pyramid_nodes[6][5] = {{1, 2, 3, 4, 5}, {8, 7, 6, 5, 1}, {3, 2, 6, 7, 1},
                                       {1, 4, 8, 5, 2}, {5, 6, 2, 1, 3}, {4, 3, 7, 8, 1}};
const int Degen_edge_pairs[12][2][2] = {{{1, 2}, {3, 4}}, {{1, 4}, {2, 3}}, {{5, 6}, {7, 8}}, {{5, 8}, {6, 7}},
                                        {{4, 8}, {3, 7}}, {{3, 4}, {7, 8}}, {{1, 5}, {2, 6}}, {{1, 2}, {5, 6}},
                                        {{1, 4}, {5, 8}}, {{1, 5}, {4, 8}}, {{2, 3}, {6, 7}}, {{2, 6}, {3, 7}}};
const int Degen_penta_nodes[12][6] = {{1, 5, 6, 3, 8, 7}, {1, 8, 5, 2, 7, 6}, {1, 5, 2, 4, 7, 3},
                                      {1, 4, 5, 2, 3, 6}, {1, 4, 5, 2, 3, 6}, {1, 2, 3, 5, 6, 7},
                                      {1, 4, 8, 2, 3, 7}, {1, 3, 4, 5, 7, 8}, {1, 2, 3, 5, 6, 7},
                                      {4, 3, 7, 1, 2, 6}, {1, 2, 4, 5, 6, 8}, {1, 5, 2, 4, 8, 3}};
const int Degen_new_types[3] = {Tet04, Pyr05, Pen06};

namespace {

constexpr int HEXA_NODES = 8;

bool same(const int* n, const int pair[2]) { return n[pair[0] - 1] == n[pair[1] - 1]; }
bool either(const int* n, const int pairs[2][2]) { return same(n, pairs[0]) || same(n, pairs[1]); }

template <size_t K>
void take(int* nodes, const int (&list)[K]) {
  int copy[HEXA_NODES];
  std::copy(nodes, nodes + HEXA_NODES, copy);
  for (size_t k = 0; k < K; ++k) nodes[k] = copy[list[k] - 1];
}

int new_type_index(int t) { return t == Tet04 ? 0 : t == Pyr05 ? 1 : t == Pen06 ? 2 : -1; }

// The per-element storage of a variable on the part: its value rows and floats per element.
struct ElemValues {
  int v;
  int floats;
};

bool holds_elem_values(const PART* p, int v) {
  const FVAR* f = vars_record(v);
  if (!f || !f->used || !p->va || v >= Vsum.alloc) return false;
  const PVAR* pv = p->va[v];
  return pv && pv->re && pv->re->e[Hex08] && (pvar_vloc(pv) & PER_ELEM) && var_type_floats(pv->vtype) > 0;
}

// Copies element (st, sr) to (dt, dr) in every per-element storage of the part.
void copy_elem_values(PART* p, int st, int sr, int dt, int dr) { ext_elem_pvars(p, st, sr, p, dt, dr); }

// Drops what was built from the old rows; the downloads build it again when asked.
void drop_derived_representations(PART* p) {
  p->nbord_nodes = 0;
  std::fill(p->nbord, p->nbord + NBORD_TYPES, 0);
  p->nfeat_nodes = 0;
  std::fill(p->nfeat, p->nfeat + NFEAT_TYPES, 0);
  p->map_built = 0;
  p->nsided_map_built = 0;
  if (p->srchg) p->srchg->nelems = 0;
}

}  // namespace

int type_degen_hex8(int nodes[8]) {
  if (std::all_of(nodes + 4, nodes + HEXA_NODES, [&](int n) { return n == nodes[3]; })) return Tet04;
  for (int r = 0; r < 6; ++r) {
    const int* f = Degen_face_nodes[r];
    const int a = nodes[f[0] - 1];
    if (nodes[f[1] - 1] != a || nodes[f[2] - 1] != a || nodes[f[3] - 1] != a) continue;
    if (either(nodes, Degen_tetra_pairs[r][0])) {
      take(nodes, Degen_tetra_nodes[r][0]);
      return Tet04;
    }
    if (either(nodes, Degen_tetra_pairs[r][1])) {
      take(nodes, Degen_tetra_nodes[r][1]);
      return Tet04;
    }
    take(nodes, Degen_pyramid_nodes[r]);
    return Pyr05;
  }
  for (int r = 0; r < 12; ++r) {
    if (same(nodes, Degen_edge_pairs[r][0]) && same(nodes, Degen_edge_pairs[r][1])) {
      take(nodes, Degen_penta_nodes[r]);
      return Pen06;
    }
  }
  return Hex08;
}

int convert_degen_hex8_elements(int slot) {
  PART* p = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  if (!p || p->structure != 0) return 0;
  const int nhex = p->ne[Hex08];
  if (nhex <= 0 || !p->ele_con[Hex08] || p->ele_con_cols[Hex08] < HEXA_NODES) return 0;
  int add[3] = {0, 0, 0};
  int row[HEXA_NODES];
  for (int e = 0; e < nhex; ++e) {
    std::copy(p->ele_con[Hex08][e], p->ele_con[Hex08][e] + HEXA_NODES, row);
    int k = new_type_index(type_degen_hex8(row));
    if (k >= 0) ++add[k];
  }
  if (add[0] + add[1] + add[2] == 0) return 0;

  // Grow everything first: counts change only once every array can take the new rows.
  const bool ids = Element_labels != 0 && !Ignore_element;
  for (int k = 0; k < 3; ++k) {
    const int t = Degen_new_types[k];
    if (add[k] == 0) continue;
    const int rows = p->ne[t] + add[k];
    const int cols = std::max(Conmany[t], p->ele_con_cols[t]);
    if (inpart_alloc(slot, ELECON, t, rows, cols, 1) != 1) return 1;
    if (ids && inpart_alloc(slot, ELEID, t, rows, 0, 1) != 1) return 1;
  }
  int32_t old_ne[DEFINED_TYPES];
  std::copy(p->ne, p->ne + DEFINED_TYPES, old_ne);
  for (int k = 0; k < 3; ++k) p->ne[Degen_new_types[k]] += add[k];
  bool grown = true;
  for (int v = 0; v < Vsum.alloc && grown; ++v)
    if (holds_elem_values(p, v)) grown = inpvar_alloc(slot, 0, v, PER_ELEM, 0) == 1;  // keeps the values held
  for (int k = 0; k < 3; ++k) p->ne[Degen_new_types[k]] = old_ne[Degen_new_types[k]];
  if (!grown) return 1;

  const bool hex_ids = ids && p->eleid[Hex08];
  int kept = 0;
  for (int e = 0; e < nhex; ++e) {
    int32_t* src = p->ele_con[Hex08][e];
    std::copy(src, src + HEXA_NODES, row);
    const int t = type_degen_hex8(row);
    if (t == Hex08) {
      if (kept != e) {
        std::copy(src, src + HEXA_NODES, p->ele_con[Hex08][kept]);
        if (hex_ids) p->eleid[Hex08][kept] = p->eleid[Hex08][e];
        copy_elem_values(p, Hex08, e, Hex08, kept);
      }
      ++kept;
      continue;
    }
    const int r = p->ne[t]++;
    std::copy(row, row + Conmany[t], p->ele_con[t][r]);
    if (hex_ids && p->eleid[t]) p->eleid[t][r] = p->eleid[Hex08][e];
    copy_elem_values(p, Hex08, e, t, r);
  }
  p->ne[Hex08] = kept;
  drop_derived_representations(p);
  return 0;
}
