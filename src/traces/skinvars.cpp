// Skin variables: where a skin's one-wedge storage takes its values from, the per-wedge fill of
// the four value modes, and the projection of the trace velocity onto the wedge's faces.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/varvalues.h"
#include "elements/walk.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/server.h"
#include "traces/skin.h"

// build_plist3d owns this block: it frees the old list before making a new one and sets pointer
// and count together, so a null list goes with Pmany3d 0.
int* Plist3d = nullptr;
int Pmany3d = 0;

namespace {

constexpr int WEIGHTS = 21;       // node weights numbered from 1, room for 20 nodes
constexpr int MAX_FLOATS = 9;     // stored floats of the widest value, a tensor
constexpr int ALL_LOCATIONS = PER_NODE | PER_ELEM | PER_ENOD;
constexpr int NO_SELECTOR[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};

// Components carried onto the skin: real values only, symmetric tensors.
int carried(int type) { return type == SCALAR ? 1 : type == VECTOR ? 3 : type == TENSOR ? 6 : 0; }

// Gives null alike for a slot out of range, an empty slot and a part without a skin, so callers
// need one test. The range is checked before Parts is indexed.
PART* skin_of(int slot) { return slot >= 0 && slot < MAXPART && Parts[slot] ? Parts[slot]->skin : nullptr; }

// The flag belongs to the caller: within one setup call the first slot without a skin is named,
// and further ones are passed over in silence.
void report_no_skin(int slot, bool& reported) {
  if (reported) return;
  reported = true;
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "part slot %d has no skin part: skipped", slot);
  CX_WARNING("skin", Cx_err_msg);
}

// Parts with a nonzero structure return at once, without a map. When Geom_change is 2 both flags
// are cleared first, so that the maps count as not built by the time build_map is called.
void prepare_for_probes(int slot) {
  PART* p = Parts[slot];
  if (p->structure != 0) return;
  if (Geom_change == 2) p->map_built = p->nsided_map_built = 0;
  (void)build_map(p, 0, 0);
}

void init_search(int nparts, const int* plist) {
  if (init_plist_search_global(nparts, plist, NO_SELECTOR, 1) == -1) {
    printf("Error initializing the search global structures...\n");
    fflush(stdout);
  }
}

// A variable the fill carries: active, held per node or per element by the parent and the skin.
struct Carried {
  // loc is where the parent holds the values. floats is the distance between stored values and
  // comps the number copied; the two can differ, as a tensor has 6 components copied while up to 9
  // floats are stored.
  int v, loc, type, floats, comps;
};
bool carried_var(const PART* parent, const PART* skin, int v, Carried* c) {
  const FVAR* f = v > 0 && v < Vsum.alloc && Vars ? Vars[v] : nullptr;
  if (!f || !f->used || !f->active) return false;
  int loc = -1, sloc = -1;
  if (!var_and_pvar_exists(parent, v, &loc) || !var_and_pvar_exists(skin, v, &sloc)) return false;
  *c = {v, loc, f->type, var_type_floats(f->type), carried(f->type)};
  return c->comps > 0;
}

// Node storage of a skin covers a single wedge, so k is a corner 0 to 5 of that wedge and not a
// node number of the skin. For a vector of 3 floats, corner 4 starts at float 12.
float* scratch_node(PART* skin, const Carried& c, int k) { return skin->va[c.v]->rn->v + k * c.floats; }
float* scratch_elem(PART* skin, const Carried& c) {
  PVEL* re = skin->va[c.v]->re;
  return re && re->e[Pen06] ? re->e[Pen06][0] : nullptr;
}

