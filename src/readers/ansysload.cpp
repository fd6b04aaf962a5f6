// Values of the release-5 results-file reader: nodal scalars and vectors from a set's nodal
// solution (vectors turned to global axes by the nodes' Euler angles), element results taken at
// the corner nodes, formed into the component or derived value and averaged at shared nodes
// (midside nodes from their corners), the blend between sets, and the value at one node.
//
// Element results cost one element index record and one item record per element and item; the
// last index record and each header slot's element-solution index are kept.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/eigen.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/ansysread.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"

namespace {

// Turns a result key and a set number into one float or one vector per model node. Nodal keys read
// the set's solution into Dpvect and pick entries through Dset_map; element keys go from the
// element index to item records, whose values are reduced per element and then averaged per node.
// Ivect and Dpvect are scratch shared by the record reads, so anything needed later is copied out
// before the next read. The set index table and the solution header must be loaded before
// positions are taken from them. The two public readers blend neighbouring sets, while the
// single-node query repeats the same steps for one node of one set.
constexpr float REMAINDER_TOL = 0.01f;  // a fraction above it blends with the next set
constexpr int BLOCK_FULL = 11;          // node block from 5.39 on
constexpr int BLOCK_CONTACT = 10;
constexpr int BLOCK_OLD = 6;            // before 5.39
constexpr int THERM_INT_KEY = 195;      // thermal-strain intensity and equivalent: blocks one apart
constexpr int THERM_EQV_KEY = 205;
constexpr int CONTACT_COMPONENTS = 5;

struct LayoutRow {
  int code;
  const char* list;
};
// The magnitude of a code is the number of value groups per corner, 1 or 2; a negative sign means
// midside values are formed from the corners. Routines in no list keep 0 and give no element
// results.
constexpr LayoutRow LAYOUT_ROWS[] = {
    {1, "5,13,15,25,29,30,42,45,55,56,58,64,65,67,69,70,72,73,75,79,80,81,86,96,106,107,171,172,173,174"},
    {2, "28,41,43,51,57,61,63"},
    {-1, "2,22,35,53,74,77,78,82,83,84,87,88,90,92,95,98,108"},
    {-2, "93,99"},
};

struct Layout {
  int v[ANSYS_LAYOUT_ROUTINES];
};
constexpr Layout make_layout() {
  Layout t{};
  for (const LayoutRow& r : LAYOUT_ROWS) {
    const char* s = r.list;
    while (*s) {
      int n = 0;
      while (*s >= '0' && *s <= '9') n = n * 10 + (*s++ - '0');
      // The table is built in a constant expression, so a routine number beyond the array stops
      // compilation instead of writing out of bounds.
      t.v[n] = r.code;
      if (*s == ',') ++s;
    }
  }
  return t;
}
constexpr Layout LAYOUT = make_layout();

// Midside nodes and their two corners, by nodes per element.
struct Midside {
  // Local positions within the element, counted from 0.
  int node, a, b;
};
constexpr Midside MID6[] = {{3, 0, 1}, {4, 1, 2}, {5, 2, 0}};
constexpr Midside MID8[] = {{4, 0, 1}, {5, 1, 2}, {6, 2, 3}, {7, 3, 0}};
constexpr Midside MID10[] = {{4, 0, 1}, {5, 1, 2}, {6, 2, 0}, {7, 3, 0}, {8, 3, 1}, {9, 3, 2}};
// Nodes 8 to 11 lie on the edges of the first face, 12 to 15 on those of the opposite face, and 16
// to 19 on the edges joining the two.
constexpr Midside MID20[] = {{8, 0, 1},  {9, 1, 2},  {10, 2, 3}, {11, 3, 0}, {12, 4, 5}, {13, 5, 6},
                             {14, 6, 7}, {15, 4, 7}, {16, 0, 4}, {17, 1, 5}, {18, 2, 6}, {19, 3, 7}};

// Above this version the positions inside a set's records count from the set's start, so
// Ds_indx[set] is added before reading.
bool relative_positions() { return Ansys_version > ANSYS_RELATIVE_PTRS_ABOVE; }

// Sets count from 0. Test this before any subscript of Ds_indx.
bool set_exists(int set) { return set >= 0 && set < Rst_num_sets && Ds_indx && Ds_indx_loaded; }

// Dpvect holding at least n doubles, zeroed.
bool zero_dpvect(int n) {
  // The buffer grows but never shrinks here, and a failed realloc leaves the old buffer and size
  // in force. A request below 1 succeeds without touching it.
  if (n < 1) return true;
  if (!Dpvect || Dpvect_size < n) {
    double* p = static_cast<double*>(realloc(Dpvect, static_cast<size_t>(n) * sizeof(double)));
    if (!p) {
      CX_FAIL(CXE_MEMORY, "binrd - Dpvect", D1REALLOC_FAILED);
      return false;
    }
    Dpvect = p;
    Dpvect_size = n;
  }
  memset(Dpvect, 0, static_cast<size_t>(n) * sizeof(double));
  return true;
}

// Item entry of Elem_index_rec into Dpvect: count, 0 none, 1 unreadable.
int read_item_entry(int item, int set) {
  if (item < 1 || item > ANSYS_ELEM_ITEMS) return 0;
  int entry = Elem_index_rec[item - 1];
  if (entry == 0) return 0;
  // A negative entry stands for a run of zeros with no record behind it: -88 gives 88 zeros in
  // Dpvect and a count of 88. The file length caps the run, so a damaged entry cannot ask for a
  // huge buffer.
  if (entry < 0) {
    if (entry < -Ansys_file_bytes) return 1;
    return zero_dpvect(-entry) ? -entry : 1;
  }
  int pos = entry + (relative_positions() ? Ds_indx[set] : 0), count = 0;
  // Item values must arrive as doubles, so a record that filled Ivect is refused. The result 1
  // cannot pass for a real count, since element_node_values expects at least one block of 6.
  if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != 0) return 1;
  return count;
}

