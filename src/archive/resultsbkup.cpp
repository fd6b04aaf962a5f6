/*
 * Writes and reads one archive section that carries time sets, periodic frames, the variable table
 * and file sets as an untagged stream of 4-byte words and fixed-length byte runs. With no tags to
 * resynchronise on, each save step has a restore step that must consume the same values in the
 * same order under the same conditions. Later parts lean on earlier ones: step counts come from
 * the time sets, and the variable summary sizes the slot loops and the file-set columns. The data
 * lives in globals (Tym, Pframe, Vsum, Vars, T1file) that restore replaces in place, so a restore
 * that fails midway leaves them partly replaced.
 */
#include "archive/resultsbkup.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "archive/archive.h"
#include "archive/bkupio.h"
#include "derived/period.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/fileset.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr const char* SECTION = "results_bkup";
constexpr const char* FN = "results_bkup";
constexpr int MAX_TSET_ID = MAX_SETS - 1;      // 301
constexpr int MAX_FSET_ID = MAX_FSETS - 1;     // 301
constexpr uint32_t MASK20 = 0xFFFFFu;          // the 20-bit number in bits 3-22 of the flag word
constexpr uint32_t BIT_PARTIALS = 1u << 23;    // partial-element counts present
constexpr uint32_t BIT_UNDEFS = 1u << 24;      // undefined-value tables present
constexpr int MAX_FILE_NUMBER16 = 65535;       // file index and step number are 16 bits

// Records the detail on the section's io object and yields -1, so a restore step can report and
// leave in one return statement.
int fail(BkupIo& io, const char* detail) {
  io.bad(detail);
  return -1;
}

// The message is cut to CX_ERR_MSG_LEN. Formats with a single %d are fine too, because
// printf-style calls ignore surplus arguments.
int fail_n(BkupIo& io, const char* fmt, int a, int b = 0) {
  char detail[CX_ERR_MSG_LEN];
  snprintf(detail, sizeof detail, fmt, a, b);
  return fail(io, detail);
}

// Reports an allocation failure in the error-report form and ends the restore.
int alloc_failed(const char* text) {
  CX_ERROR(FN, text);
  return -1;
}

// Same formatting as fail_n, but the text goes to the error report instead of the section's io
// object.
int alloc_failed_n(const char* fmt, int a, int b = 0) {
  char text[CX_ERR_MSG_LEN];
  snprintf(text, sizeof text, fmt, a, b);
  return alloc_failed(text);
}

// ---- spans ----

void span_client(const TSPAN& s, int32_t* w) {
  // Three words in the order before, between, after. set_span_client reads them back by the same
  // positions.
  w[0] = s.before_def;
  w[1] = s.between_def;
  w[2] = s.after_def;
}
void span_defs(const TSPAN& s, int32_t* w) {
  // The between table comes first and the outside table starts TSPAN_NDEFS words later, so one
  // span fills 2 * TSPAN_NDEFS words. The fixed offsets used elsewhere (12, 22, 32 and 14, 24)
  // count on that being 10.
  memcpy(w, s.between_allowed, sizeof s.between_allowed);
  memcpy(w + TSPAN_NDEFS, s.outside_allowed, sizeof s.outside_allowed);
}
void set_span_client(TSPAN& s, const int32_t* w) {
  s.before_def = w[0];
  s.between_def = w[1];
  s.after_def = w[2];
}
void set_span_defs(TSPAN& s, const int32_t* w) {
  memcpy(s.between_allowed, w, sizeof s.between_allowed);
  memcpy(s.outside_allowed, w + TSPAN_NDEFS, sizeof s.outside_allowed);
}

// Decides whether a time set is written in full or as a single 0 flag. A set without steps or
// times, or of a kind other than TSET_GIVEN, gets the 0, and restore then skips its id.
bool tset_saved(int id) {
  const TSET* ts = Tym.set[id];
  return ts && ts->n_steps > 0 && ts->sim_times && ts->kind == TSET_GIVEN;
}

// ---- save ----

bool put_name(BkupIo& io, const char* s, size_t cap) {
  // The buffer starts zeroed and the whole of it is written, so the field has a fixed length and
  // the bytes after the name are always 0. strnlen stops at cap, so a source array without a
  // terminator is not overrun, and the last byte stays 0 even for a name that is too long.
  char buf[RESULTS_NAME_BYTES] = {};
  size_t n = strnlen(s, cap < sizeof buf ? cap : sizeof buf);
  if (n > sizeof buf - 1) n = sizeof buf - 1;
  memcpy(buf, s, n);
  return io.put_bytes(buf, sizeof buf);
}

// n entries from an array of `have` entries, the missing ones as 0.
template <class T>
bool put_padded(BkupIo& io, const T* a, int have, int n) {
  // k is how many entries really exist, at most n, and 0 for a null array. With have 3 and n 5,
  // three values are written and then (5 - 3) * 4 = 8 zero bytes; with have 8 and n 5, five values
  // and no padding. n must not be negative, since n - k is turned into a size_t.
  int k = a ? (have < n ? have : n) : 0;
  if (k < 0) k = 0;
  bool ok = true;
  if constexpr (sizeof(T) == 4 && std::is_same_v<T, float>)
    ok = io.put_f32s(a, static_cast<size_t>(k));
  else
    ok = io.put_i32s(a, static_cast<size_t>(k));
  return ok && io.put_zeros(static_cast<size_t>(n - k) * 4);
}

