// Surface-of-revolution clip field.
#include "clip/revolution.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "clip/clipfield.h"
#include "elements/barorder.h"
#include "iso/isofield.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/vecutil.h"

namespace {

constexpr const char* REVO = "revolution_clip_field";
constexpr const char* CLIP_SOURCE = "main.cpp";  // the clip reports name the server's main source
constexpr int LAST_VISITED_TYPE = Hex20;        // n-sided elements are not visited
constexpr int MAX_TAKEN = 20;                   // nodes an element can give
constexpr int COORD_WORDS = 3;                  // r, theta, z per running node

template <class T>
std::unique_ptr<T[]> zeroed(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// Corners only for the quadratic volumes, every node otherwise.
int taken_count(int type) {
  switch (type) {
    case Tet10: return 4;
    case Pyr13: return 5;
    case Pen15: return 6;
    case Hex20: return 8;
    default: return Conmany[type];
  }
}

// Points are numbered 0 to nseg and segment j joins points j - 1 and j, so the per-segment arrays
// have nseg + 1 entries and entry 0 is unused.
struct Profile {
  int nseg = 0;
  std::unique_ptr<double[]> r, z, lzmin, lzmax, lrmin, lrmax;
  std::unique_ptr<int[]> flat;
  bool first_flat = false, last_flat = false, all_flat = false;
  double zmin = 0, zmax = 0, rmin = 0, rmax = 0;  // profile box
};

// Ranges of the parents' converted nodes.
struct Ranges {
  double rmin = std::numeric_limits<double>::max(), rmax = -std::numeric_limits<double>::max();
  double zmin = std::numeric_limits<double>::max(), zmax = -std::numeric_limits<double>::max();
};

bool below_eps(double v) { return std::fabs(static_cast<float>(v)) < Machine_Eps; }

// r at height zz on the line through profile points a and b.
double line_r(const Profile& p, int a, int b, double zz) {
  // The slope form divides by dz, so callers must rule out a flat segment first; a nearly constant
  // radius gives the mean of the two. For points (r 1, z 0) and (r 3, z 4), height 6 gives 0.5 * 6
  // + 4 / 4 = 4.
  const double dz = p.z[b] - p.z[a], dr = p.r[b] - p.r[a];
  if (below_eps(dr)) return (p.r[a] + p.r[b]) / 2.0;
  return (dr / dz) * zz + (p.r[a] * p.z[b] - p.r[b] * p.z[a]) / dz;
}

// Segment 1 starts the profile box and the others widen it, so calls must come in rising order of
// j, each after the segment's end points have their final place.
void seg_box(Profile& p, int j) {
  p.lzmin[j] = std::fmin(p.z[j - 1], p.z[j]);
  p.lzmax[j] = std::fmax(p.z[j - 1], p.z[j]);
  p.lrmin[j] = std::fmin(p.r[j - 1], p.r[j]);
  p.lrmax[j] = std::fmax(p.r[j - 1], p.r[j]);
  if (j == 1) {
    p.zmin = p.lzmin[1], p.zmax = p.lzmax[1], p.rmin = p.lrmin[1], p.rmax = p.lrmax[1];
  } else {
    p.zmin = std::fmin(p.zmin, p.lzmin[j]);
    p.zmax = std::fmax(p.zmax, p.lzmax[j]);
    p.rmin = std::fmin(p.rmin, p.lrmin[j]);
    p.rmax = std::fmax(p.rmax, p.lrmax[j]);
  }
}

// Stretches the end segments to the parts' range and builds the segment and profile boxes.
void shape_profile(Profile& p, const Ranges& g) {
  const int ns = p.nseg;
  p.all_flat = true;
  for (int j = 1; j <= ns; ++j) {
    p.flat[j] = static_cast<float>(p.z[j] - p.z[j - 1]) < Machine_Eps ? 1 : 0;
    if (j == 1) {
      p.first_flat = p.flat[1] != 0;
      if (p.first_flat) {
        // A flat end has no slope to follow in height, so its outer point moves in radius instead,
        // away from point 1, to the parts' limit on that side.
        p.r[0] = p.r[0] <= p.r[1] ? g.rmin : g.rmax;
      } else {
        // r0 is worked out before z[0] changes because line_r reads it. With points (1, 0) and (3,
        // 4) and a lowest part height of -2, point 0 becomes (0, -2).
        const double r0 = line_r(p, 0, 1, g.zmin);
        p.z[0] = g.zmin;
        p.r[0] = r0;
      }
    }
    if (j == ns) {
      p.last_flat = p.flat[j] != 0;
      if (p.last_flat) {
        p.r[j] = p.r[j - 1] < p.r[j] ? g.rmax : g.rmin;
      } else {
        const double rj = line_r(p, j - 1, j, g.zmax);
        p.r[j] = rj;
        p.z[j] = g.zmax;
      }
    }
    seg_box(p, j);
    if (!p.flat[j]) p.all_flat = false;
  }
}

// Field of one element from its taken nodes' converted coordinates.
struct ElementPass {
  const Profile& p;
  const float* rz;  // r, theta, z per running index
  // Uses the running index, as rz does, and turns 1 once distance() has given the node a value; f
  // is indexed by the part's own node number.
  int* used;
  float* f;
  int base;          // running index of node 0 of this part
  int last_ref = 0;  // reference segment last chosen in this call (0 none yet)

  float r_of(int n) const { return rz[COORD_WORDS * (base + n)]; }
  float z_of(int n) const { return rz[COORD_WORDS * (base + n) + 2]; }

  // Leaves used at 0, so a value given here is provisional: a later element that reaches the
  // profile can replace it, while a node that already has a distance is passed over.
  void fill(const int* nodes, int k, float value) {
    for (int i = 0; i < k; ++i)
      if (!used[base + nodes[i]]) f[nodes[i]] = value;
  }

  void element(const int* nodes, int k) {
    double zmin = z_of(nodes[0]), zmax = zmin, rmin = r_of(nodes[0]), rmax = rmin;
    for (int i = 1; i < k; ++i) {
      zmin = std::min<double>(zmin, z_of(nodes[i]));
      zmax = std::max<double>(zmax, z_of(nodes[i]));
      rmin = std::min<double>(rmin, r_of(nodes[i]));
      rmax = std::max<double>(rmax, r_of(nodes[i]));
    }
    // Clear of a flat end cap: the side of that end segment (below the first, above the last).
    if (p.first_flat && zmax < p.zmin) return fill(nodes, k, p.r[1] > p.r[0] ? -1.0f : 1.0f);
    if (p.last_flat && zmin > p.zmax) return fill(nodes, k, p.r[p.nseg] >= p.r[p.nseg - 1] ? 1.0f : -1.0f);
    // Positive is the side towards the axis and negative the side beyond the profile; the tie rule
    // in distance() uses the same signs. A sloping end needs no height test, since shape_profile
    // put it at the parts' own limit.
    if (rmax < p.rmin) return fill(nodes, k, 1.0f);
    if (rmin > p.rmax) return fill(nodes, k, -1.0f);
    distance(nodes, k, zmin, zmax, rmin, rmax);
  }

  // Visits the segments in order and measures the nodes against those whose boxes meet the
  // element's box. If none does, the whole element gets one side value.
  void distance(const int* nodes, int k, double zmin, double zmax, double rmin, double rmax) {
    int ref = 0;
    bool reached = false;
    const float eps = Machine_Eps;
    for (int j = 1; j <= p.nseg; ++j) {
      // Stopping here relies on the segments running from low to high: those after j are taken to
      // start higher still.
      if (p.lzmin[j] > zmax) break;
      if (zmin > p.lzmax[j]) continue;
      // The first sloping segment level with the element is kept even if its radii are out of
      // reach, because the side test after the loop needs it; last_ref passes it on to later
      // elements.
      if (!ref && !p.flat[j]) ref = last_ref = j;
      if (rmax < p.lrmin[j] || rmin > p.lrmax[j]) continue;
      reached = true;
      for (int i = 0; i < k; ++i) {
        const int n = nodes[i];
        const float nr = r_of(n), nz = z_of(n);
        int side = 0;
        const float d = distance_to_seg(p.r[j - 1], p.z[j - 1], p.r[j], p.z[j], nr, nz, &side);
        int& u = used[base + n];
        if (!u) {
          // A side of 0 counts as lying on the profile only when the distance is below eps;
          // otherwise the node stays unset for a later segment or element.
          if (side != 0) {
            f[n] = side > 0 ? d : -d;
            u = 1;
          } else if (d < eps) {
            f[n] = 0.0f;
            u = 1;
          }
          continue;
        }
        if (j < 2) continue;
        const float a = std::fabs(f[n]);
        if (d < a) {
          if (side != 0)
            f[n] = side > 0 ? d : -d;
          else if (d < eps)
            f[n] = 0.0f;
        } else if (d == a && !(p.flat[j] && p.flat[j - 1])) {
          // Two segments can give the same distance, as at a shared corner, so the radius decides
          // the sign. If both give 0.5 and segment j spans radii 2 to 4, a node at radius 5 gets
          // -0.5, one at 1.5 gets 0.5, and one at 3 keeps its earlier sign.
          if (nr > p.lrmax[j])
            f[n] = -d;
          else if (nr < p.lrmin[j])
            f[n] = d;
        }
      }
    }
    if (reached) return;
    // Before any element chose a reference segment, the first segment stands in.
    const int s = ref ? ref : (last_ref ? last_ref : 1);
    // The element meets no segment box, so its first node speaks for all of them.
    const int side = side_of_seg(p.r[s - 1], p.z[s - 1], p.r[s], p.z[s], r_of(nodes[0]), z_of(nodes[0]));
    fill(nodes, k, static_cast<float>(side));
  }
};

// The profile points in model coordinates, chained from the line part; false after the report
// (or the standard-output line) for a line part that cannot give one.
bool line_points(int line_part, std::vector<double>& xyz) {
  const int s = clip_field_slot(line_part);
  if (s < 0) {
    Cx_err = CXE_UNDEF_TERM;
    cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Undefined revolution line part id", 0);
    return false;
  }
  const PART* p = Parts[s];
  auto push = [&](int n) {
    if (n < 1 || n > p->nnode || !p->coords) return false;
    for (int c = 0; c < 3; ++c) xyz.push_back(p->coords[c][n]);
    return true;
  };
  if (p->structure == 0) {
    // Taking the first node of each bar and then the second node of the last gives a chain only if
    // every bar starts where the one before ended: bars 1-2, 2-3 and 3-4 give 1, 2, 3, 4.
    const int rc = order_bar2s(s);
    if (rc != 0) {
      Cx_err = rc;
      cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Ordering the Bar02s of the line part", 0);
      return false;
    }
    const int nseg = p->ne[Bar02];
    for (int i = 0; i < nseg; ++i)
      if (!push(p->ele_con[Bar02][i][0])) return false;
    return nseg < 1 || push(p->ele_con[Bar02][nseg - 1][1]);
  }
  bool ok = p->cell_type == Bar02;
  int nodes[2] = {0, 0}, lastnode = 0;
  for (int c = 0; ok && c < p->ncells; ++c) {
    ok = structured_cell_nodes(s, Bar02, c, nodes, 0) == 1 && push(nodes[0]);
    lastnode = nodes[1];
  }
  if (ok && p->ncells > 0) ok = push(lastnode);
  if (!ok) std::printf("Revolution line part isn't valid\n");
  return ok;
}

}  // namespace

// Works in a fixed order: number and convert the parents' nodes, read the profile, stretch it to
// the nodes' range, then fill each parent's field at Vfindex. The stretch needs the range over all
// parents, so no field can be computed while nodes are still being converted. Returns 1, or -1 on
// failure.
int revolution_clip_field(int nparents, const int* parents, float ax, float ay, float az, float ox, float oy,
                          float oz, int npts, const float* rin, const float* zin, int line_part, int source,
                          int keep_cache) {
  if (ax == 0.0f && ay == 0.0f && az == 0.0f) {
    Cx_err = CXE_UNDEF_TERM;
    cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Undefined revolution tool axis, <0,0,0>", 0);
    return -1;
  }
  double m[16];
  clip_axis_frame_d(ax, ay, az, ox, oy, oz, m);
  auto to_frame = [&m](double x, double y, double z, double* cyl) {
    double q[3] = {x, y, z};
    premult_d(q, m);
    cartesian_to_cylindrical_d(q, cyl);
  };

  // Running node indices; the converted coordinates go to scratch, so the parts' own
  // coordinates are never changed.
  std::vector<int> slots(nparents > 0 ? static_cast<size_t>(nparents) : 0, -1);
  // Node n of parent i has running index base[i] + n. Parents of 10 and 5 nodes get bases 0 and
  // 10, so node 3 of the second is 13; 16 entries of 3 words are taken because index 0 is unused.
  std::vector<size_t> base(slots.size(), 0);
  size_t total = 0;
  for (int i = 0; i < nparents; ++i) {
    slots[i] = clip_field_slot(parents[i]);
    if (slots[i] < 0) continue;
    base[i] = total;
    const int nn = Parts[slots[i]]->coords ? Parts[slots[i]]->nnode : 0;
    total += nn > 0 ? static_cast<size_t>(nn) : 0;
  }
  const size_t words = (total + 1) * COORD_WORDS;
  if (total >= 1) {
    // The size is passed to temp_alloc as an int, so the word count must fit one; the division
    // catches a product that wrapped around.
    if (words / COORD_WORDS != total + 1 || words > static_cast<size_t>(INT32_MAX)) {
      Cx_err = CXE_MAXDIM;
      cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Allocating tmp revolution scalar field", 0);
      return -1;
    }
    if (temp_alloc(T_SCAL, static_cast<int>(words), 0, 0) != 1) {
      cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Allocating tmp revolution scalar field", errno);
      return -1;
    }
  }
  float* rz = total >= 1 ? TA.scal.p : nullptr;
  Ranges g;
  for (int i = 0; i < nparents; ++i) {
    if (slots[i] < 0) continue;
    const PART* p = Parts[slots[i]];
    if (!p->coords) continue;
    for (int n = 1; n <= p->nnode; ++n) {
      double cyl[3];
      to_frame(p->coords[0][n], p->coords[1][n], p->coords[2][n], cyl);
      float* w = rz + COORD_WORDS * (base[i] + static_cast<size_t>(n));
      for (int c = 0; c < 3; ++c) w[c] = static_cast<float>(cyl[c]);
      // The range is taken from the stored floats, not the doubles, so that it agrees exactly with
      // the heights and radii the elements are later tested with.
      g.rmin = std::min<double>(g.rmin, w[0]);
      g.rmax = std::max<double>(g.rmax, w[0]);
      g.zmin = std::min<double>(g.zmin, w[2]);
      g.zmax = std::max<double>(g.zmax, w[2]);
    }
  }

  int result = 1;
  std::unique_ptr<int[]> used = zeroed<int>(total + 1);
  if (!used) {
    Cx_err = CXE_MEMORY;
    cx_report_error(REVO, CLIP_SOURCE, __LINE__, D1CALLOC_FAILED, errno);
    cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Allocating (int*) used", errno);
    result = -1;
  }

  // Profile points in the tool frame, low end first.
  std::vector<double> pr, pz;
  if (result == 1) {
    if (source == 0) {
      // These points are taken as radius and height in the tool frame already, in the order given.
      // A null array gives no points and ends in the report on too few points.
      for (int i = 0; i < npts && rin && zin; ++i) {
        pr.push_back(rin[i]);
        pz.push_back(zin[i]);
      }
    } else {
      std::vector<double> xyz;
      if (!line_points(line_part, xyz)) {
        result = -1;
      } else {
        const size_t np = xyz.size() / 3;
        for (size_t i = 0; i < np; ++i) {
          double cyl[3];
          to_frame(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], cyl);
          pr.push_back(cyl[0]);
          pz.push_back(cyl[2]);
        }
        // Only the two ends are compared. A line running from top to bottom is turned over, radii
        // and heights alike, so that the pairs stay matched.
        if (np >= 2 && pz.back() < pz.front()) {
          std::reverse(pr.begin(), pr.end());
          std::reverse(pz.begin(), pz.end());
        }
      }
    }
  }
  // Without a segment there are no ends to stretch and no side to take.
  if (result == 1 && pr.size() < 2) {
    Cx_err = CXE_UNDEF_TERM;
    cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Revolution profile needs at least two points", 0);
    result = -1;
  }

