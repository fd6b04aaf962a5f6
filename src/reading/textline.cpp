#include "reading/textline.h"

#include <cstring>

#include "reading/datafile.h"
#include "server/tempmem.h"


static bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads at most `max` characters, stopping after a line end. Sets *newline and *eof.
static int read_piece(FILE* fp, char* buf, int max, bool* newline, bool* eof) {
  int n = 0;
  *newline = false;
  *eof = false;
  while (n < max) {
    int c = getc_unlocked(fp);
    if (c == EOF) {
      *eof = true;
      break;
    }
    if (buf) buf[n] = static_cast<char>(c);
    ++n;
    if (c == '\n') {
      *newline = true;
      break;
    }
  }
  if (buf) buf[n] = '\0';
  return n;
}

int bufgets(FILE* fp, char* dest) {
  char line[LINE_BUF];
  bool newline = false, eof = false;
  int n = read_piece(fp, line, LINE_CHARS, &newline, &eof);
  if (n == 0 || static_cast<unsigned char>(line[0]) == CTRL_Z) return CXF_READ_ERROR;
  if (newline) {
    line[n - 1] = '\0';
  } else if (!eof) {
    // Longer than the buffer: keep the first part and skip to the next line.
    int m = read_piece(fp, nullptr, LINE_CHARS, &newline, &eof);
    (void)m;
    if (!newline && !eof) return CXF_READ_ERROR;
  }
  // A last line without its line end is kept as it is.
  char* cr = strchr(line, '\r');
  if (cr) *cr = '\0';
  strip_pre_post_chars(line, dest, ' ');
  return CXF_OK;
}

int parse_line(const char* line, char words[PARSE_WORDS][LINE_BUF]) {
  for (int i = 0; i < PARSE_WORDS; ++i) words[i][0] = '\0';
  int count = 0;
  const char* p = line;
  while (count < PARSE_WORDS) {
    while (*p && is_white(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    int len = 0;
    while (*p && !is_white(static_cast<unsigned char>(*p))) {
      if (len < LINE_CHARS) words[count][len++] = *p;
      ++p;
    }
    words[count][len] = '\0';
    ++count;
  }
  return count > 0 ? count : -1;
}

bool see_if_comment(const char* line) {
  if (line[0] == '#' || line[0] == '\n') return true;
  for (const char* p = line; *p; ++p)
    if (!is_white(static_cast<unsigned char>(*p))) return false;
  return true;
}

void read_past_corvexa_ascii_comment_lines(FILE* fp, char* buf) {
  while (fgets(buf, COMMENT_LINE_BUF, fp) && see_if_comment(buf)) {
  }
}

int strip_at_the_chars(char* s, const char* set) {
  size_t old_len = strlen(s);
  size_t cut = strcspn(s, set);
  if (cut < old_len) memset(s + cut, 0, old_len - cut);
  return static_cast<int>(cut);
}

static int strip_pre_post_if(const char* src, char* dest, bool (*drop)(int, char), char c) {
  size_t len = strlen(src);
  size_t b = 0;
  while (b < len && drop(static_cast<unsigned char>(src[b]), c)) ++b;
  size_t e = len;
  while (e > b && drop(static_cast<unsigned char>(src[e - 1]), c)) --e;
  size_t n = e - b;
  memmove(dest, src + b, n);
  dest[n] = '\0';
  return static_cast<int>(n);
}

int strip_pre_post_chars(const char* src, char* dest, char c) {
  return strip_pre_post_if(src, dest, [](int ch, char k) { return ch == static_cast<unsigned char>(k); }, c);
}

int strip_pre_post_spaces(const char* src, char* dest) {
  return strip_pre_post_if(src, dest, [](int ch, char) { return is_white(ch); }, ' ');
}

int replace_illegal(char* name) {
  static const char ILLEGAL[] = " !#$()*+-/[]^@";
  int replaced = 0;
  for (char* p = name; *p; ++p)
    if (strchr(ILLEGAL, *p)) {
      *p = '_';
      replaced = 1;
    }
  return replaced;
}

int extra_chars(FILE* fp, int last) {
  int64_t pos = cx_ftell(fp);
  char line[EXTRA_LINE_BUF];
  if (!fgets(line, sizeof line, fp)) {
    if (!feof_test(fp)) fputs("error reading line for extra char cnt\n", stdout);
    clearerr(fp);
    if (pos >= 0) cx_fseek(fp, pos, SEEK_SET);
    return 0;
  }
  int idx = static_cast<int>(strlen(line)) - 2;
  int count = 0;
  if (idx >= 0) {
    count = 1;
    while (idx > last && (line[idx] == ' ' || line[idx] == '\r')) {
      ++count;
      --idx;
    }
  }
  if (pos < 0 || cx_fseek(fp, pos, SEEK_SET) != CXF_OK) fputs("error seeking for extra char cnt\n", stdout);
  return count;
}

int is_element(const char* name) {
  if (!name || !*name) return -1;
  for (const CANBE& row : Canbe)
    if (strcmp(row.name, name) == 0) return row.type;
  return -1;
}

void invert_global_to_local_map_in(int* map, int count, int nglobal) {
  int i = 0;
  for (int k = 1; k <= count; ++k) {
    ++i;
    while (i <= nglobal && map[i] == 0) ++i;
    if (i > nglobal) break;
    map[k] = i;
  }
}

void invert_global_to_local_map(int count, int nglobal) {
  int32_t* map = TA.flint.p;
  // The map holds entries 0..nglobal; a shorter slot is not this map.
  if (!map || nglobal < 0 || TA.flint.n < nglobal + 1) return;
  invert_global_to_local_map_in(map, count, nglobal);
}

bool read_text_line(FILE* f, char* buf, int cap) {
  buf[0] = '\0';
  int n = 0, c = 0;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (n < cap - 1) buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return any;
}