bool save_header(BkupIo& io) {
  if (!io.put_f32(RESULTS_DATA_VERSION) || !put_name(io, Modl_geom_name, sizeof Modl_geom_name) ||
      !io.put_f32(Undef_value))
    return false;
  int32_t w[RESULTS_TIME_HEADER];
  int k = 0;
  // A missing frame table is saved as count 0, which matches save_frames writing nothing in that
  // case.
  w[k++] = Pframe ? Pframe_alloc : 0;
  w[k++] = Tym.cur_set;
  w[k++] = Tym.modl_geom_tset;
  w[k++] = Tym.meas_geom_tset;
  w[k++] = Tym.time_const_meas;
  w[k++] = Tym.time_const_meas_var;
  w[k++] = Tym.time_const_modl_var;
  w[k++] = Tym.max_set;
  // Eight words have been filled by now, so the client flags land at 8 and 11 and the allowed
  // tables at 14 and 24. restore_header uses those numbers directly, so a word added above shifts
  // every one of them.
  span_client(Tym.modl_geom_span, w + k);
  k += 3;
  span_client(Tym.meas_geom_span, w + k);
  k += 3;
  span_defs(Tym.modl_geom_span, w + k);
  k += 2 * TSPAN_NDEFS;
  span_defs(Tym.meas_geom_span, w + k);
  float t[RESULTS_TIME_FLOATS] = {Tym.modl_geom_span.cur_step, Tym.modl_geom_span.cur_time,
                                  Tym.meas_geom_span.cur_step, Tym.meas_geom_span.cur_time, Tym.active_time};
  return io.put_i32s(w, RESULTS_TIME_HEADER) && io.put_f32s(t, RESULTS_TIME_FLOATS);
}

bool save_tsets(BkupIo& io) {
  // Restore expects one flag for each id from 0 up to and including the saved max_set: a max_set
  // of 2 means three flags, even if only one set has data. The cap keeps the index inside Tym.set.
  int top = Tym.max_set < MAX_TSET_ID ? Tym.max_set : MAX_TSET_ID;
  for (int id = 0; id <= top; ++id) {
    if (!tset_saved(id)) {
      if (!io.put_i32(0)) return false;
      continue;
    }
    const TSET* ts = Tym.set[id];
    // Word layout: 0-5 the plain fields, 6-8 and 9-11 the client flags of the two spans, 12-21 and
    // 22-31 their allowed tables, 32 own_desc. restore_tsets picks the fields out by these
    // positions.
    int32_t w[RESULTS_TSET_INTS] = {ts->kind, ts->cycles, ts->n_steps, ts->fname_beg, ts->fname_inc, ts->flags};
    span_client(ts->modl_span, w + 6);
    span_client(ts->meas_span, w + 9);
    span_defs(ts->modl_span, w + 12);
    span_defs(ts->meas_span, w + 22);
    w[32] = ts->own_desc;
    float f[4] = {ts->modl_span.cur_step, ts->modl_span.cur_time, ts->meas_span.cur_step, ts->meas_span.cur_time};
    if (!io.put_i32(1) || !io.put_i32s(w, RESULTS_TSET_INTS) || !io.put_f32s(f, 4) ||
        !io.put_bytes(ts->desc, TSET_DESC_LEN))
      return false;
    int n = ts->n_steps;
    // The times are padded to the step count, because restore reads exactly n of them whatever the
    // array's allocated length was.
    if (!put_padded(io, ts->sim_times, ts->sim_times_alloc, n) || !io.put_i32(ts->fname_nums ? 1 : 0)) return false;
    // No length is consulted here, so fname_nums must hold at least n_steps entries.
    if (ts->fname_nums && !io.put_i32s(ts->fname_nums, static_cast<size_t>(n))) return false;
  }
  return true;
}

bool save_frames(BkupIo& io) {
  if (!Pframe || Pframe_alloc <= 0) return true;
  // All fixed-size images go out before any instance list. Restore can then check every frame's
  // member and copy counts before it allocates the variable-length lists that depend on them.
  for (int f = 0; f < Pframe_alloc; ++f)
    if (!pframe_put_image(io, Pframe[f])) return false;
  for (int f = 0; f < Pframe_alloc; ++f) {
    const PFRAME& r = Pframe[f];
    // No flag is written for a skipped frame: restore_frames repeats this test on the counts it
    // has just read from the image.
    if (r.nmembers == 0 || r.ncopies == 0) continue;
    for (int m = 0; m < r.nmembers && m < PFRAME_MEMBERS; ++m)
      if (!put_padded(io, r.inst_ids[m], r.inst_alloc, r.ncopies)) return false;
  }
  return true;
}

bool save_summary(BkupIo& io) {
  // The last two words are highest slot numbers, not counts, so -1 is a legal value there and
  // means no slot at all. restore_summary reads the words by position.
  int32_t w[RESULTS_SUMMARY_INTS] = {Vsum.highest,   Vsum.numfilcon, Vsum.numcmpcon, Vsum.numactcon, Vsum.numfilsca,
                                     Vsum.numcmpsca, Vsum.numactsca, Vsum.numfilvec, Vsum.numcmpvec, Vsum.numactvec,
                                     Vsum.numfilten, Vsum.numcmpten, Vsum.numactten, Vsum.maxfilvar, Vsum.maxmeavar};
  return io.put_i32s(w, RESULTS_SUMMARY_INTS);
}

// A null table and a table with a null row count alike as absent, so callers need a single flag
// for both.
template <class T>
bool present(const ETYP_STEPS<T>* tab, int t) {
  return tab && tab->a[t];
}

// An absent table or row is written as n zeros, which lets a caller write a table whose presence
// was not flagged separately.
template <class T>
bool put_table_slot(BkupIo& io, const ETYP_STEPS<T>* tab, int t, int n) {
  return put_padded(io, tab ? tab->a[t] : nullptr, tab ? tab->n[t] : 0, n);
}

