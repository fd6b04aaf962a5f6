/*
 * Turns a text descriptor into counts, variable lines and time values. A Descriptor hands out
 * pieces of text and keeps the comments it passes, while the word helpers split a piece and
 * convert its numbers without changing it. Callers open the file, read the counts line, and then
 * go on through the same Descriptor, whose file position carries the progress.
 */
#include "readers/descfile.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "reading/filename.h"
#include "reading/textline.h"

namespace rdesc {

// buf must hold DESC_PIECE bytes; a longer line goes on in the next piece.
bool Descriptor::piece(char* buf) { return fgets(buf, DESC_PIECE, fp) != nullptr; }

// An empty line is stored as an empty string and counts towards the limit; past the limit lines
// are dropped silently.
void Descriptor::store(const char* text) {
  if (!keep || static_cast<int>(lines.size()) >= DESC_MAX_LINES) return;
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == '\n') ++b;
  lines.push_back(s.substr(b));
}

bool Descriptor::next(char* buf, bool store_comments) {
  for (;;) {
    if (!piece(buf)) return false;
    if (!see_if_comment(buf)) return true;
    if (store_comments) store(buf);
  }
}

FILE* open_descriptor(const char* name) {
  char resolved[FILENAME_BUF];
  // The path is fixed in place, so it works on a copy; a null name becomes empty and is refused.
  snprintf(resolved, sizeof resolved, "%s", name ? name : "");
  if (!resolved[0]) return nullptr;
  fix_filename_path(resolved);
  return fopen(resolved, "rb");
}

bool read_counts(Descriptor& d, char* line, DescFormat* format, int counts[3]) {
  *format = DescFormat::None;
  if (!d.next(line, true)) return false;
  if (starts(line, "free") || starts(line, "fixed")) {
    *format = starts(line, "free") ? DescFormat::Free : DescFormat::Fixed;
    if (!d.next(line, true)) return false;
  }
  // On success `line` still holds the counts line. "10 0 0" is accepted, "0 0 0" is not.
  return line_ints(line, 3, counts) == 3 && (counts[0] != 0 || counts[1] != 0 || counts[2] != 0);
}

std::string var_name(const VarLine& v, bool scalar, int position) {
  if (!v.desc.empty()) return v.desc;
  char def[32];
  snprintf(def, sizeof def, scalar ? "scalar number %d" : "vector number %d", position);
  return def;
}

bool times_in_order(const float* times, int n) {
  for (int s = 0; s < n; ++s) {
    if (times[s] < 0.0f) return false;
    // Equal neighbours pass: 0, 1, 1 is in order, 0, 2, 1 is not.
    if (s > 0 && times[s] < times[s - 1]) return false;
  }
  return true;
}

bool starts(const char* line, const char* word) { return strncmp(line, word, strlen(word)) == 0; }

std::vector<std::string> words_of(const char* line) {
  std::vector<std::string> w;
  const char* p = line;
  while (*p) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    const char* b = p;
    while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    if (p > b) w.emplace_back(b, static_cast<size_t>(p - b));
  }
  return w;
}

bool word_int(const std::string& w, int* v) {
  const char* b = w.c_str();
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  if (*b == '+') ++b;
  long long x = 0;
  auto r = std::from_chars(b, w.c_str() + w.size(), x);
  // Parsing as long long lets values beyond int be refused here; "12abc" gives 12, and *v is
  // untouched on failure.
  if (r.ptr == b || r.ec != std::errc() || x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int>(x);
  return true;
}

int line_ints(const char* line, int n, int* out) {
  std::vector<std::string> w = words_of(line);
  int got = 0;
  for (; got < n && got < static_cast<int>(w.size()); ++got)
    if (!word_int(w[static_cast<size_t>(got)], &out[got])) break;
  return got;
}

// With ncols 1, "p.dat F 2 pressure" gives template p.dat, type F, column 2 and description
// pressure. A column that does not convert ends the parse, leaving the description empty.
VarLine parse_var_line(const char* line, int ncols) {
  VarLine v;
  std::vector<std::string> w = words_of(line);
  size_t i = 0;
  if (i < w.size()) v.templ = w[i++];
  if (i < w.size()) {
    std::string t = w[i++].substr(0, TYPE_WORD_MAX);
    v.type = t[0];
    v.has_type = true;
  }
  int c = 0;
  for (int k = 0; k < ncols; ++k) {
    if (i >= w.size() || !word_int(w[i], &c)) return v;  // the conversion stops here
    if (k == 0) v.column = c;
    if (k < VAR_COLUMNS) v.columns[k] = c;
    v.ncolumns = k + 1;
    ++i;
  }
  if (i < w.size()) v.desc = w[i];
  return v;
}

bool is_function_type(char t) { return t == 'F' || t == 'f'; }
bool is_solution_type(char t) { return t == 'S' || t == 's' || t == 'Q' || t == 'q'; }

bool read_times(Descriptor& d, int n, float* out) {
  char buf[DESC_PIECE];
  int got = 0;
  // Comments are skipped only before the first values; later pieces are taken as numbers directly.
  if (!d.next(buf, false)) return false;
  for (;;) {
    for (const std::string& w : words_of(buf)) {
      if (got >= n) break;
      const char* b = w.c_str()[0] == '+' ? w.c_str() + 1 : w.c_str();
      float x = 0.0f;
      auto r = std::from_chars(b, w.c_str() + w.size(), x);
      if (r.ptr == b) return false;
      if (out) out[got] = x;
      ++got;
    }
    if (got >= n) return true;
    if (!d.piece(buf)) return false;
  }
}

}  // namespace rdesc
