// Writer of Vesk geometry files for tests: per-part coordinates, fixed-type and n-sided element
// sections, curvilinear, rectilinear and uniform blocks with optional iblanking, id lines and
// extents, in ASCII (10-character integer and 12-character float fields), C binary and Fortran
// binary. Written from the file layout, independent of the server's readers.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "datasetwriter.h"

namespace corvexa_test {

struct VeskSection {
  std::string type;                 // keyword, e.g. "tria3" or "nsided"
  std::vector<int> ids;             // element ids (written when ids are in the file)
  std::vector<int> conn;            // fixed type: count x nodes per element; nsided: all node numbers
  std::vector<int> nsided_counts;   // nsided: nodes of each element
  int count_override = INT_MIN;     // written in place of the element count when set
  int count() const;
};

struct VeskBlock {
  std::string kind;                 // "", "curvilinear", "rectilinear" or "uniform"
  bool iblanked = false;
  bool kind_before_iblanked = false;  // "block <kind> iblanked"
  int i = 1, j = 1, k = 1;
  // curvilinear: N values each; rectilinear: i, j and k plane values; uniform: x = {x0, dx},
  // y = {y0, dy}, z = {z0, dz}
  std::vector<float> x, y, z;
  std::vector<int> iblank;
};

struct VeskPart {
  int label = 1;
  std::string desc;
  bool has_coords = true;
  int coord_count_override = INT_MIN;
  std::vector<int> node_ids;
  std::vector<float> x, y, z;
  std::vector<VeskSection> sections;    // after the coordinates
  std::vector<std::string> raw_lines;   // text items after the sections
  bool coords_after_sections = false;   // write "coordinates" after the element sections
  bool has_block = false;
  VeskBlock block;
  int nnodes() const { return static_cast<int>(x.size()); }
};

struct VeskModel {
  std::string desc1 = "vesk geometry";
  std::string desc2 = "second line";
  // Header lines in order; a line "extents" is followed by the six extents values. The id
  // kinds of the file (which decide whether ids are written) come from the last "node ..." and
  // "element ..." lines.
  std::vector<std::string> header = {"node id assign", "element id assign"};
  float extents[6] = {0, 1, 0, 1, 0, 1};   // xmin, xmax, ymin, ymax, zmin, zmax
  std::vector<VeskPart> parts;
  std::string trailer;                      // text item written after the last part, if any
};

std::string write_vesk(const VeskModel& m, const WriteOptions& opt);

// The case file of a Vesk dataset with one time set of `steps` steps (times 0, 1, ...), file
// numbers from 0, and the given model geometry name (a '*' run names the step files).
std::string write_vesk_case(const std::string& geometry, int steps = 1, const std::string& extra = "");

// Small models used by several tests.
VeskModel vesk_two_parts_7_and_3();                    // tria3 5 + 7, and a quad4 part
VeskModel vesk_three_blocks(bool iblanked);            // curvilinear, rectilinear, uniform
VeskModel vesk_hexa_cube(int cells_per_side);          // one part of hexa8 cells

}  // namespace corvexa_test
