/*
 * Writes and reads the main_data section: session flags and counts, cached slot arrays, texts, the
 * derived variable, part and expression tables, the recompute order and the data-file list. save
 * and restore run through the same sequence, and nothing in the file marks where an item starts,
 * so a change to one needs the matching change in the other. Table slots are stored as a 0 or 1
 * flag, with the record after a 1. Restore installs values as it goes, so after a late failure the
 * session is part old and part new until the caller rolls it back.
 */
#include "archive/maindata.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "archive/bkupio.h"
#include "calc/compval.h"
#include "calc/parse.h"
#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "iso/isofield.h"
#include "traces/tracecmd.h"

int All_local_append = 0;


namespace {

constexpr const char* SECTION = "main_bkup";
constexpr float FIELD_TIME_UNKNOWN = -99.0f;   // a slot's field is rebuilt at its first use
constexpr double EXTRA_INT_BELOW = 8.2975;      // older sections hold one more int
// A section whose version is above this holds the SimpleGrid word; the next limit does the same
// for Better_Border.
constexpr double SIMPLE_GRID_ABOVE = 8.0025;
constexpr double BETTER_BORDER_ABOVE = 8.1025;
constexpr int MAX_VARIABLE_INDEX = 299;         // order entries of a variable class: 1..299

// Positions in the leading int block. They are part of the file format, so they cannot be
// renumbered. Position 9 has no name: it is written as 0 and ignored by a restore. From 16 on
// there is one count for each element kind.
enum IntBlock : int {
  IB_ELEMENT_LABELS = 0,
  IB_GEOM_CHANGE = 1,
  IB_ZOMP2D = 2,
  IB_NODE_LABELS = 3,
  IB_DESC_LINES = 4,
  IB_ELEM_TYPES = 5,
  IB_Q_FILES = 6,
  IB_TOT_ELEMENTS = 7,
  IB_PORT = 8,
  IB_COS_BLOCKED = 10,
  IB_FNAME_BEG = 11,
  IB_FNAME_INC = 12,
  IB_PARTS_AVAILABLE = 13,
  IB_NUMCOMPP = 14,
  IB_MAX_SEG_COUNT = 15,
  IB_NUM_OF_TYPE = 16,
};

// The order of these arrays is their order in the file. save and restore both take it from here,
// which keeps them in step; the float arrays below work the same way.
int* const* cache_ints() {
  static int* const arrays[3] = {Type11, Var11, Frame11};
  return arrays;
}
float* const* cache_floats() {
  static float* const arrays[16] = {Xcomp11, Ycomp11, Zcomp11, Xori11, Yori11, Zori11, Xaxx11, Xaxy11,
                                    Xaxz11,  Yaxx11, Yaxy11, Yaxz11, D11,    Nx11,   Ny11,   Nz11};
  return arrays;
}

// Null when the set number is out of range or its slot is empty. A save then leaves the two
// file-name words 0, and a restore drops them.
TSET* model_geom_set() {
  int id = Tym.modl_geom_tset;
  if (id < 0 || id >= MAX_SETS) return nullptr;
  return Tym.set[id];
}

// A text field: the text up to its first zero byte (at most `width`), zero-filled.
void text_field(const char* text, size_t cap, char* out, size_t width) {
  // A text that fills the whole width gets no end zero; a caller that needs one has to add it.
  memset(out, 0, width);
  size_t n = strnlen(text, cap < width ? cap : width);
  memcpy(out, text, n);
}

// For failures the called function has already reported; refuse is for those that still need their
// report.
int fail() { return -1; }
int refuse(BkupIo& io, const char* detail) {
  io.bad(detail);
  return -1;
}

// ---- save ------------------------------------------------------------------------------------

bool save_ncv_table(BkupIo& io) {
  // A used slot is the flag 1, the record's fixed image, then npart part numbers. The image
  // carries npart, so a restore knows how many numbers follow.
  uint8_t image[NCV_DEF_BYTES];
  for (int v = 0; v < NCV_VAR_ENTRIES; ++v) {
    const NCV_DEF* d = How_NCV_var[v];
    if (!d) {
      if (!io.put_i32(0)) return false;
      continue;
    }
    // The same limit as in restore_ncv_table, so a save fails here instead of writing a table that
    // a restore would refuse.
    if (d->npart < 0 || d->npart > MAIN_MAX_LIST) return io.bad("derived variable part count out of range");
    ncv_def_image_write(d, image);
    if (!io.put_i32(1) || !io.put_bytes(image, sizeof image)) return false;
    // A count without a list is filled up with zeros, because the reader goes by the count: npart
    // 3 with a null list still gives 12 bytes.
    if (d->npart > 0 && (d->part_ids ? !io.put_i32s(d->part_ids, static_cast<size_t>(d->npart))
                                     : !io.put_zeros(4 * static_cast<size_t>(d->npart))))
      return false;
  }
  return true;
}

bool save_cpart_table(BkupIo& io) {
  // The order in a used slot is flag, text length, image, parents, text. The length travels on its
  // own ahead of the image, and restore_cpart_table reads the items in just this order.
  uint8_t image[CPART_DEF_BYTES];
  for (int p = 0; p < CPART_ENTRIES; ++p) {
    const CPART_DEF* d = How_computed_parts[p];
    if (!d) {
      if (!io.put_i32(0)) return false;
      continue;
    }
    // w[1] is the number of parents, in the record and in its image.
    int np = d->w[1];
    if (np < 0 || np > MAIN_MAX_LIST) return io.bad("derived part parent count out of range");
    // The length leaves out the end zero, which is not written; the restore adds it.
    size_t t = d->subset ? strlen(d->subset) : 0;
    if (t > static_cast<size_t>(INT32_MAX)) return io.too_wide("derived part text length");
    cpart_def_image_write(d, image);
    if (!io.put_i32(1) || !io.put_i32(static_cast<int32_t>(t)) || !io.put_bytes(image, sizeof image)) return false;
    if (np > 0 && (d->parents ? !io.put_i32s(d->parents, static_cast<size_t>(np))
                              : !io.put_zeros(4 * static_cast<size_t>(np))))
      return false;
    if (!io.put_bytes(d->subset, t)) return false;
  }
  return true;
}

bool save_math_table(BkupIo& io) {
  std::vector<uint8_t> image(NCV_MATH_IMAGE_BYTES);
  // One buffer serves both item kinds, so the operand image must not become smaller than the
  // instruction image.
  uint8_t item[MATH_OPERAND_IMAGE_BYTES];
  for (int m = 0; m < MATH_MAX_RECORDS; ++m) {
    const NCV_MATH* r = How_NCV_math[m];
    if (!r) {
      if (!io.put_i32(0)) return false;
      continue;
    }
    if (r->ninstr < 0 || r->ninstr > MATH_MAX_INSTR || r->noperand < 0 || r->noperand > MATH_MAX_OPERAND)
      return io.bad("expression instruction or operand count out of range");
    ncv_math_image_write(r, image.data());
    if (!io.put_i32(1) || !io.put_bytes(image.data(), image.size())) return false;
    for (int k = 0; k < r->ninstr; ++k) {
      // A missing instruction goes out as an empty one, so exactly ninstr images follow the
      // record; operands are treated alike.
      MATH_INSTR none{};
      math_instr_image_write(r->instr[k] ? r->instr[k] : &none, item);
      if (!io.put_bytes(item, MATH_INSTR_IMAGE_BYTES)) return false;
    }
    for (int k = 0; k < r->noperand; ++k) {
      MATH_OPERAND none{};
      math_operand_image_write(r->operand[k] ? r->operand[k] : &none, item);
      if (!io.put_bytes(item, MATH_OPERAND_IMAGE_BYTES)) return false;
    }
  }
  return true;
}

bool save_q_files(BkupIo& io) {
  if (Num_q_files < 0) return io.bad("data-file count below 0");
  // Repeats whether the count in the int block is nonzero; the restore compares the two to notice
  // that it is out of step.
  if (!io.put_i32(Num_q_files != 0 ? 1 : 0)) return false;
  if (Num_q_files == 0) return true;
  if (!Q_files) return io.bad("data-file list missing");
  unsigned char image[QFILES_IMAGE_BYTES];
  // All the records come first and all their lines after them, so a restore can add up the line
  // counts and check the total before it allocates.
  for (int i = 0; i < Num_q_files; ++i) {
    if (Q_files[i].num_desc < 0) return io.bad("data-file line count below 0");
    qfiles_image_write(&Q_files[i], image);
    if (!io.put_bytes(image, sizeof image)) return false;
  }
  char line[MAIN_QFILE_LINE_BYTES];
  for (int i = 0; i < Num_q_files; ++i)
    for (int l = 0; l < Q_files[i].num_desc; ++l) {
      const char* text = Q_files[i].desc ? Q_files[i].desc[l] : nullptr;
      if (text)
        text_field(text, QFILE_DESC_LEN, line, sizeof line);
      else
        memset(line, 0, sizeof line);
      if (!io.put_bytes(line, sizeof line)) return false;
    }
  return true;
}

int save(BkupIo& io) {
  // Zeroed, so positions without a value go out as 0 and not as stack contents.
  int32_t ib[MAIN_INT_BLOCK] = {};
  ib[IB_ELEMENT_LABELS] = Element_labels;
  ib[IB_GEOM_CHANGE] = Geom_change;
  ib[IB_ZOMP2D] = Zomp2d;
  ib[IB_NODE_LABELS] = Node_labels;
  ib[IB_DESC_LINES] = Num_desc_lines;
  ib[IB_ELEM_TYPES] = Num_elem_types;
  ib[IB_Q_FILES] = Num_q_files;
  ib[IB_TOT_ELEMENTS] = Tot_num_elements;
  ib[IB_PORT] = get_client_port();
  ib[IB_COS_BLOCKED] = Cos_blocked;
  if (const TSET* ts = model_geom_set()) {
    ib[IB_FNAME_BEG] = ts->fname_beg;
    ib[IB_FNAME_INC] = ts->fname_inc;
  }
  ib[IB_PARTS_AVAILABLE] = Numparts_available;
  ib[IB_NUMCOMPP] = Numcompp;
  ib[IB_MAX_SEG_COUNT] = Max_seg_count;
  for (int k = 0; k < MAIN_MAX_ELEM_TYPES; ++k) ib[IB_NUM_OF_TYPE + k] = Num_of_type[k];
  // Checked before the section's first word is written, as the count also sizes the loop over
  // Gen_desc below.
  if (Num_desc_lines < 0 || Num_desc_lines > GEN_DESC_LINES) return refuse(io, "description line count out of range");

  if (!io.put_f32(MAIN_DATA_VERSION) || !io.put_i32s(ib, MAIN_INT_BLOCK)) return fail();
  for (int k = 0; k < 3; ++k) {
    const int* a = cache_ints()[k];
    // An array that is not there still takes its full size in zeros, so the section's layout does
    // not depend on the session.
    if (a ? !io.put_i32s(a, MAIN_CACHE_SLOTS) : !io.put_zeros(4 * MAIN_CACHE_SLOTS)) return fail();
  }
  for (int k = 0; k < 16; ++k) {
    const float* a = cache_floats()[k];
    if (a ? !io.put_f32s(a, MAIN_CACHE_SLOTS) : !io.put_zeros(4 * MAIN_CACHE_SLOTS)) return fail();
  }
  float fl[MAIN_FLOATS] = {EXmin,
                           EXmax,
                           EYmin,
                           EYmax,
                           EZmin,
                           EZmax,
                           Time11,
                           Zomp2d_zval,
                           Vel_min};
  if (!io.put_f32s(fl, MAIN_FLOATS)) return fail();

  std::vector<char> buf(static_cast<size_t>(ELEM_DESC_ROWS) * ELEM_DESC_LEN);
  // Each row has a fixed width, so row k starts at k * ELEM_DESC_LEN and needs no length of its
  // own.
  for (int k = 0; k < ELEM_DESC_ROWS; ++k) text_field(Elem_desc[k], ELEM_DESC_LEN, &buf[k * ELEM_DESC_LEN], ELEM_DESC_LEN);
  if (!io.put_bytes(buf.data(), buf.size())) return fail();
  char line[MAIN_DESC_LINE_BYTES];
  for (int l = 0; l < Num_desc_lines; ++l) {
    text_field(Gen_desc[l], GEN_DESC_LEN, line, sizeof line);
    if (!io.put_bytes(line, sizeof line)) return fail();
  }
  // The format holds the derived variable table three times; the restore reads all three.
  for (int copy = 0; copy < 3; ++copy)
    if (!save_ncv_table(io)) return fail();
  if (!save_cpart_table(io) || !save_math_table(io)) return fail();
  // Row 0 holds the indices and row 1 the classes. Both go out at full length whatever the count,
  // which follows them.
  if (!io.put_i32s(Computed_order_array[0], NCV_ORDER_LEN) || !io.put_i32s(Computed_order_array[1], NCV_ORDER_LEN) ||
      !io.put_i32(Computed_order_num))
    return fail();
  if (!save_q_files(io)) return fail();
  // The second word is reserved and written as 0. No extra int follows it, so MAIN_DATA_VERSION
  // must not go below EXTRA_INT_BELOW, or the restore would read one word too many and lose its
  // place.
  int32_t tail[MAIN_TRAILING_INTS] = {SwapBytes, 0, All_local_append, All_Local, Shared_border_removal, SimpleGrid,
                                      Better_Border};
  return io.put_i32s(tail, MAIN_TRAILING_INTS) ? 1 : -1;
}

// ---- restore ---------------------------------------------------------------------------------

void release_ncv(int v) {
  // The list hangs off the record, so it goes first. An empty slot is allowed, as free does
  // nothing with null.
  if (How_NCV_var[v]) free(How_NCV_var[v]->part_ids);
  free(How_NCV_var[v]);
  How_NCV_var[v] = nullptr;
}

void release_cpart(int p) {
  CPART_DEF* d = How_computed_parts[p];
  if (d) {
    free(d->parents);
    free(d->reps);
    free(d->subset);
  }
  free(d);
  How_computed_parts[p] = nullptr;
}

// Reads n ints into a new list (null for 0); false after the report.
bool read_id_list(BkupIo& io, int n, int32_t** out, const char* what) {
  *out = nullptr;
  if (n == 0) return true;
  // The file must still hold 4 * n bytes before anything is allocated, so a damaged count cannot
  // ask for a huge block.
  if (!io.fits(n, 4)) return io.bad(what);
  int32_t* list = static_cast<int32_t*>(calloc(static_cast<size_t>(n), 4));
  if (!list) return io.no_memory();
  if (!io.get_i32s(list, static_cast<size_t>(n))) {
    free(list);
    return false;
  }
  *out = list;
  return true;
}

bool read_flag(BkupIo& io, int32_t* flag) {
  if (!io.get_i32(flag)) return false;
  // Any other value means the reader is no longer at the start of a slot, so it stops before
  // taking data for a record.
  if (*flag != 0 && *flag != 1) return io.bad("slot flag neither 0 nor 1");
  return true;
}

bool restore_ncv_table(BkupIo& io) {
  // A new record is completed before the slot's old one is released, so a failure leaves that slot
  // as it was. Slots before it are already replaced.
  uint8_t image[NCV_DEF_BYTES];
  for (int v = 0; v < NCV_VAR_ENTRIES; ++v) {
    int32_t flag = 0;
    if (!read_flag(io, &flag)) return false;
    if (flag == 0) {
      release_ncv(v);
      continue;
    }
    if (!io.get_bytes(image, sizeof image)) return false;
    NCV_DEF* d = static_cast<NCV_DEF*>(calloc(1, sizeof(NCV_DEF)));
    if (!d) return io.no_memory();
    ncv_def_image_read(image, d);
    // A pointer taken from a file means nothing in this process; the list is read separately
    // below.
    d->part_ids = nullptr;
    if (d->npart < 0 || d->npart > MAIN_MAX_LIST) {
      free(d);
      return io.bad("derived variable part count out of range");
    }
    if (!read_id_list(io, d->npart, &d->part_ids, "derived variable part count beyond the file")) {
      free(d);
      return false;
    }
    release_ncv(v);
    How_NCV_var[v] = d;
  }
  return true;
}

bool restore_cpart_table(BkupIo& io) {
  uint8_t image[CPART_DEF_BYTES];
  for (int p = 0; p < CPART_ENTRIES; ++p) {
    int32_t flag = 0;
    if (!read_flag(io, &flag)) return false;
    if (flag == 0) {
      release_cpart(p);
      continue;
    }
    int32_t t = 0;
    if (!io.get_i32(&t)) return false;
    // A first check against all that is left. It is repeated once the image and the parents have
    // been read, as fewer bytes then remain for the text.
    if (t < 0 || !io.fits(t, 1)) return io.bad("derived part text length beyond the file");
    if (!io.get_bytes(image, sizeof image)) return false;
    CPART_DEF* d = static_cast<CPART_DEF*>(calloc(1, sizeof(CPART_DEF)));
    if (!d) return io.no_memory();
    cpart_def_image_read(image, d);
    int np = d->w[1];
    if (np < 0 || np > MAIN_MAX_LIST) {
      free(d);
      return io.bad("derived part parent count out of range");
    }
    if (!read_id_list(io, np, &d->parents, "derived part parent count beyond the file")) {
      free(d);
      return false;
    }
    if (t > 0) {
      if (!io.fits(t, 1)) {
        free(d->parents);
        free(d);
        return io.bad("derived part text length beyond the file");
      }
      // The extra byte from calloc is the end zero that the file does not hold.
      d->subset = static_cast<char*>(calloc(static_cast<size_t>(t) + 1, 1));
      if (!d->subset || !io.get_bytes(d->subset, static_cast<size_t>(t))) {
        // Separates the two failures: a null subset is a failed allocation still to be reported,
        // while a short read has already been printed by get_bytes.
        bool io_error = d->subset != nullptr;
        free(d->subset);
        free(d->parents);
        free(d);
        return io_error ? false : io.no_memory();
      }
    }
    release_cpart(p);
    How_computed_parts[p] = d;
  }
  return true;
}

bool restore_math_table(BkupIo& io) {
  std::vector<uint8_t> image(NCV_MATH_IMAGE_BYTES);
  uint8_t item[MATH_OPERAND_IMAGE_BYTES];
  for (int m = 0; m < MATH_MAX_RECORDS; ++m) {
    int32_t flag = 0;
    if (!read_flag(io, &flag)) return false;
    if (flag == 0) {
      free_math_function_slot(m);
      continue;
    }
    if (!io.get_bytes(image.data(), image.size())) return false;
    NCV_MATH* r = new (std::nothrow) NCV_MATH{};
    if (!r) return io.no_memory();
    ncv_math_image_read(image.data(), r);
    // Cleared before anything can fail, because the clean-up below deletes every entry; deleting
    // null does nothing.
    for (auto& p : r->instr) p = nullptr;
    for (auto& p : r->operand) p = nullptr;
    bool ok = true;
    // The counts are checked in turn, and the bytes their items need are added up in 64 bits, so
    // the loops below start only when all the items can be in the file.
    if (r->ninstr < 0 || r->ninstr > MATH_MAX_INSTR)
      ok = io.bad("expression instruction count out of range");
    else if (r->noperand < 0 || r->noperand > MATH_MAX_OPERAND)
      ok = io.bad("expression operand count out of range");
    else if (!io.fits(static_cast<int64_t>(r->ninstr) * MATH_INSTR_IMAGE_BYTES +
                          static_cast<int64_t>(r->noperand) * MATH_OPERAND_IMAGE_BYTES,
                      1))
      ok = io.bad("expression items beyond the file");
    // ok is part of the loop condition, so the first failure ends this loop and keeps the operand
    // loop from starting.
    for (int k = 0; ok && k < r->ninstr; ++k) {
      ok = io.get_bytes(item, MATH_INSTR_IMAGE_BYTES);
      if (ok) {
        r->instr[k] = new (std::nothrow) MATH_INSTR{};
        if (!r->instr[k]) ok = io.no_memory();
        else math_instr_image_read(item, r->instr[k]);
      }
    }
    for (int k = 0; ok && k < r->noperand; ++k) {
      ok = io.get_bytes(item, MATH_OPERAND_IMAGE_BYTES);
      if (ok) {
        r->operand[k] = new (std::nothrow) MATH_OPERAND{};
        if (!r->operand[k]) ok = io.no_memory();
        else math_operand_image_read(item, r->operand[k]);
      }
    }
    if (!ok) {
      for (auto* p : r->instr) delete p;
      for (auto* p : r->operand) delete p;
      delete r;
      return false;
    }
    // The old expression goes only now, when its replacement is complete.
    free_math_function_slot(m);
    How_NCV_math[m] = r;
  }
  return true;
}

// The range depends on the class: variables and constants count from 1 to 299, parts from 0 to
// CPART_ENTRIES - 1. So index 0 is good for a part and refused for a scalar; an unknown class is
// refused outright.
bool order_entry_ok(int cls, int index) {
  switch (cls) {
    case NCLASS_SCALAR:
    case NCLASS_VECTOR:
    case NCLASS_TENSOR:
    case NCLASS_CONSTANT:
      return index >= 1 && index <= MAX_VARIABLE_INDEX;
    case NCLASS_PART:
      return index >= 0 && index < CPART_ENTRIES;
    default:
      return false;
  }
}

bool restore_order(BkupIo& io) {
  // Holds both rows: entry k has its index at k and its class at NCV_ORDER_LEN + k. Reading into
  // this copy first leaves the session's order untouched when an entry is refused.
  std::vector<int32_t> rows(2 * static_cast<size_t>(NCV_ORDER_LEN));
  int32_t num = 0;
  if (!io.get_i32s(rows.data(), rows.size()) || !io.get_i32(&num)) return false;
  if (num < 0 || num > NCV_ORDER_LEN) return io.bad("recompute order count out of range");
  // Only the num entries in use are checked; the rest of both rows is copied as it stands.
  for (int k = 0; k < num; ++k)
    if (!order_entry_ok(rows[NCV_ORDER_LEN + k], rows[k])) {
      char detail[CX_ERR_MSG_LEN];
      snprintf(detail, sizeof detail, "recompute order entry %d: class %d, index %d", k, rows[NCV_ORDER_LEN + k], rows[k]);
      return io.bad(detail);
    }
  memcpy(Computed_order_array[0], rows.data(), 4 * static_cast<size_t>(NCV_ORDER_LEN));
  memcpy(Computed_order_array[1], rows.data() + NCV_ORDER_LEN, 4 * static_cast<size_t>(NCV_ORDER_LEN));
  Computed_order_num = num;
  return true;
}

bool restore_q_files(BkupIo& io, int n) {
  int32_t flag = 0;
  if (!read_flag(io, &flag)) return false;
  // With 3 files in the int block the flag has to be 1, with none 0.
  if (flag != (n != 0 ? 1 : 0)) return io.bad("data-file flag does not match the data-file count");
  // The old list goes even when the archive has no data files, so the session ends up with none as
  // well.
  free_q_files();
  if (n == 0) return true;
  if (!io.fits(n, QFILES_IMAGE_BYTES)) return io.bad("data-file count beyond the file");
  std::vector<QFILES> recs(static_cast<size_t>(n));
  unsigned char image[QFILES_IMAGE_BYTES];
  // Summed in 64 bits, as many large line counts could overflow an int before they are checked.
  int64_t lines = 0;
  for (QFILES& q : recs) {
    if (!io.get_bytes(image, sizeof image)) return false;
    q = QFILES{};
    qfiles_image_read(image, &q);
    if (q.num_desc < 0) return io.bad("data-file line count below 0");
    lines += q.num_desc;
  }
  if (!io.fits(lines, MAIN_QFILE_LINE_BYTES)) return io.bad("data-file description lines beyond the file");
  char line[MAIN_QFILE_LINE_BYTES + 1];
  for (QFILES& q : recs) {
    // The append takes only the path and the line count, so size, date and the text of the lines
    // are filled in afterwards.
    int index = q_files_append(q.path, q.num_desc);
    if (index < 0) return false;
    QFILES& dst = Q_files[index];
    dst.size = q.size;
    memcpy(dst.date, q.date, sizeof dst.date);
    for (int l = 0; l < q.num_desc; ++l) {
      if (!io.get_bytes(line, MAIN_QFILE_LINE_BYTES)) return false;
      line[MAIN_QFILE_LINE_BYTES] = '\0';
      text_field(line, MAIN_QFILE_LINE_BYTES, dst.desc[l], QFILE_DESC_LEN);
      // text_field may fill the whole line, so the last character is given up for the end zero.
      dst.desc[l][QFILE_DESC_LEN - 1] = '\0';
    }
  }
  return true;
}

int restore(BkupIo& io) {
  float version = 0.0f;
  // Has to read exactly what save writes, in the same order. The version is kept to the end, where
  // it decides which trailing words exist.
  int32_t ib[MAIN_INT_BLOCK];
  if (!io.get_f32(&version) || !io.get_i32s(ib, MAIN_INT_BLOCK)) return fail();
  // Counts that size what follows are checked before anything is installed.
  if (ib[IB_DESC_LINES] < 0 || ib[IB_DESC_LINES] > GEN_DESC_LINES) return refuse(io, "description line count out of range");
  if (ib[IB_ELEM_TYPES] < 0 || ib[IB_ELEM_TYPES] > MAIN_MAX_ELEM_TYPES) return refuse(io, "element kind count out of range");
  if (ib[IB_Q_FILES] < 0) return refuse(io, "data-file count below 0");
  if (ib[IB_TOT_ELEMENTS] < 0) return refuse(io, "element total below 0");
  // Num_q_files is not set along with these words: its count goes to restore_q_files, which frees
  // the old list before building the new one.
  Element_labels = ib[IB_ELEMENT_LABELS];
  Geom_change = ib[IB_GEOM_CHANGE];
  Zomp2d = ib[IB_ZOMP2D];
  Node_labels = ib[IB_NODE_LABELS];
  Num_desc_lines = ib[IB_DESC_LINES];
  Num_elem_types = ib[IB_ELEM_TYPES];
  Tot_num_elements = ib[IB_TOT_ELEMENTS];
  set_client_port(ib[IB_PORT]);
  Cos_blocked = ib[IB_COS_BLOCKED];
  if (TSET* ts = model_geom_set()) {
    ts->fname_beg = ib[IB_FNAME_BEG];
    ts->fname_inc = ib[IB_FNAME_INC];
  }
  Numparts_available = ib[IB_PARTS_AVAILABLE];
  Numcompp = ib[IB_NUMCOMPP];
  Max_seg_count = ib[IB_MAX_SEG_COUNT];
  for (int k = 0; k < MAIN_MAX_ELEM_TYPES; ++k) Num_of_type[k] = ib[IB_NUM_OF_TYPE + k];

  for (int k = 0; k < 3; ++k) {
    int* a = cache_ints()[k];
    // The bytes of an array that is not there are passed over, so what follows is still read from
    // the right place.
    if (a ? !io.get_i32s(a, MAIN_CACHE_SLOTS) : !io.skip(4 * MAIN_CACHE_SLOTS)) return fail();
  }
  for (int k = 0; k < 16; ++k) {
    float* a = cache_floats()[k];
    if (a ? !io.get_f32s(a, MAIN_CACHE_SLOTS) : !io.skip(4 * MAIN_CACHE_SLOTS)) return fail();
  }
  // The times of the slots are not in the archive, so each is marked unknown instead of keeping
  // one from before the restore.
  for (int k = 0; k < MAIN_CACHE_SLOTS; ++k) Time11_part[k] = FIELD_TIME_UNKNOWN;
  float fl[MAIN_FLOATS];
  if (!io.get_f32s(fl, MAIN_FLOATS)) return fail();
  EXmin = fl[0];
  EXmax = fl[1];
  EYmin = fl[2];
  EYmax = fl[3];
  EZmin = fl[4];
  EZmax = fl[5];
  Time11 = fl[6];
  Zomp2d_zval = fl[7];
  Vel_min = fl[8];

  std::vector<char> buf(static_cast<size_t>(ELEM_DESC_ROWS) * ELEM_DESC_LEN);
  if (!io.get_bytes(buf.data(), buf.size())) return fail();
  for (int k = 0; k < ELEM_DESC_ROWS; ++k) text_field(&buf[k * ELEM_DESC_LEN], ELEM_DESC_LEN, Elem_desc[k], ELEM_DESC_LEN);
  char line[MAIN_DESC_LINE_BYTES];
  // Cleared in full, so lines beyond the archived count do not keep their old text.
  memset(Gen_desc, 0, sizeof Gen_desc);
  for (int l = 0; l < Num_desc_lines; ++l) {
    if (!io.get_bytes(line, sizeof line)) return fail();
    text_field(line, sizeof line, Gen_desc[l], MAIN_DESC_LINE_BYTES);
  }
  // Each pass replaces the table the pass before it installed, so the third copy is the one that
  // stays.
  for (int copy = 0; copy < 3; ++copy)
    if (!restore_ncv_table(io)) return fail();
  if (!restore_cpart_table(io) || !restore_math_table(io) || !restore_order(io)) return fail();
  if (!restore_q_files(io, ib[IB_Q_FILES])) return fail();

  int32_t swap = 0, reserved = 0, extra = 0, append = 0, all_local = 0, shared = 0, v = 0;
  if (!io.get_i32(&swap) || !io.get_i32(&reserved)) return fail();
  // The extra int sits between the reserved word and append. A section of version 8.2 has it and
  // it is read and dropped; without this read the words after it would each be taken one place too
  // early.
  if (static_cast<double>(version) < EXTRA_INT_BELOW && !io.get_i32(&extra)) return fail();
  if (!io.get_i32(&append) || !io.get_i32(&all_local) || !io.get_i32(&shared)) return fail();
  SwapBytes = swap;
  All_local_append = append;
  All_Local = all_local;
  Shared_border_removal = shared;
  // A section of version 8.05 has the SimpleGrid word but no Better_Border; 8.2 has both, in this
  // order. A word the version lacks is not read, and its flag stays as it was.
  if (static_cast<double>(version) > SIMPLE_GRID_ABOVE) {
    if (!io.get_i32(&v)) return fail();
    SimpleGrid = v;
  }
  if (static_cast<double>(version) > BETTER_BORDER_ABOVE) {
    if (!io.get_i32(&v)) return fail();
    Better_Border = v;
  }
  return 1;
}

}  // namespace

// Mode 0 saves and 2 restores, the same numbers as the BKUP_MODE constants. Another mode returns 1
// without touching the file.
int main_bkup(FILE* file, int mode) {
  if (!file) return -1;
  BkupIo io(file, SECTION);
  if (mode == 0) return save(io);
  if (mode == 2) return restore(io);
  return 1;
}
