// Results side of the ABAQUS reader: every increment becomes a time step, the variables the file
// holds are registered under decimal codes, and the loaders and the node-value hook read straight
// from the increment of a step.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/abaqusread.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/tempmem.h"

int64_t* Times_offsets = nullptr;
int Times_offsets_count = 0;
int Abaqus_var_seen[ABAQUS_SEEN_FLAGS] = {};
int Abaqus_contact_out = 0;
int Abaqus_contact_ncomp = 2;
int Abaqus_mode_count = 0;
int64_t Abaqus_mode_stride = 0;
int64_t Abaqus_mode_disp_offset = 0;

namespace {

constexpr int KEY_HEADER = 1;
constexpr int KEY_DISP = 101;
constexpr int KEY_REACTION = 104;
constexpr int KEY_NODE_TEMP = 201;
constexpr int KEY_PRINCIPAL = 401;
constexpr int KEY_CONTACT_NODE = 1504;
constexpr int KEY_CONTACT = 1511;
constexpr int KEY_MODE = 1980;
constexpr int KEY_START = 2000;
constexpr int LOC_NODAL = 4;
constexpr int LOC_ELEMENT_NODES = 2;
constexpr int LOC_REBAR = 3;
constexpr int ASCII_BACK = 3;           // an ASCII seek goes this far before a position
constexpr int MODE_SEEN_BASE = 29;      // flag of eigen mode m is 29 + m
constexpr int MODE_CODE_BASE = 101;     // eigen mode m has code -(101 + m)
constexpr int CODE_TEXT = 16;
constexpr int MAX_COMPONENTS = 6;

AbaqusDecode R;

// Records of one pass: 1 a good record, -1 a bad one to pass over, 0 the pass is over (end of file,
// or a binary record that cannot be framed). The last ASCII record comes with the end of the file.
struct Pass {
  bool ended = false;
  int next(int* key, int64_t* pos) {
    if (ended) return 0;
    int rc = next_abaqus_record(key, pos);
    if (rc == 1) return 1;
    if (rc == ABAQUS_EOF) {
      ended = true;
      return Abaqus_form == ABAQUS_ASCII && *key >= 0 ? 1 : 0;
    }
    if (rc == ABAQUS_MALFORMED && Abaqus_form == ABAQUS_ASCII) return -1;
    ended = true;
    return 0;
  }
};

int seek_to(int64_t position) {
  if (!Abaqus_file) return -1;
  if (Abaqus_form == ABAQUS_ASCII) position = position >= ASCII_BACK + 1 ? position - ASCII_BACK : 0;
  return seek_abaqus_record(Abaqus_file, position, SEEK_SET, Abaqus_form);
}

// Where the record after an end-of-increment record begins: a binary file goes on at the next block.
int64_t after_increment() {
  int64_t p = abaqus_position();
  if (Abaqus_form == ABAQUS_BINARY && p % ABAQUS_BLOCK_BYTES != 0) p = (p / ABAQUS_BLOCK_BYTES + 1) * ABAQUS_BLOCK_BYTES;
  return p;
}

// ---- registration ----

int Tset = 0;

int register_one(int type, const char* name, int location, int code) {
  char text[CODE_TEXT];
  snprintf(text, sizeof text, "%d", code);
  return vars_merge_file(type, name, VORIG_MODEL, location, Tset, 0, text, 0, 0, nullptr, nullptr, 0, 0, 0);
}

struct ComponentKind {
  int key;
  int seen;
  const char* stem;   // names are stem + 1..n
  int count;
};
const ComponentKind Component_kinds[] = {
    {11, 11, "Stress_comp", 6},         {21, 21, "Strain_comp", 6},         {22, 22, "Plastic_Strn_comp", 6},
    {23, 23, "Creep_Strain_comp", 6},   {24, 24, "Inelas_Strn_comp", 6},    {25, 25, "Elastic_Strn_comp", 6},
    {89, 89, "Log_Strn_comp", 6},
};
constexpr int Component_digit[MAX_COMPONENTS] = {3, 4, 5, 13, 14, 15};

int component_code(int c, int key) { return 1000 * Component_digit[c] + key; }

struct Single {
  int key;
  int seen;
  const char* name;
};
const Single Singles[] = {{2, 4, "Temperature2"}, {18, 18, "Pore_Acous_Press"}, {27, 27, "Shell Thickness"}};

int register_mode(int mode, int64_t offset, bool set_offset) {
  if (mode < 1 || mode > ABAQUS_MAX_MODES || Abaqus_var_seen[MODE_SEEN_BASE + mode]) return 0;
  char name[CODE_TEXT];
  snprintf(name, sizeof name, "Mode_%02d", mode);
  if (register_one(VECTOR, name, PER_NODE, -(MODE_CODE_BASE + mode)) == -1) return -1;
  Abaqus_var_seen[MODE_SEEN_BASE + mode] = 1;
  if (set_offset) Abaqus_mode_disp_offset = offset;
  return 0;
}

// From the first eigen-mode record at p1. 1 when the increment or the file ended inside.
int eigen_search(int64_t p1, int64_t* inc_len, int* single, int64_t start) {
  fputs("-----------------------------------------------\n", stderr);
  fputs("==> For eigenvectors, we only do displacements \n", stderr);
  fputs("-----------------------------------------------\n", stderr);
  Abaqus_mode_count = 1;
  bool has_disp = false;
  Pass pass;
  for (;;) {
    int key = -1;
    int64_t pos = 0;
    int rc = pass.next(&key, &pos);
    if (rc == 0) {
      *single = 1;
      return 1;
    }
    if (rc < 0) continue;
    if (key == ABAQUS_END_INCREMENT) {
      *inc_len = after_increment() - start;
      return 1;
    }
    if (key == KEY_DISP) {
      has_disp = true;
      if (register_mode(Abaqus_mode_count, pos - p1, true) < 0) return -1;
    } else if (key == KEY_MODE) {
      if (Abaqus_mode_count == 1) Abaqus_mode_stride = pos - p1;
      break;
    }
  }
  if (Abaqus_mode_stride <= 0) return 0;
  // Modes beyond the flag table are not registered.
  while (Abaqus_mode_count < ABAQUS_MAX_MODES) {
    if (seek_to(p1 + Abaqus_mode_stride * Abaqus_mode_count) != 0) return 0;
    int key = -1;
    int64_t pos = 0;
    if (next_abaqus_record(&key, &pos) != 1 || key != KEY_MODE) return 0;
    ++Abaqus_mode_count;
    if (has_disp && register_mode(Abaqus_mode_count, 0, false) < 0) return -1;
  }
  return 0;
}

int principal_count(int d, int s) {
  int k = d < 1 ? 0 : d == 1 ? 1 + s : d;
  return k > 3 ? 3 : k;
}

// ---- times ----

bool grow_offsets(int capacity, bool first) {
  void* p = first ? calloc(static_cast<size_t>(capacity), sizeof(int64_t))
                  : realloc(Times_offsets, static_cast<size_t>(capacity) * sizeof(int64_t));
  if (!p) {
    CX_FAIL(1, "Times_offsets", first ? D1CALLOC_FAILED : D1REALLOC_FAILED);
    return false;
  }
  Times_offsets = static_cast<int64_t*>(p);
  return true;
}

struct Steps {
  TSET* ts = nullptr;
  int capacity = 0;
  // false (the scan gives -10) when the storage cannot grow.
  bool add(double time, int64_t offset) {
    if (Times_offsets_count == capacity) {
      int cap = capacity + ABAQUS_STEP_GROW;
      if (alloc_sim_times(Tset, cap) != 0 || !ts->sim_times || ts->sim_times_alloc < cap) return false;
      if (!grow_offsets(cap, false)) return false;
      capacity = cap;
    }
    ts->sim_times[Times_offsets_count] = static_cast<float>(time);
    Times_offsets[Times_offsets_count++] = offset;
    ts->n_steps = Times_offsets_count;
    return true;
  }
};

// ---- values ----

struct Code {
  int key = 0;
  int comp = -1;
  bool contact = false;
};

Code decode_code(int code, bool with_contact) {
  struct Row {
    int from, minus, comp;
    bool contact;
  };
  static const Row rows[] = {{15001, 15000, 5, false}, {14001, 14000, 4, false}, {13001, 13000, 3, false},
                             {9001, 8000, 2, true},    {8001, 7000, 1, true},    {7001, 6000, 0, true},
                             {5001, 5000, 2, false},   {4001, 4000, 1, false},   {3001, 3000, 0, false}};
  for (const Row& r : rows) {
    if (r.contact && !with_contact) continue;
    if (code >= r.from) return Code{code - r.minus, r.comp, r.contact};
  }
  return Code{code, -1, false};
}

int code_of(const char* text) {
  int code = 0;
  if (text) sscanf(text, "%d", &code);
  return code;
}

bool single_valued(int key) { return key == 2 || key == 18 || key == 27; }

// The value a record gives for a key and component; false when it has none.
bool record_value(const Code& c, double* v) {
  if (single_valued(c.key) || c.comp < 0) {
    if (R.nr < 1) return false;
    *v = R.reals[0];
    return true;
  }
  if (c.comp >= R.nr) return false;
  *v = R.reals[c.comp];
  return true;
}

// Taken afresh at the start of every pass that looks nodes up.
AbaqusNodeLookup Nodes;

[[gnu::always_inline]] inline bool node_position(int label, int* pos) {
  *pos = 0;
  return label > 0 && Nodes.find(label, pos) && *pos >= 1 && *pos <= Number_unodes;
}

bool step_known(int step) {
  if (Times_offsets && step >= 0 && step < Times_offsets_count) return true;
  Cx_err = 3;
  return false;
}

bool blending(int step, float frac) { return frac > Remainder_tol && step + 1 < Times_offsets_count; }

// The output of a pass, zeroed where it is first reached rather than in a pass of its own:
// rows 0..upto (W entries a node) hold their values or 0. Nodes mostly come in order, so that each
// step past upto is one row and nothing is zeroed twice.
template <int W>
struct FirstTouchOf {
  float* v;
  int upto;
  [[gnu::always_inline]] float* row(int p) {
    float* const r = v + static_cast<size_t>(W) * static_cast<size_t>(p);
    if (p > upto) {
      if (p > upto + 1) finish(p - 1);
      for (int j = 0; j < W; ++j) r[j] = 0.0f;
      upto = p;
    }
    return r;
  }
  [[gnu::always_inline]] float& at(int p) { return *row(p); }
  // Zeros the rows past upto, up to n.
  void finish(int n) {
    if (n > upto)
      memset(v + static_cast<size_t>(W) * static_cast<size_t>(upto + 1), 0,
             static_cast<size_t>(W) * static_cast<size_t>(n - upto) * sizeof(float));
    upto = n;
  }
};
using FirstTouch = FirstTouchOf<1>;

// Temperatures of one run of records in a block, stride bytes apart from first. The output's
// state is held in locals along the run.
template <bool Swap>
void temperature_run(const unsigned char* first, int stride, int n, FirstTouch& out) {
  FirstTouch o = out;
  const int nodes = Number_unodes;
  if (const int32_t* const direct = Nodes.direct) {
    const size_t size = Nodes.size;
    for (int r = 0; r < n; ++r, first += stride) {
      const int32_t label = abaqus_word_int(first, Swap);
      const int p = label >= 1 && static_cast<size_t>(label) < size ? direct[label] : 0;
      if (p >= 1 && p <= nodes)
        o.at(p) = static_cast<float>(abaqus_word_real(first + 8, Swap));
      else
        fputs("Error reading temperature data!!\n", stderr);
    }
  } else {
    for (int r = 0; r < n; ++r, first += stride) {
      int p = 0;
      if (node_position(abaqus_word_int(first, Swap), &p))
        o.at(p) = static_cast<float>(abaqus_word_real(first + 8, Swap));
      else
        fputs("Error reading temperature data!!\n", stderr);
    }
  }
  out = o;
}

// One scalar pass over the increment of a step into values (entries 1..Number_unodes); out.upto
// tells how far they are already set.
void scalar_pass(const Code& c, FirstTouch& out, int step, int* node, bool* have_node) {
  if (seek_to(Times_offsets[step]) != 0) return;
  Nodes = abaqus_node_lookup();
  bool skip = false;
  Pass pass;
  for (;;) {
    int key = -1;
    int64_t pos = 0;
    int rc = pass.next(&key, &pos);
    if (rc == 0 || (rc > 0 && key == ABAQUS_END_INCREMENT)) return;
    if (rc < 0) continue;
    if (key == KEY_NODE_TEMP && c.key == KEY_NODE_TEMP) {
      int p = 0;
      if (R.run() && R.ni >= 1 && R.nr >= 1 && node_position(R.ints[0], &p))
        out.at(p) = static_cast<float>(R.reals[0]);
      else
        fputs("Error reading temperature data!!\n", stderr);
      // The temperatures that follow in the block, read where they lie.
      const unsigned char* first = nullptr;
      int stride = 0;
      for (int n; (n = abaqus_run_span(KEY_NODE_TEMP, 2, ABAQUS_BLOCK_BYTES / 16, &first, &stride)) > 0;) {
        if (SwapBytes) temperature_run<true>(first, stride, n, out);
        else temperature_run<false>(first, stride, n, out);
      }
      continue;
    }
    if (key == KEY_HEADER) {
      if (R.run() && R.ni >= 4 && R.ints[1] == 0 && R.ints[3] == LOC_NODAL) {
        skip = false;
        *have_node = node_position(R.ints[0], node);
        if (!*have_node) fputs("Error reading scalar data!!\n", stderr);
      } else {
        skip = true;
      }
      continue;
    }
    if (!*have_node || skip || c.contact) {
      if (key == KEY_CONTACT_NODE) {
        if (R.run() && R.ni >= 1) {
          *have_node = node_position(R.ints[0], node);
          if (!*have_node && R.ints[0] > 0) fputs("Error reading contact node data!!\n", stderr);
        }
      } else if (key == KEY_CONTACT && c.key == KEY_CONTACT && *have_node && c.contact) {
        if (R.run() && c.comp >= 0 && c.comp <= 2 && c.comp < R.nr) out.at(*node) = static_cast<float>(R.reals[c.comp]);
      }
      continue;
    }
    if (key != c.key) continue;
    double v = 0.0;
    if (R.run() && record_value(c, &v)) {
      float& at = out.at(*node);
      if (Replace == 1 || at == 0.0f) at = static_cast<float>(v);
    }
  }
}

int64_t vector_start(int step, int mode) {
  int64_t p = Times_offsets[step];
  if (mode > 0) p += Abaqus_mode_disp_offset + (mode - 1) * Abaqus_mode_stride;
  return p;
}

// Vectors of one run of records in a block, stride bytes apart from first, as temperature_run.
template <bool Swap>
void vector_run(const unsigned char* first, int stride, int n, const char* error, FirstTouchOf<3>& out) {
  FirstTouchOf<3> o = out;
  const int nodes = Number_unodes;
  const int32_t* const direct = Nodes.direct;
  const size_t size = Nodes.size;
  for (int r = 0; r < n; ++r, first += stride) {
    const int32_t label = abaqus_word_int(first, Swap);
    int p = 0;
    if (direct) p = label >= 1 && static_cast<size_t>(label) < size ? direct[label] : 0;
    else if (!node_position(label, &p)) p = 0;
    if (p >= 1 && p <= nodes) {
      float* const v = o.row(p);
      for (int j = 0; j < 3; ++j) v[j] = static_cast<float>(abaqus_word_real(first + 8 * (j + 1), Swap));
    } else {
      fputs(error, stderr);
    }
  }
  out = o;
}

void vector_pass(int key, int mode, FirstTouchOf<3>& out, int step) {
  if (seek_to(vector_start(step, mode)) != 0) return;
  Nodes = abaqus_node_lookup();
  const char* const error = mode > 0 ? "Error reading eigenvector data!!\n" : "Error reading vector data!!\n";
  Pass pass;
  for (;;) {
    int k = -1;
    int64_t pos = 0;
    int rc = pass.next(&k, &pos);
    if (rc == 0 || (rc > 0 && (k == ABAQUS_END_INCREMENT || k == KEY_MODE))) return;
    if (rc < 0 || k != key) continue;
    int p = 0;
    if (R.run() && R.ni >= 1 && R.nr >= 3 && node_position(R.ints[0], &p)) {
      float* const v = out.row(p);
      for (int j = 0; j < 3; ++j) v[j] = static_cast<float>(R.reals[j]);
    } else {
      fputs(error, stderr);
    }
    // The vectors that follow in the block, read where they lie.
    const unsigned char* first = nullptr;
    int stride = 0;
    for (int n; (n = abaqus_run_span(key, 4, ABAQUS_BLOCK_BYTES / 16, &first, &stride)) > 0;) {
      if (SwapBytes) vector_run<true>(first, stride, n, error, out);
      else vector_run<false>(first, stride, n, error, out);
    }
  }
}

bool component_exists(int comp, int d, int s) {
  switch (comp) {
    case 0: case 1: return true;
    case 2: return d > 2;
    case 3: return s > 0;
    case 4: return s > 1;
    case 5: return s > 2;
    default: return false;
  }
}

struct ElemAt {
  int part, type, number;
};

float* elem_cell(int var, const ElemAt& e) {
  if (e.part < 0 || e.part >= Numparts || !Parts[e.part] || !Parts[e.part]->va) return nullptr;
  PVAR* pv = Parts[e.part]->va[var];
  if (!pv || !pv->re || e.type < 0 || e.type >= DEFINED_TYPES || !pv->re->e[e.type]) return nullptr;
  if (e.number < 0 || e.number >= Parts[e.part]->ne[e.type]) return nullptr;
  return pv->re->e[e.type][e.number];
}

// Every part that holds an element id.
std::vector<ElemAt> element_places(int id) {
  std::vector<ElemAt> out;
  if (id < 1 || Numparts <= 0) return out;
  std::vector<int> parts(static_cast<size_t>(Numparts) + 1, -1), types(parts.size()), numbers(parts.size());
  int count = 0;
  if (!hash_elemid_to_part_eltypnum(id, 0, &count, parts.data(), types.data(), numbers.data())) return out;
  for (int k = 0; k < count && k < static_cast<int>(parts.size()); ++k) out.push_back({parts[k], types[k], numbers[k]});
  return out;
}

// One per-element pass; each element listed gets the value of the last record read for it.
// Targets of a pass are gathered and written afterwards, so blending happens once per element.
void element_pass(int var, const Code& c, int step, std::vector<std::pair<float*, float>>* targets) {
  if (seek_to(Times_offsets[step]) != 0) return;
  bool skip = false;
  int d = 0, s = 0;
  std::vector<ElemAt> places;
  Pass pass;
  for (;;) {
    int key = -1;
    int64_t pos = 0;
    int rc = pass.next(&key, &pos);
    if (rc == 0 || (rc > 0 && key == ABAQUS_END_INCREMENT)) return;
    if (rc < 0) continue;
    if (key == KEY_HEADER) {
      if (!R.run() || R.ni < 4) {
        skip = true;
        continue;
      }
      int loc = R.ints[3];
      if (loc == LOC_ELEMENT_NODES || loc == LOC_REBAR || loc == LOC_NODAL) {
        skip = true;
        continue;
      }
      skip = false;
      d = R.ni > 4 ? R.ints[4] : 0;
      s = R.ni > 5 ? R.ints[5] : 0;
      places = element_places(R.ints[0]);
      if (places.empty()) fputs("Error reading scalar data!!\n", stderr);
      continue;
    }
    if (key != c.key || places.empty() || skip || c.contact) continue;
    if (!R.run()) continue;
    double v = 0.0;
    if (single_valued(c.key) || c.comp < 0) {
      if (!record_value(c, &v)) continue;
    } else if (!component_exists(c.comp, d, s) || !record_value(c, &v)) {
      v = 0.0;
    }
    for (const ElemAt& e : places)
      if (float* cell = elem_cell(var, e)) targets->push_back({cell, static_cast<float>(v)});
  }
}

}  // namespace