// n is the step count of the side this record belongs to, and it sets the length of every per-step
// row below. With n of 0 the presence flags are still written but no rows follow.
bool save_fvin(BkupIo& io, const FVAR& v, const FVIN& in, int n) {
  if (!io.put_f32(in.vc_val) || !put_name(io, in.fname, sizeof in.fname)) return false;
  if (!io.put_i32(in.vf_begoff ? 1 : 0)) return false;
  if (in.vf_begoff && n > 0 && !put_padded(io, in.vf_begoff, in.vf_nbegoff, n)) return false;
  uint32_t fl = in.vf_flags;
  // The count is limited to the rows allocated, so the loop below does not read past the list when
  // vf_nlparts is the larger number.
  int np = in.vf_lparts ? static_cast<int>(in.vf_nlparts < in.vf_alparts ? in.vf_nlparts : in.vf_alparts) : 0;
  // The packed flag word is split into separate ints: bits 0, 1 and 2, the 20-bit number, the part
  // count, then bits 23 and 24. For example 0x0080001D gives 1, 0, 1, then 3 (bits 3 and 4), the
  // part count, then 1 and 0. Bits above 24 are not saved.
  int32_t w[RESULTS_FVIN_INTS] = {static_cast<int32_t>(fl & 1u),
                                  static_cast<int32_t>((fl >> 1) & 1u),
                                  static_cast<int32_t>((fl >> 2) & 1u),
                                  static_cast<int32_t>((fl >> 3) & MASK20),
                                  np,
                                  static_cast<int32_t>((fl >> 23) & 1u),
                                  static_cast<int32_t>((fl >> 24) & 1u)};
  if (!io.put_i32s(w, RESULTS_FVIN_INTS)) return false;
  for (int p = 0; p < np; ++p) {
    const VFLPART& lp = in.vf_lparts[p];
    // A row without any table costs one 0 here instead of a run of flags for each element slot.
    bool tables = lp.deloff || lp.any_fundef || lp.fundef_val || lp.n_partials;
    if (!io.put_i32(lp.fpart) || !io.put_i32(lp.found) || !io.put_i32(tables ? 1 : 0)) return false;
    if (!tables) continue;
    for (int t = 0; t < DEFINED_TYPES1; ++t) {
      bool has = present(lp.deloff, t);
      if (!io.put_i32(has ? 1 : 0)) return false;
      if (has && n > 0 && !put_table_slot(io, lp.deloff, t, n)) return false;
    }
    // The bit in the flag word, not the pointer, decides whether this block exists in the stream.
    // Restore tests the same bit, which it has already read, so the two conditions must stay
    // identical.
    if (fl & BIT_UNDEFS)
      for (int t = 0; t < DEFINED_TYPES1; ++t) {
        bool has = present(lp.any_fundef, t);
        if (!io.put_i32(has ? 1 : 0)) return false;
        // fundef_val has no flag of its own. It always follows any_fundef, and is written as zeros
        // if it is missing, so restore can read both rows after one flag.
        if (has && n > 0 && (!put_table_slot(io, lp.any_fundef, t, n) || !put_table_slot(io, lp.fundef_val, t, n)))
          return false;
      }
    if (fl & BIT_PARTIALS)
      for (int t = 0; t < DEFINED_TYPES1; ++t) {
        bool has = present(lp.n_partials, t);
        if (!io.put_i32(has ? 1 : 0)) return false;
        if (has && n > 0 && !put_table_slot(io, lp.n_partials, t, n)) return false;
      }
  }
  // The per-step constant list is left out for the variable whose name starts with the
  // TIME_CONST_NAME prefix. Restore makes the same choice from the name and flags it has read, so
  // both must precede this point in the stream.
  if ((fl & VF_PER_STEP) && strncmp(v.name, TIME_CONST_NAME, TIME_CONST_PREFIX) != 0) {
    const FLIS* l = in.vc_lis;
    // Capacity and count are saved separately. A list without an array keeps its capacity but has
    // count 0, and a missing list is written as two zeros.
    int c = l && l->a ? l->n : 0;
    if (!io.put_i32(l ? l->nalloc : 0) || !io.put_i32(c)) return false;
    if (c > 0 && !io.put_f32s(l->a, static_cast<size_t>(c))) return false;
  }
  return true;
}

bool save_vars(BkupIo& io) {
  if (!io.put_i32(Vars ? 1 : 0)) return false;
  if (!Vars) return true;
  // Slots are written from 0 to highest inclusive, each led by a flag for whether a record exists
  // and then one for whether it is used. An allocated but unused record thus comes back as an
  // empty record, not as a null slot.
  for (int s = 0; s <= Vsum.highest; ++s) {
    const FVAR* v = vars_record(s);
    if (!io.put_i32(v ? 1 : 0)) return false;
    if (!v) continue;
    if (!io.put_i32(v->used ? 1 : 0)) return false;
    if (!v->used) continue;
    if (!io.put_bytes(v->name, VAR_NAME_LEN)) return false;
    // Words 7, 8, 12 and 13 say which of the four value records follow. restore_vars reads them by
    // position, so a new field in the middle would shift the ones after it.
    int32_t w[RESULTS_VAR_INTS] = {static_cast<int32_t>(v->active),
                                   static_cast<int32_t>(v->origin),
                                   static_cast<int32_t>(v->vref),
                                   v->type,
                                   static_cast<int32_t>(v->modl.tset),
                                   static_cast<int32_t>(v->modl.r_info),
                                   static_cast<int32_t>(v->modl.i_info),
                                   v->modl.r ? 1 : 0,
                                   v->modl.i ? 1 : 0,
                                   static_cast<int32_t>(v->meas.tset),
                                   static_cast<int32_t>(v->meas.r_info),
                                   static_cast<int32_t>(v->meas.i_info),
                                   v->meas.r ? 1 : 0,
                                   v->meas.i ? 1 : 0,
                                   static_cast<int32_t>(v->modl.fset),
                                   static_cast<int32_t>(v->meas.fset),
                                   v->undef,
                                   v->cmplx_kind,
                                   v->parent,
                                   v->ncomp};
    if (!io.put_i32s(w, RESULTS_VAR_INTS) || !io.put_f32(v->modl.freq) || !io.put_f32(v->meas.freq)) return false;
    // The model side and the measured side can be tied to different time sets, so each has its own
    // step count.
    int nm = get_tset_nsteps(s, 0), ns = get_tset_nsteps(s, 1);
    for (const FVIN* in : {v->modl.r, v->modl.i})
      if (in && !save_fvin(io, *v, *in, nm)) return false;
    for (const FVIN* in : {v->meas.r, v->meas.i})
      if (in && !save_fvin(io, *v, *in, ns)) return false;
  }
  return true;
}