  Profile prof;
  if (result == 1) {
    const size_t n = pr.size();
    prof.nseg = static_cast<int>(n - 1);
    prof.r = zeroed<double>(n);
    prof.z = zeroed<double>(n);
    prof.flat = zeroed<int>(n);
    prof.lzmin = zeroed<double>(n);
    prof.lzmax = zeroed<double>(n);
    prof.lrmin = zeroed<double>(n);
    prof.lrmax = zeroed<double>(n);
    const struct {
      bool ok;
      const char* name;
    } arrays[] = {{!!prof.r, "revo - part_pts_r"},  {!!prof.z, "revo - part_pts_z"},
                  {!!prof.flat, "revo - flat"},     {!!prof.lzmin, "revo - lzmin"},
                  {!!prof.lzmax, "revo - lzmax"},   {!!prof.lrmin, "revo - lrmin"},
                  {!!prof.lrmax, "revo - lrmax"}};
    for (const auto& a : arrays) {
      if (a.ok) continue;
      Cx_err = CXE_MEMORY;
      cx_report_error(a.name, CLIP_SOURCE, __LINE__, D1CALLOC_FAILED, errno);
      result = -1;
    }
    if (result == 1) {
      for (size_t i = 0; i < n; ++i) prof.r[i] = pr[i], prof.z[i] = pz[i];
      shape_profile(prof, g);
    }
  }

