// Writer of PLOT3D grid files for the reader's tests: ASCII, C binary or Fortran binary; one to
// three dimensions; one or many zones; with or without iblank values; floats or doubles; either
// byte order; Fortran records that may hold more bytes than their values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

enum class P3dForm { Ascii = 0, CBinary = 1, Fortran = 2 };

struct P3dZone {
  int i = 1, j = 1, k = 1;
  std::vector<float> x, y, z;   // i fastest, then j, then k
  std::vector<int32_t> iblank;  // one per node when the grid is iblanked
};

struct P3dGridLayout {
  P3dForm form = P3dForm::CBinary;
  int dims = 3;               // coordinates and sizes per zone: 1, 2 or 3
  bool multi = false;         // the file begins with the zone count
  bool iblanked = false;
  bool doubles = false;       // binary coordinates as 8-byte doubles
  bool big_endian = true;     // the server's default "swapbytes" reads big-endian files
  int record_pad = 0;         // extra bytes at the end of every Fortran record
  std::vector<P3dZone> zones;
};

// A zone of i x j x k nodes whose coordinates are x = i0 + 1.5 * i + zone offset, y = 2 * j + 0.25,
// z = 3 * k + 0.5 (so every value has a fraction), iblank values from `ib` (repeated over the
// nodes) or none when `ib` is empty.
P3dZone make_p3d_zone(int i, int j, int k, float offset = 0.0f, const std::vector<int32_t>& ib = {});

std::string write_plot3d_grid(const P3dGridLayout& layout);

}  // namespace corvexa_test

namespace corvexa_test {

// A solution file in the grid's form: per zone the header (FSMACH, ALPHA, RE, TIME) and D + 2
// blocks of node values (density, momentum components, energy).
struct P3dQZone {
  int i = 1, j = 1, k = 1;
  float cond[4] = {0.5f, 1.0f, 1000.0f, 0.0f};
  std::vector<std::vector<float>> blocks;
};
struct P3dSolutionLayout {
  P3dForm form = P3dForm::CBinary;
  int dims = 3;
  bool multi = false;
  bool doubles = false;
  bool big_endian = true;
  bool fixed12 = false;    // ASCII values as adjacent 12-character fields
  int record_pad = 0;
  std::vector<P3dQZone> zones;
};
// Block b at node n holds 100 * b + n + time.
P3dQZone make_p3d_qzone(int i, int j, int k, int dims, float fsmach, float time);
std::string write_plot3d_solution(const P3dSolutionLayout& layout);

// A text results descriptor.
struct P3dDescVar {
  std::string templ, type;
  std::vector<int> columns;  // one per dimension for vectors
  std::string desc;          // empty: none written
};
struct P3dDescriptorLayout {
  std::vector<std::string> leading_comments;  // before the format line
  std::string format_line;                    // "", "free" or "fixed"
  bool comments_between = false;              // a comment line before every later line
  int nscal = 0, nvect = 0, gchange = 0;
  int step_count = 1;
  std::vector<float> times;
  int times_per_line = 0;                     // 0: all on one line
  int first_file = 1, file_inc = 1;           // written when more than one step
  std::string grid_template;                  // written when gchange is not 0
  std::vector<P3dDescVar> scalars, vectors;
  bool truncate_vars = false;                 // leave out the last variable line
};
std::string write_plot3d_descriptor(const P3dDescriptorLayout& layout);

}  // namespace corvexa_test

namespace corvexa_test {

// A function file: an optional block count, per block its sizes and NVARS, then per block its
// NVARS arrays of node values (one Fortran record for the count, one for all sizes, one per
// block's arrays).
struct P3dFunctionBlock {
  int i = 1, j = 1, k = 1;
  std::vector<std::vector<float>> arrays;
};
struct P3dFunctionLayout {
  P3dForm form = P3dForm::CBinary;
  int dims = 3;
  bool count_word = false;  // the file begins with the block count
  bool doubles = false;
  bool big_endian = true;
  bool fixed12 = false;
  int record_pad = 0;
  std::vector<P3dFunctionBlock> blocks;
};
// Value of array `column` (1-based, counted over the file) at node `node` (1-based) of a step:
// every value tells where it came from.
float p3d_function_value(int step, int column, int node);
// A block of nvars arrays whose first array is file column first_column.
P3dFunctionBlock make_p3d_fblock(int i, int j, int k, int nvars, int first_column, int step);
std::string write_plot3d_function(const P3dFunctionLayout& layout);

// The grid of one step of a changing grid: every x moved by the step number.
P3dGridLayout plot3d_grid_at_step(const P3dGridLayout& base, int step);

}  // namespace corvexa_test
