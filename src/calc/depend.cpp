// Dependency closure of derived objects, the reorder of a redefined variable behind its sources,
// and the dependency commands.
//
// The closure walks a work list that grows while it is walked; each current item scans a range
// of the recompute order and offers what the link rules name. Both the scan and every offer are
// linear, so the work is quadratic in the list sizes, which the model's limits keep small.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "model/part.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

// Answers which derived objects an item depends on or feeds, and keeps the recompute order
// consistent when a variable gains a later source. Small predicates read the links out of variable
// definitions, part definitions and expression operands; the closure, the reorder and the delete
// search combine them. Items travel as parallel index and class arrays, and a walk appends to the
// same arrays it is reading until nothing new turns up. The commands at the end receive such lists
// from the client into shared static buffers, run a search and send the outcome back in a fixed
// message order.
constexpr int MODE_SOURCES = 0;     // what the items depend on
constexpr int MODE_DEPENDENTS = 1;  // what depends on the items

bool variable_class(int d) { return d == NCLASS_SCALAR || d == NCLASS_VECTOR || d == NCLASS_TENSOR || d == NCLASS_CONSTANT; }

// Numbers outside the table, including the -1 of an empty source slot, give null, so callers need
// to test only the pointer.
const NCV_DEF* ncv_def(int v) { return v >= 0 && v < NCV_VAR_ENTRIES ? How_NCV_var[v] : nullptr; }
const CPART_DEF* cpart_def(int p) { return p >= 0 && p < CPART_ENTRIES ? How_computed_parts[p] : nullptr; }

const FVAR* var_rec(int v) { return v >= 0 ? vars_record(v) : nullptr; }

bool plain_variable(int c) {
  const FVAR* f = var_rec(c);
  return f && f->origin != VORIG_COMPUTED;
}

bool dataset_part(int c) {
  // Part_cross maps a client part number to its slot in Parts, with -1 for none; the number must
  // be validated before it is used as an index.
  if (!valid_part_number(c) || Part_cross[c] == -1) return false;
  const PART* p = Parts[Part_cross[c]];
  return p && p->part_kind == PK_DATASET;
}

bool derived_part_exists(int p) {
  if (!valid_part_number(p) || Part_cross[p] == -1) return false;
  const PART* q = Parts[Part_cross[p]];
  return q && q->part_kind != PK_DATASET;
}

int math_slot(int cls, int index) {
  if (!Math_links.find_slot || index < 0) return -1;
  return Math_links.find_slot(cls, index);
}

// True when an operand of the expression of (cls, index) has the kind and variable.
bool expression_reads(int cls, int index, int kind, int var) {
  // With these table entries null, expressions count as reading nothing, and the closure still
  // follows the other links.
  if (!Math_links.operand_count || !Math_links.operand_kind_var) return false;
  int slot = math_slot(cls, index);
  if (slot < 0) return false;
  int n = Math_links.operand_count(slot);
  for (int k = 0; k < n; ++k) {
    int ok = 0, ov = 0;
    if (Math_links.operand_kind_var(slot, k, &ok, &ov) == 1 && ok == kind && ov == var) return true;
  }
  return false;
}

bool in_list(const int32_t* list, int n, int x) {
  for (int i = 0; list && i < n; ++i)
    if (list[i] == x) return true;
  return false;
}

bool is_source_of(int c, int e) {
  const NCV_DEF* d = ncv_def(e);
  // Unused source slots hold -1, so without the c >= 0 test an item numbered -1 would match every
  // definition with a free slot.
  return c >= 0 && d && in_list(d->src, NCV_SRC_WORDS, c);
}

bool in_parts_of(int part, int v) {
  const NCV_DEF* d = ncv_def(v);
  return d && in_list(d->part_ids, d->npart, part);
}

bool driven_by(const CPART_DEF* p, int c, int d) {
  // For these two part kinds word 5 is the variable number and word 4 its class. Both must match,
  // because the same number under another class is a different item.
  return p && (p->w[0] == PK_ISOSURFACE || p->w[0] == PK_ELEVATED) && p->w[5] == c && p->w[4] == d;
}

