// Results side of the release-5 results-file reader up to the variables: the selection flags and
// their file, the data-set index and solution headers, the degrees of freedom of every set, the
// model time steps and the variables the flags allow.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/ansysread.h"
#include "reading/geomnames.h"
#include "reading/textline.h"
#include "server/errors.h"

// ---- selection flags ------------------------------------------------------------------------

const char* const Dof_names[ANSYS_DOF_KINDS] = {"displacement", "acceleration", "velocity", "rotation"};
// Indexed like Dof_names; readansys_resu offers a vector kind only while its flag is 1, so
// rotations stay out until a selection line turns them on.
int Dof_flags[ANSYS_DOF_KINDS] = {1, 1, 1, 0};
const char* const Scalar_names[ANSYS_SCALAR_KINDS] = {"PRES", "TEMP", "VOLT", "MAG", "ENKE", "ENDS", "EMF", "CURR"};
// Entry k belongs to degree-of-freedom code 19 + k, so this order must follow FIXED_LABELS: EMF,
// code 25, is entry 6.
int Scalar_flags[ANSYS_SCALAR_KINDS] = {1, 1, 1, 1, 1, 1, 0, 0};
const char* const Class_names[ANSYS_CLASSES] = {"Stress",       "Total_strain", "Elast_strain", "Plast_strain",
                                                "Creep_strain", "Therm_strain", "Contact"};
const char* const Comp_names[ANSYS_ITEMS] = {"_x", "_y", "_z", "_xy", "_yz", "_xz", "_1", "_2", "_3", "_int", "_eqv"};
// Contact results have five named items; the bare "_" entries keep the array as long as Comp_names
// so one item index serves both.
const char* const Contact_names[ANSYS_ITEMS] = {"_stat", "_pene", "_pres", "_stot", "_slid", "_",
                                                "_",     "_",     "_",     "_",     "_"};
// Rows are items in Comp_names order and columns are classes in Class_names order, so a selection
// line for one item fills one row. By default the contact column has its five named items on, and
// Stress and Total_strain offer the last five items.
int Comp_flags[ANSYS_ITEMS][ANSYS_CLASSES] = {
    {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1},
    {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0},
    {1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0},
};

namespace {

// Four characters reach the NUL of the short names, so "_x" does not match "_xy", while "_eqv"
// still matches a longer word that begins with it.
constexpr int COMP_MATCH = 4;    // characters a component word is compared on
constexpr int DOF_MATCH = 4;
// Three characters are enough to tell the names apart (ENK from END) and are all that MAG and EMF
// have.
constexpr int SCALAR_MATCH = 3;
constexpr int COMP_VALUES = ANSYS_CLASSES;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Up to max integers after the first word; their count (parsing stops at the first non-integer).
int line_ints(const char* p, int* out, int max) {
  int n = 0;
  while (n < max) {
    while (*p && is_space(*p)) ++p;
    if (!*p) break;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    // A number must end at white space or at the end of the text: "1 0x" gives one value, because
    // the second stops at the x.
    if (end == p || (*end && !is_space(*end))) break;
    out[n++] = static_cast<int>(v);
    p = end;
  }
  return n;
}

}  // namespace

void apply_ansys_var_line(const char* line) {
  // A line that starts with a blank is skipped whole, so a keyword has to stand in the first
  // column.
  if (see_if_comment(line) || line[0] == ' ') return;
  char word[ANSYS_VAR_WORD + 1];
  int len = 0;
  const char* p = line;
  while (*p && !is_space(*p)) {
    // a longer first word fits no keyword
    if (len == ANSYS_VAR_WORD) return;
    word[len++] = *p++;
  }
  word[len] = '\0';
  // A leading underscore marks an item line with one value per class; other words name a vector
  // kind or a scalar and take a single value.
  if (word[0] == '_') {
    int v[COMP_VALUES];
    // With fewer than seven integers the whole line is dropped, so no row is half changed; further
    // values on the line are not read.
    if (line_ints(p, v, COMP_VALUES) != COMP_VALUES) return;
    for (int item = 0; item < ANSYS_ITEMS; ++item) {
      if (strncmp(word, Comp_names[item], COMP_MATCH) != 0) continue;
      // A value other than 0 or 1 leaves the flag of that class as it was, which lets a line
      // change some classes and skip others.
      for (int c = 0; c < ANSYS_CLASSES; ++c)
        if (v[c] == 0 || v[c] == 1) Comp_flags[item][c] = v[c];
      return;
    }
    return;
  }
  int v = 0;
  // Unlike an item line, a value outside 0 and 1 here makes the line have no effect.
  if (line_ints(p, &v, 1) != 1 || (v != 0 && v != 1)) return;
  for (int k = 0; k < ANSYS_DOF_KINDS; ++k)
    if (strncmp(word, Dof_names[k], DOF_MATCH) == 0) {
      Dof_flags[k] = v;
      return;
    }
  for (int k = 0; k < ANSYS_SCALAR_KINDS; ++k)
    if (strncmp(word, Scalar_names[k], SCALAR_MATCH) == 0) {
      Scalar_flags[k] = v;
      return;
    }
}

