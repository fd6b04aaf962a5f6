// Definition tables, their records and word images, and the recompute order.
#include "calc/compval.h"

#include <cstdlib>
#include <cstring>

#include "model/part.h"
#include "server/errors.h"
#include "server/wordimage.h"

// Keeps the definitions of computed variables and created parts, and the order in which they are
// recomputed. A record is allocated into its table by number, filled by the setters, which store
// their own copies of id lists, and turned into or out of a fixed word image by one field walk per
// record type. The order is a separate packed list of class and index pairs, so creating a record
// does not enter it there; add_variable_to_order does that.
NCV_DEF* How_NCV_var[NCV_VAR_ENTRIES];
CPART_DEF* How_computed_parts[CPART_ENTRIES];
// Row 0 holds the index and row 1 the class of the same entry; only the first Computed_order_num
// columns are live.
int Computed_order_array[2][NCV_ORDER_LEN];
int Computed_order_num = 0;
int Numcompp = 0;

namespace {

// Places in the image that belong to the parents, reps and subset lists, which the record keeps as
// separate pointers.
constexpr int CPART_PARENTS_WORD = 2;
constexpr int CPART_REPS_WORD = 3;
constexpr int CPART_SUBSET_WORD = 76;

bool is_pointer_word(int k) { return k == CPART_PARENTS_WORD || k == CPART_REPS_WORD || k == CPART_SUBSET_WORD; }

// The words of an NCV_DEF image in field order, for either cursor.
template <class Io, class Def>
void ncv_def_fields(Io&& io, Def& d) {
  // This sequence is the image layout for writing and reading alike, so moving a field shifts the
  // words after it in both directions.
  io.word(d.kind);
  for (auto& f : d.fparm) io.word(f);
  for (auto& s : d.src) io.word(s);
  io.word(d.npart);
  // An address means nothing outside this process, so the word only holds its place. A read
  // therefore sets npart but leaves part_ids as it was.
  io.zero();  // part_ids
  words(io, d.selector, d.word22, d.comp, d.step_beg, d.step_end, d.math_const, d.const_value);
  for (auto& s : d.spare) io.word(s);
}

template <class Io, class Def>
void cpart_def_fields(Io&& io, Def& d) {
  for (int k = 0; k < CPART_DEF_WORDS; ++k)
    if (is_pointer_word(k))
      io.zero();
    else
      io.word(d.w[k]);
}

// Both values must match, because a part and a variable can carry the same number.
int find_in_order(int cls, int index) {
  for (int k = 0; k < Computed_order_num; ++k)
    if (Computed_order_array[0][k] == index && Computed_order_array[1][k] == cls) return k;
  return -1;
}

bool append_to_order(int cls, int index) {
  if (Computed_order_num >= NCV_ORDER_LEN) {
    Cx_err = CXE_MAXDIM;
    CX_ERROR("add_variable_to_order", "Recompute order is full");
    return false;
  }
  Computed_order_array[0][Computed_order_num] = index;
  Computed_order_array[1][Computed_order_num] = cls;
  ++Computed_order_num;
  return true;
}

}  // namespace

void allocate_new_variable(int index, int cls) {
  if (cls == NCLASS_PART) {
    if (index < 0 || index >= CPART_ENTRIES) return;
    CPART_DEF* d = D1CALLOC(CPART_DEF, 1, "Created part store array");
    How_computed_parts[index] = d;
    return;
  }
  // Variable 300 has no entry; it gets no definition.
  if (index < 0 || index >= NCV_VAR_ENTRIES) return;
  // Zero-filled src words would name variable 0, so they are set to -1, which stands for no
  // source. After a failed allocation the entry is null and is_computed answers 0.
  NCV_DEF* d = D1CALLOC(NCV_DEF, 1, "How_NCV_var array");
  if (d)
    for (int k = 0; k < NCV_SRC_WORDS; ++k) d->src[k] = -1;
  How_NCV_var[index] = d;
}

void add_variable_to_order(int cls, int index) {
  int k = find_in_order(cls, index);
  if (k < 0) {
    append_to_order(cls, index);
    return;
  }
  if (cls != NCLASS_PART) return;  // a redefined variable keeps its place
  // A redefined part moves to the end together with everything that depends on it.
  static int work_i[NCV_ORDER_LEN], work_c[NCV_ORDER_LEN];
  // Indices fill the first half and their classes start at NCV_ORDER_LEN. The buffers are static,
  // so calls must not overlap.
  static int result[2 * NCV_ORDER_LEN];
  static int file_i[FILE_LIST_LEN], file_c[FILE_LIST_LEN];
  int count = 0, nfile = 0;
  work_i[0] = index;
  work_c[0] = cls;
  find_ncv_dependency(1, 1, work_i, work_c, result, &count, file_i, file_c, &nfile);
  // Entries go back in the sequence the search returned. With part 1, variable 4, part 2 listed
  // and a result of part 1, variable 4, the order becomes part 2, part 1, variable 4.
  for (int i = 0; i < count; ++i) delete_variable_from_order(result[NCV_ORDER_LEN + i], result[i]);
  for (int i = 0; i < count; ++i) append_to_order(result[NCV_ORDER_LEN + i], result[i]);
}

