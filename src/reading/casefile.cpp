/*
 * Loads a case file into the global time sets, variable table, file sets and geometry names, with
 * one pass over the stream per section. read_case_sect rewinds, looks for the heading, then splits
 * each line into Words and calls the section's handler until a line starts with an upper-case
 * letter or the file ends. Handlers take no arguments: they read the current words through word()
 * and keep anything that spans lines in file-level statics, so two reads must not overlap. TIME
 * has to precede VARIABLE, because a constant's value count comes from its time set. A handler's
 * -1 stops the whole read.
 */
#include "reading/casefile.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/matchfile.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/flags.h"

// Indexed by section id, so the rows must stay in the order of CaseSection and of HANDLERS. The
// second field is the number of characters compared with a heading and has to equal the length of
// the name.
const CSECT Csect[CASE_SECTIONS] = {
    {CSECT_FORMAT, 6, "FORMAT"}, {CSECT_GEOMETRY, 8, "GEOMETRY"}, {CSECT_VARIABLE, 8, "VARIABLE"},
    {CSECT_TIME, 4, "TIME"},     {CSECT_FILE, 4, "FILE"},
};

// Cleared at the start of a full read and set by the FORMAT section; reload_casefile_time leaves
// it as it is.
int All_Local = 0;


// ---- working state of one read -------------------------------------------------------------

static std::vector<std::string> Desc_lines;  // every line met, raw
// The pointers hold only until the next line is copied into Line_copy, so anything needed later
// must be copied out, as CaseVar does with its char arrays.
static std::vector<char*> Words;             // words of the current line (into Line_copy)
static char Line_copy[CASE_LINE_BUF];

// The variable being assembled.
struct CaseVar {
  int type = 0;
  bool complex = false;
  int vref = 0;
  int origin = VORIG_MODEL;
  int tset = 0;
  int fset = 0;
  // 6 or 9 for symmetric and asymmetric tensors, 0 for the other types.
  int ncomp = 0;
  char desc[CASE_DESC_LEN] = "";
  char name[CASE_DESC_LEN] = "";  // desc, possibly with the undefined-frequency suffix
  char fname[FILENAME_BUF] = "";
  char ifname[FILENAME_BUF] = "";
  float freq = 0.0f;
  // Number of values a constant needs before it can be registered. For a complex constant it
  // counts real and imaginary parts together, without the frequency; for file variables it stays
  // 0.
  int expected = 0;
  // Values per part: the step count for a constant that changes over time, otherwise 1.
  int per_step = 1;
  std::vector<float> values;
  // True while a constant still lacks values and the next VARIABLE line may supply more.
  bool continuing = false;
};
static CaseVar Cur_var;

// TIME list state: 1 file numbers, 2 time values, 0 none.
static int Time_list = 0;
// Index of the next free entry in the list being filled; it carries over from line to line, so a
// list may be spread over several lines.
static int Time_list_count = 0;

// FILE state.
static int File_number = 0;
// Next free row in the current file set's step table. It runs on across the files of one set and
// goes back to 0 at each "file set" line.
static int File_next_row = 0;

static const char* const FN_READ = "readcorvexa_casefile";
static const char* const FN_RELOAD = "reload_casefile_time";
static const char* const FN_SECT = "read_case_sect";
static const char* const FN_FORM = "set_case_form_sect";
static const char* const FN_GEOM = "set_case_geom_sect";
static const char* const FN_VARI = "set_case_vari_sect";
static const char* const FN_FREQ = "get_complex_frequency";
static const char* const FN_TIME = "set_case_time_sect";
static const char* const FN_RANGE = "invalid_range_int";
static const char* const FN_FILE = "set_case_file_sect";
static const char* const FN_TFSET = "read_tfile_set_id";
static const char* const FN_EOF = "scan_is_eof";

