// Element cuts: cut-part builder, element splitting, tool cutting fields, the element clip
// driver, the finite-plane trim and the isovolume cutter.
#include "clip/sever.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "clip/clipfield.h"
#include "clip/revolution.h"
#include "derived/extract.h"
#include "iso/isolut.h"
#include "iso/isotmp.h"
#include "model/convert.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/vecutil.h"

// These globals are the working state of one cut, shared by the part builder, the element splitter
// and the driver. The elements of a parent are walked twice: a counting walk fills the element
// counts, node tallies and corner flags, the target part is allocated from them, and the building
// walk then uses the element counts as row cursors. The slots name the part being written and are
// -1 until one is logged. Nothing here is locked, so two cuts can't run at once.
int Front_cut_slot = -1;
int Back_cut_slot = -1;
// For element parts these are corner tallies, not counts of distinct nodes: a node shared by four
// kept elements is added four times. They serve to tell whether a side received anything; the node
// arrays are sized from other figures.
int Front_cut_nodes = 0;
int Back_cut_nodes = 0;
int Front_cut_elems[16] = {};
int Back_cut_elems[16] = {};
// When 1, the walk writes nothing to a part: pieces just raise the counts, and cut nodes are
// neither hashed nor stored. Both walks have to take the same branches, or the rows allocated from
// the first would not fit the second.
int Counting_pass = 0;
int Any_front_corner = 0;
int Any_back_corner = 0;
int Combined_cut = 0;
int Second_cut_pass = 0;
// Raised when an element spans both levels of a band. The field variable is then carried to the
// nodes of the cut part, and iso_solid_cutter reads the flag as the sign that a second pass is
// due.
int Carry_field_values = 0;
int Do_nsided_part = 0;
int Any_pvar_nodes = 0;
int Any_pvar_elems = 0;
// This flag and the two below are rewritten by each call of classify_cut_corners and read by the
// code that cuts the same corners, so no other classification may come between the two.
int Straddles_both_levels = 0;
int Band_cut = 0;
int Cut_level_index = 0;
// Set when reordering turned the triangle over. chop_tria_piece then lists its nodes the other way
// round, so that the pieces keep the winding of the parent.
int Tria_flipped = 0;
// Node numbers of the element or piece in hand. Pieces are loaded over the start of the element
// they come from, so code that still needs the element copies it out first.
std::vector<int32_t> St(21, 0);

namespace {

constexpr int MEASURED_KIND = 12;   // measured-particle part kind
constexpr int ST_MIN = 21;          // St always holds a hexa20 and its new nodes
constexpr int CELL_ROOM = 8;        // nodes of a structured cell
constexpr int MAX_PIECE_NEW = 4;    // new nodes of one piece
constexpr double FRACTION_EPS_FACTOR = 1000.0;  // both ends at the level below this many epsilons
constexpr double TOL_FACTOR = 1000.0 * 4.0;     // tol = Machine_Eps x 1000 x (4 s)

PART* part_at(int slot) { return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr; }
int slot_of(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }

void fail(int code, const char* func, int line, const char* detail) {
  // errno is copied before anything else runs, so that the report shows what the failing call
  // left.
  const int e = errno;
  if (code) Cx_err = code;
  cx_report_error(func, "sever.cpp", line, detail, e);
}
// Report with the code an earlier step left.
void report(const char* func, int line, const char* detail) {
  const int e = errno;
  // Callers return Cx_err to signal failure, so it must not still be 0 once a step has failed.
  if (Cx_err == 0) Cx_err = CXE_MEMORY;
  cx_report_error(func, "sever.cpp", line, detail, e);
}

bool labelled_kind(int kind) { return kind == 0 || kind == 20 || kind == 21 || kind == 22 || kind == 23; }
bool elem_ids_wanted(const PART* parent) { return Element_labels != 0 && labelled_kind(parent->part_kind); }
// Debug ids are wanted for parts of any kind, even where the parent has no ids of its own;
// ordinary labels need both the parent's ids and a labelled kind.
bool node_ids_wanted(const PART* parent) {
  return Toggle_debug_node_ids != 0 || (Node_labels != 0 && parent->nodeid && labelled_kind(parent->part_kind));
}

// Travelling variables of the parent being cut.
struct Travel {
  int var;
  int nf;  // floats per value
};
// Both lists are filled by collect_travel for the current parent, which saves asking about the
// variables again at each node and element. They go out of date when the parent, the Any_pvar
// flags or Carry_field_values change.
std::vector<Travel> Node_travel;
std::vector<Travel> Elem_travel;

// 0 means that the variable has no record or no known width; callers then skip it or fall back on
// one float.
int type_floats(int v) {
  const FVAR* f = vars_record(v);
  return f ? var_type_floats(f->type) : 0;
}

PVAR* pvar_of(const PART* p, int v) { return p && p->va && v >= 0 && v < Vsum.alloc ? p->va[v] : nullptr; }


// Saved representation settings of a part being refilled.
struct RepFlags {
  int border = 0;
  int feature = 0;
  float angle = 0.0f;
  int var = 0;
  float factor = 0.0f;
};
// Taken before a part is zeroed or overwritten, and put back by restore_reps afterwards.
RepFlags save_reps(const PART* p) {
  RepFlags r;
  r.border = p->nbord_nodes;
  r.feature = p->nfeat_nodes;
  r.angle = p->feature_angle;
  r.var = p->feature_var;
  r.factor = p->feature_factor;
  return r;
}
// A saved 0 is not written back: the part then keeps what it has at this point. Angle, variable
// and factor follow the feature setting and are restored with it or not at all.
void restore_reps(PART* p, const RepFlags& r) {
  if (r.border) p->nbord_nodes = r.border;
  if (r.feature) {
    p->nfeat_nodes = r.feature;
    p->feature_angle = r.angle;
    p->feature_var = r.var;
    p->feature_factor = r.factor;
  }
}

// Used after a whole parent was copied. The rule has to agree with init_new_part_com_attr, which
// sets the kind of parts built from pieces, or a cut part's kind would depend on whether the level
// happened to split an element.
void set_kind_after_copy(PART* p, const PART* parent, int cut_kind) {
  if (cut_kind == CUT_IN_PLACE || cut_kind == CUT_SEAM || Second_cut_pass) {
    p->part_kind = parent ? parent->part_kind : p->part_kind;
  } else if (cut_kind >= CUT_ISO_ABOVE && cut_kind <= CUT_ISO_BAND) {
    p->part_kind = ISOVOLUME_KIND;
    std::snprintf(p->description, DESCRIPTION_LEN, "%s", ISOVOLUME_DESCRIPTION);
  } else {
    p->part_kind = ELEMENT_CLIP_KIND;
  }
}

// Field value of node n (component 0).
inline float field_at(const float* f, int nf, int n) { return f[static_cast<size_t>(n) * nf]; }

// Node values and the stride between them. v stays null when the part holds no node array for the
// variable, and the splitting walk then does nothing. Values are indexed by node number, so node 1
// sits at v[nf].
struct FieldView {
  const float* v = nullptr;
  int nf = 1;
};
FieldView field_view(int slot, int var) {
  FieldView fv;
  const PVAR* p = pvar_of(part_at(slot), var);
  if (p && p->rn && p->rn->v) {
    fv.v = p->rn->v;
    const int nf = type_floats(var);
    fv.nf = nf > 0 ? nf : 1;
  }
  return fv;
}

// The cut in progress: field, levels, bounds.
struct CutCtx {
  int slot = -1;
  int var = 0;
  int option = CUT_FRONT;
  int kind = 0;
  float lv[2] = {0, 0};
  float tol = 0;
  FieldView f;
  int elem_type = 0;   // parent element type
  int elem_index = 0;  // parent element
  int kept_side = 1;   // 1 front, 0 back
};
// split_old_part_elems fills this before it touches an element, and the classify and chop
// functions read it in place of several of their own parameters. Called without that setup, they
// would work on the field and levels of an earlier cut.
CutCtx Cx;

inline int kept_side_of(int option) { return option == CUT_BACK ? 0 : 1; }

void ensure_st(size_t n) {
  if (St.size() < n) St.resize(n);
}

// ---- Counting of n-sided pieces: polygons above NSIDED_PIECE_NODES nodes are fanned.
// Fate of each element of the last counting pass.
constexpr uint8_t FATE_DROPPED = 0;  // not kept, not split
constexpr uint8_t FATE_WHOLE = 1;    // kept whole on the kept side
constexpr uint8_t FATE_SPLIT = 2;    // classified again in the build pass
// One entry per element in walking order, across the types. The building walk uses it if slot and
// length match the counting walk before it, and clears Fate_slot so that it serves once. When
// several parents are counted in a row each overwrites the last, and a walk that finds no match
// classifies every element again.
std::vector<uint8_t> Fate;
int Fate_slot = -1;

int node_cap_of(int slot) { return Palloc[slot] ? Palloc[slot]->coords : 0; }

}  // namespace

// =====================================================================================
// Cut-part builder
// =====================================================================================

int fan_pieces(int m) {
  if (m <= NSIDED_PIECE_NODES) return 1;
  // A fan over m nodes has m - 2 triangles and a full piece holds NSIDED_PIECE_NODES - 2 of them,
  // so the result is that quotient rounded up. Were the limit 10, a 20-node polygon would need (18
  // + 7) / 8 = 3 pieces.
  const int per = NSIDED_PIECE_NODES - 2;
  return (m - 2 + per - 1) / per;
}

// Piece k is poly[0] followed by a run that begins at the last node of the piece before, so
// neighbours share a diagonal from poly[0]. Were the limit 10, 20 nodes would give 0 1..9, then 0
// 9..17, then 0 17 18 19. nodes needs room for NSIDED_PIECE_NODES entries, and k must be below
// fan_pieces(m).
int nsided_fan_piece(const int32_t* poly, int m, int k, int32_t* nodes) {
  const int per = NSIDED_PIECE_NODES - 2;
  const int first = 1 + k * per;
  const int cnt = std::min(NSIDED_PIECE_NODES, m - first + 1);
  nodes[0] = poly[0];
  for (int i = 1; i < cnt; ++i) nodes[i] = poly[first + i - 1];
  return cnt;
}

// Reads Any_pvar_nodes, Any_pvar_elems and Carry_field_values, so these must already describe this
// parent. Variables whose type has no known width are left out, since there would be no telling
// how many floats to copy.
void collect_travel(int parent_slot) {
  Node_travel.clear();
  Elem_travel.clear();
  const PART* p = part_at(parent_slot);
  if (!p) return;
  // Variables run to the highest in use, but not past the allocated table by which va is indexed.
  const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
  if (Carry_field_values) {
    const PVAR* f = pvar_of(p, Vfindex);
    const int nf = type_floats(Vfindex) > 0 ? type_floats(Vfindex) : 1;
    if (f && f->rn && f->rn->v) Node_travel.push_back({Vfindex, nf});
  }
  for (int v = 1; v <= hi; ++v) {
    int loc = -1;
    if (var_used_act_pvar_exists(parent_slot, v, &loc) != 1) continue;
    const int nf = type_floats(v);
    if (nf == 0) continue;
    if (loc == PER_NODE && Any_pvar_nodes) Node_travel.push_back({v, nf});
    if (loc == PER_ELEM && Any_pvar_elems) Elem_travel.push_back({v, nf});
  }
}

// Prepares table 0 for the edges of one parent. 0 is success here, unlike the init_hash_table call
// inside, and a size of 0 or less is raised to 1.
int hash_set_i(int size, int length) {
  if (!init_hash_table(0, size > 0 ? size : 1, length)) {
    fail(CXE_MEMORY, "hash_set_i", __LINE__, "Allocating sever hash table");
    return Cx_err;
  }
  return 0;
}

// The ends are sorted so that an edge has one key from whichever element reaches it: 12-7 and 7-12
// both look up 7 with 12. On 1, value comes back as the node made earlier; on 0, the number
// offered in value has been entered; -1 is a failure that was already reported.
int hash_sever_edge(int a, int b, int* value) {
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  const int32_t top = Hash_tables[0].top, entries = Hash_tables[0].entries;
  if (hash_for_sever(lo, 1, value, hi) == 1) return 1;
  // A 0 also answers an entry that could not be had: then no entry was taken from the table.
  if (Hash_tables[0].top == top && Hash_tables[0].entries == entries) {
    fail(CXE_MEMORY, "hash_sever_edge", __LINE__, "Allocating sever hash table");
    return -1;
  }
  return 0;
}

// An empty slot gets a new part. A slot in use is refilled: its contents are zeroed, along with
// the skin if it has one, while the border and feature settings chosen for the part live through
// the zeroing.
int alloc_new_part(int slot) {
  PART* p = part_at(slot);
  if (!p) {
    if (parts_alloc(slot) != 1) {
      char text[CX_ERR_MSG_LEN];
      std::snprintf(text, sizeof text, "Allocating cut Parts[%d]", slot);
      report("alloc_new_part", __LINE__, text);
      return Cx_err;
    }
    return 0;
  }
  const RepFlags r = save_reps(p);
  zero_part_internal(slot, 0);
  restore_reps(p, r);
  if (p->skin) zero_part_internal(slot, 1);
  return 0;
}

