// Writer of release-5 binary results files for the reader's tests, fuzz seeds and benchmark:
// records {L, type, data, L} at word positions, in this machine's byte order or reversed.
// The model part: header, results header at word 103, nodal equivalence table, geometry header,
// element-type and element index tables and records, and the node record with rotation angles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

struct AnsysElementType {
  int number = 1;        // element type number (slot j normally holds j + 1)
  int routine = 45;      // element routine number
  int nodes = 8;         // nodes per element
  int stress_nodes = 8;  // nodes with stress output
  bool present = true;   // false: the index table holds 0 for the slot
};

struct AnsysElement {
  int mat = 1;
  int type = 1;
  int real = 1;
  int number = 1;
  int esys = 0;
  std::vector<int> nodes;
  bool present = true;   // false: the index table holds 0 for the element
};

struct AnsysNode {
  double number = 1;
  double x = 0, y = 0, z = 0;
  double ax = 0, ay = 0, az = 0;  // rotation angles
};

// One data set: its time, its degrees of freedom and which solutions it has. Codes go into the
// solution header (words 20..), or with labels into a header extension; fluid degrees of freedom
// into a fluid extension (numbers there are codes - 32).
// One item record of an element (values node block after node block), or with zeros > 0 an
// index entry -zeros standing for that many zero values.
struct AnsysItem {
  int item = 3;
  std::vector<double> values;
  int zeros = 0;
};

struct AnsysSet {
  double time = 0;
  std::vector<int> dofs;
  bool extension = false;               // codes and labels in a header extension
  std::vector<std::string> labels;      // four characters each, for the extension
  std::vector<int> fluid_dofs;          // codes 33..64
  std::vector<std::string> fluid_labels;
  bool nodal = true;
  bool element = false;
  bool present = true;                  // false: the index table holds 0 for the set
  int header_words = 100;
  std::vector<double> nodal_values;               // node-major, one row of dofs per node
  std::vector<std::vector<AnsysItem>> elem_items; // per element; empty: no index record
};

struct AnsysModel {
  std::string version = " 5.5";   // four characters of header word 9
  int file_code = 12;
  std::string machine, job, user, title, subtitle;
  int max_node = -1;              // -1: the highest node number
  int num_nodes = -1;             // results header word 2; -1: the node count
  int num_sets = -1;              // -1: the number of sets (other values as given)
  int dofs_per_node = -1;         // -1: the first set's count (0 without sets)
  int header_words = 100;         // data words of the header record
  int geom_header_words = 40;     // data words of the geometry header
  int geom_nodes = -1;            // geometry header word 3; -1: the node count
  int geom_elements = -1;         // geometry header word 4; -1: the element count
  int geom_types = -1;            // geometry header word 1; -1: the slot count
  std::vector<int> nodal_equiv;   // empty: the node numbers in order
  std::vector<AnsysElementType> types;
  std::vector<AnsysElement> elements;
  std::vector<AnsysNode> nodes;
  std::vector<AnsysSet> sets;
  int time_entries = -1;          // doubles of the time table; -1: one per set
};

// Word positions of the records written.
struct AnsysLayout {
  int results_header = 103;
  int nodal_equiv = 0;
  int geom_header = 0;
  int etype_index = 0;
  int elem_index = 0;
  int node_record = 0;
  int ds_index = 0;
  int time_table = 0;
  int step_table = 0;
  std::vector<int> sol_headers;    // absolute positions
  std::vector<int> etype_records;  // 0 for an absent slot
  std::vector<int> elem_records;   // 0 for an absent element
};

struct AnsysImage {
  std::string bytes;
  AnsysLayout at;
  bool swapped = false;
  // Overwrites a 4-byte word (in the file's byte order) at a word position.
  void put_word(int pos, int32_t value);
  int32_t word(int pos) const;
  // Word position of data word k of the integer record at pos.
  static int data_word(int pos, int k) { return pos + 2 + k; }
};

// swapped: every value byte-reversed against this machine, which is what the server reads while
// "swapbytes" is 1 (its start-up setting).
AnsysImage write_ansys(const AnsysModel& m, bool swapped);

// One record on its own, for tests of the record layer.
std::string ansys_int_record(const std::vector<int32_t>& values, bool swapped);
std::string ansys_double_record(const std::vector<double>& values, bool swapped);

// Mutations of a fuzz input: every six bytes overwrite one word (2 bytes position modulo the word
// count, 4 bytes value); a last odd byte b cuts the file to b / 256 of its length.
void ansys_mutate(AnsysImage* img, const uint8_t* data, size_t size);
// Writes the image to a file; false when it cannot be written.
bool ansys_write_file(const std::string& path, const AnsysImage& img);

// nx x ny x nz hexa8 elements (routine 45) of one material over unit cubes; node (i, j, k) is number
// 1 + i + (nx + 1) (j + (ny + 1) k) at (i, j, k).
AnsysModel ansys_hex_brick(int nx, int ny, int nz);
// A model of n hexa8 elements (routine 45) in a row of unit cubes along x, one material.
AnsysModel ansys_hex_row(int n);

}  // namespace corvexa_test