// Copies at most `max` characters of src and the NUL; dst holds max + 1 bytes.
static void cut_copy(char* dst, const char* src, size_t max) {
  // src and dst must not overlap, because the bytes go through memcpy; get_complex_frequency uses
  // a scratch buffer for this reason.
  size_t n = strnlen(src, max);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

int case_desc_line_count() { return static_cast<int>(Desc_lines.size()); }
const char* case_desc_line(int i) {
  return i >= 0 && i < case_desc_line_count() ? Desc_lines[static_cast<size_t>(i)].c_str() : "";
}

static int nwords() { return static_cast<int>(Words.size()); }
// An index past the last word gives an empty string, so handlers can test *word(i) for a missing
// word without checking the count first.
static const char* word(int i) { return i >= 0 && i < nwords() ? Words[static_cast<size_t>(i)] : ""; }

static bool begins(const char* s, const char* key) { return strncmp(s, key, strlen(key)) == 0; }

// Raises the error and yields -1, so a handler can fail in a single return statement.
static int fail(int code, const char* func, const char* detail) {
  CX_FAIL(code, func, detail);
  return -1;
}

// "%d": leading white space, a valid prefix; values beyond int clamp so range checks refuse them.
static bool scan_int(const char* w, int* v) {
  char* end = nullptr;
  long long x = strtoll(w, &end, 10);
  // No number at the start of the word: *v keeps its old value and the caller learns it from the
  // return value.
  if (end == w) return false;
  if (x > INT_MAX) x = INT_MAX;
  if (x < INT_MIN) x = INT_MIN;
  *v = static_cast<int>(x);
  return true;
}

static bool scan_real(const char* w, float* v) {
  char* end = nullptr;
  float x = strtof(w, &end);
  if (end == w) return false;
  *v = x;
  return true;
}

// Stricter than scan_int, which would read 2 from "2d.geo". Only a word made wholly of digits can
// be a file-set id, so such a file name is not mistaken for one.
static bool all_digits(const char* w) {
  if (!*w) return false;
  for (const char* p = w; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

static bool number_start(char c) {
  return isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
}

static TSET* tset_ptr(int id) {
  if (id < 0 || id >= MAX_SETS) return nullptr;
  return Tym.set[id];
}

// Ids at or above MAX_SETS are ignored here, which keeps Tym.max_set usable as an index into
// Tym.set.
static void raise_max_tset(int id) {
  if (id > Tym.max_set && id < MAX_SETS) Tym.max_set = id;
}

// For any count but -1 this hands back the pending Cx_err, so 0 means that no error has been
// raised so far, not just that this count was fine.
int scan_is_eof(int count) {
  if (count == -1) {
    CX_FAIL(CXE_SEQUENCE, FN_EOF, "Unexpected EOF encountered");
    return CXE_SEQUENCE;
  }
  return Cx_err;
}

// Both bounds are allowed values. In range, the result is the pending Cx_err, so callers that test
// for nonzero also stop on an error raised earlier.
int invalid_range_int(int value, int low, int high, const char* what) {
  if (value >= low && value <= high) return Cx_err;
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%s value %d not in range [%d,%d]", what, value, low, high);
  CX_FAIL(CXE_CHECK, FN_RANGE, Cx_err_msg);
  return CXE_CHECK;
}

// Three outcomes: 0 when the id was assigned, -1 when the word is not a plain number and so
// probably a name, and otherwise Cx_err after a failed assignment. Callers treat -1 as "no id
// given" and go on with the same word. On success they take the id from T1file.cur_set.
int read_tfile_set_id(const char* w, int tset) {
  if (!all_digits(w)) return -1;
  int id = 0;
  scan_int(w, &id);
  if (assign_tfile_set_id(tset, id) == 0) return 0;
  CX_ERROR(FN_TFSET, "Assigning single time file set index");
  return Cx_err;
}

// ---- lines and words ------------------------------------------------------------------------

int read_case_line(FILE* fp, char* buf, int* len) {
  for (;;) {
    // -3 stands for the end of the file and -1 for a read error; read_case_sect passes both on. A
    // last line without a newline is still delivered, since fgets returns it before reporting the
    // end.
    if (!fgets(buf, CASE_LINE_BUF, fp)) return feof(fp) ? -3 : -1;
    std::string raw(buf);
    size_t b = raw.find_first_not_of("\r\n");
    size_t e = raw.find_last_not_of("\r\n");
    // Stored before comments are removed, so comment lines and blank lines are kept too. Only
    // line-end characters are trimmed; the stream is opened in binary mode, so a carriage return
    // can be present.
    Desc_lines.push_back(b == std::string::npos ? std::string() : raw.substr(b, e - b + 1));
    if (see_if_comment(buf)) continue;
    strip_at_the_chars(buf, "#");
    char stripped[CASE_LINE_BUF];
    int n = strip_pre_post_spaces(buf, stripped);
    // What is left of an indented comment is no line either.
    if (n == 0) continue;
    // The extra byte copies the terminating NUL, which split_line_words relies on at line[len].
    memcpy(buf, stripped, static_cast<size_t>(n) + 1);
    *len = n;
    return 1;
  }
}

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits in place by writing NULs into the line, so the words live as long as the buffer. Text
// before the first colon stays one word, blanks included: "time set: 1 run" gives "time set", "1",
// "run". Without a colon, as on a continuation line "0.5 1.0", each blank-separated piece is a
// word. There is at least one word afterwards, possibly empty. len must be the string length,
// since the last word ends at the NUL found there.
int split_line_words(char* line, int len) {
  Words.clear();
  char* p = line;
  char* colon = static_cast<char*>(memchr(line, ':', static_cast<size_t>(len)));
  if (colon) {
    *colon = '\0';
    Words.push_back(line);
    p = colon + 1;
  }
  char* end = line + len;
  while (p < end) {
    while (p < end && is_space(*p)) *p++ = '\0';
    if (p >= end || !*p) break;
    Words.push_back(p);
    while (p < end && *p && !is_space(*p)) ++p;
  }
  if (Words.empty()) Words.push_back(end);  // an empty word 0
  return 1;
}

// ---- FORMAT ---------------------------------------------------------------------------------

int set_case_form_sect() {
  if (!begins(word(0), "type")) return fail(CXE_UNDEF_TERM, FN_FORM, "Invalid 1st keyword in FORMAT section of case file");
  if (nwords() < 2 || !begins(word(1), "corvexa"))
    return fail(CXE_CHECK, FN_FORM, "Invalid type in FORMAT section of case file");
  // The third word is optional; without it All_Local keeps the 0 given at the start of the read.
  if (nwords() > 2 && begins(word(2), "vesk")) All_Local = 1;
  return 1;
}

// ---- GEOMETRY -------------------------------------------------------------------------------

static int abort_read(const char* func) {
  // A required word is missing: this raises the same error as an early end of file, then adds the
  // section's context.
  scan_is_eof(-1);
  CX_ERROR(func, "Abort case file read");
  return -1;
}

static int geometry_file_line(bool measured) {
  int ts = Tym.modl_geom_tset;
  int pos = 1;
  int given = 0;
  // With only two words the second must be the file name, even if it starts with a digit, so a
  // time-set id is looked for only from three words on.
  if (nwords() > 2 && scan_int(word(1), &given)) {
    if (given < 1 || given > CASE_MAX_ID) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid time_set id %d.  Valid range [1,%d]", given, CASE_MAX_ID);
      return fail(CXE_SEQUENCE, FN_GEOM, Cx_err_msg);
    }
    ts = given;
    pos = 2;
  }
  // The model's set is also the default for a measured line that names no set. A bare "measured:
  // name" leaves Tym.meas_geom_tset unchanged, as only a line of more than two words stores it.
  if (!measured)
    Tym.modl_geom_tset = ts;
  else if (nwords() > 2)
    Tym.meas_geom_tset = ts;
  raise_max_tset(ts);
  // A file-set id stands before the name, so it is looked for only when a name follows it.
  if (pos + 1 < nwords()) {
    int rc = read_tfile_set_id(word(pos), ts);
    if (rc == 0) {
      (measured ? T1file.meas_geom_set : T1file.modl_geom_set) = T1file.cur_set;
      ++pos;
    } else if (rc != -1) {
      CX_ERROR(FN_GEOM, measured ? "Invalid measured geometry file_set #" : "Invalid model geometry file_set #");
      return -1;
    }
  }
  const char* name = word(pos);
  if (!*name) return abort_read(FN_GEOM);
  char* dest = measured ? Meas_geom_name : Modl_geom_name;
  memset(dest, 0, FILENAME_BUF);
  cut_copy(dest, name, FILENAME_BUF - 1);
  // 1 comes from the explicit keyword, 2 from a '*' in the name. The keyword wins, and a value
  // that is already nonzero is not replaced by 2.
  int& change = measured ? Mgeom_change : Geom_change;
  if (begins(word(pos + 1), "change_coords_only"))
    change = 1;
  else if (change == 0 && strchr(name, '*'))
    change = 2;
  return 1;
}

int set_case_geom_sect() {
  if (begins(word(0), "model")) return geometry_file_line(false);
  if (begins(word(0), "measured")) return geometry_file_line(true);
  if (begins(word(0), "match")) {
    if (!*word(1)) return abort_read(FN_GEOM);
    memset(Model_match_file, 0, FILENAME_BUF);
    cut_copy(Model_match_file, word(1), FILENAME_BUF - 1);
    return 1;
  }
  return fail(CXE_UNDEF_TERM, FN_GEOM, "Invalid 1st keyword in GEOMETRY section of case file");
}

// ---- VARIABLE -------------------------------------------------------------------------------

struct TypeRow {
  const char* key;
  int type;
  int ncomp;
  bool complex;
};
// Matched by prefix, first hit wins. A new key that is the beginning of another one has to come
// after the longer key.
static const TypeRow TYPE_ROWS[] = {
    {"constant", CONSTANT, 0, false},           {"scalar", SCALAR, 0, false},
    {"vector", VECTOR, 0, false},               {"tensor symm", TENSOR, 6, false},
    {"tensor asym", TENSOR, 9, false},          {"complex scalar", SCALAR, 0, true},
    {"complex vector", VECTOR, 0, true},        {"complex tensor symm", TENSOR, 6, true},
    {"complex tensor asym", TENSOR, 9, true},   {"complex constant", CONSTANT, 0, true},
};

struct RefRow {
  const char* key;
  int vref;
  int origin;
  bool measured;
};
// "per element node" must stay ahead of "per element": keys match by prefix, and the shorter one
// would otherwise claim both.
static const RefRow REF_ROWS[] = {
    {"per case", PER_CASE, VORIG_MODEL, false},          {"per measured case", PER_CASE, VORIG_MEASURED, true},
    {"per node", PER_NODE, VORIG_MODEL, false},          {"per element node", PER_ENOD, VORIG_MODEL, false},
    {"per element", PER_ELEM, VORIG_MODEL, false},       {"per measured node", PER_NODE, VORIG_MEASURED, true},
};

// Reads word w as the frequency, or takes UNDEFINED as Undef_value and marks the name. name must
// hold CASE_DESC_LEN bytes: 69 kept characters plus the 10 of the suffix make 79, and the NUL
// fills the 80. The result is Cx_err, so success is 0 only when no error is pending.
int get_complex_frequency(int w, float* freq, char* name) {
  const char* text = word(w);
  if (begins(text, "UNDEFINED")) {
    *freq = Undef_value;
    char cut[CASE_DESC_LEN];
    cut_copy(cut, name, UNDEF_FREQ_NAME_CUT);
    strcat(cut, "_<f=UNDEF>");
    cut_copy(name, cut, CASE_DESC_LEN - 1);
    return Cx_err;
  }
  if (!*text || !scan_real(text, freq)) {
    CX_FAIL(CXE_BUFFERED, FN_FREQ, "Invalid complex frequency in VARIABLE section of case file");
    return -1;
  }
  return Cx_err;
}

static void warn_incomplete_constant() {
  // Called when a new variable line starts and again after the VARIABLE section ends, so a
  // constant cut short by either is dropped with a warning while the read goes on.
  if (!Cur_var.continuing) return;
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Constant %s has %d of its %d values; it is not registered", Cur_var.desc,
           static_cast<int>(Cur_var.values.size()), Cur_var.expected);
  CX_WARNING(FN_VARI, Cx_err_msg);
  Cur_var.continuing = false;
}

// Values of a constant from words first.. of the line; a complex constant's frequency follows its
// last value.
static int take_constant_values(int first) {
  // Appends to Cur_var.values until expected is reached. With three steps a complex constant
  // expects 6 values: a first line holding 4 leaves it continuing, then "5 6 50" adds the last
  // two, stops at w = 2 and reads 50 as the frequency. Any word left after that is an error.
  int w = first;
  for (; w < nwords() && static_cast<int>(Cur_var.values.size()) < Cur_var.expected; ++w) {
    float v = 0.0f;
    if (!scan_real(word(w), &v))
      return fail(CXE_BUFFERED, FN_VARI,
                  first == 0 ? "Invalid constant value in VARIABLE section of case file"
                             : "Invalid (n) const variable value in case file");
    Cur_var.values.push_back(v);
  }
  bool complete = static_cast<int>(Cur_var.values.size()) == Cur_var.expected;
  int extra = nwords() - w;
  if (complete && Cur_var.complex) {
    // The frequency has to stand on the same line as the last value; it is not looked for on the
    // next line.
    if (extra < 1) return fail(CXE_BUFFERED, FN_FREQ, "Invalid complex frequency in VARIABLE section of case file");
    if (get_complex_frequency(w, &Cur_var.freq, Cur_var.name) != 0) return -1;
    --extra;
  }
  if (extra > 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "More than the %d values of constant %s in VARIABLE section of case file",
             Cur_var.expected, Cur_var.desc);
    return fail(CXE_CHECK, FN_VARI, Cx_err_msg);
  }
  Cur_var.continuing = !complete;
  return 1;
}