// Walks the carried variables, storing per node the corner values of lower corners k = 0..2 in
// entries k and k + 3, and the element value in the Pen06 row 0. corner(c, a, out) and
// element(c, out) give false where nothing is to be stored.
template <class Corner, class Element>
void fill_frame(int slot, PART* skin, int wedge, Corner corner, Element element) {
  const PART* parent = Parts[slot];
  const int* row = skin->ele_con[Pen06][wedge];
  for (int v = 1; v <= Vsum.highest; ++v) {
    Carried c;
    if (!carried_var(parent, skin, v, &c)) continue;
    float val[MAX_FLOATS];
    if (c.loc == PER_NODE) {
      for (int k = 0; k < 3; ++k) {
        // row[k] is the corner's node number in the skin, which the callback turns into a value of
        // the parent. When it gives false, entries k and k + 3 keep what they held.
        if (!corner(c, k, row[k], val)) continue;
        float* lo = scratch_node(skin, c, k);
        float* hi = scratch_node(skin, c, k + 3);
        // The upper corner gets the lower corner's value, so a carried node value does not change
        // through the thickness of the wedge.
        for (int i = 0; i < c.comps; ++i) lo[i] = hi[i] = val[i];
      }
    } else {
      float* e = scratch_elem(skin, c);
      if (!e || !element(c, val)) continue;
      for (int i = 0; i < c.comps; ++i) e[i] = val[i];
    }
  }
}

// Value of the parent at its node `node`.
bool node_value(const PART* parent, const Carried& c, int node, float* out) {
  const PVNO* rn = parent->va[c.v]->rn;
  if (!rn || !rn->v || node < 1 || node > parent->nnode) return false;
  // Nodes count from 1 to nnode inclusive, so entry 0 is not read. The product is formed in size_t
  // because node times floats can pass the range of int on a large part.
  const float* v = rn->v + static_cast<size_t>(node) * c.floats;
  for (int i = 0; i < c.comps; ++i) out[i] = v[i];
  return true;
}

// Corner value through a node map (identity when map is null); centre nodes take the mean of
// their quad's corners.
bool mapped_corner(const PART* parent, const PART* skin, const Carried& c, int a, int ns, int nq, const int* map,
                   float* out) {
  // Skin nodes 1 to ns stand for nodes of the parent; the nq numbers after them are quad centres,
  // for which the parent has no node. With ns = 100 and nq = 20, a = 103 is the centre of quad row
  // 2 and a = 121 gives false.
  auto parent_node = [&](int b) { return map ? map[b] : b; };
  if (a >= 1 && a <= ns) return node_value(parent, c, parent_node(a), out);
  if (a <= ns || a > ns + nq || !skin->ele_con[Qua04]) return false;
  const int* q = skin->ele_con[Qua04][a - ns - 1];
  float sum[MAX_FLOATS] = {};
  // The quad's corners are in the skin's numbering too, so they pass through the same map. One
  // corner without a value rejects the whole mean, as the factor 0.25 holds for exactly four.
  for (int k = 0; k < 4; ++k) {
    float v[MAX_FLOATS];
    if (!node_value(parent, c, parent_node(q[k]), v)) return false;
    for (int i = 0; i < c.comps; ++i) sum[i] += v[i];
  }
  for (int i = 0; i < c.comps; ++i) out[i] = sum[i] * 0.25f;
  return true;
}

bool parent_element_value(const PART* parent, const PART* skin, const Carried& c, int wedge, float* out) {
  // The Bar02 row of a wedge names the parent element behind it: par[0] is the element type and
  // par[1] the index within that type. The type is range checked before it selects an array.
  const int* par = skin->ele_con[Bar02] ? skin->ele_con[Bar02][wedge] : nullptr;
  const PVEL* re = parent->va[c.v]->re;
  if (!par || !re || par[0] < 0 || par[0] >= DEFINED_TYPES || !re->e[par[0]]) return false;
  int limit = parent->structure ? parent->ncells : parent->ne[par[0]];
  if (par[1] < 0 || par[1] >= limit) return false;
  const float* v = re->e[par[0]][par[1]];
  for (int i = 0; i < c.comps; ++i) out[i] = v[i];
  return true;
}

// The probe value of a carried variable from the tables of the last probe.
bool probe_value(const Carried& c, float* out) {
  // Table rows follow the order of the Vsum lists, so a variable's position in its list is also
  // its row. A variable at position SKIN_LIST_ROOM or later has no row and gives false.
  const int* list = c.type == SCALAR ? Vsum.scalis : c.type == VECTOR ? Vsum.veclis : Vsum.tenlis;
  int n = c.type == SCALAR ? Vsum.numlissca : c.type == VECTOR ? Vsum.numlisvec : Vsum.numlisten;
  if (!list) return false;
  n = n < SKIN_LIST_ROOM ? n : SKIN_LIST_ROOM;
  for (int i = 0; i < n; ++i) {
    if (list[i] != c.v) continue;
    const float* src = c.type == SCALAR ? Scls_skin[i] : c.type == VECTOR ? Vcts_skin[i] : Tens_skin[i];
    for (int k = 0; k < c.comps; ++k) out[k] = src[k];
    return true;
  }
  return false;
}

