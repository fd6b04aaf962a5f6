// Shared error code and the fixed-format error and warning reports on standard error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

constexpr int CX_ERR_COUNT = 18;      // codes 0..17
constexpr int CX_ERR_MSG_LEN = 180;   // detail buffer, 179 characters and the NUL

// Error codes, indices into Cx_err_msgtbl.
enum CxErrCode : int {
  CXE_NONE = 0,
  CXE_MEMORY = 1,
  CXE_OPEN = 2,
  CXE_READ = 3,
  CXE_WRITE = 4,
  CXE_BAR_PART = 5,
  CXE_RESERVED = 6,
  CXE_BUFFERED = 7,
  CXE_MAXDIM = 8,
  CXE_UNDEF_TERM = 9,
  CXE_SEQUENCE = 10,
  CXE_CHECK = 11,
  CXE_COMPARE = 12,
  CXE_SEEK = 13,
  CXE_CONDITION = 14,
  CXE_BLANKED = 15,
  CXE_THREADS = 16,
  CXE_USER_LIMIT = 17,
};

extern int Cx_err;                               // set by failing code, cleared after every client command
extern const char* const Cx_err_msgtbl[CX_ERR_COUNT];
extern char Cx_err_msg[CX_ERR_MSG_LEN];          // detail text formatted by the reporting function

// Holds a code an earlier step left pending while a reader whose answer is `Cx_err` runs, so
// that answer is the reader's own; the pending code comes back unless the reader set one.
class PendingCxErr {
 public:
  PendingCxErr() : held_(Cx_err) { Cx_err = CXE_NONE; }
  ~PendingCxErr() {
    if (Cx_err == CXE_NONE) Cx_err = held_;
  }
  PendingCxErr(const PendingCxErr&) = delete;
  PendingCxErr& operator=(const PendingCxErr&) = delete;

 private:
  int held_;
};

// The product strings every report and the banner carry.
extern const char* const Cx_product;   // "Server"
extern const char* const Cx_version;   // "7.1.0"
extern const char* const Cx_variant;   // "(a)"

// Writes an error report. The operating-system text is that of `saved_errno`.
void cx_report_error(const char* func, const char* file, int line, const char* detail, int saved_errno);
// Writes a warning report; Cx_err is left as it is.
void cx_report_warning(const char* func, const char* file, int line, const char* detail);

// Writes text on standard error as it is; returns the number of characters written.
int DISPERR(const char* text);

// Base name of a source path, for the report header.
constexpr const char* cx_source_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

// Report at the current source line. errno is captured before anything else runs.
#define CX_ERROR(func, detail)                                                              \
  do {                                                                                      \
    int cx_saved_errno_ = errno;                                                            \
    cx_report_error((func), cx_source_name(__FILE__), __LINE__, (detail), cx_saved_errno_); \
  } while (0)
#define CX_WARNING(func, detail) cx_report_warning((func), cx_source_name(__FILE__), __LINE__, (detail))
// Sets the code and reports.
#define CX_FAIL(code, func, detail) \
  do {                              \
    int cx_saved_errno2_ = errno;   \
    Cx_err = (code);                \
    errno = cx_saved_errno2_;       \
    CX_ERROR((func), (detail));     \
  } while (0)

// Fixed detail texts of the allocation forms.
extern const char* const D1CALLOC_FAILED;
extern const char* const D1REALLOC_FAILED;
extern const char* const D2CALLOC_COLS_FAILED;
extern const char* const D2CALLOC_ROWS_FAILED;
extern const char* const D2REALLOC_COLS_FAILED;
extern const char* const D2REALLOC_ROWS_FAILED;
extern const char* const D2FASTCALLOC_BLOCK_FAILED;
extern const char* const D2FASTCALLOC_ROW_FAILED;
extern const char* const D2FASTREALLOC_BLOCK_FAILED;
extern const char* const D2FASTREALLOC_PTEMP_FAILED;

// Test hook: when N > 0, the N-th allocation through cx_alloc_should_fail() from now fails (then the
// hook is cleared). Lets tests drive the failure paths without exhausting memory.
extern int Cx_alloc_fail_after;
bool cx_alloc_should_fail();

// Zeroed array of n values; on failure Cx_err = 1, a report with D1CALLOC_FAILED, nullptr.
void* cx_d1calloc(size_t n, size_t size, const char* func, const char* file, int line);
// Resizes *p to n values, new values zeroed from old_n on. On failure the old block is kept,
// Cx_err = 1, a report with D1REALLOC_FAILED, and false is returned.
bool cx_d1realloc(void** p, size_t old_n, size_t n, size_t size, const char* func, const char* file, int line);

template <class T>
T* d1calloc_at(size_t n, const char* func, const char* file, int line) {
  return static_cast<T*>(cx_d1calloc(n, sizeof(T), func, file, line));
}
template <class T>
bool d1realloc_at(T*& p, size_t old_n, size_t n, const char* func, const char* file, int line) {
  void* v = p;
  bool ok = cx_d1realloc(&v, old_n, n, sizeof(T), func, file, line);
  p = static_cast<T*>(v);
  return ok;
}
#define D1CALLOC(T, n, func) d1calloc_at<T>((n), (func), cx_source_name(__FILE__), __LINE__)
#define D1REALLOC(p, old_n, n, func) d1realloc_at((p), (old_n), (n), (func), cx_source_name(__FILE__), __LINE__)
