// Solids given as lists of faces turned into oriented volume elements.
#include <cstring>
#include <utility>

#include "model/part.h"
#include "readers/zomp4read.h"
#include "server/vecutil.h"

namespace {

// Turns a solid, given as indexes of polygon records, into the node list of a volume element. A
// call to t4_solid_nodes gathers the faces as views into the bank store, picks a builder by
// element type and copies the result out only if the builder succeeds. The builders work from
// connectivity alone: they take a base face, then find the nodes opposite it through the faces
// that share them. Coordinates are read just for the orientation test, so polygons, banks and,
// when orient is set, node rows must be loaded first.
constexpr int MAX_FACES = 6;
constexpr int MAX_FACE_NODES = 8;
constexpr int WORK_NODES = 20;

// A view of one face's node ring; v points into the bank store and is not owned, so a Face must
// not outlive the banks.
struct Face {
  int n = 0;
  const int32_t* v = nullptr;
  // Wraps in both directions, so callers can step back past the start: with n = 4, at(-1) gives
  // ((-1) + 4) % 4 = 3, the last node. n must not be 0.
  int at(int i) const { return v[((i % n) + n) % n]; }
  int find(int node) const {
    for (int i = 0; i < n; ++i)
      if (v[i] == node) return i;
    return -1;
  }
  bool has(int node) const { return find(node) >= 0; }
};

bool gather(const int32_t* faces, int m, Face* f) {
  for (int k = 0; k < m; ++k) {
    const T4_POLYGON& p = T4.polygons.p[faces[k]];
    f[k].n = t4p_count(p);
    f[k].v = bank_run(p.position, f[k].n);
    // An empty face is refused here because Face::at divides by n.
    if (!f[k].v || f[k].n == 0) return false;
  }
  return true;
}

// (a - o) for node indexes.
void diff(int a, int o, float* out) {
  const float* pa = t4_node_row(a);
  const float* po = t4_node_row(o);
  for (int c = 0; c < 3; ++c) out[c] = pa[c] - po[c];
}

// True when (u x w) . h is below 0 for u = a - o, w = b - o, h = c - o.
bool reversed(int o, int a, int b, int c) {
  float u[3], w[3], h[3], n[3];
  diff(a, o, u);
  diff(b, o, w);
  diff(c, o, h);
  cross_prod(u, w, n);
  return dot_prod(n, h) < 0.0f;
}

// Occurrences of a node among faces from..m-1.
int occurrences(const Face* f, int from, int m, int node) {
  int count = 0;
  for (int k = from; k < m; ++k)
    for (int i = 0; i < f[k].n; ++i) count += f[k].v[i] == node;
  return count;
}

// The base list: the first face as it is when its first node is a corner, else rotated by one.
void base_list(const Face* f, int m, int* b) {
  const int n = f[0].n;
  // A corner lies on two faces besides the base, a mid-side node on just one. After this b holds
  // corners at even indexes and mid-side nodes at odd ones, which the quadratic builders rely on.
  const bool corner = occurrences(f, 1, m, f[0].v[0]) == 2;
  for (int i = 0; i < n; ++i) b[i] = corner ? f[0].v[i] : f[0].v[(i + 1) % n];
}

bool shares_none(const Face& a, const int* nodes, int n) {
  for (int i = 0; i < n; ++i)
    if (a.has(nodes[i])) return false;
  return true;
}

// Partner of base node b over the side faces: the neighbour it shares with a second side face.
int partner(const Face* sides, int nsides, int b) {
  for (int k = 0; k < nsides; ++k) {
    const int j = sides[k].find(b);
    if (j < 0) continue;
    const int p = sides[k].at(j - 1), q = sides[k].at(j + 1);
    for (int l = k + 1; l < nsides; ++l) {
      const int jj = sides[l].find(b);
      if (jj < 0) continue;
      const int pp = sides[l].at(jj - 1), qq = sides[l].at(jj + 1);
      return p == pp || p == qq ? p : q;
    }
    return -1;
  }
  return -1;
}

bool tetra4(const Face* f, int* out, bool orient) {
  const int c0 = f[0].v[0];
  int c1 = f[0].v[1], c2 = f[0].v[2];
  int apex = -1;
  // The apex is the first node of the second face that the first face lacks.
  for (int i = 0; i < f[1].n && apex < 0; ++i)
    if (!f[0].has(f[1].v[i])) apex = f[1].v[i];
  if (apex < 0) return false;
  if (orient && reversed(c0, c1, c2, apex)) std::swap(c1, c2);
  out[0] = c0, out[1] = c1, out[2] = c2, out[3] = apex;
  return true;
}

// Mid-side node between corner c and the apex, over faces from..to-1.
int mid_towards(const Face* f, int from, int to, int c, int apex) {
  for (int k = from; k < to; ++k) {
    const int j = f[k].find(c);
    if (j < 0) continue;
    if (f[k].at(j + 2) == apex) return f[k].at(j + 1);
    if (f[k].at(j - 2) == apex) return f[k].at(j - 1);
    return -1;
  }
  return -1;
}

bool tetra10(const Face* f, int* out, bool orient) {
  int b[6];
  base_list(f, 4, b);
  int c0 = b[0], m01 = b[1], c1 = b[2], m12 = b[3], c2 = b[4], m20 = b[5];
  int apex = -1;
  // c0 is on two of the three remaining faces, so at least one of faces 1 and 2 has it. Of the two
  // corners next to c0 there, one belongs to the base and the other is the apex.
  for (int k = 1; k <= 2 && apex < 0; ++k) {
    const int j = f[k].find(c0);
    if (j < 0) continue;
    const int next = f[k].at(j + 2), prev = f[k].at(j - 2);
    if (next == c1) apex = prev;
    else if (prev == c1) apex = next;
    else if (next == c2) apex = prev;
    else if (prev == c2) apex = next;
    else return false;
  }
  if (apex < 0) return false;
  int ma[3];
  const int corners[3] = {c0, c1, c2};
  for (int k = 0; k < 3; ++k)
    if ((ma[k] = mid_towards(f, 1, 4, corners[k], apex)) < 0) return false;
  // Mirroring about c0 exchanges c1 with c2 and everything attached to them; m12 lies between the
  // two and ma[0] belongs to c0, so both stay.
  if (orient && reversed(c0, m01, m20, apex)) {
    std::swap(m01, m20);
    std::swap(c1, c2);
    std::swap(ma[1], ma[2]);
  }
  const int order[10] = {c0, c1, c2, apex, m01, m12, m20, ma[0], ma[1], ma[2]};
  memcpy(out, order, sizeof order);
  return true;
}

bool penta6(const Face* f, int* out, bool orient) {
  int base = -1, top = -1, ns = 0;
  Face sides[3];
  for (int k = 0; k < 5; ++k) {
    if (f[k].n == 3) {
      (base < 0 ? base : top) = k;
    } else if (ns < 3) {
      sides[ns++] = f[k];
    }
  }
  if (base < 0 || top < 0 || ns != 3) return false;
  int bn[3] = {f[base].v[0], f[base].v[1], f[base].v[2]}, tn[3];
  for (int i = 0; i < 3; ++i) {
    tn[i] = partner(sides, 3, bn[i]);
    if (tn[i] < 0 || !f[top].has(tn[i])) return false;
  }
  // Both triangles are swapped alike, so that tn[i] remains the partner of bn[i].
  if (orient && reversed(bn[0], bn[1], bn[2], tn[0])) {
    std::swap(bn[1], bn[2]);
    std::swap(tn[1], tn[2]);
  }
  for (int i = 0; i < 3; ++i) out[i] = bn[i], out[3 + i] = tn[i];
  return true;
}

// The first face after the base that shares none of the base nodes, and the other four.
bool opposite_and_sides(const Face* f, const int* base, int nbase, int* opp, Face* sides) {
  *opp = -1;
  for (int k = 1; k < 6 && *opp < 0; ++k)
    if (shares_none(f[k], base, nbase)) *opp = k;
  if (*opp < 0) return false;
  int ns = 0;
  for (int k = 1; k < 6; ++k)
    if (k != *opp) sides[ns++] = f[k];
  return ns == 4;
}

bool hexa8(const Face* f, int* out, bool orient) {
  int b[4] = {f[0].v[0], f[0].v[1], f[0].v[2], f[0].v[3]}, t[4];
  int opp = -1;
  Face sides[4];
  if (!opposite_and_sides(f, b, 4, &opp, sides)) return false;
  for (int i = 0; i < 4; ++i) {
    t[i] = partner(sides, 4, b[i]);
    if (t[i] < 0 || !f[opp].has(t[i])) return false;
  }
  // b[1] and b[3] are the ring neighbours of b[0]; exchanging them reverses the ring while b[0]
  // and b[2] stay.
  if (orient && reversed(b[0], b[1], b[3], t[0])) {
    std::swap(b[1], b[3]);
    std::swap(t[1], t[3]);
  }
  for (int i = 0; i < 4; ++i) out[i] = b[i], out[4 + i] = t[i];
  return true;
}

bool hexa20(const Face* f, int* out, bool orient) {
  int b[8];
  base_list(f, 6, b);
  int opp = -1;
  Face sides[4];
  if (!opposite_and_sides(f, b, 8, &opp, sides)) return false;
  // Both arrays are indexed like b; side is filled for corners only, at even indexes.
  int above[8], side[8] = {};
  for (int i = 0; i < 8; ++i) {
    int k = 0, j = -1;
    for (; k < 4 && j < 0; ++k) j = sides[k].find(b[i]);
    if (j < 0) return false;
    // The loop steps k once more after a hit, so the face found is k - 1 and the search for the
    // second one can start at k.
    const Face& s = sides[k - 1];
    if (i % 2 == 1) {
      // Halfway round an eight-node ring from a base mid-side node is the mid-side node of the
      // opposite edge.
      above[i] = s.at(j + 4);
      continue;
    }
    const int mp = s.at(j - 1), mn = s.at(j + 1), cp = s.at(j - 2), cn = s.at(j + 2);
    int jj = -1, l = k;
    for (; l < 4 && jj < 0; ++l) jj = sides[l].find(b[i]);
    if (jj < 0) return false;
    const Face& o = sides[l - 1];
    const int omp = o.at(jj - 1), omn = o.at(jj + 1), ocp = o.at(jj - 2), ocn = o.at(jj + 2);
    // The two side faces at a corner share the edge rising from it, so the common direct neighbour
    // is its mid-side node and the common node two steps away is the corner above.
    side[i] = mp == omp || mp == omn ? mp : mn;
    above[i] = cp == ocp || cp == ocn ? cp : cn;
    if (!f[opp].has(above[i])) return false;
  }
  for (int i = 1; i < 8; i += 2)
    if (!f[opp].has(above[i])) return false;
  if (orient && reversed(b[0], b[1], b[7], above[0])) {
    // Reverses the ring about b[0]: 1 with 7, 2 with 6, 3 with 5, while 0 and 4 stay.
    for (int i = 1; i <= 3; ++i) {
      std::swap(b[i], b[8 - i]);
      std::swap(above[i], above[8 - i]);
    }
    std::swap(side[2], side[6]);
  }
  // Output order is base corners, opposite corners, base mid-sides, opposite mid-sides, then the
  // mid-sides of the rising edges.
  const int order[20] = {b[0],     b[2],     b[4],     b[6],     above[0], above[2], above[4],
                         above[6], b[1],     b[3],     b[5],     b[7],     above[1], above[3],
                         above[5], above[7], side[0],  side[2],  side[4],  side[6]};
  memcpy(out, order, sizeof order);
  return true;
}

bool solid_by_type(int type, const Face* f, int* out, bool orient) {
  switch (type) {
    case 7: return tetra4(f, out, orient);
    case 8: return tetra10(f, out, orient);
    case 11: return penta6(f, out, orient);
    case 13: return hexa8(f, out, orient);
    case 14: return hexa20(f, out, orient);
    default: return false;
  }
}

// The result is dropped: if the faces cannot be resolved, nodes is left as the caller had it.
void by_record(int solid, int* nodes) {
  const T4_SOLID& s = T4.solids.p[solid];
  const int m = t4s_faces(s);
  const int32_t* faces = bank_run(s.position, m);
  if (faces) t4_solid_nodes(t4s_type(s), faces, m, nodes, true);
}

}  // namespace