// Creates the modulus (kind 1) or argument (kind 2) variable belonging to base. The caller must
// have registered base first, because type, reference and origin are copied from its record. Slot
// 0 or below counts as failure.
static int make_companion(int base, const char* suffix, int kind) {
  FVAR* b = vars_record(base);
  if (!b) return -1;
  int slot = vars_assign_unused(0, 0);
  FVAR* c = slot > 0 ? vars_record(slot) : nullptr;
  if (!c) return -1;
  c->type = b->type == VECTOR ? VECTOR : SCALAR;
  if (c->type == VECTOR)
    ++Vsum.numcmpvec;
  else
    ++Vsum.numcmpsca;
  c->used = 1;
  c->active = 0;
  c->origin = VORIG_COMPANION;
  c->vref = b->vref;
  c->cmplx_kind = kind;
  c->parent = base;
  // 1 only when the origin has the measured bit and not the model bit.
  const int side = (b->origin & VORIG_MEASURED) && !(b->origin & VORIG_MODEL) ? 1 : 0;
  if (compose_var_tset(side, 1, &base, slot) != 0) {
    CX_ERROR(FN_VARI, "Composing variable time set");
    return -1;
  }
  char cut[CASE_DESC_LEN];
  // Built from the plain description, so a companion's name does not carry the undefined-frequency
  // suffix that the base name may have.
  cut_copy(cut, Cur_var.desc, COMPANION_CUT);
  strcat(cut, suffix);
  cut_copy(c->name, cut, VAR_NAME_LEN - 1);
  return slot;
}