// Consecutive items of one element share this record, so asking again for the same position costs
// no read.
int load_index_record(int position) {
  if (position == Elem_index_ptr) return 0;
  int pos = position, count = 0;
  if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != count) {
    Elem_index_ptr = -1;
    return -1;
  }
  // Cleared first so that items past the end of a short record read as 0, meaning none.
  memset(Elem_index_rec, 0, sizeof Elem_index_rec);
  memcpy(Elem_index_rec, Ivect, static_cast<size_t>(std::min(count, ANSYS_ELEM_ITEMS)) * sizeof(int32_t));
  Elem_index_ptr = position;
  return 0;
}

// A decoded element-result key.
struct ElemKey {
  int key = 0;
  int items[ANSYS_MAX_ITEMS] = {};
  int nitems = 0;
  int comp = 0;
  int contact = 0;
  int block = BLOCK_FULL;
  int stride = BLOCK_FULL;  // offset between corner blocks
};

ElemKey make_key(int key) {
  ElemKey k;
  k.key = key;
  decode_elem_key(key, k.items, &k.nitems, &k.comp);
  k.contact = k.nitems > 0 && k.items[0] == ANSYS_CONTACT_ITEM;
  bool old = Ansys_version < ANSYS_LABEL_CODES_BELOW;
  k.block = old ? BLOCK_OLD : k.contact ? BLOCK_CONTACT : BLOCK_FULL;
  // For these two keys the corner blocks start one value further apart: with a block of 11, corner
  // 2 starts at 24 instead of 22. The expected count still uses the plain block size.
  k.stride = key == THERM_INT_KEY || key == THERM_EQV_KEY ? k.block + 1 : k.block;
  return k;
}