bool parent_of(int c, const CPART_DEF* p) { return p && in_list(p->parents, p->w[1], c); }

void offer_capped(int* indices, int* classes, int* count, int cap, int cls, int index, int* added) {
  if (cls != NCLASS_PART) {
    // A variable's registered type overrides the class the caller passed, so the duplicate test
    // compares settled classes. `added` is set only on an append and never cleared, so the caller
    // has to start it at 0.
    const FVAR* f = var_rec(index);
    if (f) cls = f->type;
  }
  for (int i = 0; i < *count; ++i)
    if (indices[i] == index && classes[i] == cls) return;
  if (*count >= cap) return;
  indices[*count] = index;
  classes[*count] = cls;
  ++*count;
  if (added) *added = 1;
}

struct ItemList {
  int* idx;
  int* cls;
  // Points at the count of the running walk, so an accepted offer lengthens the loop that made it.
  int* n;
  void offer(int c, int index) {
    int added = 0;
    add_ncv_dependency_item(idx, cls, n, c, index, &added);
  }
};

// The link rules for current item (c, d) and order entry (e, f).
void apply_links(int mode, int c, int d, int e, int f, ItemList& work) {
  // Apart from R14 and R15 the rules do not look at the mode; the caller steers the direction
  // through the range of order entries it passes in. R1 finds an entry whose expression reads the
  // current item, R2 an entry that the current item's expression reads.
  if (d != NCLASS_PART && f != NCLASS_PART) {
    if (expression_reads(f, e, d, c)) work.offer(f, e);  // R1
    if (expression_reads(d, c, f, e)) work.offer(f, e);  // R2
  }
  const NCV_DEF* cd = ncv_def(c);
  if (d == NCLASS_SCALAR || d == NCLASS_VECTOR) {
    // This runs again for every order entry scanned with the same item; the repeats are harmless
    // because the duplicate check in the offer drops them.
    if (cd)
      for (int s : cd->src) {  // R3
        const FVAR* sf = var_rec(s);
        if (sf && (sf->type == SCALAR || sf->type == VECTOR)) work.offer(sf->type, s);
      }
    if (variable_class(f) && is_source_of(c, e)) work.offer(f, e);  // R4
    if (f == NCLASS_PART && driven_by(cpart_def(e), c, d)) work.offer(NCLASS_PART, e);  // R5
  } else if (d == NCLASS_TENSOR) {
    if (cd)
      for (int s : cd->src) {  // R6
        const FVAR* sf = var_rec(s);
        if (sf && sf->type == SCALAR) work.offer(NCLASS_SCALAR, s);
      }
    if ((f == NCLASS_SCALAR || f == NCLASS_VECTOR) && is_source_of(c, e)) work.offer(f, e);  // R7
  } else if (d == NCLASS_CONSTANT) {
    if (cd)
      for (int s : cd->src) {  // R8
        const FVAR* sf = var_rec(s);
        if (!sf) continue;
        // For a vector source the item offered is src[3], whichever slot s came from, and only if
        // src[3] has a record.
        if (sf->type == SCALAR) work.offer(NCLASS_SCALAR, s);
        else if (sf->type == VECTOR && var_rec(cd->src[3])) work.offer(NCLASS_VECTOR, cd->src[3]);
      }
    if (f == NCLASS_PART && in_parts_of(e, c)) work.offer(NCLASS_PART, e);  // R9
  } else if (d == NCLASS_PART) {
    work.offer(NCLASS_PART, c);  // R10
    const CPART_DEF* cp = cpart_def(c);
    // The reverse of R5: here the part is the current item and the order entry is the variable
    // that drives it.
    if (cp && (cp->w[0] == PK_ISOSURFACE || cp->w[0] == PK_ELEVATED) && cp->w[5] == e && cp->w[4] == f)
      work.offer(f, e);  // R11
    if ((f == NCLASS_SCALAR || f == NCLASS_VECTOR || f == NCLASS_CONSTANT) && in_parts_of(c, e)) work.offer(f, e);  // R12
    if (f == NCLASS_PART) {
      const CPART_DEF* ep = cpart_def(e);
      // Word 10 names a part the clip tool refers to, which is held apart from the parent list, so
      // R14 alone would miss this link.
      if (ep && ep->w[0] == PK_CLIP_REVOLUTION_B && ep->w[10] == c) work.offer(NCLASS_PART, e);  // R13
      if (mode == MODE_DEPENDENTS && parent_of(c, ep)) work.offer(NCLASS_PART, e);              // R14
      if (mode == MODE_SOURCES && ep)                                                           // R15
        for (int k = 0; k < ep->w[1] && ep->parents; ++k)
          if (derived_part_exists(ep->parents[k])) work.offer(NCLASS_PART, ep->parents[k]);
    }
  }
}