// A 64-bit offset column entry in its 4-byte word.
bool put_offsets(BkupIo& io, const int64_t* a, int have, int n) {
  // Columns beyond the row's own length, or all of them when the array is null, are written as 0,
  // so every row has the same width.
  for (int k = 0; k < n; ++k) {
    if (!io.put_word(a && k < have ? a[k] : 0, "file-set step offset")) return false;
  }
  return true;
}

bool save_fsets(BkupIo& io) {
  int32_t w[RESULTS_T1FILE_INTS] = {T1file.single_file,        T1file.cur_set,           T1file.modl_geom_set,
                                    T1file.meas_geom_set,      T1file.modl_geom_borrowed, T1file.meas_geom_borrowed,
                                    T1file.max_set};
  if (!io.put_i32s(w, RESULTS_T1FILE_INTS)) return false;
  // The seven header words are written in either case. Without single_file the section ends here,
  // and restore stops at the same test.
  if (!T1file.single_file) return true;
  int top = T1file.max_set < MAX_FSET_ID ? T1file.max_set : MAX_FSET_ID;
  for (int id = 0; id <= top; ++id) {
    const OTFSET* s = T1file.set[id];
    bool saved = s && s->nalloc > 0 && s->tsteps && s->kind == 1;
    if (!io.put_i32(saved ? 1 : 0)) return false;
    if (!saved) continue;
    int32_t h[4] = {s->kind, s->nfiles, s->time_set, s->nalloc};
    if (!io.put_i32s(h, 4)) return false;
    // The number of rows written comes from the linked time set, not from nalloc, and its flags
    // decide which offset columns are present. Restore derives its row count in the same way,
    // which is why the time sets have to stand first.
    const TSET* ts = s->time_set >= 0 && s->time_set < MAX_SETS ? Tym.set[s->time_set] : nullptr;
    int n = ts ? ts->n_steps : 0;
    int flags = ts ? ts->flags : 0;
    for (int k = 0; k < n; ++k) {
      // A step beyond the allocated rows is written from an empty row, so the stream still holds
      // one row for each step of the time set.
      TSTEP_ROW none{};
      const TSTEP_ROW& r = k < s->nalloc ? s->tsteps[k] : none;
      if (!io.put_i32(r.fnum) || !io.put_i32(r.step_in_file)) return false;
      // The width is the highest slot plus one: maxfilvar 6 gives seven columns for slots 0 to 6,
      // and maxfilvar -1 gives none.
      if ((flags & TSET_MODEL) && Vsum.maxfilvar + 1 > 0 && !put_offsets(io, r.modl_begoff, r.n_modl, Vsum.maxfilvar + 1))
        return false;
      if ((flags & TSET_MEAS) && Vsum.maxmeavar + 1 > 0 && !put_offsets(io, r.meas_begoff, r.n_meas, Vsum.maxmeavar + 1))
        return false;
    }
  }
  return true;
}

int save(FILE* file) {
  BkupIo io(file, SECTION);
  // The chain stops at the first step that fails, so nothing more is written after an error.
  bool ok = save_header(io) && save_tsets(io) && save_frames(io) && save_summary(io) && save_vars(io) &&
            save_fsets(io);
  return ok ? 1 : -1;
}

// ---- restore ----

int restore_header(BkupIo& io, int* nframes) {
  float version = 0.0f;
  char name[RESULTS_NAME_BYTES + 1] = {};
  float undef = 0.0f;
  int32_t w[RESULTS_TIME_HEADER];
  float t[RESULTS_TIME_FLOATS];
  if (!io.get_f32(&version) || !io.get_bytes(name, RESULTS_NAME_BYTES) || !io.get_f32(&undef) ||
      !io.get_i32s(w, RESULTS_TIME_HEADER) || !io.get_f32s(t, RESULTS_TIME_FLOATS))
    return -1;
  if (w[0] < 0 || w[0] > PFRAME_MAX_RECORDS) return fail_n(io, "periodic frame count %d out of range", w[0]);
  if (w[7] < 0 || w[7] > MAX_TSET_ID) return fail_n(io, "highest time set %d out of range", w[7]);
  // These ids are later used to index Tym.set, so a value outside 0 to MAX_TSET_ID is refused now.
  for (int k = 1; k <= 3; ++k)
    if (w[k] < 0 || w[k] > MAX_TSET_ID) return fail_n(io, "time set id %d out of range", w[k]);
  for (int k = 5; k <= 6; ++k)
    if (w[k] < 0 || w[k] > MAX_MAXVARS) return fail_n(io, "time constant slot %d out of range", w[k]);
  // The old sets are released while Tym still describes them, before max_set and the ids are
  // overwritten below.
  free_tsets(1);
  memcpy(Modl_geom_name, name, sizeof Modl_geom_name - 1);
  Modl_geom_name[sizeof Modl_geom_name - 1] = '\0';
  Undef_value = undef;
  *nframes = w[0];
  Tym.cur_set = w[1];
  Tym.modl_geom_tset = w[2];
  Tym.meas_geom_tset = w[3];
  Tym.time_const_meas = w[4];
  Tym.time_const_meas_var = w[5];
  Tym.time_const_modl_var = w[6];
  Tym.max_set = w[7];
  set_span_client(Tym.modl_geom_span, w + 8);
  set_span_client(Tym.meas_geom_span, w + 11);
  set_span_defs(Tym.modl_geom_span, w + 14);
  set_span_defs(Tym.meas_geom_span, w + 24);
  Tym.modl_geom_span.cur_step = t[0];
  Tym.modl_geom_span.cur_time = t[1];
  Tym.meas_geom_span.cur_step = t[2];
  Tym.meas_geom_span.cur_time = t[3];
  Tym.active_time = t[4];
  return 1;
}