// Values of element e at its nodes: model node, value and presence of every node (corners, and
// midside nodes for the midside layouts). 0 when the element gives nothing. read(item) leaves an
// item record's values in Dpvect and gives its count.
template <class ReadItem>
int element_node_values(int e, const ElemKey& k, ReadItem read, int nodes[ANSYS_MAX_TYPE_NODES],
                        float val[ANSYS_MAX_TYPE_NODES], bool present[ANSYS_MAX_TYPE_NODES]) {
  if (e < 0 || e >= Ansys_num_elements || !Etype || !Elem_nodes) return 0;
  // Types count from 1, so an element with type 0 falls out at the next test.
  int t = Etype[e] - 1;
  if (t < 0 || t >= Num_etypes) return 0;
  int routine = Elem_routine[t];
  int layer = routine >= 0 && routine < ANSYS_LAYOUT_ROUTINES ? Stress_layout[routine] : 0;
  if (layer == 0) return 0;
  int nn = Nodes_per_type[t];
  int corners = Nodes_per_stress[t];
  // The node count must fit both the local arrays and the stored node row, and the corners come
  // first among the nodes.
  if (nn > ANSYS_MAX_TYPE_NODES || nn > Max_type_nodes || corners < 1 || corners > nn) return 0;
  // Eight corners with one group of 11 values need 88 values; with two groups they need 176.
  int expected = corners * std::abs(layer) * k.block;
  if (expected > ANSYS_SUM_VALUES) return 0;
  float sum[ANSYS_SUM_VALUES];
  bool matched = false;
  for (int i = 0; i < k.nitems; ++i) {
    int count = read(k.items[i]);
    // This also drops absent and failed items, whose results of 0, 1 or -1 never equal the
    // expected count.
    if (count != expected) continue;
    // Keys with several items add them value by value, so the component is taken from the sum of
    // the items rather than from each one.
    if (matched) {
      for (int v = 0; v < expected; ++v) sum[v] += static_cast<float>(Dpvect[v]);
    } else {
      // only the values read are summed; the rest of the buffer stays clear for the block tests
      for (int v = 0; v < expected; ++v) sum[v] = static_cast<float>(Dpvect[v]);
      std::fill(sum + expected, sum + ANSYS_SUM_VALUES, 0.0f);
    }
    matched = true;
  }
  if (!matched) return 0;
  for (int j = 0; j < nn; ++j) {
    // Translates the file's node number to the model's node; 0 marks a number outside the table
    // and keeps that node from receiving a value.
    int number = Elem_nodes[e][j];
    nodes[j] = number >= 0 && number <= Rst_max_node ? Idtonod[number] : 0;
    present[j] = false;
    val[j] = 0.0f;
  }
  // The second group follows all corners of the first: with 176 values it starts at 88.
  int second = std::abs(layer) == 2 ? expected / 2 : 0;
  for (int j = 0; j < corners; ++j) {
    int offset = j * k.stride;
    // a block reaching past the values read has no value
    if (offset + second + k.block > ANSYS_SUM_VALUES) continue;
    float v = node_component_value(offset, sum, k.comp, second, layer, k.contact);
    // An exact zero counts as no value, so it neither enters the average at a shared node nor
    // serves as a corner for a midside node.
    if (v != 0.0f && nodes[j] > 0) {
      val[j] = v;
      present[j] = true;
    }
  }
  if (layer < 0) {
    float corner[ANSYS_MAX_TYPE_NODES];
    bool cp[ANSYS_MAX_TYPE_NODES];
    // Corner values are copied because the results go back into the same arrays.
    memcpy(corner, val, sizeof corner);
    memcpy(cp, present, sizeof cp);
    float mid[ANSYS_MAX_TYPE_NODES] = {};
    int cnt[ANSYS_MAX_TYPE_NODES] = {};
    int local[ANSYS_MAX_TYPE_NODES];
    // The identity map makes the averaging work on local positions, so other elements' values
    // cannot mix in at this stage.
    for (int j = 0; j < nn; ++j) local[j] = j;
    average_midside_nodes(nn, mid, local, corner, cp, cnt);
    for (int j = corners; j < nn; ++j)
      if (cnt[j] > 0 && nodes[j] > 0) {
        val[j] = mid[j];
        present[j] = true;
      }
  }
  return nn;
}

// The element result key over all elements into values (Number_unodes + 1 floats).
int load_element_result(int key, float* values, int set) {
  for (int i = 1; i <= Number_unodes; ++i) values[i] = 0.0f;
  ElemKey k = make_key(key);
  int n = read_elem_solution_index(set);
  if (n <= 0) {
    Cx_err = CXE_READ;
    return CXE_READ;
  }
  // The smallest of the three counts keeps the loop inside the index record and both element
  // tables.
  const int nelem = std::min({Rst_num_elements, Ansys_num_elements, n});
  if (nelem < 0 || Number_unodes < 0) {  // counts of a header that was refused
    Cx_err = CXE_READ;
    return CXE_READ;
  }
  // The positions are copied out of Ivect because the record reads in the element loop overwrite
  // it. Entries of zero or less become 0 and are skipped.
  std::vector<int> positions(static_cast<size_t>(nelem));
  const int base = relative_positions() ? Ds_indx[set] : 0;
  for (int e = 0; e < nelem; ++e) positions[static_cast<size_t>(e)] = Ivect[e] > 0 ? Ivect[e] + base : 0;
  std::vector<int> counts(static_cast<size_t>(Number_unodes) + 1, 0);
  int nodes[ANSYS_MAX_TYPE_NODES];
  float val[ANSYS_MAX_TYPE_NODES];
  bool present[ANSYS_MAX_TYPE_NODES];
  for (int e = 0; e < nelem; ++e) {
    int pos = positions[static_cast<size_t>(e)];
    if (pos <= 0) continue;
    auto read = [&](int item) { return read_elem_item(item, pos, set); };
    int nn = element_node_values(e, k, read, nodes, val, present);
    for (int j = 0; j < nn; ++j)
      if (present[j]) {
        // Sums are divided by their counts at the end: contributions 2, 4, 6 and 8 at one node
        // give 20 / 4 = 5. Nodes without a contribution stay 0.
        values[nodes[j]] += val[j];
        ++counts[static_cast<size_t>(nodes[j])];
      }
  }
  for (int i = 1; i <= Number_unodes; ++i)
    if (counts[static_cast<size_t>(i)] > 0) values[i] /= static_cast<float>(counts[static_cast<size_t>(i)]);
  return 0;
}

