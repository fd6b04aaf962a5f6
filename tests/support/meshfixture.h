// In-process meshes for the calculator's per-element tests: a mixed unstructured plate with a
// tria3, a quad4 and an n-sided element, and an iblanked block with chosen nodes blanked out.
#pragma once

#include <vector>

namespace corvexa_test {

// Nodes 1-6 at (0,0,0) (1,0,0) (1,1,0) (0,1,0) (2,0,0) (2,1,0); tria3 (1, 2, 6), quad4
// (1, 2, 3, 4), n-sided pentagon (1, 2, 5, 6, 3). Its slot, or -1.
int add_mixed_part(int client);
// A block of the 0-based ranges with iblanking, every node value 1 but the listed nodes 0, and
// the selection 1 (only cells whose nodes are all in take part). Its slot, or -1.
int add_blanked_block(int client, const int range[3][3], const std::vector<int>& blanked_nodes);

}  // namespace corvexa_test