void read_ansys_var_file(FILE* file) {
  if (!file) return;
  // fgets cuts a longer line into pieces, and each piece is then judged as a line of its own.
  char line[ANSYS_VAR_LINE + 1];
  while (fgets(line, sizeof line, file)) apply_ansys_var_line(line);
}

// ---- result sets ----------------------------------------------------------------------------

int32_t* Ds_indx = nullptr;
int Ds_indx_loaded = 0;
int Sol_header[2][SOL_HEADER_WORDS] = {};
int Sol_header_set[2] = {-1, -1};
int Sol_header_slot = 0;
int Set_dof_codes[ANSYS_MAX_DOFS] = {};
char Set_dof_labels[ANSYS_MAX_DOFS][ANSYS_LABEL_LEN] = {};
int Set_dof_count = 0;
// Set to 1 when the codes of a set were handed out by ext_dof_code. The number then says nothing
// about the quantity, and its label has to be looked at instead.
int Dof_by_label = 0;
// Entry 0 is unused, because a label's index is its code and code 0 stands for none.
char Ext_dof_labels[ANSYS_EXT_LABELS + 1][ANSYS_LABEL_LEN] = {};
int Ext_dof_count = 0;
// The rows point into one block that starts at Dset_map[0], so that block must be freed before the
// row array.
int32_t** Dset_map = nullptr;
int Dset_map_rows = 0;
int Vector_dofs[ANSYS_DOF_KINDS][3] = {};
int Scalar_dofs[ANSYS_MAX_DOFS] = {};

