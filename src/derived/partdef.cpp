#include "derived/partdef.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "calc/compval.h"
#include "derived/extract.h"
#include "model/part.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr const char* REPORT_FILE = "extract";

int32_t* int_list(int n, const char* func) {
  return static_cast<int32_t*>(cx_d1calloc(static_cast<size_t>(std::max(n, 1)), sizeof(int32_t), func, REPORT_FILE,
                                           __LINE__));
}

bool derived_number_ok(int number, int kind) {
  if (!valid_part_number(number)) return false;
  const int slot = Part_cross[number];
  // An existing part of another kind keeps its content: a record would refill it at the next
  // re-evaluation.
  return slot < 0 || !Parts[slot] || Parts[slot]->part_kind == kind;
}

}  // namespace

CPART_DEF* store_derived_record(const DerivedRecordStep& step, int nparents, int32_t* parents) {
  if (!How_computed_parts[step.number]) allocate_new_variable(step.number, NCLASS_PART);
  CPART_DEF* d = How_computed_parts[step.number];
  if (!d) {
    free(parents);
    return nullptr;
  }
  if (step.is_new) ++Numcompp;
  if (step.is_new || step.order_existing) add_variable_to_order(NCLASS_PART, step.number);
  free(d->parents);
  d->parents = parents;
  if (step.replace_text) {
    free(d->subset);
    d->subset = nullptr;
  }
  d->w[0] = step.kind;
  d->w[1] = nparents;
  return d;
}

// "extract part": n, the parents, the new number and, when that number has no part, one mode per
// parent. Replies the builder's status, 1 when nothing was built, -1 for a refused request.
int extract_it() {
  static int32_t parents_in[DERIVED_MAX_PARENTS];
  static int32_t modes_in[DERIVED_MAX_PARENTS];
  int n = 0, got = 0, number = -1, got_modes = 0;
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  bool bad = n < 0 || n > DERIVED_MAX_PARENTS;
  if (ccrinn(Isockt, 1, parents_in, DERIVED_MAX_PARENTS, &got) < 0) bad = true;
  if (ccrint(Isockt, 1, &number) < 0) return -1;
  // The client sends modes whenever it believes the part new.
  const bool is_new = !valid_part_number(number) || Part_cross[number] < 0;
  if (is_new) {
    if (ccrinn(Isockt, 1, modes_in, DERIVED_MAX_PARENTS, &got_modes) < 0 || got_modes != n) bad = true;
  }
  if (got != n || !derived_number_ok(number, PK_EXTRACT)) bad = true;
  if (bad) return ccsint(Isockt, -1);

  int32_t* parents = int_list(n, " ");
  int32_t* modes = nullptr;
  const CPART_DEF* old = How_computed_parts[number];
  if (parents) {
    modes = int_list(n, " ");
    if (modes) {
      std::copy(parents_in, parents_in + n, parents);
      if (is_new) {
        std::copy(modes_in, modes_in + n, modes);
      } else if (old && old->reps) {
        // An existing record keeps its modes; parents beyond them take mode 0.
        std::copy(old->reps, old->reps + std::min(n, old->w[1]), modes);
      }
    }
  }
  if (!parents || !modes) {
    free(parents);
    free(modes);
    return ccsint(Isockt, -1);
  }
  int status = 1;
  if (is_new) status = extract_part(n, parents, modes, number);
  if (status == 1 && find_part(number) >= 0) {
    CPART_DEF* d = store_derived_record({number, PK_EXTRACT, is_new, false, false}, n, parents);
    if (!d) {
      free(modes);
      return ccsint(Isockt, -1);
    }
    free(d->reps);
    d->reps = modes;
    d->w[4] = number;
  } else {
    free(parents);
    free(modes);
  }
  return ccsint(Isockt, status);
}

// "subset part": n, the new number and the text length; reply 1 when the request can be taken
// (else -1 and nothing more is read); the parents and the text; the builder's status.
int subset_it() {
  int n = 0, number = -1, len = 0;
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  if (ccrint(Isockt, 1, &number) < 0) return -1;
  if (ccrint(Isockt, 1, &len) < 0) return -1;
  int32_t* parents = nullptr;
  char* text = nullptr;
  if (n >= 1 && n <= DERIVED_MAX_PARENTS && len >= 1 && len <= SUBSET_MAX_TEXT) {
    parents = int_list(n, "subset_it - parent_parts");
    if (parents)
      text = static_cast<char*>(cx_d1calloc(static_cast<size_t>(len) + 2, 1, "subset_it - build_line", REPORT_FILE,
                                            __LINE__));
  }
  if (!parents || !text) {
    free(parents);
    return ccsint(Isockt, -1);
  }
  if (ccsint(Isockt, 1) < 0) {
    free(parents);
    free(text);
    return -1;
  }
  int got = 0, text_len = 0;
  bool bad = ccrinn(Isockt, 1, parents, n, &got) < 0 || got != n;
  // Room for the terminator a client may send with the text.
  if (ccrstr(Isockt, 1, text, len + 1, &text_len) < 0) bad = true;
  text[std::clamp(text_len, 0, len)] = '\0';
  if (!derived_number_ok(number, PK_SUBSET)) bad = true;
  if (bad) {
    free(parents);
    free(text);
    return ccsint(Isockt, -1);
  }
  const bool is_new = Part_cross[number] < 0;
  int status = 1;
  if (is_new) status = subset_part(n, parents, number, text);
  if (status == 1 && find_part(number) >= 0) {
    CPART_DEF* d = store_derived_record({number, PK_SUBSET, is_new, false, true}, n, parents);
    if (!d) {
      free(text);
      return ccsint(Isockt, -1);
    }
    d->subset = text;
    d->w[4] = number;
  } else {
    free(parents);
    free(text);
  }
  return ccsint(Isockt, status);
}
