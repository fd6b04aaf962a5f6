// Math expression compiler: name rewriting, syntax check, step operands, operand scan and the
// group compilation into register instructions. Every stage works in place on a bounded text;
// a rewriting that would not fit its buffer is refused instead of cut.
#include "calc/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "calc/parse_seams.h"
#include "model/activetime.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/front.h"
#include "server/errors.h"

// Owns its records: free_math_function_slot deletes a record with its instructions and operands,
// and a null entry is a free slot.
NCV_MATH* How_NCV_math[MATH_MAX_RECORDS];

MATH_INSTR* Math_instruct_tbl[MATH_MAX_INSTR];
int Math_instruct_num;
MATH_OPERAND* Math_operand_tbl[MATH_MAX_OPERAND];
int Math_operand_num;
// Next free register. Operands take theirs first, in reading order, and instructions continue the
// same count, so a register number identifies one operand or one instruction result.
int Math_register_num;
// Per table and entry: row 0 is the variable, row 1 the step and row 2 the value slot, which stays
// -1 until setup_step_slots assigns it.
int Math_step_tbl[MATH_STEP_TABLES][3][MATH_STEP_ENTRIES];
int Math_step_num[MATH_STEP_TABLES];

namespace {

constexpr const char* PI_TEXT = "3.141593";      // "PI" as "%f" prints it
constexpr const char* COORDS_NAME = "Coordinates";
constexpr int MAX_SOURCES = 300;                 // source list of the name rewriting
constexpr float STEP_MATCH_TOL = 0.001f;         // a step counts as current within this

// Data formats that cannot read a variable at a step other than the current one.
bool format_reads_current_step_only(int format) {
  return format == 1 || format == 7 || format == 8 || format == 9 || format == 11;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_component(char c) { return c == 'x' || c == 'y' || c == 'z' || c == 'X' || c == 'Y' || c == 'Z'; }
// Whatever is not x or y gives 2, so callers test is_component first.
int component_of(char c) { return (c == 'x' || c == 'X') ? 0 : (c == 'y' || c == 'Y') ? 1 : 2; }

// Three digits: a register, or the number of a token.
bool three_digits(const char* p) { return is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]); }
// The characters must already have passed three_digits; nothing is checked here.
int three_digit_value(const char* p) { return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'); }
// What the unary-minus test takes for a register before the sign: three characters whose first
// two are digits. "a+-b" thus reads as a binary minus with a malformed left side.
bool register_like(const char* p) { return is_digit(p[0]) && is_digit(p[1]) && p[2] != '\0'; }

// Length of the number at p (digits, points, an exponent with its digits); 0 when none.
size_t number_length(const char* p) {
  size_t i = 0;
  while (is_digit(p[i]) || p[i] == '.') ++i;
  if (i == 0) return 0;
  if (p[i] == 'e' || p[i] == 'E') {
    size_t j = i + 1;
    if (p[j] == '+' || p[j] == '-') ++j;
    // The exponent counts only if a digit follows, so "1.5e-3" has length 6, while "2exp" has
    // length 1 and leaves the function name "exp" for the caller.
    if (is_digit(p[j])) {
      while (is_digit(p[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Replaces len characters at pos by repl; false (text unchanged) when the result would not fit
// in cap bytes.
bool splice(char* text, size_t cap, size_t pos, size_t len, const char* repl) {
  size_t n = strlen(text);
  size_t r = strlen(repl);
  // The first test keeps the tail length below from wrapping around. The second counts the
  // terminating null: 5 characters with 2 replaced by 4 need cap to be at least 8.
  if (pos + len > n || n - len + r + 1 > cap) return false;
  // The tail moves with its terminator before the replacement is copied, since a longer
  // replacement would overwrite it.
  memmove(text + pos + r, text + pos + len, n - pos - len + 1);
  memcpy(text + pos, repl, r);
  return true;
}

// Replaces every occurrence of what by repl, left to right, never rescanning a replacement.
bool replace_all(char* text, size_t cap, const char* what, const char* repl, int* count) {
  size_t wl = strlen(what), rl = strlen(repl);
  size_t pos = 0;
  while (const char* hit = strstr(text + pos, what)) {
    size_t at = static_cast<size_t>(hit - text);
    // Replacements already made stay in the text on failure, so a caller that must keep its input
    // passes a copy.
    if (!splice(text, cap, at, wl, repl)) return false;
    pos = at + rl;
    if (count) ++*count;
  }
  return true;
}

// Function names of the language; log10 before log so the longer one is taken where both fit.
constexpr const char* LOWER_NAMES[] = {"cross", "dot", "rms", "sqrt", "abs", "acos", "asin",
                                       "atan", "cos", "sin", "tan", "exp", "log10", "log"};
constexpr const char* UPPER_NAMES[] = {"CROSS", "DOT", "RMS", "SQRT", "ABS", "ACOS", "ASIN",
                                       "ATAN", "COS", "SIN", "TAN", "EXP", "LOG10", "LOG"};

size_t function_name_at(const char* p) {
  for (const char* const* list : {LOWER_NAMES, UPPER_NAMES})
    for (size_t k = 0; k < std::size(LOWER_NAMES); ++k) {
      size_t n = strlen(list[k]);
      if (strncmp(p, list[k], n) == 0) return n;
    }
  return 0;
}

// Finds operands only: the result register of an instruction gives null. Empty entries are skipped
// because free_math_function_slot can blank them without lowering Math_operand_num.
MATH_OPERAND* operand_of_register(int reg) {
  for (int k = 0; k < Math_operand_num; ++k)
    if (Math_operand_tbl[k] && Math_operand_tbl[k]->reg == reg) return Math_operand_tbl[k];
  return nullptr;
}

// Cross, dot and rms read their vectors from current storage: a vector variable or the
// coordinates, never a vector taken at another step.
bool is_vector_operand(int reg) {
  // The result of an instruction is no operand, so it fails here as well: cross(cross(a,b),c) is
  // refused with status 21. So is a vector reduced to one component, whose class is SCALAR.
  const MATH_OPERAND* op = operand_of_register(reg);
  return op && op->cls == VECTOR && op->kind != MKIND_VECTOR_STEP;
}

// Relies on CONSTANT, SCALAR and VECTOR comparing in that order. An instruction's register changes
// nothing here, as its class was already counted when the instruction was emitted.
void raise_class(int* result_class, int reg) {
  if (const MATH_OPERAND* op = operand_of_register(reg)) *result_class = std::max(*result_class, op->cls);
}

void print_register(char out[4], int reg) { snprintf(out, 4, "%.3d", reg); }

// Parses "[digits]" at p: 0 with the label and the length taken, or the scan status 9 / 14.
int parse_label(const char* p, int* label, size_t* taken) {
  size_t k = 1;
  while (is_digit(p[k])) ++k;
  if (p[k] == '\0') return 14;
  if (p[k] != ']' || k == 1) return 9;
  int value = 0;
  auto res = std::from_chars(p + 1, p + k, value);
  // Digits that overflow an int end here too, with status 9.
  if (res.ec != std::errc() || res.ptr != p + k) return 9;
  *label = value;
  *taken = k + 1;
  return 0;
}

}  // namespace

// Forgets the records without deleting them. Records that no kept record owns must go through
// math_free_working_records instead, or they leak.
void math_reset_working_state() {
  Math_instruct_num = 0;
  Math_operand_num = 0;
  Math_register_num = 0;
  std::fill(std::begin(Math_instruct_tbl), std::end(Math_instruct_tbl), nullptr);
  std::fill(std::begin(Math_operand_tbl), std::end(Math_operand_tbl), nullptr);
}

namespace {
// True when a kept record owns the instruction or operand (the working tables point at a loaded
// record's own ones after a reload).
template <class T>
bool owned_by_a_record(const T* item) {
  // The owner can be in any slot, so all of them are searched. Without this test
  // math_free_working_records would delete records that free_math_function_slot deletes again
  // later.
  for (const NCV_MATH* rec : How_NCV_math) {
    if (!rec) continue;
    for (const MATH_INSTR* in : rec->instr)
      if (static_cast<const void*>(in) == item) return true;
    for (const MATH_OPERAND* op : rec->operand)
      if (static_cast<const void*>(op) == item) return true;
  }
  return false;
}
}  // namespace

void math_free_working_records() {
  for (MATH_INSTR* in : Math_instruct_tbl)
    if (in && !owned_by_a_record(in)) delete in;
  for (MATH_OPERAND* op : Math_operand_tbl)
    if (op && !owned_by_a_record(op)) delete op;
  math_reset_working_state();
}

int change_variable_name_to_number(char* text, int* location, int* nsrc, int* srclist) {
  // Also bounds the index into the done array below.
  if (Vsum.highest > MAX_MAXVARS - 1) {
    CX_FAIL(CXE_MAXDIM, "change_variable_name_to_number", "Increase MAX_MAXVARS");
    return -1;
  }
  if (strlen(text) > MATH_EXPR_MAX) return MATH_TEXT_TOO_LONG;
  // All rewriting happens on this copy, so the caller's text is unchanged on any refusal. The
  // source list and the location may already have been updated by then.
  char work[MATH_EXPR_CAP];
  memcpy(work, text, strlen(text) + 1);

  auto add_source = [&](int v) {
    // Each occurrence adds an entry, so a variable used twice is listed twice. Entries past the
    // limit are dropped without an error; srclist needs room for MAX_SOURCES.
    if (*nsrc < MAX_SOURCES) srclist[(*nsrc)++] = v;
  };
  if (!replace_all(work, sizeof work, "PI", PI_TEXT, nullptr)) return MATH_TEXT_TOO_LONG;
  int ncoords = 0;
  if (!replace_all(work, sizeof work, COORDS_NAME, "!000", &ncoords)) return MATH_TEXT_TOO_LONG;
  // The coordinates have no variable number and are listed as -1.
  for (int k = 0; k < ncoords; ++k) add_source(-1);

  bool done[MAX_MAXVARS + 1] = {};
  // Names are replaced longest first, because a short name can be part of a longer one: with
  // "Temp" and "Temp_wall" defined, replacing "Temp" first would break up "Temp_wall". Among names
  // of equal length the lowest variable number goes first.
  for (;;) {
    int best = -1;
    size_t best_len = 0;
    for (int v = 1; v <= Vsum.highest; ++v) {
      const FVAR* rec = vars_record(v);
      if (done[v] || !rec || !rec->used) continue;
      size_t len = strnlen(rec->name, VAR_NAME_LEN - 1);
      if (len == 0) {  // an empty name matches everywhere and nowhere
        done[v] = true;
        continue;
      }
      if (len > best_len) {
        best = v;
        best_len = len;
      }
    }
    if (best < 0) break;
    const FVAR* rec = Vars[best];
    char name[VAR_NAME_LEN];
    memcpy(name, rec->name, best_len);
    name[best_len] = '\0';
    size_t pos = 0;
    while (const char* hit = strstr(work + pos, name)) {
      size_t at = static_cast<size_t>(hit - work);
      add_source(best);
      if (complex_var(best) || rec->type == TENSOR) return 28;
      if (!(rec->origin & (VORIG_MODEL | VORIG_COMPUTED))) return 29;
      char tok = rec->type == CONSTANT ? '@' : rec->type == SCALAR ? '#' : '$';
      // Keeps the smallest nonzero vref of the scalars and vectors used. Constants have no say,
      // and the caller must set a starting value.
      if ((rec->type == SCALAR || rec->type == VECTOR) && rec->vref > 0 && static_cast<int>(rec->vref) < *location)
        *location = static_cast<int>(rec->vref);
      char token[16];
      snprintf(token, sizeof token, "%c%.3d", tok, best);
      if (!splice(work, sizeof work, at, best_len, token)) return MATH_TEXT_TOO_LONG;
      // Skips the token just written, such as "#012", so that this name is not searched for inside
      // it.
      pos = at + 4;
    }
    done[best] = true;
  }
  memcpy(text, work, strlen(work) + 1);
  return 0;
}

void strip_blanks_commas(char* text) {
  // Writing never gets ahead of reading, so one buffer is enough. With the comma gone the two
  // arguments of cross and dot stand side by side, which is the form reduce_once expects.
  char* out = text;
  for (const char* p = text; *p; ++p)
    if (*p != ' ' && *p != ',') *out++ = *p;
  *out = '\0';
}

void lower_function_names(char* text) {
  // Depends on both name lists having the same order and equal lengths. ACOS must come before COS,
  // else "ACOS" would become "Acos" and no longer be found. Mixed case such as "Sqrt" is left as
  // it is.
  for (size_t k = 0; k < std::size(UPPER_NAMES); ++k) {
    size_t n = strlen(UPPER_NAMES[k]);
    for (char* p = strstr(text, UPPER_NAMES[k]); p; p = strstr(p + n, UPPER_NAMES[k])) memcpy(p, LOWER_NAMES[k], n);
  }
}

// Returns 1 or -1. This checks tokens and rough counts only: unbalanced parentheses pass and are
// caught by find_innermost_group, and the contents of braces are judged by rewrite_step_operands.
// label_flag is set when a "[digits]" label occurs and is otherwise untouched.
int check_expression_syntax(const char* text, int* label_flag) {
  int operands = 0, operators = 0;
  size_t i = 0;
  while (char c = text[i]) {
    if (c == '(' || c == ')' || c == '}') {
      ++i;
    } else if (c == '{') {
      ++i;
      while (is_digit(text[i])) ++i;
    } else if (c == '[') {
      if (is_component(text[i + 1]) && text[i + 2] == ']') {
        i += 3;
        continue;
      }
      size_t j = i + 1;
      if (!is_digit(text[j])) return -1;
      while (is_digit(text[j])) ++j;
      if (text[j] != ']') return -1;
      *label_flag = 1;
      i = j + 1;
    } else if (c == '$' || c == '#' || c == '@' || c == '!') {
      if (!three_digits(text + i + 1)) return -1;
      ++operands;
      i += 4;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') {
      ++operators;
      ++i;
    } else if (size_t fn = function_name_at(text + i)) {
      // A function counts as an operator, so "sqrt(#005)" has one of each.
      ++operators;
      i += fn;
    } else if (size_t num = number_length(text + i)) {
      ++operands;
      i += num;
    } else {
      return -1;
    }
  }
  // Rejects operands with nothing to join them, and operators with nothing to work on. A single
  // operand without an operator is a valid expression.
  if ((operands > 1 && operators == 0) || (operators > 0 && operands == 0)) return -1;
  return 1;
}

// Turns each "token{step}" into a four-character step token and returns 1 when no brace is left.
// For example, "#012{3}" becomes "C000" if it is the first scalar entry. The digits of the new
// token are the entry in the step table, no longer the variable number.
int rewrite_step_operands(char* text) {
  for (;;) {
    char* open = strchr(text, '{');
    if (!open) return 1;
    char* close = strchr(open, '}');
    size_t p = static_cast<size_t>(open - text);
    // The brace needs a complete four-character token directly before it.
    if (!close || p < 4) return -1;
    const char* tok = open - 4;
    if (!(tok[0] == '!' || tok[0] == '@' || tok[0] == '#' || tok[0] == '$') || !three_digits(tok + 1)) return -1;
    if (tok[0] == '!') return 25;
    const char* digits = open + 1;
    size_t nd = static_cast<size_t>(close - digits);
    if (nd == 0) return 26;
    for (size_t k = 0; k < nd; ++k)
      if (!is_digit(digits[k])) return 26;
    int step = -1;
    auto res = std::from_chars(digits, close, step);
    // Steps count from 0, so the number of steps itself is already out of range.
    if (res.ec != std::errc() || step < 0 || step >= get_tset_nsteps(0, 0)) return 26;
    int v = three_digit_value(tok + 1);
    const FVAR* rec = vars_record(v);
    if (!rec) return -1;
    if (format_reads_current_step_only(Data_format)) {
      float cur = get_tspan_cur_step(v, 0);
      // Written as a negated comparison so that a NaN current step is refused as well.
      if (!(std::fabs(cur - static_cast<float>(step)) <= STEP_MATCH_TOL)) return 24;
    }
    // An exact comparison, not a bit test: a variable that carries another origin bit besides the
    // computed one passes.
    if (rec->origin == VORIG_COMPUTED) return 27;
    int table = tok[0] == '#' ? MSTEP_SCALAR : tok[0] == '$' ? MSTEP_VECTOR : MSTEP_CONSTANT;
    int entry = -1;
    // The same variable at the same step shares one entry, and so one value slot and one open
    // file.
    for (int e = 0; e < Math_step_num[table]; ++e)
      if (Math_step_tbl[table][0][e] == v && Math_step_tbl[table][1][e] == step) entry = e;
    if (entry < 0) {
      if (Math_step_num[table] >= MATH_STEP_ENTRIES) return -1;
      entry = Math_step_num[table]++;
      Math_step_tbl[table][0][entry] = v;
      Math_step_tbl[table][1][entry] = step;
      Math_step_tbl[table][2][entry] = -1;
    }
    char token[16];
    snprintf(token, sizeof token, "%c%.3d", table == MSTEP_SCALAR ? 'C' : table == MSTEP_VECTOR ? 'D' : 'B', entry);
    size_t start = p - 4, len = static_cast<size_t>(close - tok) + 1;
    // Copies the four characters without a terminator; the tail then closes the gap, bringing its
    // own. The text only gets shorter, so no capacity is needed.
    memcpy(text + start, token, 4);
    memmove(text + start + 4, text + start + len, strlen(text + start + len) + 1);
  }
}

int setup_step_slots() {
  int total = 0;
  for (int t = 0; t < MATH_STEP_TABLES; ++t) total += Math_step_num[t];
  // Called for a total of 0 too, which closes a table left from an earlier expression.
  if (nvc_pointer_init(total) != 0) {
    printf("An error has occured calling nvc_pointer_init\n");
    fflush(stdout);
    return total > 0 ? -1 : 0;
  }
  static constexpr const char* TABLE_NAMES[MATH_STEP_TABLES] = {"SCALAR", "VECTOR", "CONSTANT", "COORDS"};
  static constexpr int TABLE_CLASSES[MATH_STEP_TABLES] = {SCALAR, VECTOR, CONSTANT, 2};
  int slot = 0;
  for (int t = 0; t < MATH_STEP_TABLES; ++t)
    for (int e = 0; e < Math_step_num[t]; ++e, ++slot) {
      // Slots run on across the tables: with two scalar entries and one vector entry, the scalars
      // get slots 0 and 1 and the vector slot 2.
      Math_step_tbl[t][2][e] = slot;
      // A slot that cannot be set up is only reported; the loop continues and the function still
      // returns 0.
      if (nvc_pointer_setup(slot, TABLE_CLASSES[t], Math_step_tbl[t][0][e], Math_step_tbl[t][1][e]) != 0) {
        printf("Error in setting up nvc_pointer_setup for %s %d\n", TABLE_NAMES[t], e);
        fflush(stdout);
      }
    }
  return 0;
}

void strip_outer_parens(char* text) {
  for (;;) {
    size_t n = strlen(text);
    if (n < 2 || text[0] != '(') return;
    int depth = 0;
    size_t match = 0;
    for (size_t i = 0; i < n; ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && --depth == 0) {
        match = i;
        break;
      }
    }
    // Strips only when the first parenthesis closes at the very end. In "(000+001)*(002+003)" it
    // closes at position 8, so the text stays. An unclosed one leaves match at 0 and also ends
    // here.
    if (match != n - 1) return;
    memmove(text, text + 1, n - 2);
    text[n - 2] = '\0';
  }
}

// Replaces each operand by a three-digit register and records it: "#012+2*C000" becomes
// "000+001*002" with three operands. Returns 1 if no operand depends on the current step, else 0,
// and puts errors in status. On an error the text is unchanged, but operands already recorded stay
// in the working table.
int scan_operands(char* text, int cap, int* status) {
  *status = 0;
  int time_indep = 1;
  char out[MATH_WORK_CAP];
  size_t limit = std::min<size_t>(static_cast<size_t>(std::max(cap, 0)), sizeof out);
  size_t o = 0;
  auto put = [&](const char* s, size_t n) {
    // The text can grow, since a one-digit number becomes three digits, hence a separate output
    // buffer checked against the caller's capacity.
    if (o + n + 1 > limit) return false;
    memcpy(out + o, s, n);
    o += n;
    return true;
  };
  auto add_operand = [&](int cls, int kind, int var, int label, int comp, float number) {
    // Every occurrence takes its own operand and register, even when a variable is repeated.
    if (Math_operand_num >= MATH_MAX_OPERAND || Math_register_num >= MATH_MAX_REGS) {
      *status = 16;
      return false;
    }
    auto* op = new (std::nothrow) MATH_OPERAND{cls, kind, var, label, comp, number, Math_register_num};
    if (!op) {
      CX_FAIL(CXE_MEMORY, "scan_operands", D1CALLOC_FAILED);
      *status = 16;
      return false;
    }
    Math_operand_tbl[Math_operand_num++] = op;
    char reg[4];
    print_register(reg, Math_register_num++);
    if (!put(reg, 3)) {
      *status = 16;
      return false;
    }
    return true;
  };

  size_t i = 0;
  while (char c = text[i]) {
    // Copied whole, before the number case, or its "10" would be taken for a constant.
    if (strncmp(text + i, "log10", 5) == 0) {
      if (!put(text + i, 5)) return *status = 16, time_indep;
      i += 5;
    } else if (is_digit(c) || c == '.') {
      size_t len = number_length(text + i);
      float value = 0.0f;
      std::from_chars(text + i, text + i + len, value);  // "." alone stays 0
      if (!add_operand(CONSTANT, MKIND_NUMBER, 0, 0, 0, value)) return time_indep;
      i += len;
    } else if ((c == '#' || c == 'C' || c == '$' || c == 'D' || c == '!' || c == '@' || c == 'B') &&
               three_digits(text + i + 1)) {
      int var = three_digit_value(text + i + 1);
      size_t j = i + 4;
      int cls = CONSTANT, kind = MKIND_CONSTANT, label = 0, comp = 0;
      if (c == '#' || c == 'C') {
        cls = SCALAR;
        kind = c == '#' ? MKIND_SCALAR : MKIND_SCALAR_STEP;
        // Only a digit or the end of text starts a label here. Other brackets are copied through,
        // so "#012[x]" leaves "000[x]", which compile_expression refuses with status 18.
        if (text[j] == '[' && (is_digit(text[j + 1]) || text[j + 1] == '\0')) {
          size_t taken = 0;
          if ((*status = parse_label(text + j, &label, &taken)) != 0) return time_indep;
          // With a label the operand is one single value, hence class CONSTANT, while kind still
          // tells where to read it. Likewise "$007[y][25]" becomes a CONSTANT of kind MKIND_VECTOR
          // with component 1 and label 25.
          cls = CONSTANT;
          j += taken;
        }
      } else if (c == '$' || c == 'D' || c == '!') {
        cls = VECTOR;
        kind = c == '$' ? MKIND_VECTOR : c == 'D' ? MKIND_VECTOR_STEP : MKIND_COORDS;
        if (text[j] == '[') {
          if (text[j + 1] == '\0' || text[j + 2] == '\0') return *status = 14, time_indep;
          if (!is_component(text[j + 1])) return *status = 15, time_indep;
          if (text[j + 2] != ']') return *status = 9, time_indep;
          comp = component_of(text[j + 1]);
          cls = SCALAR;
          j += 3;
          if (text[j] == '[') {
            size_t taken = 0;
            if ((*status = parse_label(text + j, &label, &taken)) != 0) return time_indep;
            cls = CONSTANT;
            j += taken;
          }
        }
      } else {
        kind = c == '@' ? MKIND_CONSTANT : MKIND_CONSTANT_STEP;
      }
      // Numbers and operands at a fixed step leave the result independent of the current step.
      if (c == '#' || c == '$' || c == '@' || c == '!') time_indep = 0;
      if (!add_operand(cls, kind, var, label, comp, 0.0f)) return time_indep;
      i = j;
    } else {
      if (!put(&text[i], 1)) return *status = 16, time_indep;
      ++i;
    }
  }
  out[o] = '\0';
  memcpy(text, out, o + 1);
  return time_indep;
}

int find_innermost_group(const char* text, int* start, int* end, char* group, int cap) {
  int depth = 0, deepest = 0;
  int open = -1;
  int n = static_cast<int>(strlen(text));
  for (int i = 0; i < n; ++i) {
    if (text[i] == '(') {
      ++depth;
      // With >= the last of several equally deep groups wins: in "(000+001)*(002+003)" the second
      // is compiled first. Being deepest, the group holds no parentheses, so the next ")" closes
      // it.
      if (depth >= deepest) {
        deepest = depth;
        open = i;
      }
    } else if (text[i] == ')') {
      if (--depth < 0) return -1;
    }
  }
  if (depth != 0) return -1;
  // No parentheses at all: the whole text is the group, marked by returning 0 instead of 1.
  if (deepest == 0) {
    if (n + 1 > cap) return -1;
    *start = 0;
    *end = n - 1;
    memcpy(group, text, static_cast<size_t>(n) + 1);
    return 0;
  }
  int close = open + 1;
  while (close < n && text[close] != ')') ++close;
  int len = close - open - 1;
  if (close >= n || len + 1 > cap) return -1;
  *start = open;
  *end = close;
  memcpy(group, text + open + 1, static_cast<size_t>(len));
  group[len] = '\0';
  return 1;
}

namespace {

// Appends one instruction and replaces len characters of the group at pos by its register.
int emit(char* group, size_t pos, size_t len, int nops, int r1, int r2, int opcode) {
  // Both limits are checked before anything is stored, so a full table leaves the group and the
  // counters as they were.
  if (Math_instruct_num >= MATH_MAX_INSTR || Math_register_num >= MATH_MAX_REGS) return 17;
  auto* in = new (std::nothrow) MATH_INSTR{nops, r1, nops == 2 ? r2 : 0, opcode, Math_register_num};
  if (!in) {
    CX_FAIL(CXE_MEMORY, "compile_group", D1CALLOC_FAILED);
    return 17;
  }
  Math_instruct_tbl[Math_instruct_num++] = in;
  char reg[4];
  print_register(reg, Math_register_num++);
  splice(group, strlen(group) + 1, pos, len, reg);  // always shrinks
  return 0;
}

struct FunctionRule {
  const char* name;
  int opcode;
};
// Order matters because reduce_once looks for a name anywhere in the group: "cos" would also be
// found inside "acos". Taking "log" first would read "log10005" as log of register 100.
constexpr FunctionRule FUNCTION_RULES[] = {
    {"sqrt", MOP_SQRT}, {"abs", MOP_ABS}, {"acos", MOP_ACOS}, {"asin", MOP_ASIN},
    {"atan", MOP_ATAN}, {"cos", MOP_COS}, {"sin", MOP_SIN},   {"tan", MOP_TAN},
    {"exp", MOP_EXP},   {"log10", MOP_LOG10}, {"log", MOP_LOG},
};

// A binary operator at i with a register on each side.
int binary_at(char* g, size_t i, int opcode, int* result_class) {
  if (i < 3 || !three_digits(g + i - 3) || !three_digits(g + i + 1)) return 18;
  int r1 = three_digit_value(g + i - 3), r2 = three_digit_value(g + i + 1);
  raise_class(result_class, r1);
  raise_class(result_class, r2);
  // The operator and both registers are seven characters: "000+001" with four registers in use
  // becomes "004".
  return emit(g, i - 3, 7, 2, r1, r2, opcode);
}

size_t first_of(const char* g, char a, char b) {
  const char* pa = strchr(g, a);
  const char* pb = strchr(g, b);
  if (!pa) return pb ? static_cast<size_t>(pb - g) : SIZE_MAX;
  if (!pb || pa < pb) return static_cast<size_t>(pa - g);
  return static_cast<size_t>(pb - g);
}

// One reduction: 0 emitted, -1 no rule applies, else a compile status.
int reduce_once(char* g, int* result_class) {
  struct VectorRule {
    const char* name;
    int nops, opcode, min_class, bad_status;
  };
  static constexpr VectorRule VECTOR_RULES[] = {
      {"cross", 2, MOP_CROSS, VECTOR, 21}, {"dot", 2, MOP_DOT, SCALAR, 21}, {"rms", 1, MOP_RMS, SCALAR, 23}};
  for (const VectorRule& r : VECTOR_RULES) {
    char* p = strstr(g, r.name);
    if (!p) continue;
    size_t n = strlen(r.name);
    if (!three_digits(p + n) || (r.nops == 2 && !three_digits(p + n + 3))) return 18;
    int r1 = three_digit_value(p + n), r2 = r.nops == 2 ? three_digit_value(p + n + 3) : 0;
    if (!is_vector_operand(r1) || (r.nops == 2 && !is_vector_operand(r2))) return r.bad_status;
    *result_class = std::max(*result_class, r.min_class);
    return emit(g, static_cast<size_t>(p - g), n + 3 * static_cast<size_t>(r.nops), r.nops, r1, r2, r.opcode);
  }
  for (const FunctionRule& f : FUNCTION_RULES) {
    char* p = strstr(g, f.name);
    if (!p) continue;
    size_t n = strlen(f.name);
    if (!three_digits(p + n)) return 18;
    int r1 = three_digit_value(p + n);
    raise_class(result_class, r1);
    return emit(g, static_cast<size_t>(p - g), n + 3, 1, r1, 0, f.opcode);
  }
  if (const char* m = strchr(g, '-')) {
    size_t i = static_cast<size_t>(m - g);
    // A minus without a register before it is a sign. It is reduced ahead of the power, so
    // "-001^002" is compiled as (-001)^002.
    bool between = i >= 3 && register_like(g + i - 3) && three_digits(g + i + 1);
    if (!between) {
      if (!three_digits(g + i + 1)) return 18;
      int r1 = three_digit_value(g + i + 1);
      raise_class(result_class, r1);
      // Shares the opcode of the binary minus; the operand count of 1 tells them apart.
      return emit(g, i, 4, 1, r1, 0, MOP_SUBTRACT);
    }
  }
  if (const char* p = strchr(g, '^')) return binary_at(g, static_cast<size_t>(p - g), MOP_POWER, result_class);
  // The leftmost of the two goes first, so "000/001*002" is (000/001)*002. Sums below and repeated
  // powers also group from the left.
  if (size_t i = first_of(g, '*', '/'); i != SIZE_MAX)
    return binary_at(g, i, g[i] == '*' ? MOP_MULTIPLY : MOP_DIVIDE, result_class);
  if (size_t i = first_of(g, '+', '-'); i != SIZE_MAX)
    return binary_at(g, i, g[i] == '+' ? MOP_ADD : MOP_SUBTRACT, result_class);
  return -1;
}

}  // namespace

// Each reduction shortens the group, so the loop ends, normally at a single register of three
// characters.
int compile_group(char* group, int* result_class) {
  while (strlen(group) > 3) {
    int rc = reduce_once(group, result_class);
    // Not an error yet: the arguments "000001" of a cross match no rule by themselves. They go
    // back without their parentheses, giving "cross000001", which the next round reduces.
    if (rc == -1) return 0;
    if (rc != 0) return rc;
  }
  return 0;
}

// Reduces the innermost group again and again until one register is left. With three operands,
// "(000+001)*002" becomes "003*002" and then "004", two instructions with the result in register
// 4. Returns 0 or a status.
int compile_expression(char* text, int* result_class, int* result_reg) {
  *result_class = -1;
  *result_reg = 0;
  char group[MATH_WORK_CAP];
  while (strlen(text) > 3) {
    strip_outer_parens(text);
    if (strlen(text) <= 3) break;
    int start = 0, end = 0;
    int found = find_innermost_group(text, &start, &end, group, sizeof group);
    if (found < 0) return 9;
    int rc = compile_group(group, result_class);
    if (rc != 0) return rc;
    if (found == 0) {
      // The whole text is the group: what is left unreduced has no operator to join it.
      if (strlen(group) > 3) return 18;
      memcpy(text, group, strlen(group) + 1);
      break;
    }
    // Always fits, because the group lost its two parentheses and reductions never lengthen it.
    splice(text, strlen(text) + 1, static_cast<size_t>(start), static_cast<size_t>(end - start + 1), group);
  }
  if (strlen(text) != 3 || !three_digits(text)) return 18;
  *result_reg = three_digit_value(text);
  // Decides the class only when the expression is a lone operand and no instruction was emitted.
  raise_class(result_class, *result_reg);
  return 0;
}

// With v equal to -1 this looks for a free slot and ignores cls; otherwise it finds the record
// that computes the variable. Returns -1 when there is none.
int find_math_function_slot(int cls, int v) {
  for (int k = 0; k < MATH_MAX_RECORDS; ++k) {
    const NCV_MATH* rec = How_NCV_math[k];
    if (v == -1 ? rec == nullptr : (rec && rec->result_class == cls && rec->result_var == v)) return k;
  }
  return -1;
}

// An empty or out-of-range slot is ignored. Working table entries that point into the record are
// blanked before the delete, so that math_free_working_records does not meet dangling pointers.
void free_math_function_slot(int slot) {
  if (slot < 0 || slot >= MATH_MAX_RECORDS || !How_NCV_math[slot]) return;
  NCV_MATH* rec = How_NCV_math[slot];
  for (int k = 0; k < MATH_MAX_INSTR; ++k) {
    // The working tables may point at the same records after a load.
    for (auto& w : Math_instruct_tbl)
      if (w == rec->instr[k]) w = nullptr;
    delete rec->instr[k];
  }
  for (int k = 0; k < MATH_MAX_OPERAND; ++k) {
    for (auto& w : Math_operand_tbl)
      if (w == rec->operand[k]) w = nullptr;
    delete rec->operand[k];
  }
  delete rec;
  How_NCV_math[slot] = nullptr;
}

namespace {
const NCV_MATH* record_at(int slot) { return slot >= 0 && slot < MATH_MAX_RECORDS ? How_NCV_math[slot] : nullptr; }
}  // namespace

int math_operand_count(int slot) {
  const NCV_MATH* rec = record_at(slot);
  // Clamped to the size of the operand array, since callers use the count as an index limit.
  return rec ? std::clamp(rec->noperand, 0, MATH_MAX_OPERAND) : 0;
}

int math_operand_kind_var(int slot, int k, int* kind, int* var) {
  const NCV_MATH* rec = record_at(slot);
  // Outputs are written only on success; when 0 is returned they keep their old values.
  if (!rec || k < 0 || k >= math_operand_count(slot) || !rec->operand[k]) return 0;
  *kind = rec->operand[k]->kind;
  *var = rec->operand[k]->var;
  return 1;
}

int math_time_indep(int slot) {
  const NCV_MATH* rec = record_at(slot);
  // Here -1 means there is no record, distinct from the 0 and 1 that scan_operands yields.
  return rec ? rec->time_indep : -1;
}

int math_result_loc(int slot) {
  const NCV_MATH* rec = record_at(slot);
  return rec ? rec->result_loc : -1;
}