// ======================================================================================
// Scan
// ======================================================================================

int find_abaqus_record(int key, int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                       char (*texts)[ABAQUS_TEXT_LEN], int decode, int64_t* position) {
  for (;;) {
    int k = -1;
    int rc = next_abaqus_record(&k, position);
    bool good = rc == 1 || (rc == ABAQUS_EOF && Abaqus_form == ABAQUS_ASCII && k >= 0);
    if (!good) return 0;
    if (k == key) {
      if (decode == 1 && get_abaqus_record_data(nints, nreals, ntexts, ints, reals, texts) != 1) return 0;
      return 1;
    }
    if (rc != 1) return 0;
  }
}

int register_abaqus_variables(int warned, int64_t* increment_length, int* single_increment, int64_t start) {
  bool skip = false, nodal = false;
  int d = 0, s = 0;
  Pass pass;
  for (;;) {
    int key = -1;
    int64_t pos = 0;
    int rc = pass.next(&key, &pos);
    if (rc == 0) {
      *single_increment = 1;
      return 1;
    }
    if (rc < 0) continue;
    if (key == ABAQUS_END_INCREMENT) {
      *increment_length = after_increment() - start;
      return 1;
    }
    if (key == KEY_MODE && Abaqus_mode_count == 0) {
      int e = eigen_search(pos, increment_length, single_increment, start);
      if (e != 0) return e;
      continue;
    }
    if (key == KEY_HEADER) {
      if (!R.run() || R.ni < 4) continue;
      int loc = R.ints[3];
      if (loc == LOC_ELEMENT_NODES || loc == LOC_REBAR) {
        if (warned == 0) {
          fputs("----------------------------------------------\n", stderr);
          fputs(loc == LOC_ELEMENT_NODES ? "====> Variable values at the nodes of an element are not allowed.\n"
                                         : "====> Variable values associated with rebar are not allowed.\n",
                stderr);
          fputs("==>Skipping variables with invalid option.\n", stderr);
          fputs("----------------------------------------------\n", stderr);
          warned = 1;
        }
        skip = true;
      } else {
        skip = false;
        nodal = loc == LOC_NODAL;
        d = R.ni > 4 ? R.ints[4] : 0;
        s = R.ni > 5 ? R.ints[5] : 0;
      }
      continue;
    }
    if (key == KEY_DISP || key == KEY_REACTION || key == KEY_NODE_TEMP) {
      int flag = key == KEY_DISP ? 1 : key == KEY_REACTION ? 10 : 2;
      if (Abaqus_var_seen[flag]) continue;
      int r = key == KEY_NODE_TEMP ? register_one(SCALAR, "Temperature", PER_NODE, key)
                                   : register_one(VECTOR, key == KEY_DISP ? "Displacement" : "ReactionForces",
                                                  PER_NODE, key);
      if (r == -1) return -1;
      Abaqus_var_seen[flag] = 1;
      continue;
    }
    if (skip) continue;
    const int loc = nodal ? PER_NODE : PER_ELEM;
    bool done = false;
    for (const Single& one : Singles) {
      if (one.key != key) continue;
      done = true;
      if (Abaqus_var_seen[one.seen]) break;
      if (register_one(SCALAR, one.name, loc, key) == -1) return -1;
      Abaqus_var_seen[one.seen] = 1;
    }
    for (const ComponentKind& kind : Component_kinds) {
      if (kind.key != key) continue;
      done = true;
      if (Abaqus_var_seen[kind.seen]) break;
      for (int c = 0; c < kind.count; ++c) {
        char name[48];
        snprintf(name, sizeof name, "%s%d", kind.stem, c + 1);
        if (register_one(SCALAR, name, loc, component_code(c, key)) == -1) return -1;
      }
      Abaqus_var_seen[kind.seen] = 1;
    }
    if (done) continue;
    if (key == 12 && !Abaqus_var_seen[12]) {
      static const char* const names[] = {"Mises", "Tresca", "Hydrostatic"};
      for (int c = 0; c < 3; ++c)
        if (register_one(SCALAR, names[c], loc, component_code(c, key)) == -1) return -1;
      Abaqus_var_seen[12] = 1;
    } else if (key == KEY_PRINCIPAL && !Abaqus_var_seen[3]) {
      int k = principal_count(d, s);
      for (int c = 0; c < k; ++c) {
        char name[24];
        snprintf(name, sizeof name, "Prin_Stress_%d", c + 1);
        if (register_one(SCALAR, name, loc, component_code(c, key)) == -1) return -1;
      }
      if (k > 0) Abaqus_var_seen[3] = 1;
    } else if (key == KEY_CONTACT_NODE && !Abaqus_var_seen[0]) {
      Abaqus_var_seen[0] = 1;
      if (R.run() && R.ni == 2) {
        Abaqus_contact_out = 1;
        Abaqus_contact_ncomp = R.ints[1];
      }
    } else if (key == KEY_CONTACT && Abaqus_contact_out == 1 && !Abaqus_var_seen[8]) {
      if (register_one(SCALAR, "Contact_Pressure", PER_NODE, 7511) == -1 ||
          register_one(SCALAR, "Shear_Traction_1", PER_NODE, 8511) == -1)
        return -1;
      if (Abaqus_contact_ncomp == 3 && register_one(SCALAR, "Shear_Traction_2", PER_NODE, 9511) == -1) return -1;
      Abaqus_var_seen[8] = 1;
    }
  }
}