namespace {

constexpr int HDR_NODAL = 10;
constexpr int HDR_ELEMENT = 11;
constexpr int HDR_NDOF = 19;
constexpr int HDR_DOFS = 20;
constexpr int HDR_TITLE = 50;
constexpr int HDR_TITLE_WORDS = 20;
constexpr int HDR_NFLUID = 97;
constexpr int HDR_FLUID_EXT = 98;
constexpr int HDR_EXT = 99;
// The extension records hold codes from word 0 and their labels from this word on, in the same
// order.
constexpr int EXT_LABEL_WORD = 32;   // extension word of the first label
constexpr int FLUID_CODE_BASE = 32;  // fluid degree-of-freedom numbers are coded above 32
// Solution-header words that hold record positions. In files above ANSYS_RELATIVE_PTRS_ABOVE they
// count from the set's own header, and load_solution_header makes them absolute.
constexpr int RELATIVE_WORDS[] = {10, 11, 12, 13, 14, 95, 96, 98, 99};
constexpr int DSET_MAP_COLS = ANSYS_DOF_CODES;

struct FixedLabel {
  int code;
  const char* label;
};
// Labels are padded with blanks to four characters because they are copied and compared by four.
// Codes 13 to 18 have no entry, so fixed_label answers null for them.
constexpr FixedLabel FIXED_LABELS[] = {
    {1, "UX  "},   {2, "UY  "},   {3, "UZ  "},   {4, "ROTX"},  {5, "ROTY"},  {6, "ROTZ"},  {7, "AX  "},
    {8, "AY  "},   {9, "AZ  "},   {10, "VX  "},  {11, "VY  "}, {12, "VZ  "}, {19, "PRES"}, {20, "TEMP"},
    {21, "VOLT"},  {22, "MAG "},  {23, "ENKE"},  {24, "ENDS"}, {25, "EMF "}, {26, "CURR"},
};
// The position gives the code: DENS is 33 and HFLM, the 24th, is 56.
constexpr const char* FLUID_LABELS[] = {"DENS", "VISC", "EVIS", "COND", "ECON", "LMD1", "LMD2", "LMD3",
                                        "LMD4", "LMD5", "LMD6", "EMD1", "EMD2", "EMD3", "EMD4", "EMD5",
                                        "EMD6", "PTOT", "TTOT", "PCOE", "MACH", "STRM", "HFLU", "HFLM"};
constexpr int FIRST_FLUID_CODE = 33;

// Wraps the array so that a constexpr function can return it.
struct DofLabelTable {
  char v[ANSYS_DOF_CODES][ANSYS_LABEL_LEN];
};
constexpr DofLabelTable make_dof_labels() {
  // Zero initialisation supplies the closing NUL of each label; the loops below write four
  // characters and leave the fifth alone.
  DofLabelTable t{};
  for (int c = 1; c < ANSYS_DOF_CODES; ++c)
    for (int k = 0; k < 4; ++k) t.v[c][k] = ' ';
  t.v[0][0] = ' ';
  for (const FixedLabel& f : FIXED_LABELS)
    for (int k = 0; k < 4; ++k) t.v[f.code][k] = f.label[k];
  int c = FIRST_FLUID_CODE;
  for (const char* l : FLUID_LABELS) {
    for (int k = 0; k < 4; ++k) t.v[c][k] = l[k];
    ++c;
  }
  return t;
}

const char* fixed_label(int code) {
  for (const FixedLabel& f : FIXED_LABELS)
    if (f.code == code) return f.label;
  return nullptr;
}

// The four characters of an integer word in file order.
void word_label(int32_t w, char out[ANSYS_LABEL_LEN]) {
  char text[8];
  exinc4(&w, text, 1);
  size_t n = strlen(text);
  // A text that ends early is filled up with blanks, so the label still compares equal to the
  // padded table entries.
  for (size_t k = 0; k < 4; ++k) out[k] = k < n ? text[k] : ' ';
  out[4] = '\0';
}

// Copies exactly four characters without looking for a NUL, so src must have at least four
// readable ones.
void set_label(char dst[ANSYS_LABEL_LEN], const char* src) {
  memcpy(dst, src, 4);
  dst[4] = '\0';
}

// Set entries in Ds_indx, without the spare zeroed one that both allocations add;
// load_solution_header checks set numbers against it.
int Ds_indx_count = 0;

}  // namespace

char Dof_labels[ANSYS_DOF_CODES][ANSYS_LABEL_LEN] = {};
static const DofLabelTable DOF_LABEL_DEFAULTS = make_dof_labels();
static bool Dof_labels_ready = false;

// Set numbers start at 0 in every file, so a header cached from the previous file would be taken
// for one of the new file if the slots were not emptied. Dset_map is not touched here;
// build_dset_map replaces it.
void ansys_reset_results_state() {
  free(Ds_indx);
  Ds_indx = nullptr;
  Ds_indx_count = 0;
  Ds_indx_loaded = 0;
  Sol_header_set[0] = Sol_header_set[1] = -1;
  Sol_header_slot = 0;
  Set_dof_count = 0;
  memset(Vector_dofs, 0, sizeof Vector_dofs);
  memset(Scalar_dofs, 0, sizeof Scalar_dofs);
  Ext_dof_count = 0;
  for (auto& l : Ext_dof_labels) set_label(l, "    ");
  ansys_reset_load_caches();
}

int ansys_ds_index_entries() { return Ds_indx ? Ds_indx_count + 1 : 0; }

int32_t* ansys_shape_ds_index(int n, int loaded) {
  // The new table is allocated before the old one is freed, so a failed allocation leaves the
  // current index and its count in place.
  int32_t* t = D1CALLOC(int32_t, static_cast<size_t>(n > 0 ? n : 0) + 1, "Ds_indx");
  if (!t) return nullptr;
  free(Ds_indx);
  Ds_indx = t;
  Ds_indx_count = n > 0 ? n : 0;
  Ds_indx_loaded = loaded;
  return t;
}

// Answers the number of values, or 0 for an unknown kind, an absent table or a failed read. The
// values stay in Ivect or Dpvect until the next binrd call, and Ivect_count tells which: it is 0
// after doubles.
int read_set_table(int kind) {
  int pos = kind == SET_INDEX_TABLE ? Ds_index_ptr : kind == SET_TIME_TABLE ? Time_table_ptr
                                                  : kind == SET_STEP_TABLE ? Step_table_ptr : -1;
  if (pos < 1) return 0;
  int count = 0;
  return binrd(&pos, &count) == 1 && count > 0 ? count : 0;
}