int restore_tsets(BkupIo& io) {
  for (int id = 0; id <= Tym.max_set; ++id) {
    int32_t flag = 0;
    if (!io.get_i32(&flag)) return -1;
    if (flag == 0) continue;
    if (flag != 1) return fail_n(io, "time set %d: saved flag %d", id, flag);
    int32_t w[RESULTS_TSET_INTS];
    float f[4];
    char desc[TSET_DESC_LEN];
    if (!io.get_i32s(w, RESULTS_TSET_INTS) || !io.get_f32s(f, 4) || !io.get_bytes(desc, TSET_DESC_LEN)) return -1;
    int n = w[2];
    // The count is compared with what the section can still hold before it sizes an allocation, so
    // a damaged number ends in an error message and not in a huge request.
    if (n < 0 || !io.fits(n, 4)) return fail_n(io, "time set %d: step count %d", id, n);
    // The slot is created as TSET_GIVEN, the one kind the saver writes, and its fields are then
    // replaced with the saved ones.
    if (alloc_init_tsets(id, TSET_GIVEN) != 0 || !Tym.set[id]) return -1;
    TSET* ts = Tym.set[id];
    ts->kind = w[0];
    ts->cycles = w[1];
    ts->n_steps = n;
    ts->fname_beg = w[3];
    ts->fname_inc = w[4];
    ts->flags = w[5];
    set_span_client(ts->modl_span, w + 6);
    set_span_client(ts->meas_span, w + 9);
    set_span_defs(ts->modl_span, w + 12);
    set_span_defs(ts->meas_span, w + 22);
    ts->own_desc = w[32];
    ts->modl_span.cur_step = f[0];
    ts->modl_span.cur_time = f[1];
    ts->meas_span.cur_step = f[2];
    ts->meas_span.cur_time = f[3];
    memcpy(ts->desc, desc, TSET_DESC_LEN);
    // The description is stored as raw bytes, so the terminator is forced here in case the saved
    // text filled the field.
    ts->desc[TSET_DESC_LEN - 1] = '\0';
    // tset_saved lets no set with zero steps through, so no times or name numbers follow such a
    // record in the stream.
    if (n == 0) continue;
    // The capacity is checked as well as the pointer, because n floats are read straight into the
    // array.
    if (alloc_sim_times(id, n) != 0 || !ts->sim_times || ts->sim_times_alloc < n)
      return alloc_failed_n("Calling alloc_sim_times(t=%d,n=%d)", id, n);
    int32_t has_nums = 0;
    if (!io.get_f32s(ts->sim_times, static_cast<size_t>(n)) || !io.get_i32(&has_nums)) return -1;
    if (has_nums == 0) continue;
    if (alloc_fname_nums(id) != 0 || !ts->fname_nums) return alloc_failed("Allocating fname_nums");
    if (!io.get_i32s(ts->fname_nums, static_cast<size_t>(n))) return -1;
  }
  return 1;
}

int restore_frames(BkupIo& io, int nframes) {
  // The old frames go first, even when the section holds none; otherwise they would survive into
  // the restored session.
  pframe_free_all();
  if (nframes == 0) return 1;
  if (!io.fits(nframes, PFRAME_IMAGE_BYTES)) return fail_n(io, "periodic frame count %d beyond the section", nframes);
  Pframe = static_cast<PFRAME*>(calloc(static_cast<size_t>(nframes), sizeof(PFRAME)));
  if (!Pframe) {
    CX_FAIL(CXE_MEMORY, "Pframe:results_bkup", D1CALLOC_FAILED);
    return -1;
  }
  // Set before the images are read, so the table and its length agree if a read fails partway.
  Pframe_alloc = nframes;
  for (int f = 0; f < nframes; ++f) {
    if (!pframe_get_image(io, &Pframe[f])) return -1;
    PFRAME& r = Pframe[f];
    if (r.nmembers < 0 || r.nmembers > PFRAME_MEMBERS) return fail_n(io, "frame %d: member count %d", f, r.nmembers);
    if (r.ncopies < 0 || r.ncopies > PFRAME_MAX_COPIES) return fail_n(io, "frame %d: instance count %d", f, r.ncopies);
    r.inst_alloc = 0;  // no list is held until read below
  }
  for (int f = 0; f < nframes; ++f) {
    PFRAME& r = Pframe[f];
    if (r.nmembers == 0 || r.ncopies == 0) continue;
    // One factor is widened to 64 bits before the multiplication, so the product cannot overflow
    // an int.
    if (!io.fits(static_cast<int64_t>(r.nmembers) * r.ncopies, 4))
      return fail_n(io, "frame %d: instance lists beyond the section", f);
    for (int m = 0; m < r.nmembers; ++m) {
      r.inst_ids[m] = static_cast<int32_t*>(calloc(static_cast<size_t>(r.ncopies), sizeof(int32_t)));
      if (!r.inst_ids[m]) {
        CX_FAIL(CXE_MEMORY, "Pframe:results_bkup", D1CALLOC_FAILED);
        return -1;
      }
      // One length serves all lists of the frame. It is set as soon as the first list exists, so a
      // failure on a later member leaves a length that fits the lists already made.
      r.inst_alloc = r.ncopies;
      if (!io.get_i32s(r.inst_ids[m], static_cast<size_t>(r.ncopies))) return -1;
    }
  }
  return 1;
}

int restore_summary(BkupIo& io) {
  int32_t w[RESULTS_SUMMARY_INTS];
  if (!io.get_i32s(w, RESULTS_SUMMARY_INTS)) return -1;
  if (w[0] < 0 || w[0] > MAX_MAXVARS) return fail_n(io, "highest variable slot %d out of range", w[0]);
  // Slots run from 0 to MAX_MAXVARS, so a count may be one more than the highest slot number.
  for (int k = 1; k <= 12; ++k)
    if (w[k] < 0 || w[k] > MAX_MAXVARS + 1) return fail_n(io, "variable count %d out of range", w[k]);
  // -1 is accepted as "no slot". The upper bound is the highest slot in use, and restore_fsets
  // adds one to these values to get its column counts.
  for (int k = 13; k <= 14; ++k)
    if (w[k] < -1 || w[k] > w[0]) return fail_n(io, "highest file variable slot %d out of range", w[k]);
  // The old table is freed after all checks have passed and before Vsum.highest changes, so the
  // old limit is still in place while the records are released.
  vars_free_all();
  Vsum.highest = w[0];
  Vsum.numfilcon = w[1];
  Vsum.numcmpcon = w[2];
  Vsum.numactcon = w[3];
  Vsum.numfilsca = w[4];
  Vsum.numcmpsca = w[5];
  Vsum.numactsca = w[6];
  Vsum.numfilvec = w[7];
  Vsum.numcmpvec = w[8];
  Vsum.numactvec = w[9];
  Vsum.numfilten = w[10];
  Vsum.numcmpten = w[11];
  Vsum.numactten = w[12];
  Vsum.maxfilvar = w[13];
  Vsum.maxmeavar = w[14];
  // These counts are not part of the section, so they are reset and do not carry over from the
  // previous session.
  Vsum.numliscon = Vsum.numlissca = Vsum.numlisvec = Vsum.numlisten = 0;
  return 1;
}