int readabaqus_resu(const char*) {
  memset(Abaqus_var_seen, 0, sizeof Abaqus_var_seen);
  Abaqus_contact_out = 0;
  Abaqus_contact_ncomp = 2;
  Abaqus_mode_count = 0;
  Abaqus_buf_loaded = 0;
  if (!Abaqus_file) return 0;
  rewind_abaqus_file();
  int64_t first = 0;
  if (!find_abaqus_record(KEY_START, &R.ni, &R.nr, &R.nt, R.ints, R.reals, R.texts, 0, &first)) return 0;
  if (!R.run()) return 0;
  const double time0 = R.nr > 0 ? R.reals[0] : 0.0;
  const int64_t offset0 = abaqus_position();
  Tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  if (!ts || alloc_sim_times(Tset, ABAQUS_STEP_GROW) != 0 || !ts->sim_times ||
      ts->sim_times_alloc < ABAQUS_STEP_GROW)
    return -10;
  free(Times_offsets);
  Times_offsets = nullptr;
  Times_offsets_count = 0;
  if (!grow_offsets(ABAQUS_STEP_GROW, true)) return -10;
  Steps steps{ts, ABAQUS_STEP_GROW};
  steps.add(time0, offset0);

  int64_t length = 0;
  int single = 0;
  if (register_abaqus_variables(0, &length, &single, first) < 0) printf("Error getting variables in the step\n");

  bool sequential = !single;
  if (!single && length > 0) {
    sequential = false;
    for (;;) {
      if (seek_to(first + length * Times_offsets_count) != 0) break;
      int key = -1;
      int64_t pos = 0;
      int rc = next_abaqus_record(&key, &pos);
      bool good = rc == 1 || (rc == ABAQUS_EOF && Abaqus_form == ABAQUS_ASCII && key >= 0);
      if (good && key == KEY_START && R.run()) {
        if (!steps.add(R.nr > 0 ? R.reals[0] : 0.0, abaqus_position())) return -10;
        continue;
      }
      if (rc == ABAQUS_EOF && !good) break;
      sequential = true;
      break;
    }
  }
  if (sequential) {
    Times_offsets_count = 1;
    ts->n_steps = 1;
    if (seek_to(first + length) == 0) {
      int64_t pos = 0;
      while (find_abaqus_record(KEY_START, &R.ni, &R.nr, &R.nt, R.ints, R.reals, R.texts, 1, &pos)) {
        if (!steps.add(R.nr > 0 ? R.reals[0] : 0.0, abaqus_position())) return -10;
        int64_t ignored_len = 0;
        int ignored_single = 0;
        register_abaqus_variables(0, &ignored_len, &ignored_single, first);
      }
    }
  }
  const int n = Times_offsets_count;
  if (alloc_sim_times(Tset, n) != 0) return -10;
  ts->n_steps = n;
  if (void* p = realloc(Times_offsets, static_cast<size_t>(n) * sizeof(int64_t)))
    Times_offsets = static_cast<int64_t*>(p);
  else
    CX_FAIL(1, "Times_offsets", D1REALLOC_FAILED);
  for (int k = 0; k < n; ++k)
    if (ts->sim_times[k] < 0.0f || (k > 0 && ts->sim_times[k] < ts->sim_times[k - 1])) return -10;
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  if (n > 1 && vars_add_time_const() == -1) return -1;
  return 0;
}