// Surface point and normal of lower corner k (k = 3: the wedge's centre).
void probe_base(PART* skin, int wedge, int k, float* p0, float* n) {
  const int* row = skin->ele_con[Pen06][wedge];
  const float* field = skin->va[Vfindex]->rn->v;
  float** x = skin->coords;
  // The base point lies halfway between the lower and upper node, so heights 0 and 2 give 1. The
  // normal is read at the lower node alone.
  if (k < 3) {
    for (int d = 0; d < 3; ++d) {
      p0[d] = (x[d][row[k]] + x[d][row[k + 3]]) * 0.5f;
      n[d] = field[3 * row[k] + d];
    }
    return;
  }
  for (int d = 0; d < 3; ++d) {
    float ps = 0.0f, ns = 0.0f;
    for (int j = 0; j < 3; ++j) {
      ps += (x[d][row[j]] + x[d][row[j + 3]]) * 0.5f;
      ns += field[3 * row[j] + d];
    }
    // The mean normal is not brought back to unit length. Normals (1,0,0), (1,0,0) and (0,1,0)
    // give (0.667, 0.333, 0) of length 0.745, so the centre's offset is scaled by that length.
    p0[d] = ps / 3.0f;
    n[d] = ns / 3.0f;
  }
}

// Covers the normals and coordinates that probe_base reads without a test of its own. Both offset
// fills call this before their first probe.
bool has_field(const PART* skin) {
  return skin->va && skin->va[Vfindex] && skin->va[Vfindex]->rn && skin->va[Vfindex]->rn->v && skin->coords;
}

// Locates P in the listed parts (global search when a hint is unknown or `global`), then takes
// every active value there into the probe tables.
bool probe(const float* P, int nparts, const int* plist, int* hp, int* he, int* ht, bool global) {
  double w[WEIGHTS] = {};
  double ev[3] = {};
  // The search works on copies of the hints. They are written back after a hit, so a miss leaves
  // the last good location as the start of the next probe.
  int part = *hp, elem = *he, type = *ht;
  int found;
  if (global || part == -1 || elem == -1 || type == -1)
    found = search_global(P[0], P[1], P[2], nparts, plist, &part, 0, &elem, &type, w, -1, ev, NO_SELECTOR, 0, 0);
  else
    found = search_from(P[0], P[1], P[2], nparts, plist, &part, 0, &elem, &type, w, -1, ev, 1, 0, 0);
  if (found != 1) return false;
  *hp = part;
  *he = elem;
  *ht = type;
  // The counts are cut to the rows the tables have, since get_var_values is handed just a pointer
  // to the first float and cannot see where a table ends.
  int ns = Vsum.numlissca < SKIN_LIST_ROOM ? Vsum.numlissca : SKIN_LIST_ROOM;
  int nv = Vsum.numlisvec < SKIN_LIST_ROOM ? Vsum.numlisvec : SKIN_LIST_ROOM;
  int nt = Vsum.numlisten < SKIN_LIST_ROOM ? Vsum.numlisten : SKIN_LIST_ROOM;
  get_var_values(part, elem, type, w, ALL_LOCATIONS, ns, Vsum.scalis, &Scls_skin[0][0], nv, Vsum.veclis,
                 &Vcts_skin[0][0], nt, Vsum.tenlis, &Tens_skin[0][0]);
  return true;
}

