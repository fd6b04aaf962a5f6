/*
 * Holds a fixed table of description lines: comment_strings fills one line per call, and
 * send_comment_lines streams the whole table to the client in line order.
 */
#include "reading/comments.h"

#include <cstring>

#include "server/ccp.h"
#include "server/server.h"

char Comment_lines[COMMENT_LINES][COMMENT_LINE_LEN];

int comment_strings(const char* text, int kind, int index, int mode) {
  if (mode != 1 || !text) return 0;
  int line;
  switch (kind) {
    case COMMENT_GEOMETRY: line = index; break;
    case COMMENT_SCALAR:
    case COMMENT_VECTOR:
    case COMMENT_TENSOR: line = COMMENT_VAR_BASE + index; break;
    case COMMENT_MEASURED: line = COMMENT_MEASURED_LINE; break;
    default: return 0;
  }
  // An index outside the table would land in another line or past it.
  if (line < 0 || line >= COMMENT_LINES) return 0;
  // A geometry index of 10 or more would overwrite a variable's line, so it is dropped.
  if (kind == COMMENT_GEOMETRY && line >= COMMENT_VAR_BASE) return 0;
  char cut[COMMENT_LINE_LEN];
  strncpy(cut, text, COMMENT_LINE_LEN - 1);
  cut[COMMENT_LINE_LEN - 1] = '\0';
  memcpy(Comment_lines[line], cut, COMMENT_LINE_LEN);
  return 0;
}

int send_comment_lines() {
  for (int i = 0; i < COMMENT_LINES; ++i) {
    // An empty line goes out as a lone 0, a filled one as 1 and then its text.
    if (Comment_lines[i][0] == '\0') {
      if (ccsint(Isockt, 0) < 0) return -1;
    } else {
      if (ccsint(Isockt, 1) < 0) return -1;
      if (ccsstr(Isockt, Comment_lines[i], 0) < 0) return -1;
    }
  }
  return 0;
}