// ======================================================================================
// Loading
// ======================================================================================

int prepabaqus_fvar(int, FVIN* info, int* all_comps) {
  if (!info) return Cx_err;
  uint32_t n = Numparts_available > 0 ? static_cast<uint32_t>(Numparts_available) : 0u;
  if (info->vf_lparts && n > info->vf_alparts) n = info->vf_alparts;
  info->vf_nlparts = info->vf_lparts ? n : 0u;
  for (uint32_t i = 0; i < info->vf_nlparts; ++i) {
    info->vf_lparts[i].fpart = static_cast<int32_t>(i);
    info->vf_lparts[i].found = 1;
  }
  info->vf_flags |= VF_PREPARED;
  if (all_comps) *all_comps = 1;
  return Cx_err;
}

int readabaqus_scal(const char* key, float* values, char*, int step, float frac) {
  if (!values) return 1;
  // Nodes the step does not list read 0, never an earlier step's value.
  FirstTouch out{values, 0};
  if (Number_unodes >= 0) values[0] = 0.0f;
  if (!step_known(step)) {
    out.finish(Number_unodes);
    return 0;
  }
  const Code c = decode_code(code_of(key), true);
  int node = 0;
  bool have = false;
  scalar_pass(c, out, step, &node, &have);
  out.finish(Number_unodes);
  if (!blending(step, frac)) return 0;
  if (temp_alloc(T_SCAL2, Number_unodes + 1, 0, 0) != 1) {
    Cx_err = 1;
    fputs("Can not allocate memory to do scalar interpolation\n", stderr);
    return 1;
  }
  float* next = TA.scal2.p;
  FirstTouch next_out{next, 0};
  if (Number_unodes >= 0) next[0] = 0.0f;
  scalar_pass(c, next_out, step + 1, &node, &have);
  next_out.finish(Number_unodes);
  for (int i = 1; i <= Number_unodes; ++i) values[i] += (next[i] - values[i]) * frac;
  return 0;
}