// Probes once per lower corner and once for the element, then hands the values to the frame.
template <class Locate>
void fill_by_probes(int slot, PART* skin, int wedge, Locate locate) {
  // A probe yields all listed variables at one point, while fill_frame goes variable by variable,
  // so the probes run first and are kept. Five node variables and one element variable then cost 4
  // probes instead of 16.
  bool need_elem = false, need_node = false;
  const PART* parent = Parts[slot];
  for (int v = 1; v <= Vsum.highest; ++v) {
    Carried c;
    if (!carried_var(parent, skin, v, &c)) continue;
    (c.loc == PER_NODE ? need_node : need_elem) = true;
  }
  // Values per probe point, taken while the probe tables still hold them.
  struct Got {
    bool found = false;
    float s[SKIN_LIST_ROOM][SKIN_SCLS_WORDS];
    float v[SKIN_LIST_ROOM][SKIN_VCTS_WORDS];
    float t[SKIN_LIST_ROOM][SKIN_TENS_WORDS];
  };
  static Got got[4];  // main thread only
  for (int k = 0; k < 4; ++k) {
    got[k].found = false;
    // Points 0 to 2 serve node values and point 3 the element value. A point that no variable
    // needs is marked as not found before it is skipped, because got still holds the results of an
    // earlier wedge.
    if ((k < 3 && !need_node) || (k == 3 && !need_elem)) continue;
    float p0[3], n[3];
    probe_base(skin, wedge, k, p0, n);
    got[k].found = locate(p0, n);
    if (!got[k].found) continue;
    memcpy(got[k].s, Scls_skin, sizeof Scls_skin);
    memcpy(got[k].v, Vcts_skin, sizeof Vcts_skin);
    memcpy(got[k].t, Tens_skin, sizeof Tens_skin);
  }
  // probe_value reads the shared tables, so the copy of the wanted point is put back before it is
  // asked. Afterwards the tables hold the point taken last.
  auto take = [&](int k, const Carried& c, float* out) {
    if (!got[k].found) return false;
    memcpy(Scls_skin, got[k].s, sizeof Scls_skin);
    memcpy(Vcts_skin, got[k].v, sizeof Vcts_skin);
    memcpy(Tens_skin, got[k].t, sizeof Tens_skin);
    return probe_value(c, out);
  };
  fill_frame(
      slot, skin, wedge, [&](const Carried& c, int k, int, float* out) { return take(k, c, out); },
      [&](const Carried& c, float* out) { return take(3, c, out); });
}

}  // namespace

void build_plist3d() {
  if (Plist3d) free(Plist3d);
  Plist3d = nullptr;
  Pmany3d = 0;
  int* list = static_cast<int*>(D1CALLOC(int, MAXPART, "Plist3d"));
  if (!list) return;
  int n = 0;
  for (int i = 0; i < Numparts; ++i)
    if (Parts[i] && Parts[i]->part_kind == 0 && Parts[i]->twod == 0) list[n++] = i;
  // An empty list is settled before realloc: for size 0 it may return null, which would be taken
  // for a lack of memory.
  if (n == 0) {
    free(list);
    return;
  }
  void* shrunk = realloc(list, static_cast<size_t>(n) * sizeof(int));
  // A failed realloc leaves the old block allocated, so it is freed here. Plist3d stays null and
  // Pmany3d 0.
  if (!shrunk) {
    free(list);
    CX_FAIL(CXE_MEMORY, "Plist3d", D1REALLOC_FAILED);
    return;
  }
  Plist3d = static_cast<int*>(shrunk);
  Pmany3d = n;
}

int onetime_alloc_for_skin_variables() { return vars_cinch_into_lists(0) == -1 ? -1 : 0; }

int setup_for_skin_variables(int nparts, const int* slots, float velocity_offset, float time) {
  // A volume part reads its border without an offset and is probed inside itself with one. A
  // surface part is probed in the volume parts if there is an offset and at least one such part;
  // otherwise its skin keeps the mode it has.
  bool reported = false, volumes_ready = false;
  bool offset = std::fabs(velocity_offset) > Machine_Eps;
  for (int i = 0; i < nparts; ++i) {
    int slot = slots[i];
    PART* s = skin_of(slot);
    if (!s) {
      report_no_skin(slot, reported);
      continue;
    }
    skin_set_time(s) = time;
    if (Parts[slot]->twod == 0) {
      if (!offset) {
        skin_mode(s) = SKIN_MODE_BORDER;
        continue;
      }
      skin_mode(s) = SKIN_MODE_OFFSET;
      prepare_for_probes(slot);
      init_search(1, &slot);
      continue;
    }
    build_plist3d();
    if (Pmany3d > 0 && offset) {
      skin_mode(s) = SKIN_MODE_VOLUMES;
      // The volume parts are shared by all surface parts of the request, so their maps and the
      // search are prepared once per call.
      if (!volumes_ready) {
        volumes_ready = true;
        for (int k = 0; k < Pmany3d; ++k) prepare_for_probes(Plist3d[k]);
        init_search(Pmany3d, Plist3d);
      }
    }
  }
  return 0;
}