// Plain file variables that the items of the work list read.
void collect_file_sources(const int* idx, const int* cls, int n, int* fi, int* fc, int* fn) {
  for (int w = 0; w < n; ++w) {
    int i = idx[w], k = cls[w];
    int added = 0;
    if (variable_class(k) && ncv_def(i))
      for (int s : ncv_def(i)->src) add_ncv_file_source(s, fi, fc, fn, &added);
    if (k == NCLASS_PART) {
      const CPART_DEF* p = cpart_def(i);
      if (p && (p->w[0] == PK_ISOSURFACE || p->w[0] == PK_ELEVATED || p->w[0] == PK_DEVELOPED) &&
          (p->w[4] == 0 || p->w[4] == 1))
        offer_capped(fi, fc, fn, FILE_LIST_LEN, p->w[4], p->w[5], &added);
    }
    if (!variable_class(k) || !Math_links.operand_count || !Math_links.operand_kind_var) continue;
    int slot = math_slot(k, i);
    if (slot < 0) continue;
    int nop = Math_links.operand_count(slot);
    for (int o = 0; o < nop; ++o) {
      int kind = 0, var = 0;
      if (Math_links.operand_kind_var(slot, o, &kind, &var) != 1) continue;
      // The accepted kinds are the scalar, vector and constant class codes. An operand with a
      // definition is itself derived and so is not a file source.
      if ((kind == 0 || kind == 1 || kind == -1) && !ncv_def(var)) offer_capped(fi, fc, fn, FILE_LIST_LEN, kind, var, &added);
    }
  }
}

// True when derived object (e, f) reads item (c, d) directly.
bool reads_directly(int e, int f, int c, int d) {
  if (f == NCLASS_PART) {
    const CPART_DEF* p = cpart_def(e);
    if (!p) return false;
    // A part can hang on another part in two ways, through its parent list or through the tool
    // reference in word 10; a variable reaches a part only through driven_by.
    if (d == NCLASS_PART) return parent_of(c, p) || (p->w[0] == PK_CLIP_REVOLUTION_B && p->w[10] == c);
    return driven_by(p, c, d);
  }
  if (d == NCLASS_PART) return in_parts_of(c, e);
  return is_source_of(c, e) || expression_reads(f, e, d, c);
}

}  // namespace

void add_ncv_dependency_item(int* indices, int* classes, int* count, int cls, int index, int* added) {
  offer_capped(indices, classes, count, NCV_ORDER_LEN, cls, index, added);
}

void add_ncv_file_source(int v, int* indices, int* classes, int* count, int* added) {
  const FVAR* f = var_rec(v);
  // Empty slots, numbers without a record and derived variables are dropped here, so callers can
  // pass raw src entries.
  if (v == -1 || !f || ncv_def(v)) return;
  if (f->type == SCALAR || f->type == VECTOR) offer_capped(indices, classes, count, FILE_LIST_LEN, f->type, v, added);
}

int find_order_first_pos(int index, int cls) {
  for (int k = 0; k < Computed_order_num; ++k)
    if (Computed_order_array[0][k] == index && Computed_order_array[1][k] == cls) return k;
  // An item that is not in the order gives the last position, so a scan from here to the end
  // covers one entry. An empty order gives -1, which is why the closure checks the item count
  // first.
  return Computed_order_num - 1;
}

