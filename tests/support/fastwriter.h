// Fixture writer of tetrahedral grids with tagged boundary triangles (data format 9): ASCII with
// any line layout, C binary and Fortran binary in either byte order, header counts that may
// differ from the arrays, probe files of a chosen text share and change files with comments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixturefiles.h"

namespace corvexa_test {

enum class FastStorage { Ascii = 0, CBinary = 1, Fortran = 2 };

struct FastGrid {
  std::vector<float> x, y, z;
  std::vector<std::array<int32_t, 3>> tris;
  std::vector<int32_t> tags;  // one per triangle
  std::vector<std::array<int32_t, 4>> tets;
  // Header counts; none takes the array's size.
  std::optional<int32_t> nnodes, ntris, ntets;
};

struct FastLayout {
  FastStorage storage = FastStorage::CBinary;
  Endian order = Endian::Big;       // the server's start-up "swapbytes" reads big-endian files
  // ASCII: values per line (0: every section on one line), the separator within a line, and
  // the line end.
  int per_line = 0;
  std::string sep = " ";
  std::string eol = "\n";
  bool header_on_own_line = true;
  // Fortran: the data record's opening length word (-1: its true length).
  int64_t data_word = -1;
};

std::string fast_grid(const FastGrid& g, const FastLayout& layout);

// The lone-tetrahedron grid: nodes (0,0,0) (1,0,0) (0,1,0) (0,0,1) + z0 on z, its four faces as
// triangles with the given tags (file order), one tetrahedron.
FastGrid fast_one_tet(const std::vector<int32_t>& tags, float z0 = 0.0f);

// A lattice of nx x ny x nz cells of unit size, each cell split into 6 tetrahedra, the boundary
// faces split into 2 triangles each, tagged 1..6 by face (x-, x+, y-, y+, z-, z+).
FastGrid fast_block(int nx, int ny, int nz);

// The prefix (text) padded to `size` bytes so that exactly `text` of the first 100 are text bytes:
// blanks after the prefix, then bytes of value 1.
std::string fast_probe_bytes(const std::string& prefix, int text, int size = 100);

// A change file: the comment lines (each written as given, a line end added), then the data line.
std::string fast_change_file(const std::vector<std::string>& comments, const std::string& data);

// A solution file (conditions and 5 columns) or, with `function` set, a function file (any number
// of columns) in the grid's storage. ASCII values are written "%.9g" apart, or with `fixed12` as
// touching 12-character fields.
struct FastValues {
  bool function = false;
  int32_t count = -1;  // -1: the first column's size
  float cond[4] = {0.5f, 2.0f, 1000.0f, 0.0f};
  std::vector<std::vector<float>> columns;
  bool fixed12 = false;
};
std::string fast_values(const FastValues& v, const FastLayout& layout);

}  // namespace corvexa_test