void skin_vars_from_surface(int slot, PART* skin, int wedge) {
  const PART* p = Parts[slot];
  // The skin's first nnode nodes carry the same numbers as the part's own, hence the null map
  // below. The quad centres follow them, one per shown cell or per quad.
  int ns = p->nnode;
  int nq = p->structure ? p->nshown : p->ne[Qua04] + p->ne[Qua08];
  fill_frame(
      slot, skin, wedge,
      [&](const Carried& c, int, int a, float* out) { return mapped_corner(p, skin, c, a, ns, nq, nullptr, out); },
      [&](const Carried& c, float* out) { return parent_element_value(p, skin, c, wedge, out); });
}

void skin_vars_from_border(int slot, PART* skin, int wedge) {
  const PART* p = Parts[slot];
  if (!p->border_map) return;
  // Here the skin's first nodes number the border nodes, and border_map leads from such a number
  // to the parent node whose value is read.
  int ns = p->nbord_nodes;
  int nq = p->nbord[Qua04] + p->nbord[Qua08];
  fill_frame(
      slot, skin, wedge,
      [&](const Carried& c, int, int a, float* out) { return mapped_corner(p, skin, c, a, ns, nq, p->border_map, out); },
      [&](const Carried& c, float* out) { return parent_element_value(p, skin, c, wedge, out); });
}

void skin_vars_offset_in_part(int slot, PART* skin, int wedge, float velocity_offset, int* hp, int* he, int* ht) {
  if (!has_field(skin)) return;
  // The sign of the offset is dropped: -0.2 and 0.2 both sample at 0.2 along the normal.
  float d = std::fabs(velocity_offset);
  fill_by_probes(slot, skin, wedge, [&](const float* p0, const float* n) {
    float P[3] = {n[0] * d + p0[0], n[1] * d + p0[1], n[2] * d + p0[2]};
    return probe(P, 1, &slot, hp, he, ht, false);
  });
}

void skin_vars_offset_in_volumes(int slot, PART* skin, int wedge, float velocity_offset, int* hp, int* he, int* ht) {
  if (!has_field(skin)) return;
  // A refill forgets the side settled earlier, and the search for it starts again along the
  // normal.
  if (skin_refill(skin)) {
    skin_side_fixed(skin) = 0;
    skin_side(skin) = 1;
    skin_refill(skin) = 0;
  }
  if (Pmany3d <= 0 || !Plist3d) return;
  int side = skin_side(skin);
  float d = velocity_offset;
  fill_by_probes(slot, skin, wedge, [&](const float* p0, const float* n) {
    // Unlike the fill inside one part, the sign of the offset counts here. With normal (0,0,1) and
    // d = 0.1, side 1 samples 0.1 above the base point and side -1 samples 0.1 below it.
    float sd = static_cast<float>(side) * d;
    float P[3] = {n[0] * sd + p0[0], n[1] * sd + p0[1], n[2] * sd + p0[2]};
    bool unknown = *hp == -1 || *he == -1 || *ht == -1;
    // With the side settled and a complete hint, the search can walk on from the last element.
    // Without either, the whole list has to be searched.
    if (!unknown && skin_side_fixed(skin)) return probe(P, Pmany3d, Plist3d, hp, he, ht, false);
    if (probe(P, Pmany3d, Plist3d, hp, he, ht, true)) {
      skin_side_fixed(skin) = 1;
      return true;
    }
    // Once the side is settled a miss stays a miss. Trying the opposite side for a single corner
    // would mix values from both sides of the surface in one wedge.
    if (skin_side_fixed(skin)) return false;
    side = -1;
    float Q[3] = {p0[0] - n[0] * d, p0[1] - n[1] * d, p0[2] - n[2] * d};
    if (!probe(Q, Pmany3d, Plist3d, hp, he, ht, true)) return false;
    skin_side(skin) = -1;
    skin_side_fixed(skin) = 1;
    return true;
  });
}

