// A case dataset of three steps (times 0, 1, 2) on one plate part, for the tests of values at
// other time steps: the geometry line and every variable name the same time set. Variables:
// "qq" per node with the value s + 1 at step s, "ee" per element, "vel" per node; each kept
// as one file per step or as all steps in one file.
#pragma once

#include <string>

#include "support/datasetwriter.h"

namespace corvexa_test {

constexpr int STEP_DATASET_STEPS = 3;
constexpr int STEP_PLATE_LABEL = 1;
constexpr int STEP_PLATE_NODES = 6;   // 3 x 2 nodes
constexpr int STEP_PLATE_QUADS = 2;

float step_qq(int node, int step);              // s + 1 at every node
float step_ee(int elem, int step);              // element from 1
float step_vel(int node, int comp, int step);

// Writes plate.geo, the variable files and steps.case into dir.
void write_step_dataset(const std::string& dir, bool one_file, const WriteOptions& o = WriteOptions{});

}  // namespace corvexa_test