// Enters Cur_var in the variable table; a complex variable takes three more entries: modulus,
// argument and frequency. File variables pass a file name and no values, constants the reverse.
static int register_variable() {
  const CaseVar& v = Cur_var;
  const bool constant = v.type == CONSTANT;
  FCPX cpx{};
  const FCPX* cpx_ptr = nullptr;
  int nreal = v.expected;
  if (v.complex) {
    cut_copy(cpx.fname, v.ifname, sizeof cpx.fname - 1);
    cpx.count = v.per_step;
    cpx.freq = v.freq;
    if (constant) {
      // Values are stored as all real parts, then all imaginary parts. With 6 values nreal is 3
      // and the imaginary half starts at index 3; a single pair gives nreal 1 and index 1.
      nreal = v.expected / 2;
      cpx.values = const_cast<float*>(v.values.data()) + nreal;
    }
    cpx_ptr = &cpx;
  }
  int slot = vars_merge_file(v.type, v.name, v.origin, v.vref, v.tset, v.fset, constant ? "" : v.fname, nreal,
                             v.per_step, constant ? v.values.data() : nullptr, cpx_ptr, 0, 0, v.ncomp);
  if (slot < 0) return -1;
  if (!v.complex) return 1;
  // The modulus, the argument and the frequency of a complex variable come as companions.
  if (make_companion(slot, "_mod", 1) < 0 || make_companion(slot, "_arg", 2) < 0) return -1;
  char fname[CASE_DESC_LEN];
  cut_copy(fname, v.desc, FREQ_COMPANION_CUT);
  strcat(fname, "_freq");
  float f = v.freq;
  if (vars_merge_file(CONSTANT, fname, v.origin, PER_CASE, v.tset, v.fset, "", 1, 1, &f, nullptr, 0, slot,
                      v.ncomp) < 0)
    return -1;
  return 1;
}

