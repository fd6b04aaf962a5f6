// Borders, shared-border removal and bar chains of parts made from arbitrary bytes: element
// types, node numbers out of range, repeated nodes, any coordinates (NaN and infinities too),
// surface flags, structured direction tables and removal modes must give consistent borders
// (rows in border numbers, a border map inside the part) and never touch memory outside them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drop_parts.h"
#include "elements/barorder.h"
#include "elements/border.h"
#include "elements/sharedborder.h"
#include "fuzzbytes.h"
#include "model/part.h"
#include "server/flags.h"

namespace {

constexpr int MAX_NODES = 40;
constexpr int MAX_ELEMS = 24;
constexpr float SPECIALS[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f};

int make_part(FuzzBytes& in, int client) {
  int nnode = 1 + in.u8() % MAX_NODES;
  if (parts_alloc(Numparts) != 1) return -1;
  int slot = Numparts++;
  Part_cross[client] = slot;
  PART* p = Parts[slot];
  p->gui_part_num = client;
  p->nnode = nnode;
  p->twod = in.u8() % 3;
  p->pframe_instances = in.u8() % 3;
  p->pframe_instance = in.u8() % 3;
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  if (inpart_alloc(slot, NODEID, 0, nnode + 1, 0, 1) != 1) return -1;
  for (int n = 1; n <= nnode; ++n) {
    p->nodeid[n] = static_cast<int8_t>(in.u8());
    for (int c = 0; c < 3; ++c) {
      uint8_t b = in.u8();
      p->coords[c][n] = b >= 250 ? SPECIALS[b - 250] : static_cast<float>(b % 8);
    }
  }
  int types = 1 + in.u8() % 3;
  for (int t = 0; t < types; ++t) {
    int type = in.u8() % Nsided;
    int ne = in.u8() % MAX_ELEMS;
    if (ne == 0 || p->ne[type] > 0) continue;
    if (inpart_alloc(slot, ELECON, type, ne, Conmany[type], 1) != 1) return -1;
    p->ne[type] = ne;
    for (int e = 0; e < ne; ++e)
      for (int j = 0; j < Conmany[type]; ++j) p->ele_con[type][e][j] = in.u8() % (nnode + 3) - 1;
  }
  return slot;
}

void check_border(int slot) {
  const PART* p = Parts[slot];
  for (int k = 1; k <= p->nbord_nodes; ++k)
    if (p->border_map[k] < 1 || p->border_map[k] > p->nnode) abort();
  for (int t = 0; t < NBORD_TYPES; ++t)
    for (int r = 0; r < p->nbord[t]; ++r)
      for (int j = 0; j < Conmany[t]; ++j) {
        int v = p->ele_con_border[t][r][j];
        if (v < 1 || v > p->nbord_nodes) abort();
      }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  fuzz_drop_parts();
  Better_Border = in.u8() & 1;
  Shared_border_removal = in.u8() & 1;
  int digits = in.u8() % 20;
  float_h_digits(&digits, 1);
  int a = make_part(in, 1);
  int b = make_part(in, 2);
  if (a < 0 || b < 0) return 0;
  create_border(a);
  check_border(a);
  int list[4] = {1, 2, static_cast<int8_t>(in.u8()), 1};
  refine_border(4, list, in.u8() % 3);
  check_border(a);
  check_border(b);
  order_bar2s(b);
  fuzz_drop_parts();
  return 0;
}