int find_order_last_pos(int index, int cls) {
  for (int k = Computed_order_num - 1; k >= 0; --k)
    if (Computed_order_array[0][k] == index && Computed_order_array[1][k] == cls) return k;
  // A missing item gives 0, so a source scan from the start covers only entry 0.
  return 0;
}

void find_ncv_dependency(int mode, int n, int* indices, int* classes, int* result, int* result_count,
                         int* file_indices, int* file_classes, int* file_count) {
  *result_count = 0;
  *file_count = 0;
  // This exit leaves the result and file arrays as they were; only the two counts are valid.
  if (mode == MODE_DEPENDENTS && (Computed_order_num == 0 || n == 0)) return;
  // Only the index half is reset. The classes go NCV_ORDER_LEN entries further on, so result must
  // have room for twice that length.
  for (int i = 0; i < NCV_ORDER_LEN; ++i) result[i] = -1;
  for (int i = 0; i < FILE_LIST_LEN; ++i) file_indices[i] = -1;
  if (n < 1) return;
  if (n > NCV_ORDER_LEN) n = NCV_ORDER_LEN;
  // The caller's own arrays serve as the work list and are extended in place, so they need
  // NCV_ORDER_LEN entries however small n is. The caller's n does not change.
  int count = n;
  ItemList work{indices, classes, &count};
  for (int w = 0; w < count; ++w) {
    int c = indices[w], d = classes[w];
    bool plain = false;
    if (d == NCLASS_PART) {
      plain = dataset_part(c);
    } else if ((d == NCLASS_SCALAR || d == NCLASS_VECTOR || d == NCLASS_CONSTANT) && c != -1 && plain_variable(c)) {
      // When sources are sought, a plain variable is an end point: it goes into the file list and
      // no order entries are scanned for it.
      if (mode == MODE_SOURCES) {
        if (*file_count < FILE_LIST_LEN) {
          file_indices[*file_count] = c;
          file_classes[*file_count] = d;
          ++*file_count;
        }
        continue;
      }
      // Matters only if the caller named c under a class other than its registered type; otherwise
      // the offer is a duplicate.
      work.offer(d, c);
      plain = true;
    }
    if (Computed_order_num == 0) continue;
    // With 10 entries and the item at position 4, a source search scans 0 to 4 and a dependents
    // search 4 to 9. Plain variables and dataset parts scan 0 to 9 in a dependents search, as they
    // are not treated as having a place in the order.
    int from = 0, to = Computed_order_num - 1;
    if (mode == MODE_SOURCES)
      to = find_order_last_pos(c, d);
    else if (!plain)
      from = find_order_first_pos(c, d);
    for (int k = from; k <= to; ++k) apply_links(mode, c, d, Computed_order_array[0][k], Computed_order_array[1][k], work);
  }
  collect_file_sources(indices, classes, count, file_indices, file_classes, file_count);
  // Walking the order instead of the work list returns the items in recompute order and drops
  // those that are not in it. With order 3, 5, 7 and work list 7, 3 the result is 3, 7. An item
  // the caller listed twice comes out twice.
  for (int k = 0; k < Computed_order_num; ++k) {
    int e = Computed_order_array[0][k], f = Computed_order_array[1][k];
    for (int w = 0; w < count; ++w) {
      if (indices[w] != e || classes[w] != f) continue;
      result[*result_count] = e;
      result[NCV_ORDER_LEN + *result_count] = f;
      ++*result_count;
    }
  }
}

