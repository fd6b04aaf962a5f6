// Fixture writer of mesh-plus-results datasets (data format 3): a results file of step blocks
// (header lines, presence fields of fixed widths, sections of every location code) with the
// offsets it wrote, and mesh files of both record versions, LF or CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

struct N3sSection {
  int kind = 1;             // results variable kind 1..25
  std::string name = "VAR";
  std::string word = "SCALAIRE";  // first letter S scalar, V vector component
  int group = 0;
  int loc = 2;              // 0 elements, 1 P1 nodes, 2 all nodes
  std::vector<std::vector<float>> steps;  // values of each step (missing: zeros)
};

struct N3sResults {
  bool version3 = false;
  bool crlf = false;
  int ntyp = 13, nelem = 0, dim = 3, nump1 = 0, nump2 = 0, nscal = 0, nvect = 0;
  std::array<std::string, 4> desc = {"first line", "second line", "  The title  ", "fourth line"};
  std::string ntyp_label = "NTYP";  // columns 5 to 8 of line 5
  std::string version = "";         // columns 27 to 34 of line 12 (empty: "3.1" or "2.0")
  std::string version_word = "run";
  int kperio = 0;
  std::array<float, 3> pasper = {0, 0, 0};
  std::array<std::string, 5> globals = {"G1", "G2", "G3", "G4", "G5"};
  std::vector<N3sSection> sections;   // ascending kinds
  std::vector<float> times = {0.0f};  // one step block each
  std::vector<std::array<float, 5>> global_values;  // per step (missing: zeros)
};

// Offsets the writer laid down.
struct N3sLayout {
  int64_t first_sect = 0, step_len = 0, const_offset = 0;
  std::vector<int64_t> sect_len;  // by section
};

std::string n3s_results(const N3sResults& r, N3sLayout* layout = nullptr);

struct N3sNode {
  float x = 0, y = 0, z = 0;
  int colour = 0;
  int partner = 0;
  bool vertex = true;           // older files: marked "-"
  std::array<int, 21> codes{};  // by kind 1..20
};

struct N3sElement {
  int colour = 0;
  std::vector<int> nodes;  // in the file's node order
};

struct N3sMesh {
  bool version3 = false;
  bool crlf = false;
  bool three_coords = true;   // version 3: records carry z
  std::string type = "tri3";  // tri3 tri6 quad4 quad8 tet4 tet10 hexa8 hexa20
  std::vector<std::string> heading = {"C mesh of a test"};
  std::vector<N3sNode> nodes;
  std::vector<N3sElement> elements;
  bool comments_inside = false;  // a comment line after the first record of each section
  std::string before_colours, before_elements;  // comment lines before those sections
};

std::string n3s_mesh(const N3sMesh& m);

// Node fields of a record of the type.
int n3s_type_nodes(const std::string& type);

}  // namespace corvexa_test
