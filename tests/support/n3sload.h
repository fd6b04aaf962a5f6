// Reads a written results file and mesh file into the reader state in memory, as the geometry
// hook of mesh-plus-results datasets does (older records, LF line ends, block mode).
#pragma once

#include <string>
#include <vector>

#include "support/n3swriter.h"
#include "support/readerkit.h"

namespace corvexa_test {

// The header of `results` and the mesh of `mesh` (paths); false when either is refused.
bool n3s_load_files(const std::string& results, const std::string& mesh);

// Client side of "read geom" of a mesh with its results file name: the status after the two
// file statuses (-1 when a file was refused), the rest of the reply read.
int n3s_read_geom(ReaderSession& rs, const std::string& mesh, const std::string& results);
// "create n3s part": the status. `announced` (when not -1) replaces the code count sent.
int n3s_create_part(ServerSession& s, int client, int select, const std::vector<int>& codes = {}, int announced = -1);
// "stop n3s parts": the status.
int n3s_stop_parts(ServerSession& s);

// One older tria6 element on nodes 1..6 (corners 1, 3, 5), node i at x = i.
N3sMesh n3s_tria6_element();

}  // namespace corvexa_test
