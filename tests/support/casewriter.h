// Generates case files and files of several time steps from a description, for the case-format
// tests. Written from the file formats alone; it shares no code with the readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixturefiles.h"

namespace corvexa_test {

struct CaseTimeSet {
  int id = 1;
  std::string desc;                // word 2 of "time set:"; empty for none
  int nsteps = 1;
  int start = -1;                  // "filename start number"; -1 leaves the line out
  int increment = -1;              // "filename increment"; -1 leaves the line out
  std::vector<int> fnums;          // "filename numbers"; empty leaves the line out
  std::vector<float> times;        // "time values"; empty leaves the line out
  int values_per_line = 0;         // > 0 spreads the lists over continuation lines
};

struct CaseFileSet {
  int id = 1;
  std::vector<std::pair<int, int>> files;  // (filename index, number of steps)
};

struct CaseVariable {
  std::string type_ref = "scalar per node";  // word 0
  int tset = 0;                              // 0 leaves the id out
  int fset = 0;                              // 0 leaves the id out
  std::string desc;
  std::string file;                          // file variables
  std::string ifile;                         // complex file variables
  std::string freq;                          // complex variables
  std::vector<float> values;                 // constants
  int values_per_line = 0;                   // > 0 spreads constant values over lines
};

// A file variable of this type, description and file (and imaginary file and frequency).
CaseVariable file_variable(const std::string& type_ref, const std::string& desc, const std::string& file,
                           const std::string& ifile = "", const std::string& freq = "");

struct CaseGeometry {
  std::string model;
  int model_tset = 0, model_fset = 0;
  bool model_coords_only = false;
  std::string measured;
  int meas_tset = 0, meas_fset = 0;
  std::string match;
};

struct CaseDescription {
  bool format = true;              // write the FORMAT section
  std::string type_word = "corvexa";
  std::string third_word;          // e.g. "vesk"
  CaseGeometry geometry;
  std::vector<CaseTimeSet> time_sets;
  std::vector<CaseVariable> variables;
  std::vector<CaseFileSet> file_sets;
  std::vector<std::string> trailer;  // raw lines appended at the end
};

std::string case_file_text(const CaseDescription& d);

// A file of several steps: each step wrapped in BEGIN/END TIME STEP markers, optionally followed
// by the FILE_INDEX block. ASCII steps are text; binary steps are raw record bytes. `head` is
// written once before the first marker (e.g. a storage record).
struct StepFile {
  std::string bytes;
  std::vector<int64_t> data_offsets;  // first byte after each begin marker
};
StepFile multistep_file(const std::vector<std::string>& steps, bool binary, bool with_index,
                        Endian order = Endian::Big, const std::string& head = "", int first_step_number = 0);

}  // namespace corvexa_test
