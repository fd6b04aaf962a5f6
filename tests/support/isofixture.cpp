/*
 * Generates lattice parts, node fields and comparable dumps for isosurface tests.
 * make_iso_lattice() collects points and element rows in local containers first and creates the
 * part once the node count is known. The field functions then evaluate a callback per node of such
 * a part, so coordinates must already be set. ScopedTmpdir redirects TMPDIR for its lifetime.
 */
#include "support/isofixture.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include "model/elemtables.h"
#include "model/part.h"
#include "model/vars.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"

namespace corvexa_test {

namespace {

using P3 = std::array<double, 3>;

// The triple product of the edges from a, six times the tetrahedron's volume. It is 1 for the
// origin and the three unit points; callers use only the sign, to find the orientation.
double signed_volume(const P3& a, const P3& b, const P3& c, const P3& d) {
  P3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]},
      w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

}  // namespace

int make_iso_lattice(int client, int type, int n) {
  // Quadratic types: the linear lattice plus a node at the middle of every element edge.
  const int want_type = type;
  if (type == Hex20) type = Hex08;
  if (type == Tet10) type = Tet04;
  std::vector<P3> pts;
  std::map<std::array<int, 3>, int> ids;  // doubled coordinates -> node number
  auto node = [&](double x, double y, double z) {
    // Doubling makes half coordinates whole, so lookups are exact: 0.5 becomes 1. Neighbouring
    // cells thus share their corner and mid-edge nodes.
    std::array<int, 3> key{static_cast<int>(2 * x), static_cast<int>(2 * y), static_cast<int>(2 * z)};
    auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    pts.push_back({x, y, z});
    return ids[key] = static_cast<int>(pts.size());
  };
  std::vector<std::vector<int>> rows;
  // Zero layers in a direction still gives one pass of the loop below, at index 0.
  const int nz = (type == Qua04 || type == Tri03 || type == Bar02) ? 0 : n;
  const int ny = type == Bar02 ? 0 : n;
  for (int k = 0; k < (nz ? nz : 1); ++k)
    for (int j = 0; j < (ny ? ny : 1); ++j)
      for (int i = 0; i < n; ++i) {
        // Bit 0 of b steps in x, bit 1 in y, bit 2 in z: b = 5 is (i + 1, j, k + 1).
        auto c = [&](int b) { return node(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1)); };
        // Cube corners by bit (x, y, z); hexa8 node order.
        const int h[8] = {c(0), c(1), c(3), c(2), c(4), c(5), c(7), c(6)};
        if (type == Bar02) {
          rows.push_back({c(0), c(1)});
        } else if (type == Qua04) {
          rows.push_back({c(0), c(1), c(3), c(2)});
        } else if (type == Tri03) {
          rows.push_back({c(0), c(1), c(3)});
          rows.push_back({c(0), c(3), c(2)});
        } else if (type == Hex08) {
          rows.push_back(std::vector<int>(h, h + 8));
        } else if (type == Pen06) {
          // The cell is cut along the diagonal from corner 0 to corner 3 into two prisms standing
          // on z.
          rows.push_back({c(0), c(1), c(3), c(4), c(5), c(7)});
          rows.push_back({c(0), c(3), c(2), c(4), c(7), c(6)});
        } else if (type == Tet04) {
          // Along the main diagonal: every face split from its lowest to its highest corner.
          const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
          for (const auto& a : axes) {
            // Each axis order is one path from corner 0 to corner 7. Axes {1, 0, 2} give b1 = 2
            // and b2 = 3, so corners 0, 2, 3, 7; that volume is negative, and the swap below makes
            // it 0, 3, 2, 7.
            int b1 = 1 << a[0], b2 = b1 | (1 << a[1]);
            std::vector<int> t{c(0), c(b1), c(b2), c(7)};
            const P3& p0 = pts[t[0] - 1];
            if (signed_volume(p0, pts[t[1] - 1], pts[t[2] - 1], pts[t[3] - 1]) < 0) std::swap(t[1], t[2]);
            rows.push_back(t);
          }
        } else if (type == Pyr05) {
          const int ctr = node(i + 0.5, j + 0.5, k + 0.5);
          const int faces[6][4] = {{h[0], h[3], h[2], h[1]}, {h[4], h[5], h[6], h[7]}, {h[0], h[1], h[5], h[4]},
                                   {h[1], h[2], h[6], h[5]}, {h[2], h[3], h[7], h[6]}, {h[3], h[0], h[4], h[7]}};
          for (const auto& f : faces) {
            // Base turned so the apex lies above it.
            std::vector<int> r{f[0], f[1], f[2], f[3], ctr};
            // Swapping two opposite base corners reverses the winding and keeps the base a proper
            // quadrilateral.
            if (signed_volume(pts[r[0] - 1], pts[r[1] - 1], pts[r[2] - 1], pts[ctr - 1]) < 0) std::swap(r[1], r[3]);
            rows.push_back(r);
          }
        }
      }
  if (want_type != type) {
    static const int hex_edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                         {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    static const int tet_edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    const int(*edges)[2] = want_type == Hex20 ? hex_edges : tet_edges;
    const int nedges = want_type == Hex20 ? 12 : 6;
    for (std::vector<int>& r : rows) {
      const std::vector<int> corners = r;
      for (int e = 0; e < nedges; ++e) {
        // Copies, not references: node() may grow pts and move its elements.
        const P3 a = pts[corners[edges[e][0]] - 1], b = pts[corners[edges[e][1]] - 1];
        r.push_back(node((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2));
      }
    }
    type = want_type;
  }
  const int nnode = static_cast<int>(pts.size());
  int slot = add_test_part(client, nnode);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  // Node numbers start at 1, so entry 0 stays unused.
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  for (int v = 1; v <= nnode; ++v)
    for (int d = 0; d < 3; ++d) p->coords[d][v] = static_cast<float>(pts[v - 1][d]);
  p->twod = type >= Tet04 ? 0 : 1;
  if (!add_elements(slot, type, rows)) return -1;
  return slot;
}

int add_node_field(int slot, const std::function<float(float, float, float)>& f) {
  PART* p = Parts[slot];
  return add_part_variable(slot, 0, SCALAR, PER_NODE, [p, f](int n, int) {
    return f(p->coords[0][n], p->coords[1][n], p->coords[2][n]);
  });
}

int add_random_field(int slot, unsigned seed) {
  // Copies of the callback share this one generator, so the sequence continues whichever copy is
  // called. Equal seeds repeat the values when nodes are visited in the same order.
  auto rng = std::make_shared<std::mt19937>(seed);
  return add_part_variable(slot, 0, SCALAR, PER_NODE, [rng](int, int) {
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(*rng);
  });
}

// Flattens the part to one vector: node count, all x, all y, all z, then for each element type its
// count and rows. Node order and element order therefore both matter in a comparison.
std::vector<float> iso_part_dump(int client) {
  const PART* p = Parts[Part_cross[client]];
  std::vector<float> out{static_cast<float>(p->nnode)};
  for (int d = 0; d < 3 && p->nnode > 0; ++d) out.insert(out.end(), p->coords[d] + 1, p->coords[d] + 1 + p->nnode);
  for (int t : {Bar02, Tri03, Nsided}) {
    out.push_back(static_cast<float>(p->ne[t]));
    const int w = t == Nsided ? NSIDED_WIDTH : Conmany[t];
    // An Nsided row starts with its own node count, so a row of 4 nodes adds 5 values and the
    // unused rest is left out.
    for (int e = 0; e < p->ne[t]; ++e)
      for (int j = 0; j < w && (t != Nsided || j <= p->ele_con[t][e][0]); ++j)
        out.push_back(static_cast<float>(p->ele_con[t][e][j]));
  }
  return out;
}

bool ScopedTmpdir::make(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  // On failure dir_ stays empty, which tells the destructor that TMPDIR was not changed.
  if (!mkdtemp(tmpl.data())) return false;
  dir_ = tmpl;
  const char* old = std::getenv("TMPDIR");
  had_ = old != nullptr;
  // Copied before setenv(), which may invalidate the pointer from getenv().
  if (had_) old_ = old;
  setenv("TMPDIR", dir_.c_str(), 1);
  return true;
}

ScopedTmpdir::~ScopedTmpdir() {
  if (dir_.empty()) return;
  if (DIR* d = opendir(dir_.c_str())) {
    // rmdir() needs an empty directory, so the files go first. Names starting with a dot are
    // skipped, which covers "." and "..".
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') std::remove((dir_ + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir_.c_str());
  if (had_)
    setenv("TMPDIR", old_.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace corvexa_test
