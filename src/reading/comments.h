// The dataset description table the client fetches with "send strings".
#pragma once

constexpr int COMMENT_LINES = 311;
constexpr int COMMENT_LINE_LEN = 82;    // 81 characters and the NUL
constexpr int COMMENT_MEASURED_LINE = 310;
constexpr int COMMENT_VAR_BASE = 10;    // line of variable slot v is 10 + v

// Kinds of comment_strings.
constexpr int COMMENT_GEOMETRY = 0;
constexpr int COMMENT_SCALAR = 1;
constexpr int COMMENT_VECTOR = 2;
constexpr int COMMENT_MEASURED = 3;
constexpr int COMMENT_TENSOR = 4;

extern char Comment_lines[COMMENT_LINES][COMMENT_LINE_LEN];  // written by the readers, the archive restore

// Returns 0; the stored text is cut to 81 characters.
int comment_strings(const char* text, int kind, int index, int mode);
// Client command "send strings".
int send_comment_lines();