int init_new_part_com_attr(int cut_kind, int parent_slot, int new_slot, const int counts[16]) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  if (!p || !q) return 0;
  p->file_lab_num = q->file_lab_num;
  p->file_seq_num = q->file_seq_num;
  if (cut_kind == CUT_IN_PLACE || cut_kind == CUT_SEAM || Second_cut_pass) {
    p->part_kind = q->part_kind;
  } else if (cut_kind >= CUT_ISO_ABOVE && cut_kind <= CUT_ISO_BAND) {
    p->part_kind = ISOVOLUME_KIND;
    std::snprintf(p->description, DESCRIPTION_LEN, "%s", ISOVOLUME_DESCRIPTION);
  } else {
    p->part_kind = ELEMENT_CLIP_KIND;
  }
  p->geom_step = q->geom_step;
  // The part is about to receive other elements, so maps built for an earlier filling no longer
  // count.
  p->map_built = 0;
  p->nsided_map_built = 0;
  p->twod = 2;
  // Looks at the counts, so the counting walk has to be over before this runs.
  if (Do_nsided_part && counts[Nsided] != 0) p->nsided_on = 1;
  return 0;
}

// Finds the slot the cut is written to. Normally that is the slot the client number already has,
// or else the next one at the end of the table, and Part_cross is set only once the part exists.
// While a combined cut runs, client is ignored and the scratch slot is taken, from where the
// pieces are appended to the final part.
int log_new_cut_part(int cut_kind, int parent_slot, int* slot, const int counts[16], int client) {
  if (!Combined_cut) {
    if (!valid_part_number(client)) {
      fail(CXE_CONDITION, "log_new_cut_part", __LINE__, "Allocating new cut part");
      return Cx_err;
    }
    int s = Part_cross[client];
    bool taken_new = false;
    if (s < 0) {
      if (Numparts >= MAXPART) {
        fail(CXE_MAXDIM, "log_new_cut_part", __LINE__, "Allocating new cut part");
        return Cx_err;
      }
      s = Numparts++;
      taken_new = true;
    }
    if (alloc_new_part(s) != 0) {
      // The slot taken at the end of the table goes back.
      if (taken_new && s == Numparts - 1 && !Parts[s]) --Numparts;
      report("log_new_cut_part", __LINE__, "Allocating new cut part");
      return Cx_err;
    }
    Part_cross[client] = s;
    Parts[s]->gui_part_num = client;
    *slot = s;
  } else {
    // Raised just for the allocation of the scratch slot and dropped before the result is
    // examined, so a failure can't leave it on.
    Use_maxpart1 = 1;
    const int rc = alloc_new_part(SCRATCH_SLOT);
    Use_maxpart1 = 0;
    if (rc != 0) {
      report("log_new_cut_part", __LINE__, "Allocating new cut part");
      return Cx_err;
    }
    *slot = SCRATCH_SLOT;
  }
  return init_new_part_com_attr(cut_kind, parent_slot, *slot, counts);
}

int alloc_new_part_elems(int parent_slot, int new_slot, const int counts[16]) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  if (!p || !q) {
    fail(CXE_CONDITION, "alloc_new_part_elems", __LINE__, "Allocating cut part elems");
    return Cx_err;
  }
  const int last = Do_nsided_part ? Nsided : Hex20;
  const bool ids = elem_ids_wanted(q);
  char text[CX_ERR_MSG_LEN];
  // ne is stored for each type, zeros included, before the per-element variables are allocated
  // below, because inpvar_alloc is passed no size. Ids get as many rows as the connectivity, so
  // one row number serves both.
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    const int n = t <= last ? counts[t] : 0;
    p->ne[t] = n > 0 ? n : 0;
    if (Origs[new_slot]) Origs[new_slot]->ne[t] = p->ne[t];
    if (n <= 0) continue;
    if (inpart_alloc(new_slot, ELECON, t, n, Conmany[t], 1) != 1) {
      std::snprintf(text, sizeof text, "Allocating cut part ELECON type %d", t);
      report("alloc_new_part_elems", __LINE__, text);
      return Cx_err;
    }
    if (ids && inpart_alloc(new_slot, ELEID, t, n, 0, 1) != 1) {
      std::snprintf(text, sizeof text, "Allocating cut part ELEID type %d", t);
      report("alloc_new_part_elems", __LINE__, text);
      return Cx_err;
    }
  }
  if (Any_pvar_elems) {
    const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
    for (int v = 1; v <= hi; ++v) {
      int loc = -1;
      if (var_used_act_pvar_exists(parent_slot, v, &loc) != 1 || loc != PER_ELEM) continue;
      if (inpvar_alloc(new_slot, 0, v, PER_ELEM, 1) != 1) {
        std::snprintf(text, sizeof text, "Allocing cut pvar(%d) PER_ELEM", v);
        report("alloc_new_part_elems", __LINE__, text);
        return Cx_err;
      }
    }
  }
  return 0;
}

int alloc_new_part_nodes(int parent_slot, int new_slot, int n) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  if (!p || !q) {
    fail(CXE_CONDITION, "alloc_new_part_nodes", __LINE__, "Allocating PRTCOORD for new cut part");
    return Cx_err;
  }
  p->nnode = n;
  if (Origs[new_slot]) Origs[new_slot]->nnode = n;
  if (n <= 0) return 0;
  // Nodes are numbered from 1, hence one entry more than there are nodes.
  if (inpart_alloc(new_slot, PCOORD, 0, 3, n + 1, 1) != 1) {
    report("alloc_new_part_nodes", __LINE__, "Allocating PRTCOORD for new cut part");
    return Cx_err;
  }
  char text[CX_ERR_MSG_LEN];
  if (Any_pvar_nodes || Carry_field_values) {
    const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
    for (int v = Carry_field_values ? 0 : 1; v <= hi; ++v) {
      int loc = -1;
      bool held;
      // The field variable is kept if the parent holds node values for it, whereas the others must
      // be active and held per node. It also has an allocator of its own, with SCALAR as the type
      // when there is no record.
      if (v == Vfindex) {
        const PVAR* f = pvar_of(q, v);
        held = f && f->rn && f->rn->v;
      } else {
        held = Any_pvar_nodes && var_used_act_pvar_exists(parent_slot, v, &loc) == 1 && loc == PER_NODE;
      }
      if (!held) continue;
      const int rc = v == Vfindex ? inpvar_alloc_field(new_slot, 0, Vars[Vfindex] ? Vars[Vfindex]->type : SCALAR,
                                                       PER_NODE, nullptr, 1)
                                  : inpvar_alloc(new_slot, 0, v, PER_NODE, 1);
      if (rc != 1) {
        std::snprintf(text, sizeof text, "Allocing cut pvar(%d) PER_NODE", v);
        report("alloc_new_part_nodes", __LINE__, text);
        return Cx_err;
      }
    }
  }
  if (node_ids_wanted(q) && inpart_alloc(new_slot, NODEID, 0, n + 1, 0, 1) != 1) {
    // Reported; the part goes on without ids.
    report("alloc_new_part_nodes", __LINE__, "Allocating NODEID for new cut part");
    Cx_err = 0;
  }
  return 0;
}

// Writes one row of the new part with what belongs to it: connectivity, per-element values of the
// parent element, and the id. The nodes go in with the parent's numbering, and add_new_part_nodals
// renumbers them once all rows are there. A row past the allocated ones is not written.
int add_elemental(int parent_slot, int parent_type, int parent_elem, int keep_id, int new_slot, int new_type,
                  int new_row, int n, const int* nodes) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  if (!p || !q || !p->ele_con[new_type] || new_row < 0) return 0;
  const PALLOC* pa = Palloc[new_slot];
  if (pa && new_row >= pa->ele_con[new_type]) return 0;
  int32_t* row = p->ele_con[new_type][new_row];
  const int cols = p->ele_con_cols[new_type] > 0 ? p->ele_con_cols[new_type] : Conmany[new_type];
  if (new_type == Nsided) {
    // Column 0 of an n-sided row holds the node count, which leaves one column fewer for nodes.
    const int m = std::min(n, cols - 1);
    row[0] = m;
    for (int i = 0; i < m; ++i) row[i + 1] = nodes[i];
  } else {
    const int m = std::min(n, cols);
    for (int i = 0; i < m; ++i) row[i] = nodes[i];
  }
  if (Any_pvar_elems) {
    for (const Travel& tv : Elem_travel) {
      const PVAR* s = pvar_of(q, tv.var);
      PVAR* d = pvar_of(p, tv.var);
      if (!s || !d || !s->re || !d->re || !s->re->e[parent_type] || !d->re->e[new_type]) continue;
      if (pvar_elem_cap(new_slot, new_type, tv.var) <= new_row) continue;
      if (pvar_elem_cap(parent_slot, parent_type, tv.var) <= parent_elem) continue;
      d->defined = s->defined;
      d->undef = s->undef;
      const float* from = s->re->e[parent_type][parent_elem];
      std::copy(from, from + tv.nf, d->re->e[new_type][new_row]);
    }
  }
  if (Element_labels != 0 && p->eleid[new_type] && labelled_kind(q->part_kind) &&
      (!pa || new_row < pa->eleid[new_type])) {
    const bool parent_ids = q->eleid[parent_type] && (!Palloc[parent_slot] ||
                                                      parent_elem < Palloc[parent_slot]->eleid[parent_type]);
    // Pieces of a split element pass keep_id 0 and get -1. A whole element keeps the parent's id,
    // and so do the fan pieces of a polygon that was kept whole.
    p->eleid[new_type][new_row] = keep_id && parent_ids ? q->eleid[parent_type][parent_elem] : -1;
  }
  return 0;
}

namespace {
// A cut node has no counterpart in the parent, so it gets -1, or its own number under the debug
// toggle. parent_node is not read for a cut node, which is why add_new_nodal can pass 0.
void put_node_id(const PART* q, int parent_node, PART* p, int new_slot, int new_node, bool cut_node) {
  if (!p->nodeid || (Palloc[new_slot] && new_node >= Palloc[new_slot]->nodeid)) return;
  if (Toggle_debug_node_ids) {
    p->nodeid[new_node] = cut_node ? new_node : (q->nodeid ? q->nodeid[parent_node] : parent_node);
  } else {
    p->nodeid[new_node] = cut_node || !q->nodeid ? -1 : q->nodeid[parent_node];
  }
}
}  // namespace

int add_old_nodal(int parent_slot, int parent_node, int new_slot, int new_node) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  if (!p || !q || !p->coords || new_node >= node_cap_of(new_slot)) return 0;
  for (int c = 0; c < 3; ++c) p->coords[c][new_node] = q->coords[c][parent_node];
  for (const Travel& tv : Node_travel) {
    const PVAR* s = pvar_of(q, tv.var);
    PVAR* d = pvar_of(p, tv.var);
    if (!s || !d || !s->rn || !s->rn->v || !d->rn || !d->rn->v) continue;
    if (pvar_node_cap(new_slot, tv.var) <= new_node) continue;
    d->defined = s->defined;
    d->undef = s->undef;
    const float* from = s->rn->v + static_cast<size_t>(parent_node) * tv.nf;
    std::copy(from, from + tv.nf, d->rn->v + static_cast<size_t>(new_node) * tv.nf);
  }
  put_node_id(q, parent_node, p, new_slot, new_node, false);
  return 0;
}

// Cut nodes are numbered on from the parent's last node, so node - nnode is the index into
// Isonodes: with 50 parent nodes, node 53 is record 3. Coordinates and variables are both taken at
// a + t (b - a), which keeps the values in step with the position on the edge.
int add_new_nodal(int parent_slot, int node, int new_slot, int new_node) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  const int k = node - (q ? q->nnode : 0);
  if (!p || !q || !p->coords || k < 1 || k > N_isonodes || new_node >= node_cap_of(new_slot)) return 0;
  const ISONODE_LIST& r = Isonodes[k];
  const float t = r.t;
  for (int c = 0; c < 3; ++c) {
    const float a = q->coords[c][r.a];
    p->coords[c][new_node] = a + t * (q->coords[c][r.b] - a);
  }
  for (const Travel& tv : Node_travel) {
    const PVAR* s = pvar_of(q, tv.var);
    PVAR* d = pvar_of(p, tv.var);
    if (!s || !d || !s->rn || !s->rn->v || !d->rn || !d->rn->v) continue;
    if (pvar_node_cap(new_slot, tv.var) <= new_node) continue;
    const FVAR* fv = vars_record(tv.var);
    const int ncomp = tv.nf == 9 ? 6 : tv.nf;  // a tensor's symmetric components
    const float* va = s->rn->v + static_cast<size_t>(r.a) * tv.nf;
    const float* vb = s->rn->v + static_cast<size_t>(r.b) * tv.nf;
    float* out = d->rn->v + static_cast<size_t>(new_node) * tv.nf;
    // One undefined component at either end makes the whole value undefined. Interpolating with
    // Undef_value would give a number that looks like data.
    bool undef = false;
    if (fv && fv->undef) {
      for (int c = 0; c < ncomp && !undef; ++c) undef = va[c] == Undef_value || vb[c] == Undef_value;
    }
    if (undef) {
      const float* u = tv.nf == 1 ? &Undef_sclr : tv.nf == 3 ? Undef_vctr : Undef_tnsr;
      std::copy(u, u + tv.nf, out);
      d->undef = 1;
    } else {
      for (int c = 0; c < ncomp; ++c) out[c] = va[c] + t * (vb[c] - va[c]);
      d->defined = 1;
    }
  }
  put_node_id(q, 0, p, new_slot, new_node, true);
  return 0;
}