void reorder_behind_sources(int cls, int v) {
  const NCV_DEF* def = ncv_def(v);
  int k = -1;
  for (int i = 0; i < Computed_order_num; ++i)
    if (Computed_order_array[0][i] == v && Computed_order_array[1][i] == cls) {
      k = i;
      break;
    }
  // A variable that is not in the order, or has no definition, leaves the order untouched.
  if (k < 0 || !def) return;
  // The last derived source standing after the variable.
  int last = k;
  for (int i = k + 1; i < Computed_order_num; ++i) {
    int e = Computed_order_array[0][i], f = Computed_order_array[1][i];
    // A later entry is a source if it is named in src under its registered class, is an operand of
    // the expression, or is a part in the definition's part list.
    bool source = (f != NCLASS_PART && ncv_def(e) && is_source_of(e, v) && var_rec(e) && var_rec(e)->type == f) ||
                  (f != NCLASS_PART && expression_reads(cls, v, f, e)) ||
                  (f == NCLASS_PART && in_list(def->part_ids, def->npart, e));
    if (source) last = i;
  }
  if (last == k) return;
  // What moves: the variable and the items in between that read something that moves.
  std::vector<char> moves(static_cast<size_t>(Computed_order_num), 0);
  moves[static_cast<size_t>(k)] = 1;
  // One forward pass is enough, because entry i is tested against the movers before it and those
  // are already settled. Example: for the order V, A, B, S, where V reads S and A reads V, the
  // movers are V and A.
  for (int i = k + 1; i <= last; ++i) {
    int e = Computed_order_array[0][i], f = Computed_order_array[1][i];
    for (int j = k; j < i && !moves[static_cast<size_t>(i)]; ++j)
      if (moves[static_cast<size_t>(j)] && reads_directly(e, f, Computed_order_array[0][j], Computed_order_array[1][j]))
        moves[static_cast<size_t>(i)] = 1;
  }
  if (moves[static_cast<size_t>(last)]) return;  // the source reads the variable: a cycle
  std::vector<int> kept_i, kept_c, moved_i, moved_c;
  for (int i = k; i <= last; ++i) {
    bool m = moves[static_cast<size_t>(i)];
    (m ? moved_i : kept_i).push_back(Computed_order_array[0][i]);
    (m ? moved_c : kept_c).push_back(Computed_order_array[1][i]);
  }
  // Writes the kept items first and the moved ones after them, each group in its old relative
  // order. V, A, B, S from the example becomes B, S, V, A. Entries before k and after last stay
  // where they are.
  int at = k;
  for (size_t i = 0; i < kept_i.size(); ++i, ++at) {
    Computed_order_array[0][at] = kept_i[i];
    Computed_order_array[1][at] = kept_c[i];
  }
  for (size_t i = 0; i < moved_i.size(); ++i, ++at) {
    Computed_order_array[0][at] = moved_i[i];
    Computed_order_array[1][at] = moved_c[i];
  }
}

// ---- Client commands ----

namespace {

constexpr int INFO_LIST_LEN = NCV_ORDER_LEN;     // "var depend info", "execute dependency list"
constexpr int DELETE_LIST_LEN = FILE_LIST_LEN;  // "var depend list" receives at most this many
constexpr int PART_LIST_LEN = NCV_ORDER_LEN;     // part lists of "check back parts", "part var depend"

// Receives n and the two arrays of an item list into entries 0.. of idx and cls; the count of
// items to use, 0 when the list is empty, malformed or longer than cap (drained).
int recv_item_list(int cap, int* idx, int* cls) {
  int n = 0, ni = 0, nc = 0;
  // All three messages are read before anything is judged, so a rejected list does not leave its
  // arrays waiting for the next command.
  ccrint(Isockt, 1, &n);
  int ri = ccrinn(Isockt, 1, idx, cap, &ni);
  int rc = ccrinn(Isockt, 1, cls, cap, &nc);
  if (ri != 0 || rc != 0 || n <= 0) return 0;
  // The smallest of the three counts wins: an announced 5 with 5 indices and 3 classes gives 3
  // items.
  int use = n;
  if (use > ni) use = ni;
  if (use > nc) use = nc;
  return use;
}

void send_item_list(const int* idx, const int* cls, int n, bool always_arrays) {
  ccsint(Isockt, n);
  // An empty list is sent as the bare count unless always_arrays is set. The client must know
  // which form a command uses, or the two sides lose step.
  if (n == 0 && !always_arrays) return;
  ccsinn(Isockt, idx, n);
  ccsinn(Isockt, cls, n);
}

// Shared by the commands and overwritten by each one, which works because they all run on the
// command thread. The work arrays have the full order length since offers may grow them well past
// the list received.
int Work_i[NCV_ORDER_LEN], Work_c[NCV_ORDER_LEN];
int Result[2 * NCV_ORDER_LEN];
int File_i[FILE_LIST_LEN], File_c[FILE_LIST_LEN];

}  // namespace

