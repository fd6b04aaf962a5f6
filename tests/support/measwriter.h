// Writers of measured-particle fixtures: a step's measured geometry file (ASCII with 44 columns of
// fields, C binary or Fortran binary) and the measured results file naming steps, times, the
// geometry template and the measured variables. Written from the file layouts.
#pragma once

#include <string>
#include <vector>

#include "support/datasetwriter.h"
#include "support/fixturefiles.h"

namespace corvexa_test {

struct MeasStep {
  std::string desc = "measured step";
  std::string label = "particle coordinates";
  std::vector<int> ids;
  std::vector<float> xyz;  // interleaved
};

struct MeasAscii {
  bool crlf = false;
  int trailing_blanks = 0;
  bool final_newline = true;
};

// One step's file. Binary files begin with their storage record unless `storage_record` is false.
std::string write_meas_geom(const MeasStep& s, Storage storage, const MeasAscii& a = {}, bool storage_record = true,
                            Endian order = Endian::Big);
// One ASCII particle line of 44 characters of fields (no line end).
std::string meas_particle_line(int id, float x, float y, float z);

struct MeasResults {
  int leading_comments = 1;
  int geom_flag = 1;            // third number of the counts line
  std::vector<float> times;     // step count = size (at least 1)
  int fname_beg = 0, fname_inc = 1;
  std::string geometry = "p*.mgeo";
  std::vector<std::string> scalars;  // "template name" lines
  std::vector<std::string> vectors;
};
std::string write_meas_results(const MeasResults& r);

// ASCII per-particle scalar file of one step: description line and the values six to a line.
std::string write_meas_scalar(const std::vector<float>& values);
// A step's measured variable file in any storage: the description record, then the values of
// `components` floats per particle (one record in Fortran binary; ASCII six numbers to a line).
std::string write_meas_values(const std::vector<float>& values, Storage storage, Endian order = Endian::Big);

}  // namespace corvexa_test