static int finish_variable() {
  // An unfinished constant is not an error yet: registration waits for the continuation line that
  // completes it.
  if (Cur_var.continuing) return 1;
  return register_variable();
}

int set_case_vari_sect() {
  // Only an open constant accepts a line that begins with a number. Once it is complete, a further
  // number line falls through to the type lookup and is refused as an invalid type.
  if (Cur_var.continuing && number_start(word(0)[0])) {
    if (take_constant_values(0) < 0) return -1;
    return finish_variable();
  }
  warn_incomplete_constant();
  // Starts from defaults, so no ids, names or values of the previous variable leak into this one.
  Cur_var = CaseVar{};
  const char* w0 = word(0);
  const TypeRow* type = nullptr;
  for (const TypeRow& r : TYPE_ROWS)
    if (begins(w0, r.key)) {
      type = &r;
      break;
    }
  if (!type) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid var-type in VARIABLE section of casefile:\n%s", w0);
    return fail(CXE_UNDEF_TERM, FN_VARI, Cx_err_msg);
  }
  // The reference is looked up from the first "per" in word 0, whatever the width of the type text
  // before it.
  const char* per = strstr(w0, "per");
  const RefRow* ref = nullptr;
  if (per)
    for (const RefRow& r : REF_ROWS)
      if (begins(per, r.key)) {
        ref = &r;
        break;
      }
  if (!ref) return fail(CXE_UNDEF_TERM, FN_VARI, "Unsupported variable reference in VARIABLE section of case file");
  CaseVar& v = Cur_var;
  v.type = type->type;
  v.complex = type->complex;
  v.ncomp = type->ncomp;
  v.vref = ref->vref;
  v.origin = ref->origin;
  // Default time set when the line gives none. It comes from the geometry lines, which is why
  // GEOMETRY is read before VARIABLE.
  v.tset = ref->measured ? Tym.meas_geom_tset : Tym.modl_geom_tset;
  const bool constant = v.type == CONSTANT;

  int pos = 1;
  int ts = 0;
  if (scan_int(word(1), &ts)) {
    if (ts < 1) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid time_set (%d) < 1", ts);
      return fail(CXE_SEQUENCE, FN_VARI, Cx_err_msg);
    }
    if (ts > CASE_MAX_ID) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid time_set id %d.  Valid range [1,%d]", ts, CASE_MAX_ID);
      return fail(CXE_SEQUENCE, FN_VARI, Cx_err_msg);
    }
    v.tset = ts;
    raise_max_tset(ts);
    pos = 2;
  }
  // Words a file variable needs after its ids: description, file name (and for a complex one the
  // imaginary file name and the frequency). A file-set id is looked for only ahead of them.
  const int need = v.complex ? 4 : 2;
  // Counts the words left after the candidate. In "scalar per node: 1 2 temp t.scl" two words
  // follow the 2, so it is tried as a file set. In "scalar per node: 1 20 t.scl" only one follows
  // the 20, so that is the description.
  if (!constant && nwords() - (pos + 1) >= need) {
    int rc = read_tfile_set_id(word(pos), v.tset);
    if (rc == 0) {
      v.fset = T1file.cur_set;
      ++pos;
    } else if (rc != -1) {
      CX_ERROR(FN_VARI, "Invalid variable file_set #");
      return -1;
    }
  }
  if (!*word(pos)) return scan_is_eof(-1), -1;
  cut_copy(v.desc, word(pos), CASE_DESC_LEN - 1);
  cut_copy(v.name, v.desc, CASE_DESC_LEN - 1);
  ++pos;

  if (!constant) {
    if (!*word(pos)) return scan_is_eof(-1), -1;
    cut_copy(v.fname, word(pos++), FILENAME_BUF - 1);
    if (v.complex) {
      if (!*word(pos)) return scan_is_eof(-1), -1;
      cut_copy(v.ifname, word(pos++), FILENAME_BUF - 1);
      if (get_complex_frequency(pos, &v.freq, v.name) != 0) return -1;
      ++pos;
    }
    v.per_step = 1;
    // File variables are complete on one line and are registered at once.
    return register_variable();
  }

  // A time set that does not exist counts as 0 steps; a constant whose length depends on it is
  // then refused below.
  const TSET* tsp = tset_ptr(v.tset);
  const int nsteps = tsp ? tsp->n_steps : 0;
  const int n = nwords() - pos;
  if (!v.complex) {
    // One value means steady, any other number asks for one value per step, possibly over several
    // lines. A first line with just one value is therefore never continued.
    v.expected = n == 1 ? 1 : nsteps;
    v.per_step = n == 1 ? 1 : nsteps;
  } else {
    // The frequency is not counted, hence n - 1. Exactly three words mean real, imaginary and
    // frequency of a steady constant. Otherwise a set of 4 steps needs 8 values, with the
    // frequency after the eighth.
    v.expected = n - 1 == 2 ? 2 : 2 * nsteps;
    v.per_step = n - 1 == 2 ? 1 : nsteps;
  }
  if (v.expected <= 0) return fail(CXE_CONDITION, FN_VARI, "No constant values specified in case file.");
  if (cx_alloc_should_fail()) return fail(CXE_MEMORY, FN_VARI, "Allocating T_SCAL for CONSTANT time values");
  v.values.reserve(static_cast<size_t>(v.expected));
  if (take_constant_values(pos) < 0) return -1;
  return finish_variable();
}