// Makes row t of the table with room for n values and fills it from the stream. The element type
// picks the float or the integer allocator, and offsets picks the long one, although the values
// are read as 32-bit ints either way. Callers skip it when n is 0. The text in what is a format
// that takes t and n.
template <class T>
int read_table_slot(BkupIo& io, ETYP_STEPS<T>** tab, int t, int n, const char* what, bool offsets = false) {
  int rc;
  if constexpr (std::is_same_v<T, float>)
    rc = calloc_float_etyp_by_nsteps(tab, t, n);
  else if (offsets)
    rc = calloc_long_etyp_by_nsteps(tab, t, n);
  else
    rc = calloc_int_etyp_by_nsteps(tab, t, n);
  if (rc != 0 || !*tab || !(*tab)->a[t] || (*tab)->n[t] < n) return alloc_failed_n(what, t, n);
  bool ok;
  if constexpr (std::is_same_v<T, float>)
    ok = io.get_f32s((*tab)->a[t], static_cast<size_t>(n));
  else
    ok = io.get_i32s((*tab)->a[t], static_cast<size_t>(n));
  return ok ? 1 : -1;
}

// Anything but 0 or 1 is refused, because it means the reader has lost step with the stream and
// later words would be misread.
int get_present(BkupIo& io, int t, int32_t* flag) {
  if (!io.get_i32(flag)) return -1;
  if (*flag != 0 && *flag != 1) return fail_n(io, "element slot %d: present flag %d", t, *flag);
  return 1;
}

// n must equal the step count the saver used for this slot and side, since the rows carry no
// length of their own. name has to be the restored name, because it decides whether a constant
// list follows.
int restore_fvin(BkupIo& io, int slot, int side, const char* name, FVIN* in, int n) {
  char fname[RESULTS_NAME_BYTES + 1] = {};
  int32_t has_beg = 0;
  if (!io.get_f32(&in->vc_val) || !io.get_bytes(fname, RESULTS_NAME_BYTES) || !io.get_i32(&has_beg)) return -1;
  memcpy(in->fname, fname, sizeof fname);
  if (has_beg) {
    // The allocator is not told n, so the room it made is compared with n before reading. With no
    // steps a null array is accepted.
    if (calloc_vf_begoff(slot, side, in) != 0 || (n > 0 && (!in->vf_begoff || in->vf_nbegoff < n)))
      return alloc_failed_n("callocing (long*) vin->begoff[%d]", n);
    if (n > 0 && !io.get_i32s(in->vf_begoff, static_cast<size_t>(n))) return -1;
  }
  int32_t w[RESULTS_FVIN_INTS];
  if (!io.get_i32s(w, RESULTS_FVIN_INTS)) return -1;
  // The number must fit 20 bits, or shifting it by 3 would spill into the table bits: 0x100000 <<
  // 3 is 0x800000, which is BIT_PARTIALS.
  if (w[3] < 0 || static_cast<uint32_t>(w[3]) > MASK20) return fail_n(io, "variable %d: flag number %d", slot, w[3]);
  int np = w[4];
  // Numparts_available must already hold the session's part count, as it is the upper limit here.
  if (np < 0 || np > Numparts_available)
    return fail_n(io, "variable %d: file part count %d above the parts available", slot, np);
  // Reverses the split made by save_fvin: 1, 0, 1 and 3 give 1 + 4 + 24 = 0x1D, and a set partials
  // word adds 0x800000, so the result is 0x0080001D. It is set before the part rows because the
  // bits select which tables are read.
  in->vf_flags = (w[0] ? 1u : 0u) | (w[1] ? 2u : 0u) | (w[2] ? 4u : 0u) | (static_cast<uint32_t>(w[3]) << 3) |
                 (w[5] ? BIT_PARTIALS : 0u) | (w[6] ? BIT_UNDEFS : 0u);
  if (np > 0) {
    // Each row holds at least three ints. Only the rows the file has are made: the loader grows
    // the list to the parts available when it next needs it.
    if (!io.fits(np, 12)) return fail_n(io, "variable %d: file part count %d beyond the file", slot, np);
    const size_t old_n = in->vf_lparts ? in->vf_alparts : 0;
    if (old_n < static_cast<size_t>(np)) {
      if (!D1REALLOC(in->vf_lparts, old_n, static_cast<size_t>(np), "calloc_vf_lparts"))
        return alloc_failed("Calling calloc_vf_lparts()");
      in->vf_alparts = static_cast<uint32_t>(np);
    }
    in->vf_nlparts = static_cast<uint32_t>(np);
  }
  for (int p = 0; p < np; ++p) {
    VFLPART& lp = in->vf_lparts[p];
    int32_t tables = 0;
    if (!io.get_i32(&lp.fpart) || !io.get_i32(&lp.found) || !io.get_i32(&tables)) return -1;
    if (!tables) continue;
    int32_t has = 0;
    for (int t = 0; t < DEFINED_TYPES1; ++t) {
      if (get_present(io, t, &has) != 1) return -1;
      if (has && n > 0 && read_table_slot(io, &lp.deloff, t, n, "callocing (long*) vfp->deloff[%d]x[%d]", true) != 1)
        return -1;
    }
    if (in->vf_flags & BIT_UNDEFS)
      for (int t = 0; t < DEFINED_TYPES1; ++t) {
        if (get_present(io, t, &has) != 1) return -1;
        if (!has || n == 0) continue;
        if (read_table_slot(io, &lp.any_fundef, t, n, "callocing (int*) vfp->any_fundef[%d]x[%d]") != 1 ||
            read_table_slot(io, &lp.fundef_val, t, n, "callocing (float*) vfp->fundef_val[%d]x[%d]") != 1)
          return -1;
      }
    if (in->vf_flags & BIT_PARTIALS)
      for (int t = 0; t < DEFINED_TYPES1; ++t) {
        if (get_present(io, t, &has) != 1) return -1;
        if (has && n > 0 && read_table_slot(io, &lp.n_partials, t, n, "callocing (int*) vfp->n_partials[%d]x[%d]") != 1)
          return -1;
      }
  }
  if ((in->vf_flags & VF_PER_STEP) && strncmp(name, TIME_CONST_NAME, TIME_CONST_PREFIX) != 0) {
    int32_t l[2];
    if (!io.get_i32s(l, 2)) return -1;
    int nalloc = l[0], c = l[1];
    // The values go into an array of nalloc entries, so c may not exceed it. With nalloc 0, c must
    // therefore be 0 too, and the read below asks for nothing.
    if (nalloc < 0 || nalloc > RESULTS_MAX_CONST_LIST || c < 0 || c > nalloc || !io.fits(c, 4))
      return fail_n(io, "variable %d: constant list of %d values", slot, c);
    if (alloc_transient_const_lis(in) != 0 || !in->vc_lis) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocing vin->vc_lis->a");
      return -1;
    }
    FLIS* lis = in->vc_lis;
    if (nalloc > 0) {
      // The array gets the saved capacity, not just the count: nalloc 10 with c 4 gives ten zeroed
      // floats, of which the first four are filled.
      lis->a = static_cast<float*>(calloc(static_cast<size_t>(nalloc), sizeof(float)));
      if (!lis->a) {
        CX_FAIL(CXE_MEMORY, FN, D1CALLOC_FAILED);
        return alloc_failed("Allocating (float*) vin->vc_lis->a");
      }
    }
    lis->nalloc = nalloc;
    lis->n = c;
    if (!io.get_f32s(lis->a, static_cast<size_t>(c))) return -1;
  }
  return 1;
}