// Position of degree of freedom `code` in the set, 0 when absent.
int dof_position(int set, int code) {
  // Code 0 marks an unused component and gives 0, the same answer as for a code the set does not
  // hold. Valid positions start at 1.
  if (!Dset_map || set < 0 || set >= Dset_map_rows || code < 1 || code > ANSYS_MAX_DOFS) return 0;
  return Dset_map[set][code];
}

// The nodal solution of the set, with its degree-of-freedom count; the double count or -1.
int nodal_solution(int set, int* ndof) {
  // The header gives the number of values per node, without which the flat solution cannot be
  // split. A set with no nodal solution is a failure here too, not an empty success.
  int n = 0;
  if (read_solution_header(set, &n, nullptr, nullptr, nullptr) != 0) return -1;
  int count = read_nodal_solution(set);
  if (count <= 0) return -1;
  *ndof = n;
  return count;
}

double nodal_value(int count, int ndof, int i, int p) {
  if (p < 1 || p > ndof) return 0.0;
  // Values are stored node by node: with 3 per node, node 2 and position 3 give index 3 + 2 = 5.
  // The product is 64-bit, and an index past the record yields 0.
  int64_t at = static_cast<int64_t>(i - 1) * ndof + p - 1;
  return at < count ? Dpvect[at] : 0.0;
}

// Goes from the row in the solution to the file's node number and on to the model's node, checking
// each index before it is used; 0 means there is no such node.
int model_node_of(int i) {
  if (!Nodal_equiv || i < 1 || i > Rst_num_nodes) return 0;
  int number = Nodal_equiv[i];
  if (number < 0 || number > Rst_max_node) return 0;
  int node = Idtonod[number];
  return node >= 1 && node <= Number_unodes ? node : 0;
}

int load_nodal_scalar(int key, float* values, int set) {
  for (int i = 1; i <= Number_unodes; ++i) values[i] = 0.0f;
  // An unknown key leaves zeros and reports success.
  if (key < 0 || key >= ANSYS_MAX_DOFS) return 0;
  int ndof = 0, count = nodal_solution(set, &ndof);
  if (count < 0) {
    Cx_err = CXE_READ;
    return CXE_READ;
  }
  // If the set lacks this degree of freedom the position is 0, and nodal_value then gives 0 for
  // every node.
  int p = dof_position(set, Scalar_dofs[key]);
  for (int i = 1; i <= Rst_num_nodes; ++i) {
    int node = model_node_of(i);
    if (node) values[node] = static_cast<float>(nodal_value(count, ndof, i, p));
  }
  return 0;
}

// Node i's vector in global axes.
void vector_at(int count, int ndof, int set, int key, int i, int node, double out[3]) {
  const int* codes = Vector_dofs[key];
  double v[3];
  // A component code of 0 contributes 0 without a lookup; a missing third code also selects the
  // two-dimensional matrix below.
  for (int c = 0; c < 3; ++c) v[c] = codes[c] ? nodal_value(count, ndof, i, dof_position(set, codes[c])) : 0.0;
  int rotated = 0;
  double m[3][3];
  if (Has_euler && Euler_angles) euler_matrix(codes[2] ? 3 : 2, Euler_angles[node], m, &rotated);
  for (int j = 0; j < 3; ++j)
    out[j] = rotated ? v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] : v[j];
}