// ---- TIME -----------------------------------------------------------------------------------

static TSET* current_tset(const char* what) {
  // Time lines after "time set" refer to the set chosen there through Tym.cur_set; without one
  // they are out of sequence.
  TSET* ts = tset_ptr(Tym.cur_set);
  if (!ts) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%s before a time set line in TIME section of case file", what);
    CX_FAIL(CXE_SEQUENCE, FN_TIME, Cx_err_msg);
  }
  return ts;
}

// Continues at Time_list_count, so the caller must zero it when a list begins. The bound is tested
// before each store, which keeps writes within n_steps entries.
static int list_values(TSET* ts, int first) {
  for (int w = first; w < nwords(); ++w) {
    if (Time_list_count >= ts->n_steps) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "More %s than the %d steps of time set %d in TIME section of case file",
               Time_list == 1 ? "filename numbers" : "time values", ts->n_steps, Tym.cur_set);
      return fail(CXE_CHECK, FN_TIME, Cx_err_msg);
    }
    if (Time_list == 1) {
      int v = 0;
      if (!scan_int(word(w), &v)) return fail(CXE_BUFFERED, FN_TIME, "Invalid filename number in TIME section of case file");
      ts->fname_nums[Time_list_count++] = v;
    } else {
      float t = 0.0f;
      if (!scan_real(word(w), &t)) return fail(CXE_BUFFERED, FN_TIME, "Invalid time_value in TIME section of case file");
      ts->sim_times[Time_list_count++] = t;
    }
  }
  return 1;
}

// Shared by the three single-number lines; field selects the member to set, and low is 1 for the
// step count and 0 for the filename numbers.
static int time_count_line(const char* unreadable, int low, const char* what, int TSET::*field) {
  TSET* ts = current_tset(what);
  if (!ts) return -1;
  int v = 0;
  if (!scan_int(word(1), &v)) return fail(CXE_BUFFERED, FN_TIME, unreadable);
  if (invalid_range_int(v, low, CASE_MAX_COUNT, what) != 0) return -1;
  if (field == &TSET::n_steps) {
    // Lists made for a smaller count grow with it, so every step has its entries.
    int old = ts->n_steps;
    // alloc_fname_nums receives only the set id, so the new count has to be in the set before the
    // call. If growing a list fails, the old count is put back.
    ts->n_steps = v;
    if ((ts->fname_nums && alloc_fname_nums(Tym.cur_set) != 0) ||
        (ts->sim_times && ts->sim_times_alloc < v && alloc_sim_times(Tym.cur_set, v) != 0)) {
      ts->n_steps = old;
      return -1;
    }
  }
  ts->*field = v;
  return 1;
}

int set_case_time_sect() {
  const char* w0 = word(0);
  // Open lists are served before the keywords, since their lines have no keyword. Filename numbers
  // continue only on a digit, time values also on a sign or a decimal point.
  if (Time_list == 1 && isdigit(static_cast<unsigned char>(w0[0]))) {
    TSET* ts = current_tset("filename numbers");
    return ts ? list_values(ts, 0) : -1;
  }
  if (Time_list == 2 && number_start(w0[0])) {
    TSET* ts = current_tset("time values");
    return ts ? list_values(ts, 0) : -1;
  }
  // Any other line closes the list, so numbers after an unrelated keyword are not appended to it.
  Time_list = 0;
  if (begins(w0, "time set")) {
    int id = 0;
    if (!scan_int(word(1), &id)) return fail(CXE_BUFFERED, FN_TIME, "Invalid time_set_id in TIME section of case file");
    if (id < 1) return fail(CXE_SEQUENCE, FN_TIME, "Invalid time_set id < 1");
    if (alloc_init_tsets(id, TSET_GIVEN) != 0) return -1;
    Tym.cur_set = id;
    if (nwords() > 2) {
      TSET* ts = Tym.set[id];
      cut_copy(ts->desc, word(2), TSET_DESC_LEN - 1);
      ts->own_desc = 1;
    }
    return 1;
  }
  if (begins(w0, "number of steps"))
    return time_count_line("Invalid number_of_time_steps in TIME section of case file", 1, "Time set n_steps",
                           &TSET::n_steps);
  if (begins(w0, "filename start number"))
    return time_count_line("Invalid beginning_time_step in TIME section of case file", 0, "Time set fname_beg",
                           &TSET::fname_beg);
  if (begins(w0, "filename increment"))
    return time_count_line("Invalid time filename increment in TIME section of case file", 0, "Time set fname_inc",
                           &TSET::fname_inc);
  if (begins(w0, "filename numbers")) {
    TSET* ts = current_tset("filename numbers");
    if (!ts) return -1;
    Time_list = 1;
    Time_list_count = 0;
    // The step count has to be given before the list: at 0 steps nothing is allocated here, and
    // list_values refuses the first number.
    if (ts->n_steps > 0 && alloc_fname_nums(Tym.cur_set) != 0) return -1;
    return list_values(ts, 1);
  }
  // Compared in full, unlike the other keywords, which match by prefix.
  if (strcmp(w0, "time values") == 0) {
    TSET* ts = current_tset("time values");
    if (!ts) return -1;
    Time_list = 2;
    Time_list_count = 0;
    if (ts->n_steps > 0 && alloc_sim_times(Tym.cur_set, ts->n_steps) != 0) return -1;
    return list_values(ts, 1);
  }
  return fail(CXE_UNDEF_TERM, FN_TIME, "Invalid 1st keyword in TIME section of case file");
}

