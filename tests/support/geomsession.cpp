/*
 * Sends geometry requests and decodes their replies, and builds small models and parts for the
 * datasets those requests work on. A download keeps the polygon stream in the chunks it came in,
 * and polygons() cuts it into node lists afterwards. The part builders append coordinates to a
 * shared model and refer to them by 1-based global number, so earlier parts keep their numbering.
 */
#include "geomsession.h"

#include <gtest/gtest.h>

namespace corvexa_test {

std::vector<std::vector<int>> PartGeometry::polygons() const {
  std::vector<std::vector<int>> out;
  for (size_t c = 0; c < chunk_starts.size(); ++c) {
    const std::vector<int>& st = chunk_starts[c];
    const std::vector<int>& rf = chunk_refs[c];
    if (st.empty()) continue;
    // Starts are taken relative to the chunk's first one, so the numbering may begin anywhere.
    // Starts 1, 5, 8 with 10 references become 0, 4, 7 and cut polygons of 4, 3 and 3 nodes, the
    // last running to the end of the references.
    int base = st[0];
    for (size_t k = 0; k < st.size(); ++k) {
      int b = st[k] - base;
      int e = k + 1 < st.size() ? st[k + 1] - base : static_cast<int>(rf.size());
      // Checked before the iterators are formed, as a range outside the references would be
      // undefined. Polygons cut so far are still returned.
      if (b < 0 || e > static_cast<int>(rf.size()) || b > e) {
        ADD_FAILURE() << "polygon starts out of step with the references";
        return out;
      }
      out.emplace_back(rf.begin() + b, rf.begin() + e);
    }
  }
  return out;
}

Download loadp_many(ServerSession& s, const std::vector<int>& numbers, const std::vector<int>& modes) {
  return loadp_many(s, numbers, modes, std::vector<float>(numbers.size(), 30.0f));
}

Download loadp_many(ServerSession& s, const std::vector<int>& numbers, const std::vector<int>& modes,
                    const std::vector<float>& angles) {
  const size_t n = numbers.size();
  s.command("loadp_many");
  s.send_int(static_cast<int>(n));
  s.send_ints(numbers);
  s.send_ints(modes);
  s.send_ints(std::vector<int>(n, -1));
  s.send_floats(std::vector<float>(n, 0.0f));
  s.send_floats(angles);
  Download d;
  d.missing = s.recv_ints();
  d.modes = s.recv_ints();
  d.nodes = s.recv_ints();
  d.polys = s.recv_ints();
  d.refs = s.recv_ints();
  d.structured = s.recv_ints();
  d.parts.resize(d.missing.size());
  // The loops below index the node counts by part, so a list of another length ends the decoding
  // here.
  if (!s.ok() || d.nodes.size() != d.missing.size()) return d;
  // Tells which parts have data in the stream. Both loops must skip the same parts, or the reads
  // would fall out of step.
  auto sends = [&](size_t i) { return d.missing[i] == 0 && d.nodes[i] > 0; };
  for (size_t i = 0; i < d.parts.size(); ++i) {
    if (!sends(i)) continue;
    d.parts[i].x = s.recv_floats();
    d.parts[i].y = s.recv_floats();
    d.parts[i].z = s.recv_floats();
  }
  // Polygons come in a second pass, after the coordinates of all the parts.
  for (size_t i = 0; i < d.parts.size() && s.ok(); ++i) {
    if (!sends(i)) continue;
    // Each chunk opens with its polygon count and a 0 closes the part. The count must equal the
    // number of starts that follow.
    for (int k = s.recv_int(); k != 0 && s.ok(); k = s.recv_int()) {
      d.parts[i].chunk_starts.push_back(s.recv_ints());
      d.parts[i].chunk_refs.push_back(s.recv_ints());
      EXPECT_EQ(static_cast<int>(d.parts[i].chunk_starts.back().size()), k);
    }
  }
  return d;
}

int add_node(GeomModel& m, float x, float y, float z) {
  m.xyz.push_back(x);
  m.xyz.push_back(y);
  m.xyz.push_back(z);
  return m.nnodes();
}

GeomPart hexa_grid_part(GeomModel& m, int label, int nx, int ny, int nz, float dx) {
  // Taken before the nodes are appended, so the part's first node is base + 1 even when the model
  // already holds others.
  int base = m.nnodes();
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        add_node(m, static_cast<float>(i) + dx, static_cast<float>(j), static_cast<float>(k));
  // Follows the order of the loops above, i fastest and then j. With nx 2 and ny 1 a row has 3
  // nodes and a layer 6, so node (1, 1, 1) is base + 11.
  auto node = [&](int i, int j, int k) { return base + 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  ElemSection s;
  s.type = "hexa8";
  s.nodes_per = 8;
  // Each cell lists its lower face around the loop and then the upper face in the same order, as
  // hexa8 connectivity requires.
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        for (int v : {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k), node(i, j, k + 1),
                      node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)})
          s.conn.push_back(v);
  for (int e = 0; e < s.count(); ++e) s.ids.push_back(e + 1);
  GeomPart p;
  p.label = label;
  p.desc = "hexa grid";
  p.sections = {s};
  return p;
}

const char* type_word(int type) {
  static const char* const WORDS[15] = {"point",  "bar2",      "bar3",   "tria3",   "tria6",
                                        "quad4",  "quad8",     "tetra4", "tetra10", "pyramid5",
                                        "pyramid13", "penta6", "penta15", "hexa8",  "hexa20"};
  // Numbers outside 0 to 14 give "nsided"; 13, for example, gives "hexa8".
  return type >= 0 && type < 15 ? WORDS[type] : "nsided";
}

ElemSection section(int type, std::vector<int> conn) {
  ElemSection s;
  s.type = type_word(type);
  s.nodes_per = nodes_per_type(s.type);
  s.conn = std::move(conn);
  for (int e = 0; e < s.count(); ++e) s.ids.push_back(e + 1);
  return s;
}

GeomPart section_part(int label, const std::string& desc, std::vector<ElemSection> sections) {
  GeomPart p;
  p.label = label;
  p.desc = desc;
  p.sections = std::move(sections);
  return p;
}

GeomPart lattice_block(int label, const std::string& desc, int ni, int nj, int nk,
                       const std::function<bool(int, int, int)>& blanked) {
  GeomPart p;
  p.label = label;
  p.desc = desc;
  p.has_block = true;
  p.block.i = ni;
  p.block.j = nj;
  p.block.k = nk;
  // An empty function converts to false, and the iblank array then stays empty too.
  p.block.iblanked = static_cast<bool>(blanked);
  for (int k = 0; k < nk; ++k)
    for (int j = 0; j < nj; ++j)
      for (int i = 0; i < ni; ++i) {
        p.block.x.push_back(static_cast<float>(i));
        p.block.y.push_back(static_cast<float>(j));
        p.block.z.push_back(static_cast<float>(k));
        // Pushed in the same pass as the coordinates, so entry n of each array belongs to the same
        // node; 0 marks a blanked node and 1 a visible one.
        if (blanked) p.block.iblank.push_back(blanked(i, j, k) ? 0 : 1);
      }
  return p;
}

PartExtents part_extents(ServerSession& s, int part) {
  PartExtents e;
  s.command("minm");
  s.send_int(part);
  e.status = s.recv_int();
  // A nonzero status is the whole reply, so reading on would wait for values that do not come.
  if (e.status != 0) return e;
  e.nodes = s.recv_int();
  for (int k = 0; k < 6; ++k) e.box.push_back(s.recv_float());
  return e;
}

}  // namespace corvexa_test
