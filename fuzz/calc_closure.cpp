// Arbitrary definitions and recompute orders through the dependency closure in both modes, the
// reorders of redefined parts and variables, deletions and the re-evaluation list walk. Numbers
// may be negative, out of the tables or name missing records; the order may be full. Every call
// must stay inside its arrays and end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calc/compval.h"
#include "fuzzbytes.h"
#include "model/part.h"

namespace {

constexpr int FUZZ_VARS = 12;   // variable numbers 0..11 get definitions
constexpr int FUZZ_PARTS = 12;  // client part numbers 0..11 get definitions

struct Bytes : FuzzBytes {
  // Mostly small item numbers; now and then anything.
  int number() {
    uint8_t k = u8();
    if (k < 8) {
      int32_t w = 0;
      for (int i = 0; i < 4; ++i) w = static_cast<int32_t>((static_cast<uint32_t>(w) << 8) | u8());
      return w;
    }
    return static_cast<int>(k % 16) - 2;
  }
  int cls() {
    static const int classes[] = {0, 1, 4, -1, -3, 2};
    return classes[u8() % 6];
  }
};

void reset() {
  for (NCV_DEF*& d : How_NCV_var) {
    if (d) free(d->part_ids);
    free(d);
    d = nullptr;
  }
  for (int id = 0; id < CPART_ENTRIES; ++id)
    if (How_computed_parts[id]) delete_computed_part_def(id);
  Computed_order_num = 0;
  Part_builders = PART_BUILDERS{};  // nothing is rebuilt
  Math_links = MATH_LINKS{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    reset_part_cross();  // no parts: every client number is absent
    return true;
  }();
  (void)started;
  reset();
  Bytes b{data, size};
  int ids[8];
  for (int v = 0; v < FUZZ_VARS; ++v) {
    if (b.u8() & 1) continue;
    allocate_new_variable(v, 0);
    NCV_DEF* d = How_NCV_var[v];
    if (!d) continue;
    for (int k = 0; k < NCV_SRC_WORDS; ++k) d->src[k] = b.number();
    int np = b.u8() % 8;
    for (int k = 0; k < np; ++k) ids[k] = b.number();
    set_ncv_part_ids(d, np, ids);
  }
  for (int p = 0; p < FUZZ_PARTS; ++p) {
    if (b.u8() & 1) continue;
    allocate_new_variable(p, NCLASS_PART);
    CPART_DEF* d = How_computed_parts[p];
    if (!d) continue;
    int np = b.u8() % 8;
    for (int k = 0; k < np; ++k) ids[k] = b.number();
    set_cpart_parents(d, np, ids);
    d->w[0] = b.u8() % 26;
    d->w[4] = b.number();
    d->w[5] = b.number();
    d->w[10] = b.number();
  }
  // Either a short order from the bytes or a full one.
  if (b.u8() == 0xFF) {
    for (int i = 0; i < NCV_ORDER_LEN; ++i) {
      Computed_order_array[0][i] = i % FUZZ_PARTS;
      Computed_order_array[1][i] = i % 2 ? NCLASS_PART : NCLASS_SCALAR;
    }
    Computed_order_num = NCV_ORDER_LEN;
  } else {
    int n = b.u8() % 32;
    for (int i = 0; i < n; ++i) add_variable_to_order(b.cls(), b.number());
  }
  static int work_i[NCV_ORDER_LEN], work_c[NCV_ORDER_LEN], result[2 * NCV_ORDER_LEN];
  static int file_i[FILE_LIST_LEN], file_c[FILE_LIST_LEN];
  while (b.n > 0) {
    int op = b.u8() % 6;
    int n = b.u8() % 4;
    for (int i = 0; i < n; ++i) {
      work_i[i] = b.number();
      work_c[i] = b.cls();
    }
    int count = 0, nfile = 0;
    switch (op) {
      case 0:
      case 1:
        find_ncv_dependency(op, n, work_i, work_c, result, &count, file_i, file_c, &nfile);
        if (count < 0 || count > NCV_ORDER_LEN || nfile < 0 || nfile > FILE_LIST_LEN) abort();
        re_compute(count, result, op);
        break;
      case 2: add_variable_to_order(work_c[0], work_i[0]); break;
      case 3: reorder_behind_sources(work_c[0], work_i[0]); break;
      case 4: delete_variable_from_order(work_c[0], work_i[0]); break;
      default: delete_computed_part_def(work_i[0]); break;
    }
    if (Computed_order_num < 0 || Computed_order_num > NCV_ORDER_LEN) abort();
  }
  reset();
  return 0;
}