int readabaqus_vect(const char* key, float* values, char*, int step, float frac) {
  if (!values) return 1;
  // Nodes the step does not list read 0, as in readabaqus_scal.
  FirstTouchOf<3> out{values, -1};
  out.finish(Number_unodes >= 0 ? 0 : -1);
  if (!step_known(step)) {
    out.finish(Number_unodes);
    return 0;
  }
  int code = code_of(key);
  int mode = code < 0 ? -code - MODE_CODE_BASE : 0;
  int rkey = code < 0 ? KEY_DISP : code;
  vector_pass(rkey, mode, out, step);
  out.finish(Number_unodes);
  if (!blending(step, frac)) return 0;
  if (temp_alloc(T_SCAL2, 3 * (Number_unodes + 1), 0, 0) != 1) {
    CX_FAIL(1, "readabaqus_vect", "Can not allocate memory to do vector interpolation");
    return 1;
  }
  float* next = TA.scal2.p;
  FirstTouchOf<3> next_out{next, -1};
  next_out.finish(Number_unodes >= 0 ? 0 : -1);
  vector_pass(rkey, mode, next_out, step + 1);
  next_out.finish(Number_unodes);
  for (int i = 3; i < 3 * (Number_unodes + 1); ++i) values[i] = frac * next[i] + (1.0f - frac) * values[i];
  return 0;
}