// ---- FILE -----------------------------------------------------------------------------------

int set_case_file_sect() {
  const char* w0 = word(0);
  if (begins(w0, "file set")) {
    // No time set is named here, hence -1. A word that is not a number returns without raising an
    // error, so a code is set below to make sure the failure has one.
    if (read_tfile_set_id(word(1), -1) != 0) {
      if (Cx_err == 0) Cx_err = CXE_CONDITION;
      CX_ERROR(FN_FILE, "Invalid FILE sect file_set #");
      return -1;
    }
    // Makes readcorvexa_case_stream work out the step offsets of the file sets once all sections
    // are read.
    T1file.single_file = 1;
    File_next_row = 0;
    File_number = 0;
    return 1;
  }
  if (begins(w0, "filename index")) {
    int k = 0;
    if (!scan_int(word(1), &k)) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid filename link number (%d) for file set %d", File_number,
               T1file.cur_set);
      return fail(CXE_BUFFERED, FN_FILE, Cx_err_msg);
    }
    if (k < 0) return fail(CXE_CONDITION, FN_FILE, "Invalid file name index < 0");
    if (invalid_range_int(k, 0, MAX_FILE_NUMBER, "File set filename index") != 0) return -1;
    // Applies to the "number of steps" lines that follow. A set without this line keeps file
    // number 0.
    File_number = k;
    return 1;
  }
  if (begins(w0, "number of steps")) {
    int n = 0;
    if (!scan_int(word(1), &n)) return fail(CXE_BUFFERED, FN_FILE, "Invalid number of time steps in file");
    OTFSET* s = T1file.cur_set > 0 && T1file.cur_set < MAX_FSETS ? T1file.set[T1file.cur_set] : nullptr;
    if (!s) return fail(CXE_SEQUENCE, FN_FILE, "number of steps before a file set line in FILE section of case file");
    // The limit is the room left in the table, not its full size, because earlier files of the set
    // already filled File_next_row rows. n is also held to MAX_FILE_NUMBER before the 16-bit casts
    // below.
    if (n < 0 || n > MAX_FILE_NUMBER || n > s->nalloc - File_next_row) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%d steps in file %d exceed the %d steps of file set %d", n, File_number,
               s->nalloc, T1file.cur_set);
      return fail(CXE_CHECK, FN_FILE, Cx_err_msg);
    }
    // Gives each step its file and its place in that file, counted from 1. File 1 with 3 steps
    // fills rows 0 to 2 with places 1, 2, 3; file 2 with 2 steps then fills rows 3 and 4 with
    // places 1 and 2.
    for (int i = 1; i <= n; ++i) {
      TSTEP_ROW& row = s->tsteps[File_next_row++];
      row.fnum = static_cast<uint16_t>(File_number);
      row.step_in_file = static_cast<uint16_t>(i);
    }
    ++s->nfiles;
    return 1;
  }
  return fail(CXE_UNDEF_TERM, FN_FILE, "Invalid 1st keyword in FILE section of case file");
}

// ---- sections and reads ---------------------------------------------------------------------

typedef int (*SectHandler)();
// Same order as the section ids; a swapped entry would send lines to the wrong handler.
static const SectHandler HANDLERS[CASE_SECTIONS] = {set_case_form_sect, set_case_geom_sect, set_case_vari_sect,
                                                    set_case_time_sect, set_case_file_sect};

// Returns 1 when another heading ends the section, -3 at the end of the file and -1 on failure. -3
// covers both a section that runs to the last line and one that is absent, so the caller decides
// whether that matters.
int read_case_sect(FILE* fp, int id) {
  if (id < 0 || id >= CASE_SECTIONS) {
    CX_FAIL(CXE_UNDEF_TERM, FN_SECT, "Invalid case file section id");
    return -1;
  }
  // Each call starts from the top, so sections may appear in any order in the file.
  cx_rewind(fp);
  bool found = false;
  char line[CASE_LINE_BUF];
  for (;;) {
    int len = 0;
    int rc = read_case_line(fp, line, &len);
    if (rc != 1) return rc;
    memcpy(Line_copy, line, static_cast<size_t>(len) + 1);
    if (split_line_words(Line_copy, len) != 1) return -1;
    if (!found) {
      if (strncmp(word(0), Csect[id].name, static_cast<size_t>(Csect[id].len)) == 0) found = true;
      continue;
    }
    // Any upper-case first letter ends the section, known heading or not, so keywords inside a
    // section must start in lower case.
    if (isupper(static_cast<unsigned char>(word(0)[0]))) return 1;
    if (HANDLERS[id]() == -1) return -1;
  }
}

