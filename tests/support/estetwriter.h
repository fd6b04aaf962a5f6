// Writer of structured binary results files (data format 4) for the reader's tests: control and
// second header records, one or two names records with titles, names and units, coordinates as
// Cartesian lines, cylindrical lines or one point per node, node indicators, and steps of node
// and cell records; either byte order. Built on the Fortran record writer of the fixture kit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvexa_test {

struct EstetStep {
  float time = 0.0f;
  std::vector<std::vector<float>> node_vars;  // Nbv1 records of IM*JM*KM values (missing: zeros)
  std::vector<std::vector<float>> cell_vars;  // Nbv2 records of (IM+1)(JM+1)(KM+1) values
};

struct EstetLayout {
  int im = 2, jm = 2, km = 2;
  int nbv1 = 0, nbv2 = 0;
  int coors = 1;                  // 0 cylindrical lines, 1 Cartesian lines, 2 a point per node
  std::vector<float> a, b, c;     // lines (IM, JM, KM values) or per node x, y, z
  std::vector<int32_t> indic;     // stored indicators (empty: every node stored -1, active)
  std::string title1 = "first title", title2 = "second title";
  std::vector<std::string> names, units;  // fields as written (16 characters each at most)
  std::vector<EstetStep> steps;
  bool big_endian = true;         // the server's default "swapbytes" reads big-endian files
  std::vector<std::pair<int, int32_t>> control_words;  // control words replaced: index, value
};

int64_t estet_nodes(const EstetLayout& l);
int64_t estet_ext_cells(const EstetLayout& l);
// Extended-cell index of (ci, cj, ck).
int64_t estet_cell(const EstetLayout& l, int ci, int cj, int ck);

// The file bytes.
std::string write_estet(const EstetLayout& l);
// Byte position of the first coordinate record and of the first step record.
int64_t estet_coords_at(const EstetLayout& l);
int64_t estet_first_step_at(const EstetLayout& l);
// Bytes of one step.
int64_t estet_step_bytes(const EstetLayout& l);

// An IM x JM x KM Cartesian block with unit spacing from 0 (or the lines given) and nvars names
// "V1", "V2" ... with steps of node variable v at node n = 100 v + n + 10 * step and cell variable
// values from `cell` (ci, cj, ck, v, step).
EstetLayout estet_block(int im, int jm, int km, int nbv1, int nbv2, int nsteps,
                        const std::function<float(int, int, int, int, int)>& cell = nullptr);

}  // namespace corvexa_test