int readabaqus_scalperelem(int var, const char* key, char*, int step, float frac) {
  const Code c = decode_code(code_of(key), true);
  for (int p = 0; p < Numparts; ++p) {
    if (!Parts[p] || Parts[p]->part_kind != 0) continue;
    if (inpvar_alloc(p, 0, var, PER_ELEM, 1) != 1) {
      Cx_err = 1;
      snprintf(Cx_err_msg, sizeof Cx_err_msg, "Allocating part[%d] variable[%d]", p, var);
      CX_ERROR("readabaqus_scalperelem", Cx_err_msg);
      return 1;
    }
    // Elements the step does not list read 0.
    PVAR* pv = Parts[p]->va ? Parts[p]->va[var] : nullptr;
    for (int t = 0; pv && pv->re && t < DEFINED_TYPES; ++t)
      if (pv->re->e[t])
        for (int n = 0; n < Parts[p]->ne[t]; ++n) pv->re->e[t][n][0] = 0.0f;
  }
  if (!step_known(step)) return 0;
  std::vector<std::pair<float*, float>> now, next;
  element_pass(var, c, step, &now);
  for (auto& [cell, v] : now) *cell = v;
  if (!blending(step, frac)) return 0;
  element_pass(var, c, step + 1, &next);
  // v and w are what each pass leaves (the last record read for an element wins in each; an
  // element the next step does not list has w = 0), blended once per element.
  std::unordered_map<float*, float> w;
  for (auto& [cell, v] : next) w[cell] = v;
  for (int p = 0; p < Numparts; ++p) {
    if (!Parts[p] || Parts[p]->part_kind != 0 || !Parts[p]->va) continue;
    PVAR* pv = Parts[p]->va[var];
    for (int t = 0; pv && pv->re && t < DEFINED_TYPES; ++t)
      for (int n = 0; pv->re->e[t] && n < Parts[p]->ne[t]; ++n) {
        float* cell = pv->re->e[t][n];
        auto it = w.find(cell);
        *cell += ((it == w.end() ? 0.0f : it->second) - *cell) * frac;
      }
  }
  return 0;
}

