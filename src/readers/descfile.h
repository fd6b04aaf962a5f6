// Text results descriptors shared by the structured-grid and the tetrahedral-grid readers: lines
// read in pieces of 79 characters with their comments kept, white-space words and their "%d"
// values, variable lines (template, kind word, columns, description) and time lists.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rdesc {

constexpr int DESC_PIECE = 80;       // lines are read in pieces of 79 characters
constexpr int DESC_MAX_LINES = 50;   // description lines a descriptor keeps
constexpr int TYPE_WORD_MAX = 9;     // characters of a type word taken
constexpr int VAR_COLUMNS = 3;       // columns of a vector line

// The descriptor read line by line in pieces of 79 characters.
struct Descriptor {
  FILE* fp = nullptr;
  std::vector<std::string> lines;  // description lines
  bool keep = true;                // store what is read

  // The next piece; false at the end.
  bool piece(char* buf);
  // Keeps a line (without its line ends) while fewer than DESC_MAX_LINES are kept.
  void store(const char* text);
  // The next line that is not a comment; comments met are stored when `store_comments`.
  bool next(char* buf, bool store_comments);
};

// The descriptor named under the data path, open for reading; null when it cannot be opened.
FILE* open_descriptor(const char* name);

// Format line of the first significant line.
enum class DescFormat { None, Free, Fixed };
// Reads up to the counts line (comments kept): an optional "free" or "fixed" line, then three
// "%d" values; false when the descriptor ends first, the line holds fewer than three or all
// three are 0.
bool read_counts(Descriptor& d, char* line, DescFormat* format, int counts[3]);

// Times of the n steps not negative and not decreasing; the model span then starts at step 0.
bool times_in_order(const float* times, int n);

bool starts(const char* line, const char* word);
// White-space separated words of a line.
std::vector<std::string> words_of(const char* line);
// Leading integer of a word as "%d" converts it; false when it has none.
bool word_int(const std::string& w, int* v);
// The first `n` "%d" conversions of a line; how many converted.
int line_ints(const char* line, int n, int* out);

// One variable line: template, type word, the columns of its dimension, description.
struct VarLine {
  std::string templ;
  char type = 0;
  int column = 0;                  // the first column
  int columns[VAR_COLUMNS] = {};   // every column read
  int ncolumns = 0;                // columns converted
  std::string desc;
  bool has_type = false;
};
VarLine parse_var_line(const char* line, int ncols);

// The variable's name: its description, else "scalar number %d" / "vector number %d" with its
// 1-based position among its kind's lines.
std::string var_name(const VarLine& v, bool scalar, int position);

bool is_function_type(char t);
bool is_solution_type(char t);

// The time values: `n` reals over as many lines as needed; the rest of the last line skipped.
// With `out` null they are only passed over.
bool read_times(Descriptor& d, int n, float* out);

}  // namespace rdesc