int restore_vars(BkupIo& io) {
  int32_t table = 0;
  if (!io.get_i32(&table)) return -1;
  if (table == 0) return 1;
  if (table != 1) return fail_n(io, "variable table flag %d", table);
  // The table is sized from Vsum.highest, so restore_summary must have run before this.
  if (alloc_vars_related_ptrs(Vsum.highest) != 1 || !Vars)
    return alloc_failed_n("Calling alloc_vars_related_ptrs(n=%d)", Vsum.highest);
  for (int s = 0; s <= Vsum.highest; ++s) {
    int32_t has = 0, used = 0;
    if (!io.get_i32(&has)) return -1;
    if (!has) continue;
    if (alloc_init_fvar(s, 0) != 1 || !Vars[s]) return alloc_failed_n("Calling alloc_init_fvar(v=%d)", s);
    FVAR* v = Vars[s];
    if (!io.get_i32(&used)) return -1;
    if (!used) continue;
    char name[VAR_NAME_LEN + 1] = {};
    int32_t w[RESULTS_VAR_INTS];
    float freq[2];
    if (!io.get_bytes(name, VAR_NAME_LEN) || !io.get_i32s(w, RESULTS_VAR_INTS) || !io.get_f32s(freq, 2)) return -1;
    // The record is checked before its fields are assigned, so a bad one leaves just the freshly
    // initialised slot behind.
    if (w[1] < 0 || w[1] > 63 || w[2] < 0 || w[2] > 15) return fail_n(io, "variable %d: origin or location %d", s, w[1]);
    if (w[4] < 0 || w[4] > MAX_TSET_ID || w[9] < 0 || w[9] > MAX_TSET_ID)
      return fail_n(io, "variable %d: time set %d out of range", s, w[4] > MAX_TSET_ID || w[4] < 0 ? w[4] : w[9]);
    if (w[14] < 0 || w[14] > MAX_FSET_ID || w[15] < 0 || w[15] > MAX_FSET_ID)
      return fail_n(io, "variable %d: file set out of range", s);
    if (strlen(name) > static_cast<size_t>(RESULTS_KEPT_NAME)) {
      name[RESULTS_KEPT_NAME] = '\0';
      fprintf(stderr, "Warning: truncating variable name to '%s'\n", name);
    }
    // Clearing the whole field first supplies the terminator, as just the characters of the name
    // are copied.
    memset(v->name, 0, sizeof v->name);
    memcpy(v->name, name, strlen(name));
    v->used = 1;
    v->active = w[0] ? 1 : 0;
    v->origin = static_cast<uint32_t>(w[1]);
    v->vref = static_cast<uint32_t>(w[2]);
    v->partial = 0;
    v->type = w[3];
    v->modl.tset = static_cast<uint32_t>(w[4]);
    v->modl.r_info = w[5] ? 1 : 0;
    v->modl.i_info = w[6] ? 1 : 0;
    v->meas.tset = static_cast<uint32_t>(w[9]);
    v->meas.r_info = w[10] ? 1 : 0;
    v->meas.i_info = w[11] ? 1 : 0;
    v->modl.fset = static_cast<uint32_t>(w[14]);
    v->meas.fset = static_cast<uint32_t>(w[15]);
    v->undef = w[16];
    v->cmplx_kind = w[17];
    v->parent = w[18];
    v->ncomp = w[19];
    v->modl.freq = freq[0];
    v->meas.freq = freq[1];
    // The pointers start as null and are filled below for the sides marked present, so an absent
    // side reads as null.
    v->modl.r = v->modl.i = v->meas.r = v->meas.i = nullptr;
    // The order model r, model i, measured r, measured i is the order in which save_vars writes
    // the records, and the second loop below depends on it.
    struct Rec {
      FVIN** at;
      int present;
      int side;
      const char* text;
    } recs[4] = {{&v->modl.r, w[7], 0, "Calling vinfo_alloc_init(modl.r)"},
                 {&v->modl.i, w[8], 0, "Calling vinfo_alloc_init(modl.i)"},
                 {&v->meas.r, w[12], 1, "Calling vinfo_alloc_init(meas.r)"},
                 {&v->meas.i, w[13], 1, "Calling vinfo_alloc_init(meas.i)"}};
    for (const Rec& r : recs) {
      if (!r.present) continue;
      int tset = static_cast<int>(r.side ? v->meas.tset : v->modl.tset);
      if (vinfo_alloc_init(r.at, tset) != 1 || !*r.at) return alloc_failed(r.text);
    }
    for (const Rec& r : recs) {
      if (!r.present) continue;
      // The step count is looked up by slot and side, so the record's tset fields and the time
      // sets have to be in place by now.
      int n = get_tset_nsteps(s, r.side);
      if (restore_fvin(io, s, r.side, v->name, *r.at, n) != 1) return -1;
    }
  }
  return 1;
}