// Callers test for a negative answer: success gives 1 when the table was already there and the
// record's full count after a read, which can exceed the entries kept.
int load_ds_index_table() {
  if (Ds_indx_loaded) return 1;
  int n = read_set_table(SET_INDEX_TABLE);
  if (n < 1 || Ivect_count != n) return -1;
  // Entries beyond the set count are dropped: a record of 1000 with 3 sets keeps 3. Without a
  // known set count all are kept.
  int keep = Rst_num_sets > 0 && n > Rst_num_sets ? Rst_num_sets : n;
  int32_t* t = D1CALLOC(int32_t, static_cast<size_t>(keep) + 1, "load_ds_index_table - Ds_indx");
  if (!t) return -1;
  // A copy is needed because the next integer record overwrites Ivect.
  memcpy(t, Ivect, static_cast<size_t>(keep) * sizeof(int32_t));
  free(Ds_indx);
  Ds_indx = t;
  Ds_indx_count = keep;
  Ds_indx_loaded = 1;
  return n;
}

// Answers 0 with Sol_header_slot on the set's header, or 1. Its positions are shifted once, when
// the header is read; a cached header is returned as it is, since a second shift would spoil it.
int load_solution_header(int set) {
  if (load_ds_index_table() < 0 || set < 0 || set >= Ds_indx_count) return 1;
  for (int s = 0; s < 2; ++s)
    if (Sol_header_set[s] == set) {
      Sol_header_slot = s;
      return 0;
    }
  // binrd moves the position it is given, so it works on a copy and Ds_indx keeps the header's
  // place.
  int pos = Ds_indx[set], count = 0;
  // a header too short to hold its words is no header
  if (pos < 1 || binrd(&pos, &count) != 1 || Ivect_count != count || count < SOL_HEADER_WORDS) return 1;
  // Slot 0 takes the first set read and keeps it until the reset; later sets share slot 1 and
  // replace one another there.
  int slot = Sol_header_set[0] == -1 ? 0 : 1;
  memcpy(Sol_header[slot], Ivect, sizeof Sol_header[slot]);
  Sol_header_set[slot] = set;
  Sol_header_slot = slot;
  if (Ansys_version > ANSYS_RELATIVE_PTRS_ABOVE)
    for (int w : RELATIVE_WORDS)
      if (Sol_header[slot][w] > 0) {
        // a pointer past every word position points at nothing, as a negative one does
        const int64_t at = int64_t{Sol_header[slot][w]} + Ds_indx[set];
        // With the header at word 1200, a stored 50 becomes 1250. Zero and negative words are left
        // alone, so tests for a value above 0 still mean that the record exists.
        Sol_header[slot][w] = at > INT32_MAX ? -1 : static_cast<int>(at);
      }
  return 0;
}

