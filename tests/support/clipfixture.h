// In-process parents for the sampled and selected clips: unit hexa blocks placed anywhere, node
// and element variables from analytic functions, and the process state the clips read.
#pragma once

#include <functional>

#include "elemfixture.h"

namespace corvexa_test {

// Element tests plus a static geometry, no planar model, SimpleGrid off, search structures
// never built and the ids of the geometry file kept.
class ClipTest : public ElementTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A block of nx x ny x nz unit hexa8 cells with its first node at `origin`; its slot or -1.
int make_clip_block(int client, int nx, int ny, int nz, const Vec3& origin);
// Makes a registered variable active as the client's "add" does, keeping the active counts.
void activate_var(int v);
// An active per-node variable on the part from f(x, y, z, component); its slot or -1.
using FieldFn = std::function<float(float x, float y, float z, int component)>;
int add_node_var(int slot, int type, const FieldFn& f, bool complex = false);
// The same variable (already registered) given values on another part.
bool fill_node_var(int slot, int v, const FieldFn& f);
// An active per-element variable on the part: element index e gets f(e, component).
int add_elem_var(int slot, int type, const ValueFn& f);
// One per-node or per-element value of variable v on the part (component c).
float node_value(int slot, int v, int node, int c);
float elem_value(int slot, int v, int type, int row, int c);

}  // namespace corvexa_test