// Also needed after a failed read, which can stop with a list or a constant still open.
static void reset_state() {
  Desc_lines.clear();
  Words.clear();
  Cur_var = CaseVar{};
  Time_list = 0;
  Time_list_count = 0;
  File_number = 0;
  File_next_row = 0;
}

// Gives the memory back as well; clear() alone would keep the capacity for the life of the
// program.
static void release_state() {
  Desc_lines.clear();
  Desc_lines.shrink_to_fit();
  Words.clear();
  Words.shrink_to_fit();
  Cur_var.values.clear();
  Cur_var.values.shrink_to_fit();
}

static int sect_error(const char* func, const char* detail) {
  CX_ERROR(func, detail);
  return -1;
}

// A failed read leaves no partly filled time sets or file sets behind.
static void free_after_failure() {
  free_q_files();
  free_tsets(0);
  free_all_t1file_sets();
}

// Reads all sections from a stream the caller opened and still has to close. Each break in the do
// block runs once to the shared cleanup below, with status still -1. FILE comes last because the
// earlier sections tie file sets to time sets, while FILE lines only fill in their steps.
int readcorvexa_case_stream(FILE* fp, const char* path) {
  reset_state();
  // every case read says anew whether its geometry is Vesk, and its file sets with the step
  // places found in their files belong to the dataset they came with
  All_Local = 0;
  free_all_t1file_sets();
  int status = -1;
  do {
    int rc = read_case_sect(fp, CSECT_FORMAT);
    if (rc == -1) {
      sect_error(FN_READ, "Reading case file FORMAT section");
      break;
    }
    // FORMAT must be followed by another heading, so reaching the end of the file is an error
    // here; for the other sections -3 is accepted.
    if (rc == -3) {
      CX_FAIL(CXE_BUFFERED, FN_READ, "EOF in reading format section of Corvexa case file");
      break;
    }
    if (read_case_sect(fp, CSECT_TIME) == -1) {
      sect_error(FN_READ, "Reading case file's TIME section");
      break;
    }
    if (read_case_sect(fp, CSECT_GEOMETRY) == -1) {
      sect_error(FN_READ, "Reading case file's GEOMETRY section");
      break;
    }
    rc = read_case_sect(fp, CSECT_VARIABLE);
    if (rc == -1) {
      sect_error(FN_READ, "Reading case file's VARIABLE section");
      break;
    }
    // The last constant of the section has no following variable line to expose missing values, so
    // it is checked here.
    warn_incomplete_constant();
    if (read_case_sect(fp, CSECT_FILE) == -1) {
      sect_error(FN_READ, "Reading case file's (combined time step) FILE section");
      break;
    }
    if (init_tset_spans() != 0) {
      sect_error(FN_READ, "initializing time-set spans using case data format");
      break;
    }
    if (T1file.single_file && alloc_all_fsets_tsteps_begoffs() != 0) break;
    status = set_case_query(path);
  } while (false);
  // Runs after set_case_query, so the stored raw lines are still there while the file list is
  // built.
  release_state();
  if (status != 1) free_after_failure();
  return status;
}

// A null path is handled like an empty one: the open is skipped and CXE_OPEN raised. The caller
// owns the returned stream.
static FILE* open_case(const char* path, const char* func) {
  char name[FILENAME_BUF];
  snprintf(name, sizeof name, "%s", path ? path : "");
  fix_filename_path(name);
  // an empty name would resolve to the data directory itself
  FILE* fp = path && path[0] ? fopen(name, "rb") : nullptr;
  if (!fp) CX_FAIL(CXE_OPEN, func, "Corvexa Case file could not be opened");
  return fp;
}

int readcorvexa_casefile(const char* path) {
  FILE* fp = open_case(path, FN_READ);
  if (!fp) return -1;
  int status = readcorvexa_case_stream(fp, path);
  fclose(fp);
  return status;
}

// Reads the TIME section again and rebuilds spans and file list, leaving variables and geometry
// names alone. Unlike a full read it keeps the existing file sets at the start, yet a failure
// frees them together with the time sets.
int reload_casefile_time(const char* path) {
  FILE* fp = open_case(path, FN_RELOAD);
  if (!fp) return -1;
  reset_state();
  int status = -1;
  if (read_case_sect(fp, CSECT_TIME) == -1)
    sect_error(FN_RELOAD, "Reading case file's TIME section");
  else if (init_tset_spans() != 0)
    sect_error(FN_RELOAD, "initializing time-set spans using case data format");
  else
    status = set_case_query(path);
  release_state();
  if (status != 1) free_after_failure();
  fclose(fp);
  return status;
}