int load_vector(int key, float* values, int set) {
  // Three floats per node starting at index 3 for node 1, so the array must hold 3 *
  // (Number_unodes + 1) floats.
  for (int i = 0; i < 3 * (Number_unodes + 1); ++i) values[i] = 0.0f;
  if (key < 0 || key >= ANSYS_DOF_KINDS) return 0;
  int ndof = 0, count = nodal_solution(set, &ndof);
  if (count < 0) {
    Cx_err = CXE_READ;
    return CXE_READ;
  }
  for (int i = 1; i <= Rst_num_nodes; ++i) {
    int node = model_node_of(i);
    if (!node) continue;
    double v[3];
    vector_at(count, ndof, set, key, i, node, v);
    for (int c = 0; c < 3; ++c) values[3 * node + c] = static_cast<float>(v[c]);
  }
  return 0;
}

int load_scalar(int key, float* values, int set) {
  return key >= ANSYS_ELEM_KEY_BASE ? load_element_result(key, values, set) : load_nodal_scalar(key, values, set);
}

// The buffer must hold 81 characters: four title lines of 20 and the terminator. It is left empty
// when the header cannot be read.
void set_title(char* desc, int set) {
  if (!desc) return;
  desc[0] = '\0';
  char title[4 * 20 + 1];
  if (read_solution_header(set, nullptr, title, nullptr, nullptr) == 0) snprintf(desc, 81, "%s", title);
}

}  // namespace

// Exposes the table built above, 22 groups of 8 for 176 routines. Change the groups together with
// ANSYS_LAYOUT_ROUTINES, or trailing routines would silently become 0.
const int Stress_layout[ANSYS_LAYOUT_ROUTINES] = {
#define L8(k) LAYOUT.v[k], LAYOUT.v[k + 1], LAYOUT.v[k + 2], LAYOUT.v[k + 3], LAYOUT.v[k + 4], LAYOUT.v[k + 5], \
              LAYOUT.v[k + 6], LAYOUT.v[k + 7]
    L8(0),   L8(8),   L8(16),  L8(24),  L8(32),  L8(40),  L8(48),  L8(56),  L8(64),  L8(72),  L8(80),
    L8(88),  L8(96),  L8(104), L8(112), L8(120), L8(128), L8(136), L8(144), L8(152), L8(160), L8(168),
#undef L8
};

int Elem_index_rec[ANSYS_ELEM_ITEMS] = {};
// File position of the record held in Elem_index_rec; -1 means it holds nothing usable.
int Elem_index_ptr = -1;
// One table per solution-header slot, so moving between two sets, as blending does, need not
// reread either index.
int32_t* Esl_table[2] = {nullptr, nullptr};
int Esl_table_ptr[2] = {-1, -1};
// Capacity in entries, shared by both tables.
int Esl_table_size = 0;
int Esl_table_count[2] = {0, 0};

// Only positions and counts are dropped; the tables keep their memory and capacity for reuse.
void ansys_reset_load_caches() {
  Elem_index_ptr = -1;
  Esl_table_ptr[0] = Esl_table_ptr[1] = -1;
  Esl_table_count[0] = Esl_table_count[1] = 0;
}

// Gives the value count with the values in Dpvect, 0 when the set has no nodal solution, and -1
// when reading fails.
int read_nodal_solution(int set) {
  if (load_ds_index_table() < 0 || !set_exists(set) || Ds_indx[set] == 0) return 0;
  if (load_solution_header(set) != 0) return -1;
  // Header word 10 locates the nodal solution and word 11 the element index; both are used as they
  // stand, with no set start added.
  int pos = Sol_header[Sol_header_slot][10];
  if (pos <= 0) return 0;
  int count = 0;
  if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != 0) return -1;
  return count;
}

int read_elem_solution_index(int set) {
  if (load_ds_index_table() < 0 || !set_exists(set) || Ds_indx[set] == 0) return 0;
  if (load_solution_header(set) != 0) return -1;
  int pos = Sol_header[Sol_header_slot][11];
  if (pos <= 0) return 0;
  int count = 0;
  // An index must be an integer record, hence the demand that Ivect_count equal the count; value
  // records are tested for 0 instead.
  if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != count) return -1;
  return count;
}

// The position must already include the set's start where one applies. On success the item's
// values are in Dpvect.
int read_elem_item(int item, int position, int set) {
  if (position != Elem_index_ptr) {
    if (position == 0) return 0;
    if (load_index_record(position) != 0) return -1;
  }
  return read_item_entry(item, set);
}