  if (result == 1) {
    int last_ref = 0;
    for (int i = 0; i < nparents; ++i) {
      const int s = slots[i];
      if (s < 0) continue;
      if (inpvar_alloc_field(s, 0, SCALAR, PER_NODE, nullptr, 1) != 1 || !Parts[s]->va || !Parts[s]->va[Vfindex]) {
        const int e = errno;
        Cx_err = CXE_MEMORY;
        cx_report_error(REVO, CLIP_SOURCE, __LINE__, "Allocating revolution scalar field", e);
        // The other parents are still worked on, but the call returns -1.
        result = -1;
        continue;
      }
      const PART* p = Parts[s];
      PVAR* fv = p->va[Vfindex];
      if (p->nnode < 1 || !p->coords || !fv->rn || !fv->rn->v) continue;
      ElementPass pass{prof, rz, used.get(), fv->rn->v, static_cast<int>(base[i]), last_ref};
      if (p->structure != 0) {
        const int ct = p->cell_type;
        int nodes[8];
        if (ct == Bar02 || ct == Qua04 || ct == Hex08)
          for (int c = 0; c < p->ncells; ++c)
            if (structured_cell_nodes(s, ct, c, nodes, 0) == 1) pass.element(nodes, Conmany[ct]);
      } else {
        for (int t = Point; t <= LAST_VISITED_TYPE; ++t) {
          if (!p->ele_con[t]) continue;
          const int k = taken_count(t);
          for (int e = 0; e < p->ne[t]; ++e) {
            const int* row = p->ele_con[t][e];
            int nodes[MAX_TAKEN];
            bool ok = true;
            for (int q = 0; q < k; ++q) {
              nodes[q] = row[q];
              // One node number out of range drops the whole element, since the numbers index rz,
              // used and the field directly.
              ok = ok && row[q] >= 1 && row[q] <= p->nnode;
            }
            if (ok) pass.element(nodes, k);
          }
        }
      }
      // The next parent starts with this reference segment, so an element there that is level with
      // no sloping segment can still use it.
      last_ref = pass.last_ref;
    }
  }

  // Type11 records for each usable parent whether the profile came from the arrays or from a line
  // part; a nonzero keep_cache leaves the earlier mark in place.
  if (!keep_cache)
    for (int i = 0; i < nparents; ++i)
      if (slots[i] >= 0) Type11[slots[i]] = source == 0 ? CLIP_FIELD_REVOLUTION : CLIP_FIELD_REVOLUTION_LINE;
  return result;
}
