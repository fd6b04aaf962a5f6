// Independent reader of a "results_data" section, written from its block layout: it walks every
// block and records what it found, so tests can check values and cut sections at boundaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

struct ResultsTset {
  int id = 0;
  int kind = 0;
  int nsteps = 0;
  std::vector<float> times;
  bool has_fname_nums = false;
};

struct ResultsVar {
  int slot = 0;
  std::string name;
  int ints[20] = {};
  bool const_list = false;  // a per-step constant list was stored
  std::vector<float> const_values;
};

struct ResultsSection {
  bool ok = false;           // the whole section parsed and ended exactly at its size
  float version = 0.0f;
  std::string geom_name;
  float undef = 0.0f;
  int header[34] = {};
  float times[5] = {};
  std::vector<ResultsTset> tsets;
  int nframes = 0;
  int summary[15] = {};
  bool var_table = false;
  std::vector<ResultsVar> vars;
  int t1file[7] = {};
  int saved_fsets = 0;
  // Byte offsets where each block begins (header, time sets, frames, summary, variables, file
  // sets) and the end.
  std::vector<size_t> blocks;
  // Offsets of interest: the first int of each variable's 20 ints, and of each frame record.
  std::vector<size_t> var_ints_at;
  std::vector<size_t> var_name_at;
};

ResultsSection parse_results_section(const std::string& d);

}  // namespace corvexa_test