// The title and the two flags are written before the extension records are read, so they may be
// set although the answer is 1. Set_dof_count and *ndof change only on success.
int read_solution_header(int set, int* ndof, char* title, int* has_nodal, int* has_elem) {
  if (load_solution_header(set) != 0) return 1;
  // Points into the header cache, not into Ivect, so it stays valid across the binrd calls below.
  const int* h = Sol_header[Sol_header_slot];
  if (title) exinc4(h + HDR_TITLE, title, HDR_TITLE_WORDS);
  if (has_nodal) *has_nodal = h[HDR_NODAL] > 0;
  if (has_elem) *has_elem = h[HDR_ELEMENT] > 0;
  int n = h[HDR_NDOF];
  if (n < 0) n = 0;
  if (n > ANSYS_MAX_DOFS) n = ANSYS_MAX_DOFS;
  Dof_by_label = 0;
  if (h[HDR_EXT] > 0) {
    if (Ansys_version < ANSYS_LABEL_CODES_BELOW) Dof_by_label = 1;
    int pos = h[HDR_EXT], count = 0;
    if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != count) return 1;
    for (int k = 0; k < n; ++k) {
      Set_dof_codes[k] = k < count ? Ivect[k] : 0;
      if (EXT_LABEL_WORD + k < count)
        word_label(Ivect[EXT_LABEL_WORD + k], Set_dof_labels[k]);
      else
        set_label(Set_dof_labels[k], "    ");
    }
    // Runs after all labels are in place, because here the label determines the code. Equal labels
    // get equal codes in every set, as the table of known labels is kept between calls.
    if (Dof_by_label)
      for (int k = 0; k < n; ++k) Set_dof_codes[k] = ext_dof_code(Set_dof_labels[k]);
  } else {
    // the header holds 30 codes (words 20..49)
    if (n > HDR_TITLE - HDR_DOFS) n = HDR_TITLE - HDR_DOFS;
    for (int k = 0; k < n; ++k) {
      Set_dof_codes[k] = h[HDR_DOFS + k];
      if (const char* l = fixed_label(Set_dof_codes[k])) set_label(Set_dof_labels[k], l);
    }
  }
  // Fluid degrees of freedom are appended after the n ordinary ones, so their positions in the set
  // continue from n.
  int m = h[HDR_NFLUID];
  if (m > 0 && h[HDR_FLUID_EXT] > 0) {
    int pos = h[HDR_FLUID_EXT], count = 0;
    if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != count) return 1;
    if (m > ANSYS_MAX_DOFS - n) m = ANSYS_MAX_DOFS - n;  // a huge count from the header must not overflow
    for (int k = 0; k < m; ++k) {
      // a number past the last code gets none, instead of overflowing into one
      const int v = k < count ? Ivect[k] : 0;
      // A fluid number 1 becomes code 33, the first one labelled from FLUID_LABELS.
      Set_dof_codes[n + k] = v > INT_MAX - FLUID_CODE_BASE ? 0 : v + FLUID_CODE_BASE;
      if (EXT_LABEL_WORD + k < count)
        word_label(Ivect[EXT_LABEL_WORD + k], Set_dof_labels[n + k]);
      else
        set_label(Set_dof_labels[n + k], "    ");
    }
    n += m;
  }
  Set_dof_count = n;
  if (ndof) *ndof = n;
  return 0;
}

int ext_dof_code(const char* label) {
  // Codes are handed out from 1 in order of first appearance; build_dset_map passes over the 0
  // that a full table gives.
  for (int i = 1; i <= Ext_dof_count; ++i)
    if (strncmp(Ext_dof_labels[i], label, 4) == 0) return i;
  // the table is full: the label gets no code
  if (Ext_dof_count >= ANSYS_EXT_LABELS) return 0;
  ++Ext_dof_count;
  set_label(Ext_dof_labels[Ext_dof_count], label);
  return Ext_dof_count;
}

// Answers 0, or 1 after a failed allocation, when Dset_map is null. It makes at least one row, and
// readansys_resu indexes the rows with the same nsets.
int build_dset_map(int nsets, int ndof, int* has_nodal, int* has_elem) {
  if (!Dof_labels_ready) {
    // Copied on the first call only; labels found in the sets then replace the defaults below.
    memcpy(Dof_labels, DOF_LABEL_DEFAULTS.v, sizeof Dof_labels);
    Dof_labels_ready = true;
  }
  if (nsets < 1) nsets = 1;
  if (Dset_map) free(Dset_map[0]);
  free(Dset_map);
  Dset_map = nullptr;
  Dset_map_rows = 0;
  int32_t* block = static_cast<int32_t*>(calloc(static_cast<size_t>(nsets) * DSET_MAP_COLS, sizeof(int32_t)));
  if (!block) {
    CX_FAIL(CXE_MEMORY, "Dset_map", D2FASTCALLOC_BLOCK_FAILED);
    return 1;
  }
  Dset_map = static_cast<int32_t**>(calloc(static_cast<size_t>(nsets), sizeof(int32_t*)));
  if (!Dset_map) {
    free(block);
    CX_FAIL(CXE_MEMORY, "Dset_map", D2FASTCALLOC_ROW_FAILED);
    return 1;
  }
  for (int s = 0; s < nsets; ++s) Dset_map[s] = block + static_cast<size_t>(s) * DSET_MAP_COLS;
  Dset_map_rows = nsets;
  // Without degrees of freedom the map still exists, with every entry 0 for absent.
  if (ndof <= 0) return 0;
  for (int s = 0; s < nsets; ++s) {
    int n = 0;
    // an unreadable header leaves its row empty
    if (read_solution_header(s, &n, nullptr, has_nodal, has_elem) != 0) continue;
    for (int k = 0; k < n; ++k) {
      int c = Set_dof_codes[k];
      if (c < 1 || c > ANSYS_MAX_DOFS) continue;
      // The position is stored from 1 so that 0 can mean absent: codes 1, 2, 3, 20 give entry 20
      // the value 4.
      Dset_map[s][c] = k + 1;
      set_label(Dof_labels[c], Set_dof_labels[k]);
    }
  }
  return 0;
}

