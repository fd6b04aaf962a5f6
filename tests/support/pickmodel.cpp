/*
 * Builds small geometry models in memory for pick tests. Both models share one lattice of 18 nodes
 * and the same hexa part, whose connectivity is first written in ids and then lowered to node
 * numbers where no ids are given. The lattice order and pick_node_id must therefore agree.
 */
#include "support/pickmodel.h"

namespace corvexa_test {

// The steps 1, 3 and 9 follow the lattice order, so the id is 100 plus the node's number: (1, 2,
// 1) gives 101 + 1 + 6 + 9 = 117, node 17.
int pick_node_id(int i, int j, int k) { return 101 + i + 3 * j + 9 * k; }

namespace {

GeomPart hex_part(bool ids) {
  GeomPart p;
  p.label = kPickHexPart;
  p.desc = "volume";
  ElemSection hex{"hexa8", 8, {}, {}};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      if (ids) hex.ids.push_back(501 + i + 2 * j);
      // Corners run around the face at k = 0, then around the face at k = 1 in the same sense.
      hex.conn.insert(hex.conn.end(),
                      {pick_node_id(i, j, 0), pick_node_id(i + 1, j, 0), pick_node_id(i + 1, j + 1, 0),
                       pick_node_id(i, j + 1, 0), pick_node_id(i, j, 1), pick_node_id(i + 1, j, 1),
                       pick_node_id(i + 1, j + 1, 1), pick_node_id(i, j + 1, 1)});
    }
  p.sections = {hex};
  return p;
}

void lattice(GeomModel& m, bool ids) {
  // i runs fastest, then j, then k; another nesting would break the link between ids and node
  // numbers.
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) {
        m.xyz.insert(m.xyz.end(), {static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
        if (ids) m.node_ids.push_back(pick_node_id(i, j, k));
      }
}

}  // namespace

GeomModel pick_model(bool ids) {
  GeomModel m;
  m.node_mode = ids ? "given" : "off";
  m.element_mode = ids ? "given" : "off";
  lattice(m, ids);
  // Without ids the connectivity holds node numbers, which equal the ids less 100.
  GeomPart hex = hex_part(ids);
  GeomPart quad;
  quad.label = kPickQuadPart;
  quad.desc = "face";
  // The nodes are 101, 104, 113 and 110, running around the face at x = 0.
  quad.sections = {ElemSection{"quad4", 4, {}, {pick_node_id(0, 0, 0), pick_node_id(0, 1, 0), pick_node_id(0, 1, 1),
                                                 pick_node_id(0, 0, 1)}}};
  if (ids) quad.sections[0].ids = {502};
  if (!ids) {
    // Turns ids into node numbers, 101 into 1 and 118 into 18. The quad needs the same shift, as
    // it shares these nodes.
    for (int& n : hex.sections[0].conn) n -= 100;
    for (int& n : quad.sections[0].conn) n -= 100;
  }
  m.parts = {hex, quad};
  return m;
}

GeomModel pick_block_model() {
  GeomModel m;
  m.node_mode = "assign";
  m.element_mode = "assign";
  lattice(m, false);
  GeomPart hex = hex_part(false);
  // The hexa part was built with ids in its connectivity, but this model writes none, so they
  // become node numbers.
  for (int& n : hex.sections[0].conn) n -= 100;
  GeomPart blk;
  blk.label = kPickBlockPart;
  blk.desc = "blanked block";
  blk.has_block = true;
  // Refers into blk, so the block must be filled before blk is copied into the model's parts.
  GeomBlock& b = blk.block;
  b.i = 3;
  b.j = 2;
  b.k = 2;
  b.iblanked = true;
  for (int k = 1; k <= 2; ++k)
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 3; ++i) {
        // Shifted to x = 11..13, clear of the hexa lattice, which ends at x = 2.
        b.x.push_back(10.0f + static_cast<float>(i));
        b.y.push_back(static_cast<float>(j));
        b.z.push_back(static_cast<float>(k));
        b.iblank.push_back(i == 3 ? 0 : 1);
      }
  m.parts = {hex, blk};
  return m;
}

}  // namespace corvexa_test
