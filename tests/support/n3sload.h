// Reads a written results file and mesh file into the reader state in memory, as the geometry
// hook of mesh-plus-results datasets does (older records, LF line ends, block mode).
#pragma once

#include <string>

namespace corvexa_test {

// The header of `results` and the mesh of `mesh` (paths); false when either is refused.
bool n3s_load_files(const std::string& results, const std::string& mesh);

}  // namespace corvexa_test
