// The Zomp model record, the bank store and the translation of parts into their own nodes.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "ownformat/geom.h"
#include "readers/zomp4read.h"
#include "reading/geomnames.h"
#include "server/errors.h"

T4_RECORD T4;
int Nnode = 0;
int Buflen = 0;
BANKBUF Bankbuf;

namespace {

constexpr const char* SRC = "zomp4read";
const char* const Slot_tag[T4_SLOT_COUNT] = {"TA_D2FAST", "TA_D1",        "TA_D1",     "TA_D1",    "TA_D1",
                                             "TA_D1",     "TA_D1_SLOOP",  "TA_D1_STR", "TA_D1_STR"};

void report(const char* tag, const char* detail, int e) {
  Cx_err = CXE_MEMORY;
  cx_report_error(tag, SRC, __LINE__, detail, e);
}

// A record slot: grows keeping its records, clears the requested extent.
template <class T>
int alloc_records(TaSlot<T>& s, int rows, int zero, const char* tag) {
  if (rows <= 0) {
    report(tag, "Allocating zero memory", errno);
    return -1;
  }
  if (rows > s.n) {
    void* p = s.p;
    if (!cx_d1realloc(&p, static_cast<size_t>(s.n), static_cast<size_t>(rows), sizeof(T), tag, SRC, __LINE__))
      return -1;
    s.p = static_cast<T*>(p);
    s.n = rows;
  }
  if (zero) memset(static_cast<void*>(s.p), 0, static_cast<size_t>(rows) * sizeof(T));
  return 1;
}

}  // namespace

int t4_alloc(int slot, int rows, int cols, int zero) {
  if (slot < 0 || slot >= T4_SLOT_COUNT) return -1;
  if (slot == T4_COORDS) return grow_float_rows(T4.coords, rows, cols, zero, SRC);
  if (slot == T4_POLYGONS) return alloc_records(T4.polygons, rows, zero, Slot_tag[slot]);
  if (slot == T4_SOLIDS) return alloc_records(T4.solids, rows, zero, Slot_tag[slot]);
  int64_t n = rows;
  if (slot == T4_LABEL_COUNTS) n *= T4_COUNT_TYPES;
  if (n > INT32_MAX) {
    report(Slot_tag[slot], D1CALLOC_FAILED, ENOMEM);
    return -1;
  }
  return grow_int_array(T4.ints[slot - 1], static_cast<int>(n), zero, Slot_tag[slot], SRC);
}

void t4_free(int slot) {
  if (Geom_change != 0 || slot < 0 || slot >= T4_SLOT_COUNT) return;
  if (slot == T4_COORDS) {
    release_float_rows(T4.coords);
  } else if (slot == T4_POLYGONS) {
    free(T4.polygons.p);
    T4.polygons = {};
  } else if (slot == T4_SOLIDS) {
    free(T4.solids.p);
    T4.solids = {};
  } else {
    free(T4.ints[slot - 1].p);
    T4.ints[slot - 1] = {};
  }
}

// ---- bank store ------------------------------------------------------------------------------------

namespace {

void release_banks() {
  for (int b = 0; b < Bankbuf.nbanks; ++b) free(Bankbuf.banks[b]);
  free(Bankbuf.banks);
  Bankbuf = BANKBUF{};
}

int first_bank(int n) {
  Bankbuf.banks = static_cast<int32_t**>(cx_d1calloc(1, sizeof(int32_t*), "init_bankbuf - 1", SRC, __LINE__));
  if (!Bankbuf.banks) return 1;
  Bankbuf.banks[0] = static_cast<int32_t*>(cx_d1calloc(static_cast<size_t>(n), sizeof(int32_t), "init_bankbuf - 2", SRC, __LINE__));
  if (!Bankbuf.banks[0]) {
    release_banks();
    return 1;
  }
  Bankbuf.nbanks = 1;
  Buflen = n;
  Bankbuf.next = 0;
  return 0;
}

// Appends banks until bank k exists.
bool ensure_bank(int64_t k) {
  while (Bankbuf.nbanks <= k)
    if (increase_bankbuf() != 0) return false;
  return true;
}

}  // namespace