int init_new_part_and_elems(int cut_kind, int parent_slot, int* slot, const int counts[16], int client) {
  if (log_new_cut_part(cut_kind, parent_slot, slot, counts, client) != 0) return Cx_err;
  if (alloc_new_part_elems(parent_slot, *slot, counts) != 0) {
    report("init_new_part_and_elems", __LINE__, "Allocating new cut part elems");
    return Cx_err;
  }
  return 0;
}

// For cuts whose result can't go straight to its place: an in-place cut and a second pass still
// read the parent while they write, and a combined cut appends from here. The scratch slot plays
// the front part, sized by Front_cut_elems.
int init_tmp_part_elems(int cut_kind, int parent_slot) {
  Front_cut_slot = SCRATCH_SLOT;
  Use_maxpart1 = 1;
  const int rc = alloc_new_part(SCRATCH_SLOT);
  Use_maxpart1 = 0;
  if (rc != 0) {
    report("init_tmp_part_elems", __LINE__, "Allocating cut postive/front part");
    return Cx_err;
  }
  if (alloc_new_part_elems(parent_slot, SCRATCH_SLOT, Front_cut_elems) != 0) {
    report("init_tmp_part_elems", __LINE__, "Allocating cut postive/front part elems");
    return Cx_err;
  }
  Parts[SCRATCH_SLOT]->gui_part_num = Parts[parent_slot]->gui_part_num;
  return init_new_part_com_attr(cut_kind, parent_slot, SCRATCH_SLOT, Front_cut_elems);
}

// One target is prepared per cut, the back part or the front part, never the two together.
int init_both_part_and_elems(int cut_option, int cut_kind, int parent_slot, int client) {
  if (cut_option == CUT_BACK)
    return init_new_part_and_elems(cut_kind, parent_slot, &Back_cut_slot, Back_cut_elems, client);
  if (cut_kind == CUT_IN_PLACE || Second_cut_pass || Combined_cut) return init_tmp_part_elems(cut_kind, parent_slot);
  return init_new_part_and_elems(cut_kind, parent_slot, &Front_cut_slot, Front_cut_elems, client);
}

// Replaces the parent's node numbers in the new rows by compact ones. Used nodes are marked, the
// marks become 1, 2, 3 in ascending order, the rows are rewritten, and the nodes are allocated and
// copied. If the rows use 2, 5 and 9, these become 1, 2 and 3. For elements flags must arrive
// zeroed; for particles it arrives as the selection itself, there being no rows to mark from.
int add_new_part_nodals(int parent_slot, int new_slot, int count, int* flags) {
  PART* p = part_at(new_slot);
  const PART* q = part_at(parent_slot);
  if (!p || !q) {
    fail(CXE_CONDITION, "add_new_part_nodals", __LINE__, "Allocating new cut part nodal structs");
    return Cx_err;
  }
  const bool particles = q->part_kind == MEASURED_KIND;
  const int last = Do_nsided_part ? Nsided : Hex20;
  auto mark = [&](int32_t node) {
    if (node >= 1 && node <= count) flags[node] = 1;
  };
  if (!particles) {
    for (int t = 0; t <= last; ++t) {
      if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
      for (int e = 0; e < p->ne[t]; ++e) {
        const int32_t* row = p->ele_con[t][e];
        if (t == Nsided) {
          for (int i = 1; i <= row[0]; ++i) mark(row[i]);
        } else {
          for (int i = 0; i < Conmany[t]; ++i) mark(row[i]);
        }
      }
    }
  }
  int n = 0;
  for (int i = 1; i <= count; ++i)
    if (flags[i]) flags[i] = ++n;
  // Marking must be finished for all types before a row is rewritten, as old and new numbers can't
  // be told apart.
  if (!particles) {
    for (int t = 0; t <= last; ++t) {
      if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
      for (int e = 0; e < p->ne[t]; ++e) {
        int32_t* row = p->ele_con[t][e];
        if (t == Nsided) {
          for (int i = 1; i <= row[0]; ++i)
            if (row[i] >= 1 && row[i] <= count) row[i] = flags[row[i]];
        } else {
          for (int i = 0; i < Conmany[t]; ++i)
            if (row[i] >= 1 && row[i] <= count) row[i] = flags[row[i]];
        }
      }
    }
  }
  if (alloc_new_part_nodes(parent_slot, new_slot, n) != 0) {
    report("add_new_part_nodals", __LINE__, "Allocating new cut part nodal structs");
    return Cx_err;
  }
  for (int i = 1; i <= count; ++i) {
    if (!flags[i]) continue;
    // Numbers past the parent's nodes are cut nodes, which are made from Isonodes, so that list
    // must still be intact here.
    if (i > q->nnode)
      add_new_nodal(parent_slot, i, new_slot, flags[i]);
    else
      add_old_nodal(parent_slot, i, new_slot, flags[i]);
  }
  return 0;
}

// Gives the cut part its nodes and, for an in-place cut or a second pass, moves the result from
// the scratch slot over the parent. flags is used up on the way: afterwards it holds new node
// numbers.
int update_parts_nodals(int cut_option, int cut_kind, int parent_slot, int count, int* flags, int cut_var) {
  PART* q = part_at(parent_slot);
  if (!q) return 0;
  const bool particles = q->part_kind == MEASURED_KIND;
  if (cut_option != CUT_BACK) {
    if (add_new_part_nodals(parent_slot, Front_cut_slot, count, flags) != 0) {
      report("update_parts_nodals", __LINE__, "Adding the front severed part nodal structs");
      return Cx_err;
    }
    set_twod(Front_cut_slot);
    update_isocell_lists(Front_cut_slot);
  } else {
    // For particles the flags mark the front, so the back takes the complement. For elements they
    // are cleared, to be filled again from the rows.
    for (int i = 1; i <= count; ++i) flags[i] = particles ? !flags[i] : 0;
    if (add_new_part_nodals(parent_slot, Back_cut_slot, count, flags) != 0) {
      report("update_parts_nodals", __LINE__, "Adding the back severed part nodal structs");
      return Cx_err;
    }
    set_twod(Back_cut_slot);
    update_isocell_lists(Back_cut_slot);
  }
  if (cut_kind == CUT_IN_PLACE || Second_cut_pass) {
    // Client number, description and representation settings are read before the parent is zeroed;
    // the copy and restore_reps hand them back.
    const int client = q->gui_part_num;
    char desc[DESCRIPTION_LEN];
    std::memcpy(desc, q->description, DESCRIPTION_LEN);
    desc[DESCRIPTION_LEN - 1] = '\0';
    const RepFlags r = save_reps(q);
    zero_part_internal(parent_slot, 0);
    if (copy_part_internal(SCRATCH_SLOT, parent_slot, client, 0, desc) != 0) {
      report("update_parts_nodals", __LINE__, "Copying the cut positive/front-to-parent part");
      return Cx_err;
    }
    set_def_undef(parent_slot, cut_var);
    eliminate_undefined_elements(parent_slot, cut_var);
    restore_reps(Parts[parent_slot], r);
  }
  return 0;
}

// The way taken when the parent lies on one side of the level. The cut part is logged first, so it
// exists either way: with nothing tallied on the kept side it stays empty, otherwise it becomes a
// copy of the whole parent, from which undefined elements are then removed.
int make_new_parts_copy_old(int cut_option, int cut_kind, int parent_slot, int client, int cut_var) {
  PART* q = part_at(parent_slot);
  if (!q) return 0;
  const bool back = cut_option == CUT_BACK;
  int* slot = back ? &Back_cut_slot : &Front_cut_slot;
  if (log_new_cut_part(cut_kind, parent_slot, slot, back ? Back_cut_elems : Front_cut_elems, client) != 0)
    return Cx_err;
  update_isocell_lists(*slot);
  if ((back ? Back_cut_nodes : Front_cut_nodes) == 0) return 0;
  PART* p = Parts[*slot];
  const RepFlags r = save_reps(p);
  if (!Combined_cut) {
    char desc[DESCRIPTION_LEN];
    std::memcpy(desc, q->description, DESCRIPTION_LEN);
    desc[DESCRIPTION_LEN - 1] = '\0';
    if (copy_one_part_to_another(q->gui_part_num, client, 0, desc) != 1) {
      report("make_new_parts_copy_old", __LINE__, "Copying the parent part to the new cut part");
      return Cx_err;
    }
    *slot = Part_cross[client];
  } else {
    zero_part_internal(SCRATCH_SLOT, 0);
    if (copy_part_internal(parent_slot, SCRATCH_SLOT, SCRATCH_SLOT, 0, "") != 0) {
      report("make_new_parts_copy_old", __LINE__, "Copying the cut positive/front-to-parent part");
      return Cx_err;
    }
  }
  // Fetched again, because the slot was read anew after the copy.
  p = Parts[*slot];
  set_def_undef(*slot, cut_var);
  eliminate_undefined_elements(*slot, cut_var);
  restore_reps(p, r);
  set_kind_after_copy(p, Parts[parent_slot], cut_kind);
  return 0;
}

namespace {
// Grows one connectivity array of the combined part to hold `rows` rows (contents kept).
bool room_for_rows(int slot, int t, int rows) {
  // Doubling keeps reallocations few while rows arrive one at a time: with 100 rows held and 101
  // wanted, 200 are allocated. Ids grow in the same step, so that a row number stays valid for
  // both arrays.
  const PALLOC* pa = Palloc[slot];
  if (pa && pa->ele_con[t] >= rows && Parts[slot]->ele_con[t]) return true;
  const int want = std::max(rows, pa ? 2 * pa->ele_con[t] : rows);
  if (inpart_alloc(slot, ELECON, t, want, Conmany[t], 0) != 1) return false;
  if (Parts[slot]->eleid[t] && inpart_alloc(slot, ELEID, t, want, 0, 0) != 1) return false;
  return true;
}
}  // namespace

// Adds the scratch part to the end of the combined one. Scratch node i becomes s + i, and each
// connectivity entry is shifted alike: after 100 nodes, a triangle 1 2 3 arrives as 101 102 103.
// Variables that the combined part holds but this parent lacks are filled with undefined values,
// since the arrays have to cover all nodes and elements.
int append_tmp_cut_part(int tmp_slot, int combined_slot) {
  PART* T = part_at(tmp_slot);
  PART* C = part_at(combined_slot);
  if (!T || !C) return 0;
  // Taken before the node block raises C->nnode, because the element rows below are shifted by the
  // old count.
  const int s = C->nnode;
  const int nn = T->nnode;
  const char* F = "append_tmp_cut_part";
  // Nodes.
  if (nn > 0) {
    if (node_cap_of(combined_slot) < s + nn + 1 || !C->coords) {
      if (inpart_alloc(combined_slot, PCOORD, 0, 3, s + nn + 1, 0) != 1) {
        report(F, __LINE__, "Allocating new cut part nodal structs");
        return Cx_err;
      }
    }
    for (int c = 0; c < 3; ++c) std::copy(T->coords[c] + 1, T->coords[c] + 1 + nn, C->coords[c] + s + 1);
    if (C->nodeid && Node_labels != 0 && Ignore_node == 0 && T->nodeid &&
        (!Palloc[combined_slot] || Palloc[combined_slot]->nodeid >= s + nn + 1))
      std::copy(T->nodeid + 1, T->nodeid + 1 + nn, C->nodeid + s + 1);
    const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
    for (int v = 0; v <= hi; ++v) {
      PVAR* d = pvar_of(C, v);
      if (!d || !d->rn || !d->rn->v) continue;
      const int nf = v == Vfindex ? std::max(1, type_floats(v)) : type_floats(v);
      if (nf == 0 || pvar_node_cap(combined_slot, v) < s + nn + 1) continue;
      const PVAR* src = pvar_of(T, v);
      float* out = d->rn->v + static_cast<size_t>(s + 1) * nf;
      if (src && src->rn && src->rn->v && pvar_node_cap(tmp_slot, v) >= nn + 1) {
        std::copy(src->rn->v + nf, src->rn->v + static_cast<size_t>(nn + 1) * nf, out);
        d->defined = d->defined || src->defined;
        d->undef = d->undef || src->undef;
      } else {
        // This parent did not hold the variable.
        const float* u = nf == 1 ? &Undef_sclr : nf == 3 ? Undef_vctr : Undef_tnsr;
        for (int i = 0; i < nn; ++i) std::copy(u, u + nf, out + static_cast<size_t>(i) * nf);
        d->undef = 1;
      }
    }
    C->nnode = s + nn;
    if (Origs[combined_slot]) Origs[combined_slot]->nnode = C->nnode;
  }
  // Elements.
  const bool ids = Element_labels != 0 && Ignore_element == 0;
  const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
  // ne is the row cursor here, so it must have been set back to 0 after the combined part was
  // allocated for the full total. The id and the values of src_row go to each piece made from it.
  auto put = [&](int t, int src_row, const int32_t* nodes, int n) -> bool {
    const int pieces = t == Nsided ? fan_pieces(n) : 1;
    if (!room_for_rows(combined_slot, t, C->ne[t] + pieces)) return false;
    for (int k = 0; k < pieces; ++k) {
      const int r = C->ne[t]++;
      int32_t* row = C->ele_con[t][r];
      if (t == Nsided) {
        const int per = NSIDED_PIECE_NODES - 2;
        const int first = 1 + k * per;
        const int m = pieces == 1 ? n : std::min(NSIDED_PIECE_NODES, n - first + 1);
        row[0] = m;
        if (pieces == 1) {
          for (int i = 0; i < n; ++i) row[i + 1] = nodes[i] + s;
        } else {
          row[1] = nodes[0] + s;
          for (int i = 1; i < m; ++i) row[i + 1] = nodes[first + i - 1] + s;
        }
      } else {
        for (int i = 0; i < Conmany[t]; ++i) row[i] = nodes[i] + s;
      }
      if (C->eleid[t]) {
        const bool has = ids && T->eleid[t] && src_row >= 0;
        C->eleid[t][r] = has ? T->eleid[t][src_row] : -1;
      }
      if (src_row >= 0) ext_elem_pvars(T, t, src_row, C, t, r);
      for (int v = 1; v <= hi; ++v) {
        PVAR* d = pvar_of(C, v);
        const PVAR* sv = pvar_of(T, v);
        // Handles the variables for which the scratch part has no values of this element type;
        // where it has them, the values came with ext_elem_pvars.
        if (!d || !d->re || !d->re->e[t] || (sv && sv->re && sv->re->e[t])) continue;
        const int nf = type_floats(v);
        if (nf == 0 || pvar_elem_cap(combined_slot, t, v) <= r) continue;
        const float* u = nf == 1 ? &Undef_sclr : nf == 3 ? Undef_vctr : Undef_tnsr;
        std::copy(u, u + nf, d->re->e[t][r]);
        d->undef = 1;
      }
    }
    return true;
  };
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (T->ne[t] <= 0 || !T->ele_con[t]) continue;
    for (int e = 0; e < T->ne[t]; ++e) {
      const int32_t* row = T->ele_con[t][e];
      const bool ok = t == Nsided ? put(t, e, row + 1, row[0]) : put(t, e, row, Conmany[t]);
      if (!ok) {
        report(F, __LINE__, "Allocating new cut part nodal structs");
        return Cx_err;
      }
    }
  }
  for (int t = 0; t < DEFINED_TYPES; ++t)
    if (Origs[combined_slot]) Origs[combined_slot]->ne[t] = C->ne[t];
  if (T->nsided_on) C->nsided_on = 1;
  return 0;
}