void tangent_skin_node_vector(PART* skin, int node, int wedge, int var, int location) {
  const int* row = skin->ele_con[Pen06][wedge];
  // Nodes 0 to 2 are projected onto the lower triangle and 3 to 5 onto the upper one. The order of
  // the corners affects just the sign of the normal, which cancels in the projection.
  static const int lower[3] = {0, 2, 1}, upper[3] = {3, 5, 4};
  const int* t = node < 3 ? lower : upper;
  float** x = skin->coords;
  double a[3], b[3], nrm[3];
  for (int d = 0; d < 3; ++d) {
    a[d] = static_cast<double>(x[d][row[t[1]]]) - x[d][row[t[0]]];
    b[d] = static_cast<double>(x[d][row[t[2]]]) - x[d][row[t[0]]];
  }
  nrm[0] = a[1] * b[2] - a[2] * b[1];
  nrm[1] = a[2] * b[0] - a[0] * b[2];
  nrm[2] = a[0] * b[1] - a[1] * b[0];
  PVAR* pv = skin->va[var];
  float* v = nullptr;
  if (location == PER_NODE)
    v = pv->rn && pv->rn->v ? pv->rn->v + 3 * node : nullptr;
  else if (pv->re && pv->re->e[Pen06])
    v = pv->re->e[Pen06][0];
  if (!v) return;
  double V[3] = {v[0], v[1], v[2]};
  double dn = V[0] * nrm[0] + V[1] * nrm[1] + V[2] * nrm[2];
  double nn = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
  // Dividing by nn makes up for the normal not having unit length: V = (1,2,3) with normal (0,0,2)
  // has dn 6 and nn 4, so z becomes 3 - 1.5 * 2 = 0. A triangle without area has nn 0 and leaves V
  // as it is.
  if (nn > 0.0)
    for (int d = 0; d < 3; ++d) V[d] -= dn / nn * nrm[d];
  for (int d = 0; d < 3; ++d) {
    float f = static_cast<float>(V[d]);
    v[d] = std::fabs(f) < Machine_Eps ? 0.0f : f;
  }
}

int tangent_skin_vectors(int slot, int var, int wedge, int* hint_part, int* hint_elem, int* hint_type,
                         float velocity_offset) {
  PART* s = skin_of(slot);
  if (!s) {
    bool reported = false;
    report_no_skin(slot, reported);
    return -1;
  }
  int loc = -1;
  if (!var_and_pvar_exists(s, var, &loc) || (loc != PER_NODE && loc != PER_ELEM)) return -1;
  if (var <= 0 || var >= Vsum.alloc || !Vars[var] || Vars[var]->type != VECTOR) return -1;
  if (wedge < 0 || wedge >= s->ne[Pen06] || !s->ele_con[Pen06] || !s->coords) return -1;
  // The fill writes this wedge's raw values for all carried variables over those of the wedge
  // before. Values must therefore be used before the next wedge is asked for.
  switch (skin_mode(s)) {
    case SKIN_MODE_SURFACE: skin_vars_from_surface(slot, s, wedge); break;
    case SKIN_MODE_BORDER: skin_vars_from_border(slot, s, wedge); break;
    case SKIN_MODE_OFFSET: skin_vars_offset_in_part(slot, s, wedge, velocity_offset, hint_part, hint_elem, hint_type); break;
    case SKIN_MODE_VOLUMES:
      skin_vars_offset_in_volumes(slot, s, wedge, velocity_offset, hint_part, hint_elem, hint_type);
      break;
    default: break;
  }
  // The projection works in place and so must follow the fill. An element vector is a single row:
  // the first three calls put it into the lower triangle's plane and the last three into the upper
  // one's.
  for (int i = 0; i < 6; ++i) tangent_skin_node_vector(s, i, wedge, var, loc);
  return 1;
}