int init_bankbuf(int n) {
  if (Buflen <= 0 || Bankbuf.nbanks == 0) {
    if (n <= 0) return 0;
    release_banks();
    return first_bank(n);
  }
  if (n > Buflen) {
    release_banks();
    return first_bank(n);
  }
  Bankbuf.next = 0;
  return 0;
}

int increase_bankbuf() {
  if (Buflen <= 0) return 1;
  void* p = Bankbuf.banks;
  if (!cx_d1realloc(&p, static_cast<size_t>(Bankbuf.nbanks), static_cast<size_t>(Bankbuf.nbanks) + 1,
                    sizeof(int32_t*), "increase_bankbuf - 1", SRC, __LINE__))
    return 1;
  Bankbuf.banks = static_cast<int32_t**>(p);
  int32_t* bank = static_cast<int32_t*>(cx_d1calloc(static_cast<size_t>(Buflen), sizeof(int32_t), "init_bankbuf - 2", SRC, __LINE__));
  if (!bank) return 1;
  Bankbuf.banks[Bankbuf.nbanks++] = bank;
  return 0;
}

int locate_bankbuf(int position, int* bank, int* offset) {
  if (Buflen <= 0 || position < 0) {
    fputs("Error in bankbuf retrieval\n", stdout);
    return 1;
  }
  *bank = position / Buflen;
  *offset = position % Buflen;
  if (*bank >= Bankbuf.nbanks) {
    fputs("Error in bankbuf retrieval\n", stdout);
    return 1;
  }
  return 0;
}

int reserve_bankbuf(int n, int* bank, int* offset) {
  if (n <= 0 || Buflen <= 0 || n > Buflen) return -1;
  int64_t b = Bankbuf.next / Buflen;
  int64_t o = Bankbuf.next % Buflen;
  int64_t pos = Bankbuf.next;
  if (o + n > Buflen) {
    ++b;
    o = 0;
    pos = b * Buflen;
  }
  // a run that fills its bank makes the next bank exist for the next reservation
  const int64_t need = o + n == Buflen ? b + 1 : b;
  // positions are single ints
  if (pos + n > INT32_MAX || !ensure_bank(need)) return -1;
  *bank = static_cast<int>(b);
  *offset = static_cast<int>(o);
  Bankbuf.next = pos + n;
  return static_cast<int>(pos);
}

int32_t* bank_run(int position, int n) {
  if (Buflen <= 0 || position < 0 || n <= 0 || n > Buflen) return nullptr;
  const int b = position / Buflen, o = position % Buflen;
  if (b >= Bankbuf.nbanks || o + n > Buflen) return nullptr;
  return Bankbuf.banks[b] + o;
}

void free_bankbuf() {
  if (Geom_change != 0) return;
  release_banks();
}

// ---- parts ----------------------------------------------------------------------------------------

void t4_drop_all_parts() {
  while (Numparts > 0) {
    const int before = Numparts;
    const int client = Parts[Numparts - 1] ? Parts[Numparts - 1]->gui_part_num : -1;
    int s = 0;
    delete_part(client, &s);
    if (Numparts == before) delete_part_internal(Numparts - 1, client);
    if (Numparts == before) break;
  }
  reset_part_cross();
}

void t4_clear_type_table() {
  Tot_num_elements = 0;
  Num_elem_types = 0;
  for (int k = 0; k < ELEM_DESC_ROWS; ++k) {
    Elem_desc[k][0] = '\0';
    Num_of_type[k] = 0;
  }
}

void t4_count_type(int type) {
  if (type < 0 || type >= DEFINED_TYPES) return;
  ++Tot_num_elements;
  if (Num_of_type[type]++ == 0) {
    snprintf(Elem_desc[type], ELEM_DESC_LEN, "%s", Canbe[type].name);
    ++Num_elem_types;
  }
}

int t4_label_part(int f, int first) {
  int num = f;
  if (first) {
    get_avail_part_number(&num);
  } else {
    find_existing_part_num(&num);
    if (num < 0) {
      num = f;
      get_avail_part_number(&num);
    }
  }
  if (!valid_part_number(num)) return -1;
  int slot = Part_cross[num];
  if (slot < 0) {
    slot = Numparts;
    if (slot >= MAXPART || parts_alloc(slot) != 1) return -1;
    Part_cross[num] = slot;
    ++Numparts;
  } else {
    zero_part(num, &slot);
    if (slot < 0) return -1;
  }
  PART* p = Parts[slot];
  p->gui_part_num = num;
  p->file_lab_num = f;
  p->file_seq_num = f;
  p->sweep_parent = -1;
  p->map_built = 0;
  p->nsided_map_built = 0;
  snprintf(p->description, DESCRIPTION_LEN, "Part %d", f);
  p->geom_step = get_tspan_cur_step(0, 0);
  return slot;
}