// =====================================================================================
// Element splitting
// =====================================================================================

void delta_figure(int slot, float* tol, int var) {
  *tol = 0.0f;
  // The tolerance is a multiple of the field's standard deviation, so it follows the scale of the
  // field, and a constant field gets 0. Were Machine_Eps 1e-7 and the deviation 10, it would be
  // 1e-7 x 4000 x 10 = 0.004.
  const PART* p = part_at(slot);
  const FieldView f = field_view(slot, var);
  // The deviation divides by n - 1, so fewer than two nodes leave the tolerance at 0.
  if (!p || !f.v || p->nnode < 2) return;
  const int n = p->nnode;
  double m = 0.0;
  for (int i = 1; i <= n; ++i) m += field_at(f.v, f.nf, i);
  m /= n;
  double ss = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double d = field_at(f.v, f.nf, i) - m;
    ss += d * d;
  }
  const double sdev = std::sqrt(ss / (n - 1));
  *tol = static_cast<float>(static_cast<double>(Machine_Eps) * TOL_FACTOR * sdev);
}

// The fraction runs from a to b. It is worked out from the lower-numbered end and turned round if
// a is the higher, so both directions of an edge give the same point. With a = 7 at value 2, b = 3
// at value 6 and level 3, it is 3 / (3 + 1) = 0.75 from node 3, hence 0.25 from node 7, and 2 +
// 0.25 x 4 = 3.
void new_node_percentage(int a, int b, float* fraction, int slot, int var, float level) {
  const FieldView f = field_view(slot, var);
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  const double vlo = f.v ? field_at(f.v, f.nf, lo) : 0.0;
  const double vhi = f.v ? field_at(f.v, f.nf, hi) : 0.0;
  const double dlo = std::fabs(vlo - level);
  const double dhi = std::fabs(vhi - level);
  // With both ends practically at the level the quotient would be 0 / 0 or noise, so the node is
  // put on the higher-numbered end.
  const double fl = dlo + dhi <= FRACTION_EPS_FACTOR * Machine_Eps_Double ? 1.0 : dlo / (dlo + dhi);
  *fraction = static_cast<float>(a == lo ? fl : 1.0 - fl);
}

int store_new_node(int a, int b, float fraction) {
  // Records run from 1 to N_isonodes, so the list needs one slot more than it has records. The
  // driver sizes it from the estimate, and it grows here if that is used up.
  if (!Isonodes || N_isonodes + 1 >= M_isonodes) {
    const int want = std::max(N_isonodes + 64, 2 * N_isonodes);
    if (alloc_isonode_list(want) != 1) {
      report("store_new_node", __LINE__, "Allocating (ISONODE_LIST*) Isonodes");
      return Cx_err;
    }
  }
  ++N_isonodes;
  Isonodes[N_isonodes] = ISONODE_LIST{a, b, fraction, 0};
  return 0;
}

// Sorts the corners in St into front, back and on the level; the lists hold positions in St, not
// node numbers. Within tol of a level counts as on it, which avoids slivers next to a corner. An
// undefined corner leaves all three counts at 0, and callers take a sum of 0 as a reason to skip
// the element. levels[1] is read even for a single level, so the array needs two entries. Values
// come from Cx.f.
void classify_cut_corners(int n, int slot, int* front, int* back, int* on, int* front_list, int* back_list, int var,
                          const float* levels, float tol, int cut_option, int cut_kind) {
  (void)slot;
  (void)var;
  Straddles_both_levels = 0;
  Band_cut = 0;
  Cut_level_index = 0;
  *front = *back = *on = 0;
  const float lo0 = levels[0] - tol, hi0 = levels[0] + tol;
  const float lo1 = levels[1] - tol, hi1 = levels[1] + tol;
  const float* fv = Cx.f.v;
  const int stride = Cx.f.nf;
  const int32_t* st = St.data();
  auto val = [&](int i) { return fv[static_cast<size_t>(st[i]) * stride]; };
  int nf = 0, nb = 0, no = 0;
  const bool band = cut_option == CUT_ISOVOLUME && cut_kind == CUT_ISO_BAND;
  if (!band) {
    // Keep below the level for kind 13, above it otherwise.
    const bool below_keep = cut_option == CUT_ISOVOLUME && cut_kind == CUT_ISO_BELOW;
    for (int i = 0; i < n; ++i) {
      const float v = val(i);
      if (v == Undef_value) return;
      if (v < lo0) {
        if (below_keep)
          front_list[nf++] = i;
        else
          back_list[nb++] = i;
      } else if (v <= hi0) {
        ++no;
      } else if (below_keep) {
        back_list[nb++] = i;
      } else {
        front_list[nf++] = i;
      }
    }
  } else {
    int above0 = 0, below0 = 0, on0 = 0, below1 = 0, above1 = 0, on1 = 0;
    for (int i = 0; i < n; ++i) {
      const float v = val(i);
      if (v == Undef_value) return;
      if (v > hi0)
        ++above0;
      else if (v < lo0)
        ++below0;
      else
        ++on0;
      if (v < lo1)
        ++below1;
      else if (v > hi1)
        ++above1;
      else
        ++on1;
    }
    // A straddling element has corners at or below the lower level and above the upper one. With
    // levels 2 and 5, corners at 1 and 6 are sorted against 2 alone: the stretch from 2 to 6 is
    // kept now, and the second pass removes what lies above 5.
    const bool straddles = below0 + on0 > 0 && above0 > 0 && below1 > 0 && above1 > 0;
    // An element that reaches the upper level without passing it is sorted against the lower one
    // instead. With levels 2 and 5 and corners at 1 and 5, the band test would call 5 on the level
    // and find no front corner, and the stretch from 2 to 5 would be lost.
    if (!straddles && (on1 == 0 || above1 > 0)) {
      Band_cut = 1;
      for (int i = 0; i < n; ++i) {
        const float v = val(i);
        if (v > hi0 && v < lo1)
          front_list[nf++] = i;
        else if (v < lo0 || v > hi1)
          back_list[nb++] = i;
        else
          ++no;
      }
      // The cut runs along the upper level if corners lie on both sides of it: with levels 2 and
      // 5, corners at 3 and 6 give index 1, while 1 and 3 leave it at 0. New nodes are placed at
      // the level this index names.
      if (above1 > 0 && below1 > 0) Cut_level_index = 1;
    } else {
      // Against L0 alone; a straddling element is cut there first.
      Straddles_both_levels = straddles ? 1 : 0;
      for (int i = 0; i < n; ++i) {
        const float v = val(i);
        if (v < lo0)
          back_list[nb++] = i;
        else if (v <= hi0)
          ++no;
        else
          front_list[nf++] = i;
      }
    }
  }
  *front = nf;
  *back = nb;
  *on = no;
}

// Puts the front end at position 0, as the node lists in chop_bar_piece expect.
void bar2_conn_orient(int code, int pos) {
  if (code == 1 && pos == 1) std::swap(St[0], St[1]);
}

// Code 1 orders the corners as front, back, on the level; code 2 brings the lone corner to
// position 2. Code 2 is a rotation and keeps the winding: with corner 0 alone, (a, b, c) becomes
// (b, c, a). Code 1 may exchange two corners, and Tria_flipped records when it does.
void tria3_conn_orient(int code, int i, int j) {
  const int a = St[0], b = St[1], c = St[2];
  const int old[3] = {a, b, c};
  if (code == 1) {
    const int third = 3 - i - j;
    St[0] = old[i];
    St[1] = old[j];
    St[2] = old[third];
    Tria_flipped = (i == 1 && j == 0) || (i == 2 && j == 1) || (i == 0 && j == 2);
  } else if (code == 2) {
    if (i == 0) {
      St[0] = b;
      St[1] = c;
      St[2] = a;
    } else if (i == 1) {
      St[0] = c;
      St[1] = a;
      St[2] = b;
    }
  }
}

namespace {
// A row gives, for new positions 0 to 3, the old position to take; here the lone corner moves to
// 3, so row 0 turns nodes (10, 11, 12, 13) into (11, 13, 12, 10). The rows in use, in this table
// and those below, are even permutations, which keep the sign of the tetrahedron's volume. A
// changed row must keep that.
constexpr int8_t PERM13[4][4] = {{1, 3, 2, 0}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 1, 2, 3}};
// [lone i][on j]
constexpr int8_t PERM5[4][4][4] = {
    {{0, 0, 0, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {3, 2, 1, 0}},
    {{0, 2, 3, 1}, {0, 0, 0, 0}, {2, 3, 0, 1}, {3, 0, 2, 1}},
    {{0, 3, 1, 2}, {1, 0, 3, 2}, {0, 0, 0, 0}, {3, 1, 0, 2}},
    {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 0, 0, 0}},
};
// [front i][back j]
constexpr int8_t PERM2[4][4][4] = {
    {{0, 0, 0, 0}, {3, 2, 1, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}},
    {{2, 3, 0, 1}, {0, 0, 0, 0}, {3, 0, 2, 1}, {0, 2, 3, 1}},
    {{3, 1, 0, 2}, {0, 3, 1, 2}, {0, 0, 0, 0}, {1, 0, 3, 2}},
    {{1, 2, 0, 3}, {2, 0, 1, 3}, {0, 1, 2, 3}, {0, 0, 0, 0}},
};
// Front pairs {0,1} {0,2} {0,3} {1,2} {1,3} {2,3}.
constexpr int8_t PERM4[6][4] = {{3, 2, 1, 0}, {3, 1, 0, 2}, {1, 2, 0, 3}, {3, 0, 2, 1}, {2, 0, 1, 3}, {0, 1, 2, 3}};
// The order of the pair doesn't matter, but the two corners must differ, as equal ones give -1.
int pair_index(int i, int j) {
  if (i > j) std::swap(i, j);
  static constexpr int idx[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
  return idx[i][j];
}
void apply_perm4(const int8_t* perm) {
  const int old[4] = {St[0], St[1], St[2], St[3]};
  for (int k = 0; k < 4; ++k) St[static_cast<size_t>(k)] = old[perm[k]];
}
}  // namespace

// The code decides where each corner ends up, and the node lists in chop_tetra_piece are written
// for just that layout. Codes 1 and 3 put the lone corner at 3; 5 does so too and puts the corner
// on the level at 0; 2 puts the front corner at 3 and the back one at 2; 4 puts the two front
// corners at 2 and 3.
void tetra4_conn_orient(int code, int i, int j) {
  if (code == 1 || code == 3)
    apply_perm4(PERM13[i]);
  else if (code == 5)
    apply_perm4(PERM5[i][j]);
  else if (code == 4)
    apply_perm4(PERM4[pair_index(i, j)]);
  else if (code == 2)
    apply_perm4(PERM2[i][j]);
}

