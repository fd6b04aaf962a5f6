/*
 * Keeps the process-wide error code, prints reports on standard error and wraps zeroed allocation
 * and resizing so that a failure reports itself. A failing step sets Cx_err first and reports
 * second, because both report functions look their wording up from that global. errno is passed in
 * or saved and then put back, so the caller can still read it after a report. The allocation
 * wrappers ask cx_alloc_should_fail before they touch the heap.
 */
#include "server/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/hugepages.h"

int Cx_err = 0;
char Cx_err_msg[CX_ERR_MSG_LEN];
int Cx_alloc_fail_after = 0;

const char* const Cx_product = "Server";
const char* const Cx_version = "7.1.0";
const char* const Cx_variant = "(a)";

// A text's position is its code, so the order has to follow CxErrCode. Leaving one out would shift
// the later texts and leave a null at the end.
const char* const Cx_err_msgtbl[CX_ERR_COUNT] = {
    "free - no errors",
    "allocating memory",
    "opening a file",
    "reading from a file",
    "writing to a file",
    "creating a part, where the part either:\n  1) has NO bar elements,\n  2) is not completely 1D, or\n  3) is non-contiguous 1D",
    "unused error code",
    "reading (buffered) data",
    "exceeding maximum array dimension",
    "referencing undefined term",
    "sequencing data",
    "checking data",
    "comparing data",
    "seeking file position",
    "referencing invalid condition",
    "referencing a blanked-out cell",
    "threads system call",
    "exceeding user-defined limit",
};

const char* const D1CALLOC_FAILED = "D1CALLOC memory allocation failed.";
const char* const D1REALLOC_FAILED = "D1REALLOC memory reallocation failed.";
const char* const D2CALLOC_COLS_FAILED = "D2CALLOC(cols) memory allocation failed.";
const char* const D2CALLOC_ROWS_FAILED = "D2CALLOC(rows) memory allocation failed.";
const char* const D2REALLOC_COLS_FAILED = "D2REALLOC(cols) memory reallocation failed.";
const char* const D2REALLOC_ROWS_FAILED = "D2REALLOC(rows) memory reallocation failed.";
const char* const D2FASTCALLOC_BLOCK_FAILED = "D2FASTCALLOC(row*col) memory allocation failed.";
const char* const D2FASTCALLOC_ROW_FAILED = "D2FASTCALLOC(row) memory allocation failed.";
const char* const D2FASTREALLOC_BLOCK_FAILED = "D2FASTREALLOC(row*col) memory reallocation failed.";
const char* const D2FASTREALLOC_PTEMP_FAILED = "D2FASTREALLOC(ptemp) memory reallocation failed.";

static const char* err_text(int code) {
  if (code < 0 || code >= CX_ERR_COUNT) return "unknown error code";
  return Cx_err_msgtbl[code];
}

static void report_header(const char* kind, const char* func, const char* file, int line) {
  fprintf(stderr, "\n%s> %s()\n  in %s at line %d of Corvexa %s %s%s:\n", kind, func, file, line, Cx_product,
          Cx_version, Cx_variant);
}

void cx_report_error(const char* func, const char* file, int line, const char* detail, int saved_errno) {
  report_header("E", func, file, line);
  fprintf(stderr, "  %s%s.\n", "Error ", err_text(Cx_err));
  fprintf(stderr, "  %s: %s\n", detail ? detail : "", strerror(saved_errno));
  fputs("\n", stderr);
  errno = saved_errno;
}

void cx_report_warning(const char* func, const char* file, int line, const char* detail) {
  int saved = errno;
  report_header("W", func, file, line);
  fprintf(stderr, "  %s%s.\n", "Problem ", err_text(Cx_err));
  fprintf(stderr, "  %s\n", detail ? detail : "");
  errno = saved;
}

int DISPERR(const char* text) {
  if (!text) return 0;
  int n = fputs(text, stderr) < 0 ? 0 : static_cast<int>(strlen(text));
  return n;
}

bool cx_alloc_should_fail() {
  if (Cx_alloc_fail_after <= 0) return false;
  // Starting from 3, the calls leave 2, 1 and 0, and the third one fails. Zero also switches the
  // hook off, so later calls pass again.
  if (--Cx_alloc_fail_after == 0) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

void* cx_d1calloc(size_t n, size_t size, const char* func, const char* file, int line) {
  void* p = cx_alloc_should_fail() ? nullptr : huge_calloc(n, size);
  if (!p) {
    // A null result with errno still 0 is reported as ENOMEM, so the report never carries the text
    // for "no error".
    int e = errno ? errno : ENOMEM;
    Cx_err = CXE_MEMORY;
    cx_report_error(func, file, line, D1CALLOC_FAILED, e);
  }
  return p;
}

bool cx_d1realloc(void** p, size_t old_n, size_t n, size_t size, const char* func, const char* file, int line) {
  // A count of 0 still asks for one element, since realloc with zero bytes may free the block and
  // return null, which would read as a failure here.
  size_t bytes = (n ? n : 1) * size;
  void* q = cx_alloc_should_fail() ? nullptr : realloc(*p, bytes);
  if (!q) {
    int e = errno ? errno : ENOMEM;
    Cx_err = CXE_MEMORY;
    cx_report_error(func, file, line, D1REALLOC_FAILED, e);
    return false;  // the old block stays valid
  }
  if (n > old_n) {
    // Growing from 4 to 10 values of 4 bytes clears bytes 16 to 39; a shrink has no new tail and
    // skips this.
    advise_huge_pages(static_cast<char*>(q) + old_n * size, (n - old_n) * size);
    memset(static_cast<char*>(q) + old_n * size, 0, (n - old_n) * size);
  }
  *p = q;
  return true;
}
