// Writer of multi-step own-format datasets for the time-change tests: one geometry file per
// step (template "g*.geo"), optionally one per-node scalar file per step ("p*.var"), a per-step
// constant, one per-node vector file per step ("v*.var"), and the case file naming them on one
// time set (variable slots in that order from 1). Built on the case, dataset and
// variable file writers.
#pragma once

#include <string>
#include <vector>

#include "support/datasetwriter.h"
#include "support/harness.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

struct StepDataset {
  std::vector<GeomModel> geometry;   // one per step
  std::vector<std::string> geometry_files;  // or the bytes of each step's file (e.g. Vesk)
  std::string type_word;             // third word of the FORMAT type line ("vesk"), empty for none
  bool coords_only = true;           // "change_coords_only" on the geometry line
  std::vector<VarFile> scalar;       // one per step ("pressure"), empty for none
  std::vector<float> constant;       // one value per step ("load"), empty for none
  std::vector<VarFile> vector;       // one per step ("velocity", 3 components), empty for none
  std::vector<float> times;          // one per step
};

inline constexpr const char* STEP_CASE_NAME = "steps.case";

// Writes the step files and the case file into dir.
void write_step_dataset(const std::string& dir, const StepDataset& d, const WriteOptions& o = WriteOptions{});

// "set data type" 10, "set file path", "read casefile" and "read geom" of the written dataset, up
// to the end of the "read geom" reply; false when a step fails.
bool open_step_dataset(ServerSession& s, const std::string& dir);

// "active time" t with its reply drained; the number of time sets the reply listed.
int set_active_time(ServerSession& s, float t);

// "get time steps", every set's times asked for and the whole reply drained: the model
// geometry's times (empty when the server refused).
std::vector<float> get_time_steps(ServerSession& s);

}  // namespace corvexa_test
