// Writer of the own variable files for tests, from the file layout: the description, the
// all-nodes block (version 6 layout), part sections of element types, "coordinates" (Vesk) and
// "block", with the Vesk "undef" markers and "partial" index lists; ASCII (LF or CRLF, trailing
// blanks), C binary or Fortran binary. It shares no code with the server's readers.
#pragma once

#include <string>
#include <vector>

#include "datasetwriter.h"

namespace corvexa_test {

struct VarSection {
  std::string keyword;           // "tria3", "coordinates", "block", ...
  std::vector<float> values;     // value-major: c floats per value, value 1 first
  bool undef = false;            // Vesk: write "undef" and the marker
  float marker = -999.0f;
  bool partial = false;          // Vesk: write "partial", the count and the indices
  std::vector<int> ids;          // 1-based entries the values belong to (partial)
};

struct VarPart {
  int label = 1;
  std::vector<VarSection> sections;
};

struct VarFile {
  std::string desc = "generated variable";
  int components = 1;            // 1 scalar, 3 vector, 6 tensor
  bool vesk = false;             // Vesk layout: label on its own item, every section by component
  std::vector<float> all_nodes;  // version 6 per-node block, value-major; empty for none
  std::vector<VarPart> parts;
};

// The bytes of one step's file (or one step's content inside a file of many steps).
std::string write_varfile(const VarFile& file, const WriteOptions& opt);

// The value-major values of a field f(value index from 1, component) for n values.
std::vector<float> field_values(int n, int components, float (*f)(int, int));

}  // namespace corvexa_test
