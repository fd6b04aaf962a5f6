// Reads a written results file and mesh file into the reader state in memory, as the geometry
// hook of mesh-plus-results datasets does (older records, LF line ends, block mode).
#pragma once

#include <string>

#include "support/n3swriter.h"

namespace corvexa_test {

// The header of `results` and the mesh of `mesh` (paths); false when either is refused.
bool n3s_load_files(const std::string& results, const std::string& mesh);

// One older tria6 element on nodes 1..6 (corners 1, 3, 5), node i at x = i.
N3sMesh n3s_tria6_element();

}  // namespace corvexa_test