// The class is the last digit of the key and the item the digits above it: Total_strain_xy, item 3
// of class 1, gets 131. Keys start at 100, clear of the nodal scalar keys, which stay below 64.
int elem_var_name(int item, int cls, char* name) {
  const char* suffix = cls == ANSYS_CONTACT_CLASS ? Contact_names[item] : Comp_names[item];
  snprintf(name, VAR_NAME_LEN, "%s%s", Class_names[cls], suffix);
  return ANSYS_ELEM_KEY_BASE + 10 * item + cls;
}

namespace {

// Vector kind and axis of a fixed code 1..12 (displacement, rotation, acceleration, velocity by
// threes), or -1.
int vector_kind_of_code(int c, int* axis) {
  // Indexed by the group of three codes, giving the index into Dof_names. Code 8 falls into group
  // 2, so it is kind 1, acceleration, on axis 1.
  static const int kinds[4] = {0, 3, 1, 2};
  if (c < 1 || c > 12) return -1;
  *axis = (c - 1) % 3;
  return kinds[(c - 1) / 3];
}

// Finds the fixed code that carries this label and uses its kind and axis; needed where
// Dof_by_label makes the number itself meaningless.
int vector_kind_of_label(const char* label, int* axis) {
  for (int c = 1; c <= 12; ++c)
    if (strncmp(label, fixed_label(c), 4) == 0) return vector_kind_of_code(c, axis);
  return -1;
}

// The scalar flag of a scalar label or code (19..26), -1 for none.
int scalar_flag_of_label(const char* label) {
  for (int c = 19; c <= 26; ++c)
    if (strncmp(label, fixed_label(c), 4) == 0) return Scalar_flags[c - 19];
  return -1;
}

int register_var(int type, const char* name, int key, int tset) {
  // The key goes into the variable entry as text.
  char text[16];
  snprintf(text, sizeof text, "%d", key);
  return vars_merge_file(type, name, VORIG_MODEL, PER_NODE, tset, 0, text, 0, 0, nullptr, nullptr, 0, 0, 0);
}

// Names the axes that are present: codes {1, 2, 0} give "XY". The last case assumes at least one
// component, which the caller checks through ncomp.
const char* vector_form(const int codes[3]) {
  int n = (codes[0] > 0) + (codes[1] > 0) + (codes[2] > 0);
  if (n == 3) return "3D";
  if (n == 2) return codes[2] == 0 ? "XY" : codes[1] == 0 ? "XZ" : "YZ";
  return codes[0] > 0 ? "X" : codes[1] > 0 ? "Y" : "Z";
}

}  // namespace