// ---- translation ---------------------------------------------------------------------------------

namespace {

// The local nodes of one part. map holds 0 for every node outside the part on entry and on return.
int translate_one(int slot, int32_t* map, std::vector<int32_t>& used) {
  PART* p = Parts[slot];
  ORIG* o = Origs[slot];
  if (!p) return 0;
  used.clear();
  int lo = Nnode + 1, hi = 0;  // range of the global numbers used
  for (int t = 0; t < T4_COUNT_TYPES; ++t)
    for (int r = 0; r < p->ne[t]; ++r) {
      const int32_t* row = p->ele_con[t][r];
      for (int c = 0; c < Conmany[t]; ++c) {
        const int g = row[c];
        if (g < 1 || g > Nnode) {
          for (int32_t u : used) map[u] = 0;
          return 1;
        }
        if (map[g] == 0) {
          map[g] = -1;
          used.push_back(g);
          lo = std::min(lo, g);
          hi = std::max(hi, g);
        }
      }
    }
  // local numbers in global order: a part that fills much of its range walks the flags there, a
  // sparse one sorts its list
  if (used.size() > static_cast<size_t>(hi - lo + 1) / 8) {
    size_t k = 0;
    for (int g = lo; g <= hi; ++g)
      if (map[g] != 0) used[k++] = g;
  } else {
    std::sort(used.begin(), used.end());
  }
  const int n = static_cast<int>(used.size());
  auto fail = [&] {
    for (int32_t u : used) map[u] = 0;
    return 1;
  };
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1 || inpart_alloc(slot, NODEID, 0, n + 1, 0, 1) != 1) return fail();
  float* const* xyz = T4.coords.p;
  for (int k = 1; k <= n; ++k) {
    const int g = used[static_cast<size_t>(k - 1)];
    map[g] = k;
    for (int c = 0; c < 3; ++c) p->coords[c][k] = xyz[g - 1][c];
    p->nodeid[k] = g;
  }
  p->nnode = n;
  if (o) o->nnode = n;
  int id = 0;
  for (int t = 0; t < T4_COUNT_TYPES; ++t) {
    if (p->ne[t] <= 0) continue;
    // every id is set below
    if (inpart_alloc(slot, ELEID, t, p->ne[t], 0, 0) != 1) return fail();
    for (int r = 0; r < p->ne[t]; ++r) {
      int32_t* row = p->ele_con[t][r];
      for (int c = 0; c < Conmany[t]; ++c) row[c] = map[row[c]];
      p->eleid[t][r] = ++id;
    }
  }
  for (int32_t u : used) map[u] = 0;
  if (n > 0) {
    // the node map is the list of global numbers; the node ids hold the same
    if (inpart_alloc(slot, FNODE_MAP, 0, n + 1, 0, 1) != 1) return 2;
    p->node_map_flag = 1;
    for (int k = 1; k <= n; ++k) p->fnode_map[k] = used[static_cast<size_t>(k - 1)];
  }
  set_twod(slot);
  return 0;
}

}  // namespace

int translator4M(int all, int slot) {
  const int from = all ? 0 : slot;
  const int to = all ? Numparts : slot + 1;
  if (from < 0 || to > Numparts) return 1;
  if (from >= to) return 0;
  if (Nnode < 0 || (Nnode > 0 && (!T4.coords.p || T4.coords.rows < Nnode || T4.coords.cols < 3))) return 1;
  if (temp_alloc(T_FLINT, Nnode + 1, 0, 1) != 1) return 1;
  static std::vector<int32_t> used;
  for (int s = from; s < to; ++s) {
    int rc = translate_one(s, TA.flint.p, used);
    if (rc == 2) return 1;  // the part is complete but for its node map
    if (rc != 0) {
      // parts that keep global node numbers are of no use: this one and every later one
      for (int k = to - 1; k >= s; --k) {
        int gone = 0;
        if (k < Numparts && Parts[k]) delete_part(Parts[k]->gui_part_num, &gone);
      }
      return 1;
    }
  }
  t4_free(T4_LABELS);
  return 0;
}