bool t4_solid_nodes(int type, const int32_t* faces, int m, int* nodes, bool orient) {
  if (m < 4 || m > MAX_FACES) return false;
  Face f[MAX_FACES];
  if (!gather(faces, m, f)) return false;
  for (int k = 0; k < m; ++k)
    if (f[k].n > MAX_FACE_NODES) return false;
  // Built in a scratch array so that a failure leaves nodes untouched; the caller needs room for
  // just Conmany[type] entries.
  int work[WORK_NODES];
  if (!solid_by_type(type, f, work, orient)) return false;
  memcpy(nodes, work, static_cast<size_t>(Conmany[type]) * sizeof(int));
  return true;
}

void swap_ints(int* list, int i, int j) { std::swap(list[i], list[j]); }

void solid_to_tetra4(int solid, int* nodes) { by_record(solid, nodes); }
void solid_to_tetra10(int solid, int* nodes) { by_record(solid, nodes); }
void solid_to_penta6(int solid, int* nodes) { by_record(solid, nodes); }
void solid_to_hexa8(int solid, int* nodes) { by_record(solid, nodes); }
void solid_to_hexa20(int solid, int* nodes) { by_record(solid, nodes); }

// Solids with no faces or no usable node list are skipped, and mixed ones are gathered under label
// 1. Returns 1 at the first element that cannot be placed, without undoing those already added.
int t4_solid_parts(int first) {
  for (int s = 0; s < Zomp4_header[1]; ++s) {
    const T4_SOLID& r = T4.solids.p[s];
    if (t4s_faces(r) == 0) continue;
    int nodes[WORK_NODES];
    const int32_t* faces = bank_run(r.position, t4s_faces(r));
    // the faces were checked when the solid was classified
    if (!faces || !t4_solid_nodes(t4s_type(r), faces, t4s_faces(r), nodes, true)) continue;
    const int label = t4s_mixed(r) ? 1 : r.label;
    const int slot = t4_label_slot(label, first);
    if (slot < 0 || t4_add_element(slot, label, t4s_type(r), nodes) != 0) return 1;
  }
  return 0;
}