int readansys_resu() {
  int w[8] = {};
  if (read_results_header(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]) != 0) return -1;
  // Must be set before load_ds_index_table, which cuts the index to this count.
  Rst_num_sets = w[7];
  const int ndof = w[3];
  if (Rst_num_sets < 0) return -1;
  // A file without sets is still given one time step, at time 0.
  const int nsets = Rst_num_sets > 0 ? Rst_num_sets : 1;
  // a set needs an index entry and a header: more sets than the file can hold are refused
  if (nsets > Ansys_file_bytes / 4) return -1;

  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  if (!ts) return -1;
  alloc_sim_times(tset, nsets);
  if (!ts->sim_times || ts->sim_times_alloc < nsets) return -1;
  ts->n_steps = nsets;
  for (int s = 0; s < nsets; ++s) ts->sim_times[s] = 0.0f;
  int nt = read_set_table(SET_TIME_TABLE);
  bool any_positive = false;
  // a time table shorter than the set count gives no times
  if (nt >= Rst_num_sets && Ivect_count == 0 && Rst_num_sets > 0) {
    for (int s = 0; s < Rst_num_sets; ++s) {
      ts->sim_times[s] = static_cast<float>(Dpvect[s]);
      if (ts->sim_times[s] > 0.0f) any_positive = true;
    }
  }
  // When no time is above 0, the steps are numbered 0, 1, 2 and so on, so that they can be told
  // apart.
  if (!any_positive && nsets >= 2)
    for (int s = 0; s < nsets; ++s) ts->sim_times[s] = static_cast<float>(s);
  Geom_change = 0;
  if (ts->n_steps > 1 && vars_add_time_const() == -1) return -1;
  // These files number labels as they come, so numbering starts afresh before build_dset_map reads
  // the headers.
  if (Ansys_version < ANSYS_LABEL_CODES_BELOW) {
    Ext_dof_count = 0;
    for (auto& l : Ext_dof_labels) set_label(l, "    ");
  }
  if (ndof > 0 && Rst_num_sets > 0) {
    int n = load_ds_index_table();
    // Each set needs its header position; a shorter index ends the scan with an error.
    if (n < 0 || Ds_indx_count < Rst_num_sets) return -1;
  }
  int has_nodal = 0, has_elem = 0;
  if (build_dset_map(nsets, ndof, &has_nodal, &has_elem) != 0) return -1;
  if (ndof <= 0) return 0;

  // Collects the codes of all sets, so a quantity found in a single set is offered too.
  bool present[ANSYS_DOF_CODES] = {};
  bool any = false;
  for (int s = 0; s < nsets; ++s)
    for (int c = 1; c <= ANSYS_MAX_DOFS; ++c)
      if (Dset_map[s][c]) present[c] = any = true;

  if (any && has_nodal) {
    int ncomp[ANSYS_DOF_KINDS] = {};
    int key = 0;
    for (int c = 1; c <= ANSYS_MAX_DOFS; ++c) {
      if (!present[c]) continue;
      int axis = 0, kind = Dof_by_label ? vector_kind_of_label(Dof_labels[c], &axis) : vector_kind_of_code(c, &axis);
      if (kind >= 0) {
        // Keeps the code for each axis; a missing axis stays 0, which is what vector_form looks
        // at.
        Vector_dofs[kind][axis] = c;
        ++ncomp[kind];
        continue;
      }
      int flag = Dof_by_label ? scalar_flag_of_label(Dof_labels[c]) : (c >= 19 && c <= 26 ? Scalar_flags[c - 19] : -1);
      if (flag == 0) continue;
      // key indexes Scalar_dofs, so the scan stops before it would pass the end of that array.
      if (key >= ANSYS_MAX_DOFS) break;
      char name[ANSYS_LABEL_LEN];
      set_label(name, Dof_labels[c]);
      int before = Vsum.numfilsca;
      if (register_var(SCALAR, name, key, tset) == -1) return -1;
      // The code is stored under the key just registered, and the key moves on only when the count
      // of scalars grew; otherwise the next scalar uses the same key.
      if (Vsum.numfilsca > before) Scalar_dofs[key++] = c;
    }
    static const char* const kind_names[ANSYS_DOF_KINDS] = {"Displacement", "Acceleration", "Velocity", "Rotation"};
    // Registers in the order displacement, rotation, acceleration, velocity. The kind itself is
    // the key, so it leads back to the row of Vector_dofs.
    for (int kind : {0, 3, 1, 2}) {
      if (ncomp[kind] == 0 || Dof_flags[kind] != 1) continue;
      char name[VAR_NAME_LEN];
      snprintf(name, sizeof name, "%s_%s", vector_form(Vector_dofs[kind]), kind_names[kind]);
      if (register_var(VECTOR, name, kind, tset) == -1) return -1;
    }
  }

  if (has_elem) {
    const bool thermal = strstr(Ansys_path, ".rth") != nullptr;
    const bool fluid = strstr(Ansys_path, ".rfl") != nullptr;
    // Fluid results offer no element variables, while thermal ones offer the Therm_strain class
    // alone.
    if (!thermal && fluid) return 0;
    for (int cls = 0; cls < ANSYS_CLASSES; ++cls) {
      if (thermal && cls != ANSYS_THERMAL_CLASS) continue;
      for (int item = 0; item < ANSYS_ITEMS; ++item) {
        // The flags decide here without a look at which items the elements really hold.
        if (Comp_flags[item][cls] != 1) continue;
        char name[VAR_NAME_LEN];
        int key = elem_var_name(item, cls, name);
        if (register_var(SCALAR, name, key, tset) == -1) return -1;
      }
    }
  }
  return 0;
}