int check_parts() {
  int n = 0;
  ccrint(Isockt, 1, &n);
  // The exchange is count, go-ahead, list, flags. A refusal sends -1 and returns without reading a
  // list.
  if (n < 0 || n > PART_LIST_LEN) return ccsint(Isockt, -1);
  size_t len = static_cast<size_t>(n > 0 ? n : 1);
  int* parts = D1CALLOC(int, len, "check_parts");
  if (!parts) return ccsint(Isockt, -1);
  int* flags = D1CALLOC(int, len, "flagger:check_parts");
  if (!flags) {
    free(parts);
    return ccsint(Isockt, -1);
  }
  ccsint(Isockt, 1);
  int got = 0;
  if (ccrinn(Isockt, 1, parts, n, &got) != 0) got = 0;
  for (int i = 0; i < got; ++i) flags[i] = valid_part_number(parts[i]) && Part_cross[parts[i]] != -1 ? 1 : 0;
  // Sends n flags even if fewer parts arrived; the entries beyond `got` keep the value they were
  // allocated with.
  int rc = ccsinn(Isockt, flags, n);
  free(parts);
  free(flags);
  return rc;
}

int check_var_part_dependency() {
  int n = 0;
  ccrint(Isockt, 1, &n);
  // An unusable count gives capacity 0, yet the list is still received below so that the message
  // stream stays in step. The dummy buffer serves the same purpose after a failed allocation.
  int cap = n > 0 && n <= PART_LIST_LEN ? n : 0;
  int* parts = D1CALLOC(int, static_cast<size_t>(cap > 0 ? cap : 1), "check_var_part_dependency");
  if (!parts) {
    Cx_err = CXE_MEMORY;
    CX_ERROR("check_var_part_dependecy", "part_list");
  }
  int got = 0;
  static int dummy[1];
  if (ccrinn(Isockt, 1, parts ? parts : dummy, parts ? cap : 0, &got) != 0) got = 0;
  int vi[NCV_VAR_ENTRIES], vc[NCV_VAR_ENTRIES];
  int count = 0, found = 0;
  for (int v = 0; v < NCV_VAR_ENTRIES && parts; ++v) {
    const NCV_DEF* d = How_NCV_var[v];
    const FVAR* f = var_rec(v);
    if (!d || !f || f->origin != VORIG_COMPUTED) continue;
    bool hit = false;
    for (int p = 0; p < d->npart && d->part_ids && !hit; ++p)
      for (int i = 0; i < got && !hit; ++i) hit = d->part_ids[p] == parts[i];
    if (!hit) continue;
    // The class passed is only a placeholder: the variable has a record, so the offer stores its
    // registered type. Each variable is offered at most once, so NCV_VAR_ENTRIES places suffice.
    offer_capped(vi, vc, &count, NCV_VAR_ENTRIES, NCLASS_CONSTANT, v, nullptr);
    found = 1;
  }
  free(parts);
  ccsint(Isockt, found);
  send_item_list(vi, vc, count, false);
  return 0;
}