// det is six times the signed volume. If it is negative, exchanging two corners turns the
// tetrahedron the right way round. This has to come before the corners are classified, because the
// classification records positions in St.
void check_tetra_orientation(int slot) {
  if (!Data_check) return;
  const PART* p = part_at(slot);
  if (!p || !p->coords) return;
  double q[4][3];
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) q[k][c] = p->coords[c][St[static_cast<size_t>(k)]];
  double u[3], v[3], w[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = q[1][c] - q[0][c];
    v[c] = q[2][c] - q[0][c];
    w[c] = q[3][c] - q[0][c];
  }
  const double det = w[0] * (u[1] * v[2] - u[2] * v[1]) + w[1] * (u[2] * v[0] - u[0] * v[2]) +
                     w[2] * (u[0] * v[1] - u[1] * v[0]);
  if (det < 0.0) std::swap(St[1], St[2]);
}

// Particles can't be split, so each goes to one side by its value, without a tolerance. A value
// equal to the level counts as front, except when the cut keeps what is below, and a band includes
// both its ends.
void flag_cut_particles(int slot, int* front, int* back, int* flags, int var, const float* levels, int cut_option,
                        int cut_kind) {
  *front = *back = 0;
  const PART* p = part_at(slot);
  const FieldView f = field_view(slot, var);
  if (!p || !f.v) return;
  for (int i = 1; i <= p->nnode; ++i) {
    const float v = field_at(f.v, f.nf, i);
    bool in;
    if (cut_option != CUT_ISOVOLUME || cut_kind == CUT_ISO_ABOVE)
      in = v >= levels[0];
    else if (cut_kind == CUT_ISO_BELOW)
      in = v < levels[0];
    else if (cut_kind == CUT_ISO_BAND)
      in = v >= levels[0] && v <= levels[1];
    else
      in = v >= levels[0];
    flags[i] = in ? 1 : 0;
    if (in)
      ++*front;
    else
      ++*back;
  }
}

namespace {

// One new-node record of a piece.
struct NewRec {
  int a;  // -1: b is an existing cut node
  int b;
  float f;
};

// Makes the new nodes of a piece for the crossing edges (positions in St) and gives the node
// numbers in out[0..m-1]. 0 or Cx_err.
int piece_new_nodes(const int (*edges)[2], int m, int* counter, int* out) {
  // Two loops, so that the numbers offered to the hash table are the ones given out later: counter
  // stands still in the first, and made counts the new nodes so far. With counter at 50 and three
  // edges that are new, known as 33, and new, the table is offered 51 and 52, and out becomes 51,
  // 33, 52.
  NewRec rec[MAX_PIECE_NEW];
  const float level = Cx.lv[Cut_level_index];
  int made = 0;
  for (int k = 0; k < m; ++k) {
    const int a = St[static_cast<size_t>(edges[k][0])], b = St[static_cast<size_t>(edges[k][1])];
    int value = *counter + made + 1;
    const int h = hash_sever_edge(a, b, &value);
    if (h < 0) return Cx_err;
    if (h == 1) {
      rec[k] = NewRec{-1, value, 0.0f};
    } else {
      float fr = 0;
      new_node_percentage(a, b, &fr, Cx.slot, Cx.var, level);
      rec[k] = NewRec{a, b, fr};
      ++made;
    }
  }
  // see_if_new_node: records in order.
  for (int k = 0; k < m; ++k) {
    if (rec[k].a == -1) {
      out[k] = rec[k].b;
    } else {
      if (store_new_node(rec[k].a, rec[k].b, rec[k].f) != 0) return Cx_err;
      ++*counter;
      out[k] = *counter;
    }
  }
  return 0;
}

// Writes (or counts) one kept piece: nodes by positions into St (0..k-1) and extra (k..).
int new_elem(int piece_type, int n, const int* idx, const int* extra, int side) {
  // An index below 4 is a position in St; from 4 on it is a new node of the piece. While counting,
  // the new nodes are placeholders and just the numbers are added up. While building,
  // counts[piece_type] is the row to write, so it has to start from 0 again.
  int nodes[8];
  for (int i = 0; i < n; ++i) nodes[i] = idx[i] < 4 ? St[static_cast<size_t>(idx[i])] : extra[idx[i] - 4];
  int* counts = side ? Front_cut_elems : Back_cut_elems;
  int& tally = side ? Front_cut_nodes : Back_cut_nodes;
  if (Counting_pass) {
    ++counts[piece_type];
    tally += n;
    return 0;
  }
  const int slot = side ? Front_cut_slot : Back_cut_slot;
  add_elemental(Cx.slot, Cx.elem_type, Cx.elem_index, 0, slot, piece_type, counts[piece_type], n, nodes);
  ++counts[piece_type];
  return 0;
}

int classify_piece(int n, int* fl, int* bl, int* nf, int* nb, int* no) {
  classify_cut_corners(n, Cx.slot, nf, nb, no, fl, bl, Cx.var, Cx.lv, Cx.tol, Cx.option, Cx.kind);
  return *nf + *nb + *no;
}

}  // namespace

// Returns -1 for an undefined corner, 1 for a bar that crosses the level, with its front end moved
// to position 0, and 0 for one that is kept or dropped whole according to side.
int classify_bar_piece(int* side) {
  int fl[2], bl[2], nf, nb, no;
  if (classify_piece(2, fl, bl, &nf, &nb, &no) == 0) return -1;
  if (nf == 1 && nb == 1) {
    bar2_conn_orient(1, fl[0]);
    *side = 1;
    return 1;
  }
  *side = nf > 0 ? 1 : 0;
  return 0;
}

// Code 1 has one corner each in front, behind and on the level, and is cut into two triangles.
// Code 2 has one corner facing two, and is cut into a triangle and a quad; side is then that of
// the lone corner, which tells chop_tria_piece which of the shapes to keep.
int classify_tria_piece(int* side) {
  Tria_flipped = 0;
  int fl[3], bl[3], nf, nb, no;
  if (classify_piece(3, fl, bl, &nf, &nb, &no) == 0) return -1;
  if (nf == 1 && nb == 1 && no == 1) {
    tria3_conn_orient(1, fl[0], bl[0]);
    *side = 1;
    return 1;
  }
  if ((nf == 1 && nb == 2) || (nb == 1 && nf == 2)) {
    const int lone = nf == 1 ? fl[0] : bl[0];
    *side = nf == 1 ? 1 : 0;
    tria3_conn_orient(2, lone, 0);
    return 2;
  }
  *side = nf > 0 ? 1 : 0;
  return 0;
}

// Code 2 is one front and one back corner with two on the level: two tetrahedra. Code 3 is one
// against three: tetrahedron and wedge. Code 5 is one against two with one on the level:
// tetrahedron and pyramid. Code 4 is two against two: two wedges. Codes 1 and 0 need no cut, as no
// edge passes from one side to the other.
int classify_tetra_piece(int* side) {
  int fl[4], bl[4], nf, nb, no;
  if (classify_piece(4, fl, bl, &nf, &nb, &no) == 0) return -1;
  auto on_pos = [&]() {
    for (int k = 0; k < 4; ++k)
      if (std::find(fl, fl + nf, k) == fl + nf && std::find(bl, bl + nb, k) == bl + nb) return k;
    return 0;
  };
  if (no == 3) {
    const int lone = nf == 1 ? fl[0] : bl[0];
    *side = nf == 1 ? 1 : 0;
    tetra4_conn_orient(1, lone, 0);
    return 1;
  }
  if (nf == 1 && nb == 1 && no == 2) {
    tetra4_conn_orient(2, fl[0], bl[0]);
    *side = 1;
    return 2;
  }
  if ((nf == 1 && nb == 3) || (nb == 1 && nf == 3)) {
    const int lone = nf == 1 ? fl[0] : bl[0];
    *side = nf == 1 ? 1 : 0;
    tetra4_conn_orient(3, lone, 0);
    return 3;
  }
  if (no == 1 && ((nf == 1 && nb == 2) || (nb == 1 && nf == 2))) {
    const int lone = nf == 1 ? fl[0] : bl[0];
    *side = nf == 1 ? 1 : 0;
    tetra4_conn_orient(5, lone, on_pos());
    return 5;
  }
  if (nf == 2 && nb == 2) {
    tetra4_conn_orient(4, fl[0], fl[1]);
    *side = 1;
    return 4;
  }
  *side = nf > 0 ? 1 : 0;
  return 0;
}

namespace {

// Loads node numbers of element positions `pos` (count k) of the current element into St.
void load_piece(const std::vector<int32_t>& elem, const int32_t* pos, int k) {
  for (int i = 0; i < k; ++i) St[static_cast<size_t>(i)] = elem[static_cast<size_t>(pos[i])];
}

int chop_bar_piece(int* counter) {
  int side = 0;
  const int code = classify_bar_piece(&side);
  const int keep = Cx.kept_side;
  if (code == -1) return 0;
  if (code == 1) {
    static const int e[1][2] = {{0, 1}};
    int nn[1] = {0};
    if (!Counting_pass && piece_new_nodes(e, 1, counter, nn) != 0) return Cx_err;
    // The new node is index 4 here too, although a bar has two corners, because new_elem treats
    // indices from 4 on as new nodes.
    static const int front[2] = {0, 4}, back[2] = {4, 1};
    return new_elem(Bar02, 2, keep ? front : back, nn, keep);
  }
  static const int whole[2] = {0, 1};
  return side == keep ? new_elem(Bar02, 2, whole, nullptr, side) : 0;
}

// With a lone corner at position 2, edges 0-2 and 1-2 are cut. Its side is the triangle 4 5 2 and
// the other side the quad 0 1 5 4, both in the winding of 0 1 2. Only the shape on the kept side
// is written.
int chop_tria_piece(int* counter) {
  int side = 0;
  const int code = classify_tria_piece(&side);
  const int keep = Cx.kept_side;
  if (code == -1) return 0;
  int nn[2] = {0, 0};
  if (code == 2) {
    static const int e[2][2] = {{0, 2}, {1, 2}};
    if (!Counting_pass && piece_new_nodes(e, 2, counter, nn) != 0) return Cx_err;
    // positions 4, 5 stand for new nodes 3, 4
    static const int lone[3] = {4, 5, 2}, other[4] = {0, 1, 5, 4};
    if (side == keep) return new_elem(Tri03, 3, lone, nn, keep);
    return new_elem(Qua04, 4, other, nn, keep);
  }
  if (code == 1) {
    static const int e[1][2] = {{0, 1}};
    if (!Counting_pass && piece_new_nodes(e, 1, counter, nn) != 0) return Cx_err;
    // The cut runs from the new node on edge 0-1 to corner 2, which lies on the level. f1 and b1
    // are the same triangles as f0 and b0 in reverse, for corners whose order was flipped.
    static const int f0[3] = {0, 4, 2}, f1[3] = {0, 2, 4}, b0[3] = {4, 1, 2}, b1[3] = {4, 2, 1};
    if (keep) return new_elem(Tri03, 3, Tria_flipped ? f1 : f0, nn, keep);
    return new_elem(Tri03, 3, Tria_flipped ? b1 : b0, nn, keep);
  }
  static const int whole[3] = {0, 1, 2};
  return side == keep ? new_elem(Tri03, 3, whole, nullptr, side) : 0;
}

int chop_tetra_piece(int* counter) {
  check_tetra_orientation(Cx.slot);
  int side = 0;
  const int code = classify_tetra_piece(&side);
  const int keep = Cx.kept_side;
  if (code == -1) return 0;
  int nn[4] = {0, 0, 0, 0};
  switch (code) {
    // Front corners are at 2 and 3, back corners at 0 and 1, and the four edges between the pairs
    // are cut: 4 on 3-0, 5 on 3-1, 6 on 2-1, 7 on 2-0. The end triangles of a wedge are a corner
    // with its two cut nodes: 2 7 6 and 3 4 5 in front, 0 7 4 and 1 6 5 behind.
    case 4: {
      static const int e[4][2] = {{3, 0}, {3, 1}, {2, 1}, {2, 0}};
      if (!Counting_pass && piece_new_nodes(e, 4, counter, nn) != 0) return Cx_err;
      static const int f[6] = {2, 7, 6, 3, 4, 5}, b[6] = {0, 7, 4, 1, 6, 5};
      return new_elem(Pen06, 6, keep ? f : b, nn, keep);
    }
    // The three edges at the lone corner 3 are cut. Triangle 4 5 6 closes its tetrahedron and is
    // also one end of the wedge on the other side, whose other end is 0 1 2.
    case 3: {
      static const int e[3][2] = {{3, 0}, {3, 1}, {3, 2}};
      if (!Counting_pass && piece_new_nodes(e, 3, counter, nn) != 0) return Cx_err;
      static const int lone[4] = {4, 5, 6, 3}, other[6] = {0, 1, 2, 4, 5, 6};
      if (side == keep) return new_elem(Tet04, 4, lone, nn, keep);
      return new_elem(Pen06, 6, other, nn, keep);
    }
    // Corner 0 lies on the level and belongs to both shapes. Cutting 3-1 and 3-2 leaves the quad 4
    // 5 2 1 on the far side, which makes a pyramid with 0 as its apex.
    case 5: {
      static const int e[2][2] = {{3, 1}, {3, 2}};
      if (!Counting_pass && piece_new_nodes(e, 2, counter, nn) != 0) return Cx_err;
      static const int lone[4] = {0, 4, 5, 3}, other[5] = {4, 5, 2, 1, 0};
      if (side == keep) return new_elem(Tet04, 4, lone, nn, keep);
      return new_elem(Pyr05, 5, other, nn, keep);
    }
    // Corners 0 and 1 lie on the level and edge 3-2 is cut, so the two tetrahedra share the face 0
    // 1 4.
    case 2: {
      static const int e[1][2] = {{3, 2}};
      if (!Counting_pass && piece_new_nodes(e, 1, counter, nn) != 0) return Cx_err;
      static const int f[4] = {0, 1, 4, 3}, b[4] = {0, 1, 2, 4};
      return new_elem(Tet04, 4, keep ? f : b, nn, keep);
    }
    // Codes 0 and 1 end here: the piece is written unchanged if it lies on the kept side, and
    // dropped otherwise.
    default: {
      static const int whole[4] = {0, 1, 2, 3};
      return side == keep ? new_elem(Tet04, 4, whole, nullptr, side) : 0;
    }
  }
}

}  // namespace