int element_solutions_index_table(int position) {
  // Uses the slot chosen by the last load_solution_header call, so that call must come first and
  // be for the same set.
  int slot = Sol_header_slot;
  if (Esl_table_ptr[slot] == position) return 0;
  int pos = position, count = 0;
  if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != count) return 1;
  if (count > Esl_table_size) {
    // Both tables grow together because they share one capacity. If either realloc fails, both
    // positions are forgotten and the recorded capacity stays at the old size.
    for (int s = 0; s < 2; ++s) {
      int32_t* p = static_cast<int32_t*>(realloc(Esl_table[s], static_cast<size_t>(count) * sizeof(int32_t)));
      if (!p) {
        CX_FAIL(CXE_MEMORY, "element_solutions_index_table", D2REALLOC_COLS_FAILED);
        Esl_table_ptr[0] = Esl_table_ptr[1] = -1;
        return 1;
      }
      Esl_table[s] = p;
    }
    Esl_table_size = count;
  }
  memcpy(Esl_table[slot], Ivect, static_cast<size_t>(count) * sizeof(int32_t));
  Esl_table_ptr[slot] = position;
  Esl_table_count[slot] = count;
  return 0;
}

// Reaches one item of one element, counted from 0, through the kept index table, so a query at a
// node does not reread the whole index for each element.
int read_elem_item_record(int set, int item, int element) {
  if (load_ds_index_table() < 0 || !set_exists(set) || Ds_indx[set] == 0) return 0;
  if (load_solution_header(set) != 0) return 0;
  int esl = Sol_header[Sol_header_slot][11];
  if (esl <= 0) return 0;
  if (element_solutions_index_table(esl) != 0) return -1;
  int slot = Sol_header_slot;
  if (element < 0 || element >= Esl_table_count[slot]) return 0;
  int entry = Esl_table[slot][element];
  if (entry <= 0) return 0;
  int position = entry + (relative_positions() ? Ds_indx[set] : 0);
  if (load_index_record(position) != 0) return -1;
  return read_item_entry(item, set);
}

void decode_elem_key(int key, int* items, int* nitems, int* comp) {
  static const int class_items[ANSYS_CLASSES][ANSYS_MAX_ITEMS + 1] = {
      {1, 3}, {3, 6, 7, 8}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, ANSYS_CONTACT_ITEM}};
  // An offset of 23 from the base gives component 2 and class 3, which reads item 7. Class 1 reads
  // items 6, 7 and 8, to be summed.
  int k = key - ANSYS_ELEM_KEY_BASE;
  *comp = k / 10;
  int cls = k % 10;
  *nitems = 0;
  // A key outside the table keeps an item count of 0, so no element matches and the loaded values
  // stay 0.
  if (k < 0 || cls >= ANSYS_CLASSES || *comp >= ANSYS_ITEMS) return;
  *nitems = class_items[cls][0];
  for (int i = 0; i < *nitems; ++i) items[i] = class_items[cls][i + 1];
}

float node_component_value(int offset, const float* block, int comp, int second, int layer, int contact) {
  // In layouts with two groups, Replace picks the second one; elsewhere it has no effect.
  const bool other_side = (layer == 2 || layer == -2) && Replace != 0;
  const float* a = block + offset + (other_side ? second : 0);
  // First-side contact blocks skip the empty-block tests below, and components from 5 up give 0.
  if (contact && !other_side) return comp < CONTACT_COMPONENTS ? a[comp] : 0.0f;
  if (a[0] == 0.0f) return 0.0f;
  if (a[0] == 1.0f && a[1] == 0.0f && a[2] == 0.0f && a[3] == 0.0f && a[4] == 0.0f && a[5] == 0.0f) return 0.0f;
  if (comp < 0 || comp >= ANSYS_ITEMS) return 0.0f;
  if (comp <= 5) return a[comp];
  // Newer files store the derived values behind the six components, so they are read directly; the
  // shorter old block holds only the six, and the rest are computed below.
  if (Ansys_version >= ANSYS_LABEL_CODES_BELOW) return a[comp];
  float p[4] = {};
  int nrot = 0;
  prin_stress_strain(a[0], a[1], a[2], a[3], a[5], a[4], p, &nrot);
  const float p1 = p[1], p2 = p[2], p3 = p[3];
  // The principal values sit at 1 to 3, so component 6 maps to p[1] and component 8 to p[3].
  if (comp <= 8) return p[comp - 5];
  // The largest difference between principal values: 30, 10 and -20 give 50. The equivalent value
  // below gives sqrt(0.5 * (400 + 900 + 2500)), about 43.6.
  if (comp == 9) return std::max({std::fabs(p1 - p2), std::fabs(p2 - p3), std::fabs(p3 - p1)});
  return std::sqrt(0.5f * ((p1 - p2) * (p1 - p2) + (p2 - p3) * (p2 - p3) + (p3 - p1) * (p3 - p1)));
}