int delete_variable_from_order(int cls, int index) {
  int k = find_in_order(cls, index);
  if (k < 0) return Computed_order_num;
  // Closes the gap in both rows so that pairs stay aligned: with 5 entries and k = 1, three ints
  // move in each row.
  for (int r = 0; r < 2; ++r)
    memmove(&Computed_order_array[r][k], &Computed_order_array[r][k + 1],
            sizeof(int) * static_cast<size_t>(Computed_order_num - k - 1));
  --Computed_order_num;
  Computed_order_array[0][Computed_order_num] = -1;
  return Computed_order_num;
}

// The variable classes share one table, so the class only rules out parts; it is not compared with
// the record.
int is_computed(int cls, int v) {
  if (cls != NCLASS_SCALAR && cls != NCLASS_VECTOR && cls != NCLASS_TENSOR) return 0;
  if (v < 0 || v >= NCV_VAR_ENTRIES) return 0;
  return How_NCV_var[v] ? 1 : 0;
}

namespace {

// Replaces *list with a copy of n ids; false (list kept) after an allocation report.
bool replace_ids(int32_t** list, int n, const int* ids, const char* func) {
  // The copy is made before the old list is freed, so ids may point into that list and a failure
  // loses nothing. With n = 0 the list becomes null.
  int32_t* copy = nullptr;
  if (n > 0) {
    copy = D1CALLOC(int32_t, static_cast<size_t>(n), func);
    if (!copy) return false;
    for (int i = 0; i < n; ++i) copy[i] = ids[i];
  }
  free(*list);
  *list = copy;
  return true;
}

}  // namespace

int set_ncv_part_ids(NCV_DEF* def, int n, const int* ids) {
  if (!def) return -1;
  if (n < 0) n = 0;
  if (!replace_ids(&def->part_ids, n, ids, "part_ids")) return -1;
  // Set only after the copy succeeded, so the count and the list always agree.
  def->npart = n;
  return 1;
}

int set_cpart_parents(CPART_DEF* def, int n, const int* ids) {
  if (!def) return -1;
  if (n < 0) n = 0;
  if (!replace_ids(&def->parents, n, ids, "Created part store array")) return -1;
  def->w[1] = n;
  return 1;
}

// Frees the three lists with their record. The entry also leaves the recompute order when no
// record exists.
void delete_computed_part_def(int client) {
  if (client < 0 || client >= CPART_ENTRIES) return;
  CPART_DEF* d = How_computed_parts[client];
  if (d) {
    free(d->parents);
    free(d->reps);
    free(d->subset);
    free(d);
    How_computed_parts[client] = nullptr;
    if (Numcompp > 0) --Numcompp;
  }
  delete_variable_from_order(NCLASS_PART, client);
}

// Reuses an existing record, whose old parent list is replaced. The recompute order is not touched
// here.
int store_bnd_part_definition(int id, int count, const int* parts, int index) {
  if (id < 0 || id >= CPART_ENTRIES) return -1;
  if (!How_computed_parts[id]) allocate_new_variable(id, NCLASS_PART);
  CPART_DEF* d = How_computed_parts[id];
  if (!d) return -1;
  d->w[0] = PK_BOUNDARY;
  if (set_cpart_parents(d, count, parts) != 1) return -1;
  d->w[4] = id;
  d->w[5] = index;
  return 1;
}

void ncv_def_image_write(const NCV_DEF* d, uint8_t out[NCV_DEF_BYTES]) { ncv_def_fields(ImageOut(out), *d); }

void ncv_def_image_read(const uint8_t in[NCV_DEF_BYTES], NCV_DEF* d) { ncv_def_fields(ImageIn(in), *d); }

void cpart_def_image_write(const CPART_DEF* d, uint8_t out[CPART_DEF_BYTES]) { cpart_def_fields(ImageOut(out), *d); }

// The pointer words end as 0 whatever the image held, and the record's own list pointers are not
// changed.
void cpart_def_image_read(const uint8_t in[CPART_DEF_BYTES], CPART_DEF* d) {
  cpart_def_fields(ImageIn(in), *d);
  for (int k = 0; k < CPART_DEF_WORDS; ++k)
    if (is_pointer_word(k)) d->w[k] = 0;
}