namespace {
// Walks the decomposition of the element in St: piece j is positions ord[(off + j) * k ..].
int chop_pieces(int type, int k, int count, int off, const int32_t* ord, int (*piece)(int*), int* counter) {
  // Copied out first, because each piece is loaded over the start of St and may then be reordered
  // there, while later pieces still need the element's own nodes. The positions of a piece begin
  // at (off + j) x k: with k = 4, off = 5 and j = 1 that is ord[24].
  const std::vector<int32_t> el(St.begin(), St.begin() + Conmany[type]);
  for (int j = 0; j < count; ++j) {
    load_piece(el, &ord[(off + j) * k], k);
    if (piece(counter) != 0) return Cx_err;
  }
  return 0;
}
}  // namespace

// This and the two functions below share one signature, but the piece functions take the slot,
// field, levels and option from Cx, so type and counter are all that matters here.
int chop_bar(int slot, int cut_option, int cut_kind, int type, int* counter, int elem, int var, const float* levels,
             float tol) {
  (void)slot, (void)cut_option, (void)cut_kind, (void)elem, (void)var, (void)levels, (void)tol;
  return chop_pieces(type, 2, Barcnt[type - Beg1D], Baroff[type - Beg1D], Barord, chop_bar_piece, counter);
}

int chop_tria(int slot, int cut_option, int cut_kind, int type, int* counter, int elem, int var, const float* levels,
              float tol) {
  (void)slot, (void)cut_option, (void)cut_kind, (void)elem, (void)var, (void)levels, (void)tol;
  return chop_pieces(type, 3, Tricnt[type - Beg2D], Trioff[type - Beg2D], Triord, chop_tria_piece, counter);
}

int chop_tetra(int slot, int cut_option, int cut_kind, int type, int* counter, int elem, int var, const float* levels,
               float tol) {
  (void)slot, (void)cut_option, (void)cut_kind, (void)elem, (void)var, (void)levels, (void)tol;
  return chop_pieces(type, 4, Tetcnt[type - Beg3D], Tetoff[type - Beg3D], Tetord, chop_tetra_piece, counter);
}

namespace {
// Writes (or counts) a kept polygon as n-sided pieces of at most NSIDED_PIECE_NODES nodes.
int emit_polygon(const std::vector<int32_t>& poly, int side, bool keep_id) {
  const int m = static_cast<int>(poly.size());
  // Fewer than three nodes enclose no area, so nothing is written, and nothing is counted either.
  if (m < 3) return 0;
  const int pieces = fan_pieces(m);
  int* counts = side ? Front_cut_elems : Back_cut_elems;
  int& tally = side ? Front_cut_nodes : Back_cut_nodes;
  if (Counting_pass) {
    // Fan pieces are counted, not polygons, so that the building walk finds a row for each of
    // them.
    counts[Nsided] += pieces;
    tally += m;
    return 0;
  }
  const int slot = side ? Front_cut_slot : Back_cut_slot;
  if (pieces == 1) {
    add_elemental(Cx.slot, Nsided, Cx.elem_index, keep_id, slot, Nsided, counts[Nsided]++, m, poly.data());
    return 0;
  }
  int nodes[NSIDED_PIECE_NODES];
  for (int k = 0; k < pieces; ++k) {
    const int cnt = nsided_fan_piece(poly.data(), m, k, nodes);
    add_elemental(Cx.slot, Nsided, Cx.elem_index, keep_id, slot, Nsided, counts[Nsided]++, cnt, nodes);
  }
  return 0;
}
}  // namespace

// Walks the ring once and deals the corners to two polygons. A corner on the level goes to both,
// and an edge that crosses it adds its cut node to both, so each comes out closed and in ring
// order. With corners 1 to 4 at 0, 4, 4, 0 and level 2, the front is A 2 3 B and the back 1 A B 4,
// where A lies on 1-2 and B on 3-4. Band_cut and Cut_level_index must still be those of this
// element.
int split_old_nsided_elems(int cut_option, int cut_kind, int slot, int var, const float* levels, float tol,
                           int* counter, int n, const int32_t* ring, std::vector<int32_t>* back_poly,
                           std::vector<int32_t>* front_poly) {
  (void)slot, (void)var;
  back_poly->clear();
  front_poly->clear();
  const float lo0 = levels[0] - tol, hi0 = levels[0] + tol;
  const float lo1 = levels[1] - tol, hi1 = levels[1] + tol;
  const float lo = levels[Cut_level_index] - tol, hi = levels[Cut_level_index] + tol;
  const FieldView& f = Cx.f;
  auto cls = [&](float v) {  // 1 front, 0 back, 2 both
    if (cut_option == CUT_ISOVOLUME && cut_kind == CUT_ISO_BELOW) return v < lo0 ? 1 : (v <= hi0 ? 2 : 0);
    if (cut_option == CUT_ISOVOLUME && cut_kind == CUT_ISO_BAND && Band_cut) {
      if (v > hi0 && v < lo1) return 1;
      if (v < lo0 || v > hi1) return 0;
      return 2;
    }
    return v > hi0 ? 1 : (v >= lo0 ? 2 : 0);
  };
  for (int i = 0; i < n; ++i) {
    const int a = ring[i], b = ring[(i + 1) % n];
    const float va = field_at(f.v, f.nf, a);
    const int c = cls(va);
    if (c == 1 || c == 2) front_poly->push_back(a);
    if (c == 0 || c == 2) back_poly->push_back(a);
    // An edge that leaves a corner on the level needs no new node, as that corner already is the
    // cut point.
    if (c == 2 || n < 2) continue;
    const float vb = field_at(f.v, f.nf, b);
    if ((va < lo && vb > hi) || (va > hi && vb < lo)) {
      // While counting, -1 stands in for the node, so that the polygons have their true length
      // without a look at the hash table.
      int node = -1;
      if (!Counting_pass) {
        int value = *counter + 1;
        const int h = hash_sever_edge(a, b, &value);
        if (h < 0) return Cx_err;
        if (h == 1) {
          node = value;
        } else {
          float fr = 0;
          new_node_percentage(a, b, &fr, Cx.slot, Cx.var, levels[Cut_level_index]);
          if (store_new_node(a, b, fr) != 0) return Cx_err;
          node = ++*counter;
        }
      }
      front_poly->push_back(node);
      back_poly->push_back(node);
    }
  }
  return 0;
}

int chop_nsided(int slot, int cut_option, int cut_kind, int type, int elem, int n, int* counter, int var,
                const float* levels, float tol) {
  (void)type, (void)elem;
  const std::vector<int32_t> ring(St.begin(), St.begin() + n);
  std::vector<int32_t> back_poly, front_poly;
  if (split_old_nsided_elems(cut_option, cut_kind, slot, var, levels, tol, counter, n, ring.data(), &back_poly,
                             &front_poly) != 0)
    return Cx_err;
  const int keep = Cx.kept_side;
  return emit_polygon(keep ? front_poly : back_poly, keep, false);
}

// Walks the elements in type order, once to count and once to build. An element with corners on
// both sides is split, one on the kept side is taken whole, and the rest are dropped. counter has
// two meanings: while counting it gathers an estimate of the new nodes, while building it is the
// last node number given out. Without node values for the cutting variable nothing is done and 0
// is returned.
int split_old_part_elems(int cut_option, int cut_kind, int slot, int var, int* counter, const float* levels,
                         float tol) {
  PART* p = part_at(slot);
  if (!p) return 0;
  Cx.slot = slot;
  Cx.var = var;
  Cx.option = cut_option;
  Cx.kind = cut_kind;
  Cx.lv[0] = levels[0];
  Cx.lv[1] = levels[1];
  Cx.tol = tol;
  Cx.f = field_view(slot, var);
  Cx.kept_side = kept_side_of(cut_option);
  if (!Cx.f.v || p->nnode < 1) return 0;
  const int last = Do_nsided_part ? Nsided : Hex20;
  size_t widest = ST_MIN;
  if (Do_nsided_part && p->ne[Nsided] > 0) widest = std::max<size_t>(widest, static_cast<size_t>(p->ele_con_cols[Nsided]));
  ensure_st(widest);
  std::vector<int> fl(widest), bl(widest);
  // The counting pass notes each element's fate so that the build pass classifies again only
  // the elements it splits.
  size_t total = 0;
  for (int t = 0; t <= last; ++t)
    total += static_cast<size_t>(p->structure != 0 ? (t == p->cell_type ? p->ncells : 0) : (p->ele_con[t] ? p->ne[t] : 0));
  const bool use_fate = !Counting_pass && Fate_slot == slot && Fate.size() == total;
  if (Counting_pass) {
    // Entries start out as split, so an element whose fate the walk doesn't settle is classified
    // again while building.
    Fate.assign(total, FATE_SPLIT);
    Fate_slot = slot;
  } else {
    Fate_slot = -1;
  }
  size_t k = 0;
  for (int t = 0; t <= last; ++t) {
    const bool structured = p->structure != 0;
    int count;
    if (structured) {
      if (t != p->cell_type) continue;
      count = p->ncells;
    } else {
      if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
      count = p->ne[t];
    }
    // k moves on for skipped elements as well, which keeps Fate in step between the two walks.
    for (int e = 0; e < count; ++e, ++k) {
      const uint8_t fate = use_fate ? Fate[k] : FATE_SPLIT;
      if (fate == FATE_DROPPED) continue;
      int n;
      if (structured) {
        int cell[CELL_ROOM];
        if (structured_cell_nodes(slot, p->cell_type, e, cell, 0) != 1) {
          if (Counting_pass) Fate[k] = FATE_DROPPED;
          continue;
        }
        n = Conmany[t];
        for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = cell[i];
      } else if (t == Nsided) {
        const int32_t* row = p->ele_con[t][e];
        const int cols = p->ele_con_cols[t] > 0 ? p->ele_con_cols[t] : NSIDED_WIDTH;
        n = std::max(0, std::min(row[0], cols - 1));
        if (static_cast<size_t>(n) > St.size()) ensure_st(static_cast<size_t>(n));
        if (fl.size() < static_cast<size_t>(n)) fl.resize(static_cast<size_t>(n)), bl.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = row[i + 1];
      } else {
        n = Conmany[t];
        const int32_t* row = p->ele_con[t][e];
        for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = row[i];
      }
      if (n < 1) {
        if (Counting_pass) Fate[k] = FATE_DROPPED;
        continue;
      }
      Cx.elem_type = t;
      Cx.elem_index = e;
      if (fate == FATE_WHOLE) {
        const int side = Cx.kept_side;
        int* counts = side ? Front_cut_elems : Back_cut_elems;
        // The counting walk has found this element to be on the kept side, so it goes in with its
        // id and without another look at the field.
        add_elemental(slot, t, e, 1, side ? Front_cut_slot : Back_cut_slot, t, counts[t], n, St.data());
        ++counts[t];
        continue;
      }
      int nf = 0, nb = 0, no = 0;
      classify_cut_corners(n, slot, &nf, &nb, &no, fl.data(), bl.data(), var, levels, tol, cut_option, cut_kind);
      if (nf + nb + no == 0) {  // an undefined corner
        if (Counting_pass) Fate[k] = FATE_DROPPED;
        continue;
      }
      // First raised in the counting walk, before the target part is allocated, so that the field
      // variable gets an array there and is still at hand for the second pass.
      if (Straddles_both_levels) Carry_field_values = 1;
      if (nf > 0 && nb > 0) {
        // Added per split element, so an edge shared by neighbours is allowed for in each of them.
        if (Counting_pass) *counter += Est_mx_cut_nodes[t];
        int rc;
        if (t <= End1D)
          rc = chop_bar(slot, cut_option, cut_kind, t, counter, e, var, levels, tol);
        else if (t <= End2D)
          rc = chop_tria(slot, cut_option, cut_kind, t, counter, e, var, levels, tol);
        else if (t <= End3D)
          rc = chop_tetra(slot, cut_option, cut_kind, t, counter, e, var, levels, tol);
        else
          rc = chop_nsided(slot, cut_option, cut_kind, t, e, n, counter, var, levels, tol);
        if (rc != 0) return Cx_err;
        continue;
      }
      // Whole element.
      int side = -1;
      if (cut_option != CUT_BACK) {
        // An element lying entirely on the level belongs to the front. The back cut below wants at
        // least one corner behind, so a front and a back cut of one part don't both contain it.
        if (nf > 0 || (no > 0 && nb == 0)) side = 1;
      } else if (nb > 0) {
        side = 0;
      }
      if (side >= 0) {
        // A polygon too wide for one row goes in as fan pieces. Its fate stays FATE_SPLIT, because
        // the shortcut for whole elements above writes a single row.
        if (t == Nsided && n > NSIDED_PIECE_NODES) {
          const std::vector<int32_t> poly(St.begin(), St.begin() + n);
          // The tallies of whole elements follow below.
          const int keep_nodes = side ? Front_cut_nodes : Back_cut_nodes;
          emit_polygon(poly, side, true);
          (side ? Front_cut_nodes : Back_cut_nodes) = keep_nodes;
        } else {
          int* counts = side ? Front_cut_elems : Back_cut_elems;
          if (!Counting_pass) {
            const int dst = side ? Front_cut_slot : Back_cut_slot;
            add_elemental(slot, t, e, 1, dst, t, counts[t], n, St.data());
          } else {
            Fate[k] = FATE_WHOLE;
          }
          ++counts[t];
        }
      } else if (Counting_pass) {
        Fate[k] = FATE_DROPPED;
      }
      if (Counting_pass) {
        if (side == 1) Front_cut_nodes += nf + no;
        if (side == 0) Back_cut_nodes += no;
        // Corners behind are tallied even when the element is not kept, since no_split has to know
        // whether anything lies on that side.
        Back_cut_nodes += nb;
        if (nf > 0) Any_front_corner = 1;
        if (nb > 0) Any_back_corner = 1;
      }
    }
  }
  return 0;
}