// Adds to sums and counts without clearing or dividing, so the caller zeroes both first. Eight
// nodes are taken as four corners with four midside nodes, which is why only the negative layouts
// may come here.
void average_midside_nodes(int nnodes, float* sums, const int* nodes, const float* corner, const bool* present,
                           int* counts) {
  const Midside* rows = nullptr;
  int n = 0;
  switch (nnodes) {
    case 6: rows = MID6; n = 3; break;
    case 8: rows = MID8; n = 4; break;
    case 10: rows = MID10; n = 6; break;
    case 20: rows = MID20; n = 12; break;
    default: return;
  }
  for (int r = 0; r < n; ++r) {
    const Midside& m = rows[r];
    // only this element's corners decide its midside values
    if (!present[m.a] || !present[m.b]) continue;
    // Corners of 4 and 8 add 6 to the midside node.
    sums[nodes[m.node]] += 0.5f * (corner[m.a] + corner[m.b]);
    ++counts[nodes[m.node]];
  }
}

int euler_matrix(int dim, const double angles[3], double m[3][3], int* rotated) {
  // The matrix starts as the identity, so it is valid even when the function returns early with
  // rotated still 0.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0 : 0.0;
  *rotated = 0;
  double c[3], s[3];
  for (int i = 0; i < 3; ++i) {
    if (angles[i] == 0.0) {
      c[i] = 1.0;
      s[i] = 0.0;
    } else {
      c[i] = std::cos(angles[i] * ANSYS_DEG_TO_RAD);
      s[i] = std::sin(angles[i] * ANSYS_DEG_TO_RAD);
    }
  }
  if (dim == 2) {
    // In two dimensions only the first angle counts; the other two are ignored.
    if (angles[0] == 0.0) return 1;
    m[0][0] = c[0];
    m[0][1] = -s[0];
    m[1][0] = s[0];
    m[1][1] = c[0];
    *rotated = 1;
    return 1;
  }
  if (angles[0] == 0.0 && angles[1] == 0.0 && angles[2] == 0.0) return 1;
  // With only the first angle nonzero these nine terms reduce to the two-dimensional matrix with 1
  // in the last diagonal place.
  m[0][0] = c[0] * c[2] - s[0] * s[1] * s[2];
  m[0][1] = -s[0] * c[1];
  m[0][2] = c[0] * s[2] + s[0] * s[1] * c[2];
  m[1][0] = s[0] * c[2] + c[0] * s[1] * s[2];
  m[1][1] = c[0] * c[1];
  m[1][2] = s[0] * s[2] - c[0] * s[1] * c[2];
  m[2][0] = -s[2] * c[1];
  m[2][1] = s[1];
  m[2][2] = c[1] * c[2];
  *rotated = 1;
  return 1;
}

int readansys_scal(int key, float* values, char* desc, int set, float frac) {
  if (!values) return 1;
  set_title(desc, set);
  int rc = load_scalar(key, values, set);
  // The last set has no successor, so its values are returned unblended whatever the fraction.
  if (rc != 0 || frac <= REMAINDER_TOL || set + 1 >= Rst_num_sets) return rc;
  if (temp_alloc(T_SCAL2, Number_unodes + 1, 0, 1) != 1) {
    printf("Can not allocate memory to do scalar interpolation\n");
    return 1;
  }
  float* next = TA.scal2.p;
  rc = load_scalar(key, next, set + 1);
  if (rc != 0) {
    // the next set cannot be read: no value of the earlier set stands in for it
    for (int i = 1; i <= Number_unodes; ++i) values[i] = 0.0f;
    return rc;
  }
  next = TA.scal2.p;
  // With 10 in this set, 20 in the next and a fraction of 0.25, the result is 12.5.
  for (int i = 1; i <= Number_unodes; ++i) values[i] += (next[i] - values[i]) * frac;
  return 0;
}