int readabaqus_vectperelem(int, const char*, char*, int, float) {
  fputs("Vector variable per element not implemented. Please\ncontact Qel support if you need this capability.",
        stderr);
  return -1;
}

float get_abaqus_node_value(int node, int var, float wx, float wy, float wz, int step, FILE*) {
  const FVAR* v = vars_record(var);
  if (!v || !v->modl.r || !step_known(step)) return 0.0f;
  const int code = code_of(v->modl.r->fname);
  if (v->type == VECTOR) {
    float xyz[3] = {};
    if (code == KEY_DISP || code == KEY_REACTION || code < 0) {
      int mode = code < 0 ? -code - MODE_CODE_BASE : 0;
      int key = code < 0 ? KEY_DISP : code;
      if (seek_to(vector_start(step, mode)) == 0) {
        Pass pass;
        for (;;) {
          int k = -1;
          int64_t pos = 0;
          int rc = pass.next(&k, &pos);
          if (rc <= 0 || k == ABAQUS_END_INCREMENT || (mode > 0 && k == KEY_MODE)) break;
          if (k != key || !R.run() || R.ni < 1 || R.nr < 3 || R.ints[0] != node) continue;
          for (int j = 0; j < 3; ++j) xyz[j] = static_cast<float>(R.reals[j]);
          break;
        }
      }
    }
    if (wx == 0.0f && wy == 0.0f && wz == 0.0f)
      return std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
    return wx * xyz[0] + wy * xyz[1] + wz * xyz[2];
  }
  const Code c = decode_code(code, true);
  if (seek_to(Times_offsets[step]) != 0) return 0.0f;
  float found = 0.0f;
  int matches = 0;
  bool skip = false;
  int current = -1;
  Pass pass;
  for (;;) {
    int k = -1;
    int64_t pos = 0;
    int rc = pass.next(&k, &pos);
    if (rc == 0 || (rc > 0 && k == ABAQUS_END_INCREMENT)) break;
    if (rc < 0) continue;
    if (c.key == KEY_NODE_TEMP) {
      if (k == KEY_NODE_TEMP && R.run() && R.ni >= 1 && R.nr >= 1 && R.ints[0] == node)
        return static_cast<float>(R.reals[0]);
      continue;
    }
    if (k == KEY_HEADER) {
      if (R.run() && R.ni >= 4 && R.ints[1] == 0 && R.ints[3] == LOC_NODAL) {
        skip = false;
        current = R.ints[0];
      } else {
        skip = true;
      }
      continue;
    }
    if (c.contact) {
      // Contact values follow their contact-node record, as the loader reads them.
      if (k == KEY_CONTACT_NODE && R.run() && R.ni >= 1) current = R.ints[0];
      if (k != KEY_CONTACT || current != node || !R.run() || c.comp >= R.nr) continue;
      found = static_cast<float>(R.reals[c.comp]);  // the last one read wins, as in the loader
      continue;
    }
    if (k != c.key || skip || current != node) continue;
    double val = 0.0;
    if (!R.run() || !record_value(c, &val)) continue;
    found = static_cast<float>(val);
    if (Replace == 0 || ++matches >= 2) break;
  }
  return found;
}
