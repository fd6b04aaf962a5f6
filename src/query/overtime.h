// Histories of one variable over a list of times, at a point, on an element, at a node, or as
// the extremes over parts, each optionally as an amplitude spectrum. A time the model does not
// hold is reached by moving the model behind the client's back and reloading only what the
// variable depends on, or, for plain file variables on fixed connectivity, by reading the one
// value from the data files; the client's active time is put back at the end. Main thread only.
#pragma once

#include <vector>

#include "calc/compval.h"

inline constexpr int OVERTIME_MAX_TIMES = 1 << 20;   // times one request may carry

// Moves the model through the times of one command and puts it back.
class TimeWalk {
 public:
  enum Outcome { IN_MEMORY, RELOADED, UNDEFINED };
  // The dependency closure of the items (index, class pairs).
  void closure(int n, const int* indices, const int* classes);
  // ... of the variable and the derived parts among the client part numbers.
  void closure_of(int var, const std::vector<int>& clients);
  // Brings var (side 0 model, 1 measured) to time t under the command's name; detail names a
  // failed reload.
  Outcome go(int var, int side, float t, const char* func,
             const char* detail = "updating some results from changed interval time");
  // Back at the client's active time when the walk moved; detail names the failure report.
  void restore(const char* func, const char* detail);
  // Spectrum pre-pass: true when var has a defined step at every time (spans are moved only
  // and set back).
  static bool all_defined(int var, int side, const float* times, int n);
  bool moved() const { return moved_; }

 private:
  int items_[NCV_ORDER_LEN] = {};
  int classes_[NCV_ORDER_LEN] = {};
  int result_[2 * NCV_ORDER_LEN] = {};
  int file_i_[FILE_LIST_LEN] = {};
  int file_c_[FILE_LIST_LEN] = {};
  int nresult_ = 0;
  int nfile_ = 0;
  bool moved_ = false;
};

// The spectrum of n samples into out (fft_size(n) / 2 + 1 entries); false on failure.
bool spectrum_of(const float* samples, int n, float* out);

// Handlers.
int query_point_over_time();   // "query point over time"
int query_elem_over_time();    // "query elem over time"
int query_node();              // "node query"
int query_variable_minmax();   // "query variable"

// Extremes of a variable over one part at the current time, with the labels of where they lie;
// -1 when the number holds no variable, else 1 (Undef_value twice when nothing counted).
int part_var_minmax(int client, int type, int var, float* vmin, float* vmax, int* lmin, int* lmax);
// The node of the measured-particle part carrying id, with its file node; 1 when found and
// the file node is not -1, else 0 (both -1 when not found).
int measured_node_from_id(int id, int* node, int* file_node);