int readansys_vect(int key, float* values, char* desc, int set, float frac) {
  if (!values) return 1;
  set_title(desc, set);
  int rc = load_vector(key, values, set);
  if (rc != 0 || frac <= REMAINDER_TOL || set + 1 >= Rst_num_sets) return rc;
  if (temp_alloc(T_SCAL2, 3 * (Number_unodes + 1), 0, 1) != 1) {
    CX_ERROR("readansys_vect", "Can not allocate memory to do vector interpolation");
    return Cx_err;
  }
  rc = load_vector(key, TA.scal2.p, set + 1);
  if (rc != 0) {
    // Clears the earlier set's vectors as well, so a failed blend never returns half of the pair.
    for (int i = 0; i < 3 * (Number_unodes + 1); ++i) values[i] = 0.0f;
    return rc;
  }
  const float* next = TA.scal2.p;
  // Starts at 3 because the first three floats belong to no node. Values 4 and 8 with a fraction
  // of 0.25 give 2 + 3 = 5.
  for (int i = 3; i < 3 * (Number_unodes + 1); ++i) values[i] = frac * next[i] + (1.0f - frac) * values[i];
  return 0;
}

float get_ansys_node_value(int node, int var, float wx, float wy, float wz, int set, FILE*) {
  const FVAR* v = vars_record(var);
  if (!v || !v->modl.r || node < 1 || node > Number_unodes) return 0.0f;
  int key = 0;
  // The variable keeps its result key as text in fname; text that is not a number gives 0.
  if (sscanf(v->modl.r->fname, "%d", &key) != 1) return 0.0f;
  if (v->type == VECTOR || (v->type != VECTOR && key < ANSYS_ELEM_KEY_BASE)) {
    // There is no table from model node to solution row, so the rows are searched in order and the
    // first match is used.
    int i = 1;
    while (i <= Rst_num_nodes && model_node_of(i) != node) ++i;
    if (i > Rst_num_nodes) return 0.0f;
    int ndof = 0, count = nodal_solution(set, &ndof);
    if (count < 0) return 0.0f;
    if (v->type != VECTOR) {
      if (key < 0 || key >= ANSYS_MAX_DOFS) return 0.0f;
      return static_cast<float>(nodal_value(count, ndof, i, dof_position(set, Scalar_dofs[key])));
    }
    if (key < 0 || key >= ANSYS_DOF_KINDS) return 0.0f;
    double d[3];
    vector_at(count, ndof, set, key, i, node, d);
    float x = static_cast<float>(d[0]), y = static_cast<float>(d[1]), z = static_cast<float>(d[2]);
    // All-zero weights ask for the magnitude, so (3, 4, 0) gives 5; any other weights give the dot
    // product with the vector.
    if (wx == 0.0f && wy == 0.0f && wz == 0.0f) return std::sqrt(x * x + y * y + z * z);
    return wx * x + wy * y + wz * z;
  }
  // element result: every element that names the node once; an element naming it twice adds both
  // of its values below, as the load does
  ElemKey k = make_key(key);
  std::vector<int> holding;
  for (int e = 0; e < Ansys_num_elements && e < Rst_num_elements; ++e) {
    int t = Etype[e] - 1;
    if (t < 0 || t >= Num_etypes) continue;
    for (int j = 0; j < Nodes_per_type[t] && j < Max_type_nodes; ++j) {
      int number = Elem_nodes[e][j];
      if (number >= 0 && number <= Rst_max_node && Idtonod[number] == node) {
        // Elements are visited in ascending order, so comparing with the last entry is enough to
        // keep each one single.
        if (holding.empty() || holding.back() != e) holding.push_back(e);
      }
    }
  }
  float sum = 0.0f;
  int count = 0;
  int nodes[ANSYS_MAX_TYPE_NODES];
  float val[ANSYS_MAX_TYPE_NODES];
  bool present[ANSYS_MAX_TYPE_NODES];
  for (int e : holding) {
    // Dpvect is overwritten by each item read, but element_node_values copies the values into its
    // own sums before the next one.
    auto read = [&](int item) { return read_elem_item_record(set, item, e); };
    int nn = element_node_values(e, k, read, nodes, val, present);
    for (int j = 0; j < nn; ++j)
      if (present[j] && nodes[j] == node) {
        sum += val[j];
        ++count;
      }
  }
  // The plain mean of the contributions, matching the average of the full load; a node without any
  // gives 0.
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}
