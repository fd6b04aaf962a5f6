// Text-line helpers of every ASCII reader: the fixed-buffer line reader, word splitting, comment
// lines, trimming, safe names, fixed-width section arithmetic and the element-type names.
#pragma once

#include <cstddef>
#include <cstdio>

#include "model/elemtables.h"

constexpr int LINE_CHARS = 81;            // a data line keeps at most 81 characters
constexpr int LINE_BUF = LINE_CHARS + 1;  // with the NUL
constexpr int PARSE_WORDS = 5;            // words stored by parse_line
constexpr int EXTRA_LINE_BUF = 512;       // line read by extra_chars
constexpr int COMMENT_LINE_BUF = 80;      // read_past_corvexa_ascii_comment_lines reads 79 characters
constexpr int ELEMENT_TYPES = 16;

// Element-type names: Canbe of the data model.

// One line into dest (LINE_BUF bytes), without line end and surrounding blanks. 0, or 3 at the
// end of data, a ^Z line or a line of more than 161 characters.
int bufgets(FILE* fp, char* dest);
// Up to five words of at most 81 characters into words; count, or -1 when the line has none.
int parse_line(const char* line, char words[PARSE_WORDS][LINE_BUF]);
bool see_if_comment(const char* line);
// A whole line into buf, line end kept (at most cap - 1 characters kept, the rest of a longer
// line dropped); false at the end of the file with nothing read.
bool read_text_line(FILE* f, char* buf, int cap);
void read_past_corvexa_ascii_comment_lines(FILE* fp, char* buf);
int strip_at_the_chars(char* s, const char* set);
int strip_pre_post_chars(const char* src, char* dest, char c);
int strip_pre_post_spaces(const char* src, char* dest);
int replace_illegal(char* name);
// Characters after the fixed-width content (last content index `last`) of the next line,
// line end included; the position is unchanged.
int extra_chars(FILE* fp, int last);
int is_element(const char* name);
// Rewrites map[1..nglobal] (nonzero = node used) into the global numbers of local nodes 1..count.
void invert_global_to_local_map_in(int* map, int count, int nglobal);
// The same on the scratch node map (TA slot T_FLINT) of the part builders.
void invert_global_to_local_map(int count, int nglobal);