// ---- fixed-width text blocks ----------------------------------------------------------------------

int64_t t4_block_bytes(int64_t n, int k, int f, int w) {
  if (n <= 0) return 0;
  const int64_t lines = (n + k - 1) / k;
  const int64_t body = static_cast<int64_t>(f) * n;
  return n % k == 0 ? body + static_cast<int64_t>(w) * lines - 1 : body + static_cast<int64_t>(w) * (lines - 1);
}

namespace {
int64_t Block_len = 0;  // bytes of the block in CB
}  // namespace

int64_t t4_read_block(FILE* fp, int64_t bytes) {
  Block_len = 0;
  if (bytes < 0 || bytes >= INT32_MAX) return -1;
  if (bytes > CB.size && cbuf_alloc(static_cast<int>(bytes)) != 1) return -1;
  if (bytes == 0) return 0;
  const size_t got = fread(CB.Cbuf, 1, static_cast<size_t>(bytes), fp);
  CB.Cbuf[got] = '\0';
  Block_len = static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

namespace {

// Field i of the block as a trimmed text.
bool field_text(int64_t i, int k, int f, int w, char* out, int cap) {
  const int64_t line = i / k, col = i % k;
  const int64_t at = line * (static_cast<int64_t>(k) * f + w) + col * f;
  if (at < 0 || at >= Block_len || f >= cap) return false;
  const char* s = CB.Cbuf + at;
  int b = 0, e = static_cast<int>(std::min<int64_t>(f, Block_len - at));
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n' || s[e - 1] == '\0')) --e;
  memcpy(out, s + b, static_cast<size_t>(e - b));
  out[e - b] = '\0';
  return true;
}

}  // namespace

bool t4_field_int(int64_t i, int k, int f, int w, int32_t* v) {
  char t[32];
  if (!field_text(i, k, f, w, t, sizeof t)) return false;
  const char* b = t;
  if (*b == '+') ++b;
  const char* e = t + strlen(t);
  auto r = std::from_chars(b, e, *v);
  return r.ec == std::errc() && r.ptr == e;
}

bool t4_field_real(int64_t i, int k, int f, int w, float* v) {
  char t[32];
  if (!field_text(i, k, f, w, t, sizeof t)) return false;
  for (char* c = t; *c; ++c)
    if (*c == 'd' || *c == 'D') *c = 'e';  // Fortran double exponents
  const char* b = t;
  if (*b == '+') ++b;
  const char* e = t + strlen(t);
  auto r = std::from_chars(b, e, *v);
  return r.ec == std::errc() && r.ptr == e;
}

// Next integer of free-format text; false at the end of the file or on a word that is no integer.
bool t4_next_int(FILE* fp, int32_t* v) {
  int c = fgetc(fp);
  while (c != EOF && isspace(c)) c = fgetc(fp);
  char word[24];
  int n = 0;
  while (c != EOF && !isspace(c)) {
    if (n < static_cast<int>(sizeof word) - 1) word[n++] = static_cast<char>(c);
    c = fgetc(fp);
  }
  if (c != EOF) ungetc(c, fp);
  if (n == 0 || n >= static_cast<int>(sizeof word) - 1) return false;
  word[n] = '\0';
  const char* b = word[0] == '+' ? word + 1 : word;
  auto r = std::from_chars(b, word + n, *v);
  return r.ec == std::errc() && r.ptr == word + n;
}

void t4_skip_line(FILE* fp) {
  int c = 0;
  while ((c = fgetc(fp)) != EOF && c != '\n') {
  }
}

void t4_extents_and_plane(int nodes) {
  for (int i = 0; i < nodes; ++i) {
    const float* r = T4.coords.p[i];
    widen_model_extents(r[0], r[1], r[2], i == 0);
    if (Zomp2d_zval == ZOMP2D_UNKNOWN)
      Zomp2d_zval = r[2];
    else if (r[2] != Zomp2d_zval)
      Zomp2d = 0;
  }
}