int find_variable_delete_list() {
  int n = recv_item_list(DELETE_LIST_LEN, Work_i, Work_c);
  int count = n;
  ItemList work{Work_i, Work_c, &count};
  for (int w = 0; w < count; ++w) {
    int c = Work_i[w], d = Work_c[w];
    // Every item scans the whole order, so a dependent is found wherever it stands. A part that
    // gets added leads no further, since the rules below all need a variable as the current item.
    for (int k = 0; k < Computed_order_num; ++k) {
      int e = Computed_order_array[0][k], f = Computed_order_array[1][k];
      if (d != NCLASS_PART && f != NCLASS_PART && expression_reads(f, e, d, c)) work.offer(f, e);
      if (f == NCLASS_PART && d != NCLASS_PART) {
        const CPART_DEF* p = cpart_def(e);
        if (p && p->w[5] == c && p->w[4] == d) work.offer(NCLASS_PART, e);
      }
      const NCV_DEF* ed = f != NCLASS_PART ? ncv_def(e) : nullptr;
      if (!ed) continue;
      // Takes word numbers of NCV_DEF, where src begins at word 7; holds(10, 12) therefore tests
      // src[3] to src[5]. The class of the current item decides which slots are searched, so a
      // number match in another class's slots does not count.
      auto holds = [&](int from, int to) {
        for (int s = from; s <= to; ++s)
          if (ed->src[s - 7] == c) return true;
        return false;
      };
      if (d == NCLASS_SCALAR) {
        if ((f == NCLASS_SCALAR || f == NCLASS_VECTOR || f == NCLASS_CONSTANT) && holds(7, 9)) work.offer(f, e);
        if (f == NCLASS_TENSOR && holds(7, 12)) work.offer(NCLASS_TENSOR, e);
      } else if (d == NCLASS_VECTOR) {
        if ((f == NCLASS_SCALAR || f == NCLASS_VECTOR || f == NCLASS_CONSTANT) && holds(10, 12)) work.offer(f, e);
      } else if (d == NCLASS_TENSOR) {
        if (f == NCLASS_SCALAR && holds(7, 7)) work.offer(NCLASS_SCALAR, e);
        if (f == NCLASS_VECTOR && holds(10, 10)) work.offer(NCLASS_VECTOR, e);
      }
    }
  }
  // Parts are squeezed out in place. This cannot overwrite unread items because kept never runs
  // ahead of w.
  int kept = 0;
  for (int w = 0; w < count; ++w) {
    if (Work_c[w] == NCLASS_PART) continue;
    Work_i[kept] = Work_i[w];
    Work_c[kept] = Work_c[w];
    ++kept;
  }
  send_item_list(Work_i, Work_c, kept, true);
  return 0;
}

int send_computed_order() {
  send_item_list(Computed_order_array[0], Computed_order_array[1], Computed_order_num, false);
  return 0;
}

int find_ncv_dependency_comm() {
  int n = recv_item_list(INFO_LIST_LEN, Work_i, Work_c);
  int count = 0;
  // A single variable found in the order takes a short path: the reply is everything from its
  // position to the end, itself included, with no link tested. Position 6 of 10 gives 4 items. If
  // it is not in the order, the closure below answers.
  if (n == 1 && Work_c[0] != NCLASS_PART) {
    int k = -1;
    for (int i = 0; i < Computed_order_num && k < 0; ++i)
      if (Computed_order_array[0][i] == Work_i[0] && Computed_order_array[1][i] == Work_c[0]) k = i;
    if (k >= 0) {
      for (int i = k; i < Computed_order_num; ++i, ++count) {
        Result[count] = Computed_order_array[0][i];
        Result[NCV_ORDER_LEN + count] = Computed_order_array[1][i];
      }
      send_item_list(Result, Result + NCV_ORDER_LEN, count, false);
      return 0;
    }
  }
  int nfile = 0;
  // Mode 1 asks for dependents. The file list is required by the call but is not sent to the
  // client.
  if (n > 0) find_ncv_dependency(1, n, Work_i, Work_c, Result, &count, File_i, File_c, &nfile);
  send_item_list(Result, Result + NCV_ORDER_LEN, count, false);
  return 0;
}

int execute_dependency_list() {
  // Indices come first and classes start NCV_ORDER_LEN further on, the same two-row layout as the
  // order itself. This command sends no reply, whether or not anything was recomputed.
  static int list[2 * NCV_ORDER_LEN];
  int n = recv_item_list(INFO_LIST_LEN, list, list + NCV_ORDER_LEN);
  if (n > 0) re_compute(n, list, 1);
  return 0;
}