int restore_fsets(BkupIo& io) {
  int32_t w[RESULTS_T1FILE_INTS];
  if (!io.get_i32s(w, RESULTS_T1FILE_INTS)) return -1;
  for (int k = 1; k <= 3; ++k)
    if (w[k] < 0 || w[k] > MAX_FSET_ID) return fail_n(io, "file set id %d out of range", w[k]);
  if (w[6] < 0 || w[6] > MAX_FSET_ID) return fail_n(io, "highest file set %d out of range", w[6]);
  T1file.max_set = MAX_FSET_ID;  // every slot a previous session may have used
  free_all_t1file_sets();
  T1file.single_file = w[0];
  T1file.cur_set = w[1];
  T1file.modl_geom_set = w[2];
  T1file.meas_geom_set = w[3];
  T1file.modl_geom_borrowed = w[4];
  T1file.meas_geom_borrowed = w[5];
  T1file.max_set = w[6];
  if (!T1file.single_file) return 1;
  for (int id = 0; id <= T1file.max_set; ++id) {
    int32_t flag = 0;
    if (!io.get_i32(&flag)) return -1;
    if (flag == 0) continue;
    if (flag != 1) return fail_n(io, "file set %d: saved flag %d", id, flag);
    int32_t h[4];
    if (!io.get_i32s(h, 4)) return -1;
    int tset = h[2], nalloc = h[3];
    if (tset < 0 || tset > MAX_TSET_ID) return fail_n(io, "file set %d: time set %d out of range", id, tset);
    const TSET* ts = Tym.set[tset];
    int n = ts ? ts->n_steps : 0;
    int flags = ts ? ts->flags : 0;
    int nm = (flags & TSET_MODEL) ? Vsum.maxfilvar + 1 : 0;
    int ns = (flags & TSET_MEAS) ? Vsum.maxmeavar + 1 : 0;
    // Each step takes 8 bytes for its two numbers and 4 for each offset column: with nm 7 and ns 0
    // that is 36 bytes, so 10 steps need 360. nalloc must cover the n steps, and its excess over n
    // is limited so that a damaged value cannot ask for a huge table.
    if (nalloc < 1 || nalloc < n || !io.fits(n, 8 + 4LL * (nm + ns)) || nalloc > n + MAX_FILE_NUMBER16)
      return fail_n(io, "file set %d: %d step entries", id, nalloc);
    if (alloc_init_t1file_set(id, 1) != 0 || !T1file.set[id]) return -1;
    OTFSET* s = T1file.set[id];
    s->kind = h[0];
    s->nfiles = h[1];
    s->time_set = tset;
    if (alloc_t1file_rows(id, nalloc) != 0 || !s->tsteps || alloc_fset_tsteps_begoffs(id) != 0) return -1;
    // Only the first n rows come from the section; rows from n up to nalloc stay as the allocator
    // left them.
    for (int k = 0; k < n; ++k) {
      int32_t fs[2];
      if (!io.get_i32s(fs, 2)) return -1;
      // The range is checked before the cast to 16 bits, where 65536 would silently become 0.
      if (fs[0] < 0 || fs[0] > MAX_FILE_NUMBER16 || fs[1] < 0 || fs[1] > MAX_FILE_NUMBER16)
        return fail_n(io, "file set %d: step %d file number out of range", id, k);
      TSTEP_ROW& r = s->tsteps[k];
      r.fnum = static_cast<uint16_t>(fs[0]);
      r.step_in_file = static_cast<uint16_t>(fs[1]);
      // Model offsets come before measured ones in each row, as save_fsets writes them.
      for (int side = 0; side < 2; ++side) {
        int cols = side ? ns : nm;
        if (cols <= 0) continue;
        int64_t* col = side ? r.meas_begoff : r.modl_begoff;
        int have = side ? r.n_meas : r.n_modl;
        // The column array was sized by the allocator, so its length is compared with the number
        // of columns about to be stored.
        if (!col || have < cols) return -1;
        for (int c = 0; c < cols; ++c) {
          int32_t x = 0;
          if (!io.get_i32(&x)) return -1;
          col[c] = x;
        }
      }
    }
  }
  return 1;
}

int restore(FILE* file) {
  BkupIo io(file, SECTION);
  // The allocators answer with Cx_err: a code left by an earlier failure (the one a roll-back
  // follows) would read as theirs.
  Cx_err = 0;
  int nframes = 0;
  // Each step runs only if the one before succeeded. Tym.max_set from the header drives the
  // time-set loop, and Vsum from the summary drives both the variable loop and the file-set
  // widths, so the order cannot change.
  if (restore_header(io, &nframes) != 1 || restore_tsets(io) != 1 || restore_frames(io, nframes) != 1 ||
      restore_summary(io) != 1 || restore_vars(io) != 1 || restore_fsets(io) != 1)
    return -1;
  return 1;
}

}  // namespace

// Returns 1 on success and -1 on failure. A mode other than save or restore leaves the file
// untouched and counts as success.
int results_bkup(FILE* file, int mode) {
  if (mode == BKUP_MODE_SAVE) return save(file);
  if (mode == BKUP_MODE_RESTORE) return restore(file);
  return 1;
}