// =====================================================================================
// Tool cutting fields
// =====================================================================================

namespace {

// The field variable of a parent, per node; null after the report.
float* cut_field_values(int slot, const char* func, const char* detail, int code) {
  // Allocates the field variable as one float per node and gives its array, indexed from node 1.
  // With code 0 the error set by the allocation stands.
  if (inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 1) != 1 || !Parts[slot]->va ||
      !Parts[slot]->va[Vfindex] || !Parts[slot]->va[Vfindex]->rn) {
    if (code) Cx_err = code;
    report(func, __LINE__, detail);
    return nullptr;
  }
  return Parts[slot]->va[Vfindex]->rn->v;
}

template <class Fn>
int each_parent_field(int n, const int* parents, const char* func, const char* detail, int code, Fn fn) {
  // Parents without a slot or a part are passed over, not reported. fn turns a node's coordinates
  // into the field value there; clipper cuts at level 0, so a front cut keeps the nodes for which
  // fn is positive.
  for (int i = 0; i < n; ++i) {
    const int s = slot_of(parents[i]);
    if (s < 0 || !Parts[s]) continue;
    float* v = cut_field_values(s, func, detail, code);
    if (!v) return -1;
    const PART* p = Parts[s];
    if (!p->coords) continue;
    for (int k = 1; k <= p->nnode; ++k) v[k] = fn(p->coords[0][k], p->coords[1][k], p->coords[2][k]);
    Parts[s]->va[Vfindex]->defined = 1;
  }
  return 1;
}

// A zero axis has no frame: code 9, the caller reports with the tool's message.
bool axis_ok(float ax, float ay, float az) {
  if (static_cast<double>(ax) * ax + static_cast<double>(ay) * ay + static_cast<double>(az) * az > 0.0) return true;
  Cx_err = CXE_UNDEF_TERM;
  return false;
}

// Point in the axial tool frame.
void to_frame(const double* m, float x, float y, float z, double* out) {
  // The point is a row vector multiplied into the matrix, with the translation in m[12] to m[14].
  // The fourth column is not used.
  for (int c = 0; c < 3; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}

}  // namespace

// The normal is (b - a) x (c - a), not scaled to unit length, and d makes the plane pass through
// a. For a = (0, 0, 2), b = (1, 0, 2) and c = (0, 1, 2) the normal is (0, 0, 1) and d is -2.
// Exchanging b and c turns the normal round, so the order of the points matters.
int planar_cut_field(int n, const int* parents, const float* a, const float* b, const float* c) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = static_cast<double>(b[k]) - a[k];
    v[k] = static_cast<double>(c[k]) - a[k];
  }
  const double nx = u[1] * v[2] - u[2] * v[1];
  const double ny = u[2] * v[0] - u[0] * v[2];
  const double nz = u[0] * v[1] - u[1] * v[0];
  const double d = -(nx * a[0] + ny * a[1] + nz * a[2]);
  for (int i = 0; i < n; ++i) {
    const int s = slot_of(parents[i]);
    if (s < 0 || !Parts[s]) continue;
    float* f = cut_field_values(s, "planar_cut_field", "Allocating planar scalar field", CXE_MEMORY);
    if (!f) return -1;
    PART* p = Parts[s];
    if (p->nnode > 0 && p->coords) {
      float scale = 1.0f;
      // One more than the node count, since the arrays begin at entry 0 and the nodes at 1.
      do_serial_planar_clip(nx, ny, nz, d, p->nnode + 1, p, f, &scale);
    }
    p->va[Vfindex]->defined = 1;
  }
  return 1;
}

// The field is the radius less the distance from the axis, positive inside: with radius 5, a node
// 3 away gets 2 and one 6 away gets -1. The axis is z in the tool frame, so x and y give the
// distance.
int cyl_cut_field(int n, const int* parents, float radius, float ax, float ay, float az, float ox, float oy,
                  float oz) {
  if (!axis_ok(ax, ay, az)) return -1;
  double m[16];
  clip_axis_frame_d(ax, ay, az, ox, oy, oz, m);
  return each_parent_field(n, parents, "cyl_cut_field", "Allocating memory for scalar field", 0,
                           [&](float x, float y, float z) {
                             double q[3];
                             to_frame(m, x, y, z, q);
                             return static_cast<float>(radius - std::sqrt(q[0] * q[0] + q[1] * q[1]));
                           });
}

// The field is the half angle less the node's angle from the axis, seen from the origin, in
// degrees. With half angle 60, a node at r = 1, z = 1 stands at 45 and gets 15. r is not negative,
// so angles run from 0 to 180, and nodes behind the apex lie outside a cone of less than 90
// degrees.
int cone_cut_field(int n, const int* parents, float half_angle, float ax, float ay, float az, float ox, float oy,
                   float oz) {
  if (!axis_ok(ax, ay, az)) return -1;
  double m[16];
  clip_axis_frame_d(ax, ay, az, ox, oy, oz, m);
  return each_parent_field(n, parents, "cone_cut_field", "Allocating memory for scalar field", 0,
                           [&](float x, float y, float z) {
                             double q[3];
                             to_frame(m, x, y, z, q);
                             const double r = std::sqrt(q[0] * q[0] + q[1] * q[1]);
                             const double polar = std::atan2(r, q[2]);
                             return static_cast<float>(half_angle - polar * 57.29577951308232);
                           });
}

// Radius less distance to the centre, so positive inside as for the cylinder. No axis is involved
// and no frame is needed.
int sphere_cut_field(int n, const int* parents, float radius, float cx, float cy, float cz) {
  return each_parent_field(n, parents, "sphere_cut_field", "Allocating memory for scalar field", 0,
                           [&](float x, float y, float z) {
                             const double dx = x - cx, dy = y - cy, dz = z - cz;
                             return static_cast<float>(radius - std::sqrt(dx * dx + dy * dy + dz * dz));
                           });
}

// c[9] is subtracted, so it is the constant on the right-hand side of the quadric. With c[0] =
// c[1] = c[2] = 1, c[9] = 4 and the rest 0, the surface is a sphere of radius 2 and the field is
// positive outside it.
int general_cut_field(int n, const int* parents, const float* c) {
  return each_parent_field(n, parents, "general_cut_field", "Allocating memory for scalar field", 0,
                           [&](float x, float y, float z) {
                             return c[0] * x * x + c[1] * y * y + c[2] * z * z + c[3] * x * y + c[4] * y * z +
                                    c[5] * x * z + c[6] * x + c[7] * y + c[8] * z - c[9];
                           });
}

// =====================================================================================
// Element clip driver
// =====================================================================================

int clipper(float* p1, float* p2, float* p3, int cut_option, int nparents, int* parents, int client, int tool_kind,
            float radius, float half_angle, int npts, float* prof_r, float* prof_z, float* coeffs, int line_part) {
  if (cut_option != CUT_FRONT && cut_option != CUT_BACK) {
    fail(CXE_UNDEF_TERM, "clipper", __LINE__, "Undefined cut option");
    return Cx_err;
  }
  // Either flag left over from another cut would change this one: the second pass would build in
  // the scratch slot and replace the parent, and the carried field would be copied to the result.
  Carry_field_values = 0;
  Second_cut_pass = 0;
  int rc = 1;
  const char* msg = nullptr;
  // A tool is turned into a field over the parents' nodes, after which the cut is the same for all
  // of them. For the tools with an axis p1 is the origin and p2 the axis direction; for a plane
  // p1, p2 and p3 are points on it.
  switch (tool_kind) {
    case 0:
    case 1:
      rc = planar_cut_field(nparents, parents, p1, p2, p3);
      msg = "Problems with planar cutting field generation";
      break;
    case 3:
      rc = cyl_cut_field(nparents, parents, radius, p2[0], p2[1], p2[2], p1[0], p1[1], p1[2]);
      msg = "Problems with cylindrical cutting field generation";
      break;
    case 4:
      rc = cone_cut_field(nparents, parents, half_angle, p2[0], p2[1], p2[2], p1[0], p1[1], p1[2]);
      msg = "Problems with conical cutting field generation";
      break;
    case 5:
      rc = sphere_cut_field(nparents, parents, radius, p1[0], p1[1], p1[2]);
      msg = "Problems with sphere cutting field generation";
      break;
    case 6:
    case 7:
      if (npts < 0 || npts > 10) {
        Cx_err = CXE_UNDEF_TERM;
        rc = -1;
      } else {
        rc = revolution_clip_field(nparents, parents, p2[0], p2[1], p2[2], p1[0], p1[1], p1[2], npts, prof_r, prof_z,
                                   line_part, tool_kind == 6 ? 0 : 1, 1);
      }
      msg = "Problems with revolution cutting field generation";
      break;
    case 8:
      rc = general_cut_field(nparents, parents, coeffs);
      msg = "Problems with general cutting field generation";
      break;
    default:
      break;
  }
  if (rc != 1) {
    if (Cx_err == 0) Cx_err = CXE_UNDEF_TERM;
    report("clipper", __LINE__, msg);
    return Cx_err;
  }
  // The tool's surface is the zero of its field. The second level plays no part in the result, but
  // the classification reads two.
  float levels[2] = {0.0f, 0.0f};
  if (clip_solid(cut_option, tool_kind, nparents, parents, client, Vfindex, levels) != 0) {
    report("clipper", __LINE__, "Problem cutting parts");
    return Cx_err;
  }
  return 0;
}

namespace {

// What the counting walk found for one parent of a combined cut. All parents are counted before
// the first is built, and the globals are loaded back from here when a parent's turn comes.
struct ParentRecord {
  float tol = 0;
  int estimate = 0;
  int front_nodes = 0;
  int back_nodes = 0;
  int front_elems[16] = {};
  int any_front = 0;
  int any_back = 0;
};

void reset_sides() {
  Front_cut_slot = Back_cut_slot = -1;
  Front_cut_nodes = Back_cut_nodes = 0;
  std::fill(Front_cut_elems, Front_cut_elems + 16, 0);
  std::fill(Back_cut_elems, Back_cut_elems + 16, 0);
}
// Unlike reset_sides this keeps the slots. It runs after the target part was logged, when the
// counts have served to size it and become row cursors.
void reset_counts() {
  Front_cut_nodes = Back_cut_nodes = 0;
  std::fill(Front_cut_elems, Front_cut_elems + 16, 0);
  std::fill(Back_cut_elems, Back_cut_elems + 16, 0);
}

// Per-parent preparation; 0 or Cx_err.
int prepare_parent(int s, int var) {
  PART* p = Parts[s];
  // These flags describe one parent, so they are cleared for each, and they must be set before
  // collect_travel reads them.
  Any_pvar_nodes = Any_pvar_elems = 0;
  if (p->nnode > 0) {
    const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
    for (int v = 1; v <= hi; ++v) {
      int loc = -1;
      if (var_used_act_pvar_exists(s, v, &loc) != 1) continue;
      if (loc == PER_NODE) Any_pvar_nodes = 1;
      if (loc == PER_ELEM) Any_pvar_elems = 1;
    }
  }
  const FVAR* fv = vars_record(var);
  const PVAR* pv = pvar_of(p, var);
  // Corners are classified by node values, so a variable held per element is averaged to the nodes
  // first. Averages that are already there are used as they are.
  if (fv && fv->vref == PER_ELEM && pv && pv->re && !(pvar_averaged(pv) && pv->rn && pv->rn->v)) {
    if (pvar_ave_nodes_from_shared_elems(s, var) != 1) {
      report("clip_solid", __LINE__, "Averaging pvar nodes from pvar elements");
      return Cx_err;
    }
  }
  Do_nsided_part = Do_nsided && p->nsided_on ? 1 : 0;
  collect_travel(s);
  return 0;
}

// True when the part can be copied or emptied as a whole. An estimate of 0 isn't enough for that:
// the level may run between elements, leaving whole ones on either side, and then the part is
// rebuilt although no element is split.
bool no_split(int estimate) {
  int front_elems = 0;
  for (int t = 0; t < 16; ++t) front_elems += Front_cut_elems[t];
  return estimate == 0 && (front_elems == 0 || Back_cut_nodes == 0) &&
         (Any_front_corner == 0 || Any_back_corner == 0);
}

}  // namespace

