// Writer of neutral-file fixtures (data format 2): header and counts, parameter lines with the
// moving-mesh flag, node lines of 2 or 3 coordinates, element groups with their entity lines
// (nine nodes a line), and per time step the titled result blocks (five 16-character fields a
// line), coordinate blocks, both forms of the "CON" block and the end lines. LF or CR LF.
#pragma once

#include <string>
#include <vector>

namespace corvexa_test {

struct FidapNode {
  int id;
  double x, y, z;
};

struct FidapGroup {
  std::string entity;
  int geometry = 1;           // 0 line, 1 quad, 2 triangle, 3 brick, 4 wedge, 5 tetrahedron
  int nodes = 4;              // nodes per element
  std::vector<std::vector<int>> elements;  // file node ids, `nodes` each
  std::vector<int> ids;       // element ids (1.. when empty)
  int header_words = 10;      // fewer makes a broken header
  bool entity_line = true;
};

// One result block. Kinds by title: "VELOCITY", "DISPLACEMENT", "PRESSURE", "TEMPERATURE",
// "COORDINATES" (one sub-block per dimension), "TURBULENT K.E.", "TURBULENT DISS", "DENSITY",
// "SPECIES <n>", "SCALAR <name>", "VECTOR <name>", "CONVERGENCE" and anything else.
struct FidapBlock {
  std::string title;
  std::vector<double> values;  // in file order; coordinates: all x, all y (, all z)
  std::vector<std::string> sub_titles;  // titles of the coordinate sub-blocks after the first
  bool plain = false;          // fields written without an exponent
  bool empty_line_before = false;
  // "CON" blocks: the repeat count after column 40 and the lines of one repetition (a
  // count below 2 ends with an empty line; from 2 on each repetition starts "NIT").
  int con_count = -1;
  std::vector<std::string> con_lines;
};

struct FidapStep {
  double time = 0.0;
  std::vector<FidapBlock> blocks;
  bool end_line = true;
};

struct FidapFile {
  std::string first_line = "** FIDAP NEUTRAL FILE";
  std::string title1 = "first title";
  std::string title2 = "second title";
  int dim = 3;                 // fourth count
  int vector_comps = 3;        // fifth count
  int moving_mesh = 0;         // third value of the second parameter line
  int node_fields = -1;        // coordinates on each node line; -1: dim
  bool crlf = false;
  std::string coord_word = "COORDINATES";
  std::vector<FidapNode> nodes;
  std::vector<FidapGroup> groups;
  std::vector<FidapStep> steps;
  bool element_line = true;    // the "ELEMENT GROUPS" line
  int node_count = -1;         // counts line override (-1: the nodes given)
  int group_count = -1;
};

std::string fidap_file(const FidapFile& f);
// The 80-character (plus line end) value lines of a block of values.
std::string fidap_value_lines(const std::vector<double>& values, bool plain, bool crlf);
// Offset of the results section (the first step header) in the written file.
size_t fidap_results_offset(const FidapFile& f);

// Small fixtures: an nx x ny grid of quads (node ids 1..), z = 0, in one group of `entity`.
FidapFile fidap_quad_grid(int nx, int ny, const std::string& entity = "fluid");

}  // namespace corvexa_test