// Cuts the parents at the given levels and files the result under client. A cut with one parent,
// or one that is not an isovolume, is counted and built parent by parent. An isovolume of several
// parents is combined: all are counted, the final part is allocated for the total, and each is
// then built in the scratch slot and appended. Parents without a part, or beyond MAX_CUT_PARENTS,
// are passed over.
int clip_solid(int cut_option, int cut_kind, int nparents, int* parents, int client, int var, float* levels) {
  Any_front_corner = Any_back_corner = 0;
  Combined_cut = 0;
  if (nparents < 0) nparents = 0;
  if (nparents > MAX_CUT_PARENTS) nparents = MAX_CUT_PARENTS;
  std::vector<ParentRecord> rec(static_cast<size_t>(nparents));
  int final_slot = -1;
  std::vector<Travel> final_node_travel;
  if (cut_option == CUT_ISOVOLUME && nparents > 1) {
    reset_sides();
    Counting_pass = 1;
    long long E = 0, N = 0;
    int any_front_elem = 0, last = -1;
    for (int i = 0; i < nparents; ++i) {
      const int s = slot_of(parents[i]);
      if (s < 0 || !Parts[s]) continue;
      last = s;
      if (prepare_parent(s, var) != 0) return Cx_err;
      ParentRecord& r = rec[static_cast<size_t>(i)];
      delta_figure(s, &r.tol, var);
      // The counts run on over all parents, since their total sizes the final part. A parent's own
      // share is therefore the difference from the values before it.
      const int fn0 = Front_cut_nodes, bn0 = Back_cut_nodes;
      int fe0[16];
      std::copy(Front_cut_elems, Front_cut_elems + 16, fe0);
      const int af0 = Any_front_corner, ab0 = Any_back_corner;
      Any_front_corner = Any_back_corner = 0;
      int est = 0;
      if (split_old_part_elems(CUT_ISOVOLUME, cut_kind, s, var, &est, levels, r.tol) != 0) return Cx_err;
      r.estimate = est;
      r.front_nodes = Front_cut_nodes - fn0;
      r.back_nodes = Back_cut_nodes - bn0;
      for (int t = 0; t < 16; ++t) {
        r.front_elems[t] = Front_cut_elems[t] - fe0[t];
        any_front_elem += r.front_elems[t];
      }
      r.any_front = Any_front_corner;
      r.any_back = Any_back_corner;
      Any_front_corner |= af0;
      Any_back_corner |= ab0;
      E += est;
      N += Parts[s]->nnode;
    }
    Counting_pass = 0;
    if (last < 0) return 0;
    if (E == 0 && any_front_elem == 0) return make_new_parts_copy_old(CUT_ISOVOLUME, cut_kind, last, client, var);
    // Kept one short of the int range, because the node arrays are allocated with one entry more.
    if (N + E > INT32_MAX - 1) {
      fail(CXE_MAXDIM, "clip_solid", __LINE__, "Allocating new cut part nodal structs");
      return Cx_err;
    }
    // Combined_cut is still 0 here, so the target is the client's own slot. Raised afterwards, it
    // sends the pieces of the parents to the scratch slot.
    if (init_both_part_and_elems(CUT_ISOVOLUME, cut_kind, last, client) != 0) return Cx_err;
    final_slot = Front_cut_slot;
    if (alloc_new_part_nodes(last, final_slot, static_cast<int>(N + E)) != 0) {
      report("clip_solid", __LINE__, "Allocating new cut part nodal structs");
      return Cx_err;
    }
    Combined_cut = 1;
    PART* fp = Parts[final_slot];
    // The arrays keep their full size while the counts go back to 0, as append_tmp_cut_part adds
    // behind them.
    fp->nnode = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) fp->ne[t] = 0;
  }

  for (int i = 0; i < nparents; ++i) {
    const int s = slot_of(parents[i]);
    if (s < 0 || !Parts[s]) continue;
    if (prepare_parent(s, var) != 0) {
      Combined_cut = 0;
      return Cx_err;
    }
    float tol = 0;
    int estimate = 0;
    if (!Combined_cut) {
      reset_sides();
    } else {
      const ParentRecord& r = rec[static_cast<size_t>(i)];
      reset_sides();
      tol = r.tol;
      estimate = r.estimate;
      Front_cut_nodes = r.front_nodes;
      Back_cut_nodes = r.back_nodes;
      std::copy(r.front_elems, r.front_elems + 16, Front_cut_elems);
      Any_front_corner = r.any_front;
      Any_back_corner = r.any_back;
    }
    PART* p = Parts[s];
    int rc = 0;
    if (p->nnode <= 0) {
      if (!Combined_cut && cut_kind != CUT_IN_PLACE) rc = make_new_parts_copy_old(cut_option, cut_kind, s, client, var);
    } else if (p->part_kind == MEASURED_KIND) {
      if (temp_alloc(T_NID, p->nnode + 1, 0, 1) != 1) {
        report("clip_solid", __LINE__, "Allocing T_NID for sever particle (int*)flag_nodes");
        Combined_cut = 0;
        return Cx_err;
      }
      int* flags = TA.nid.p;
      int nf = 0, nb = 0;
      flag_cut_particles(s, &nf, &nb, flags, var, levels, cut_option, cut_kind);
      Front_cut_nodes = nf;
      Back_cut_nodes = nb;
      if (nf > 0 && nb > 0) {
        rc = init_both_part_and_elems(cut_option, cut_kind, s, client);
        if (rc == 0) {
          // Taken again, since memory has been allocated after the pointer was first read.
          flags = TA.nid.p;
          rc = update_parts_nodals(cut_option, cut_kind, s, p->nnode, flags, var);
          if (rc != 0) report("clip_solid", __LINE__, "Update non-particle nodals");
        }
      } else if (cut_kind != CUT_IN_PLACE && !Second_cut_pass) {
        rc = make_new_parts_copy_old(cut_option, cut_kind, s, client, var);
      }
    } else {
      if (!Combined_cut) {
        // A combined cut did this counting above and has just loaded the record, so here it is
        // done for the other cuts.
        delta_figure(s, &tol, var);
        Counting_pass = 1;
        Any_front_corner = Any_back_corner = 0;
        if (split_old_part_elems(cut_option, cut_kind, s, var, &estimate, levels, tol) != 0) return Cx_err;
      }
      Counting_pass = 0;
      if (no_split(estimate)) {
        if (cut_kind != CUT_IN_PLACE && !Second_cut_pass) {
          rc = make_new_parts_copy_old(cut_option, cut_kind, s, client, var);
        } else if (cut_kind == CUT_IN_PLACE && Front_cut_nodes == 0) {
          // Nothing of the part lies on the kept side: the in-place cut empties it.
          const RepFlags r = save_reps(p);
          const int cl = p->gui_part_num;
          char desc[DESCRIPTION_LEN];
          std::memcpy(desc, p->description, DESCRIPTION_LEN);
          const int kind = p->part_kind;
          zero_part_internal(s, 0);
          p->gui_part_num = cl;
          std::memcpy(p->description, desc, DESCRIPTION_LEN);
          p->part_kind = kind;
          restore_reps(p, r);
          update_isocell_lists(s);
        }
      } else {
        if (estimate > 0 && alloc_isonode_list(estimate) != 1) {
          report("clip_solid", __LINE__, "Allocating (ISONODE_LIST*) Isonodes");
          Combined_cut = 0;
          return Cx_err;
        }
        rc = init_both_part_and_elems(cut_option, cut_kind, s, client);
        if (rc == 0) {
          reset_counts();
          // New nodes are numbered on from the parent's last one. counter and N_isonodes rise
          // together, so record k stands for node nnode + k, which add_new_nodal relies on.
          int counter = p->nnode;
          N_isonodes = 0;
          // Set up for each parent, because the keys are that parent's node numbers and would mean
          // other edges in the next.
          rc = hash_set_i(p->nnode, 4);
          if (rc == 0) {
            Counting_pass = 0;
            // Collected again, since the counting walk may have raised Carry_field_values after
            // prepare_parent made the lists.
            collect_travel(s);
            rc = split_old_part_elems(cut_option, cut_kind, s, var, &counter, levels, tol);
          }
          if (rc == 0) {
            // Sized after the build, when counter has reached the last new node.
            if (temp_alloc(T_NID, counter + 1, 0, 1) != 1) {
              report("clip_solid", __LINE__, "Allocing T_NID for non-particle (int*)flag_nodes");
              rc = Cx_err;
            } else {
              rc = update_parts_nodals(cut_option, cut_kind, s, counter, TA.nid.p, var);
              if (rc != 0) report("clip_solid", __LINE__, "Update non-particle nodals");
            }
          }
          // The records are given up only now, after update_parts_nodals has read them for
          // coordinates and values.
          N_isonodes = 0;
        }
        Counting_pass = 0;
      }
    }
    if (rc != 0) {
      Combined_cut = 0;
      return Cx_err ? Cx_err : rc;
    }
    // A parent without nodes was not cut above, so the scratch slot may still hold the pieces of
    // the parent before it; appending then would add those twice.
    if (Combined_cut && p->nnode > 0) {
      // The final part's travelling variables are those of the last parent, as allocated.
      if (append_tmp_cut_part(SCRATCH_SLOT, final_slot) != 0) {
        Combined_cut = 0;
        return Cx_err;
      }
    }
  }
  if (Combined_cut) {
    set_twod(final_slot);
    update_isocell_lists(final_slot);
    Combined_cut = 0;
  }
  Counting_pass = 0;
  return 0;
}

// =====================================================================================
// Finite plane and isovolume
// =====================================================================================

int quad_cookie_cutter(int client, float* p1, float* p2, float* p3) {
  // Trims the part to the parallelogram p1 p2 p3 p4 with four in-place plane cuts, one per edge,
  // each working on what the last one left. p1 to p3 follow the outline in order, hence p4 = p1 +
  // p3 - p2.
  float u[3], v[3], n[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = p2[k] - p1[k];
    v[k] = p3[k] - p1[k];
  }
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A length near 0 means that the three points lie on a line and span no plane.
  if (len <= Machine_Eps) {
    fail(CXE_UNDEF_TERM, "quad_cookie_cutter", __LINE__, "Undefined plane tool normal, <0,0,0>");
    return Cx_err;
  }
  for (float& c : n) c /= len;
  float p4[3];
  for (int k = 0; k < 3; ++k) p4[k] = p1[k] + p3[k] - p2[k];
  const float* corner[4] = {p1, p2, p3, p4};
  static const char* const msgs[4] = {
      "Problem cutting the bottom edge of the finite plane", "Problem cutting the right edge of the finite plane",
      "Problem cutting the top edge of the finite plane", "Problem cutting the left edge of the finite plane"};
  int parts[1] = {client};
  for (int e = 0; e < 4; ++e) {
    const float* F = corner[e];
    const float* S = corner[(e + 1) % 4];
    float C[3];
    // The cutting plane holds the edge and the tool's normal. Passing S, F, C in that order turns
    // its normal inward: with F = (0, 0, 0), S = (1, 0, 0) and n = (0, 0, 1), (F - S) x (C - S) is
    // (0, 1, 0), toward the opposite edge.
    for (int k = 0; k < 3; ++k) C[k] = F[k] + n[k];
    // Computed anew for each edge, since it belongs to this plane and the cut before may have
    // given the part other nodes.
    planar_cut_field(1, parts, S, F, C);
    float levels[2] = {0.0f, 0.0f};
    Carry_field_values = 0;
    Second_cut_pass = 0;
    if (clip_solid(CUT_FRONT, CUT_IN_PLACE, 1, parts, client, Vfindex, levels) != 0) {
      report("quad_cookie_cutter", __LINE__, msgs[e]);
      return Cx_err;
    }
  }
  return 0;
}

int iso_solid_cutter(int cut_option, int kind, int nparents, int* parents, int client, int var, float* levels) {
  if (cut_option != CUT_ISOVOLUME) {
    fail(CXE_UNDEF_TERM, "iso_solid_cutter", __LINE__, "Undefined iso_solid option");
    return Cx_err;
  }
  // Pass 1 reports through Carry_field_values whether an element spanned both levels of a band, so
  // the flag has to start from 0.
  Carry_field_values = 0;
  Second_cut_pass = 0;
  if (clip_solid(CUT_ISOVOLUME, kind, nparents, parents, client, var, levels) != 0) {
    report("iso_solid_cutter", __LINE__, "Problem producing iso_solid part - Pass 1");
    Carry_field_values = 0;
    return Cx_err;
  }
  int rc = 0;
  if (kind == CUT_ISO_BAND && Carry_field_values) {
    // The second pass cuts the part just made, by way of the scratch slot, and leaves its kind
    // alone. With levels 2 and 5, a bar running from 1 to 6 leaves pass 1 as 2 to 6 and ends as 2
    // to 5.
    Second_cut_pass = 1;
    // A cut that keeps what is below reads levels[0], so the upper level moves there. This changes
    // the caller's array.
    levels[0] = levels[1];
    int self[1] = {client};
    if (clip_solid(CUT_ISOVOLUME, CUT_ISO_BELOW, 1, self, client, var, levels) != 0) {
      report("iso_solid_cutter", __LINE__, "Problem producing iso_solid part - Pass 2");
      rc = Cx_err;
    }
  }
  Second_cut_pass = 0;
  Carry_field_values = 0;
  return rc;
}
