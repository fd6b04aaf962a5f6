/*
 * Moves the values of one archive section between memory and an open file. The put and get calls
 * return false after printing a short transfer, so callers chain them with || and stop at the
 * first failure. A restore asks fits before it allocates for a count, and the three error calls
 * record a refusal and return false, so they can stand in a return statement.
 */
#include "archive/bkupio.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "server/errors.h"

namespace {
constexpr size_t ZERO_CHUNK = 4096;  // zero bytes written per call
}

// Neither pointer is copied or owned: the file and the section text have to outlive this object.
BkupIo::BkupIo(FILE* file, const char* section) : file_(file), section_(section) {}

bool BkupIo::io_failed() const {
  fprintf(stderr, "%s:: %s\n", section_, strerror(errno));
  return false;
}

bool BkupIo::put_i32(int32_t v) { return fwrite(&v, 4, 1, file_) == 1 || io_failed(); }
bool BkupIo::put_f32(float v) { return fwrite(&v, 4, 1, file_) == 1 || io_failed(); }
// A count of 0 succeeds before the pointer is used, so an empty list may be null.
bool BkupIo::put_i32s(const int32_t* v, size_t n) { return n == 0 || fwrite(v, 4, n, file_) == n || io_failed(); }
bool BkupIo::put_f32s(const float* v, size_t n) { return n == 0 || fwrite(v, 4, n, file_) == n || io_failed(); }
bool BkupIo::put_bytes(const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, file_) == n || io_failed(); }

bool BkupIo::put_zeros(size_t n) {
  static const unsigned char zeros[ZERO_CHUNK] = {};
  while (n > 0) {
    size_t k = n < ZERO_CHUNK ? n : ZERO_CHUNK;
    if (!put_bytes(zeros, k)) return false;
    n -= k;
  }
  return true;
}

bool BkupIo::put_word(int64_t v, const char* field) {
  if (v >= INT32_MIN && v <= INT32_MAX) return put_i32(static_cast<int32_t>(v));
  char detail[CX_ERR_MSG_LEN];
  snprintf(detail, sizeof detail, "%s does not fit its 4-byte word", field);
  fprintf(stderr, "%s: %s\n", section_, detail);
  return too_wide(detail);
}

bool BkupIo::get_i32(int32_t* v) { return fread(v, 4, 1, file_) == 1 || io_failed(); }
bool BkupIo::get_f32(float* v) { return fread(v, 4, 1, file_) == 1 || io_failed(); }
bool BkupIo::get_i32s(int32_t* v, size_t n) { return n == 0 || fread(v, 4, n, file_) == n || io_failed(); }
bool BkupIo::get_f32s(float* v, size_t n) { return n == 0 || fread(v, 4, n, file_) == n || io_failed(); }
bool BkupIo::get_bytes(void* p, size_t n) { return n == 0 || fread(p, 1, n, file_) == n || io_failed(); }

bool BkupIo::skip(size_t n) {
  unsigned char junk[ZERO_CHUNK];
  // The bytes are read, not seeked over, so a file that ends too early is noticed.
  while (n > 0) {
    size_t k = n < ZERO_CHUNK ? n : ZERO_CHUNK;
    if (!get_bytes(junk, k)) return false;
    n -= k;
  }
  return true;
}

int64_t BkupIo::left() const {
  struct stat st;
  long at = ftell(file_);
  // An unknown position or size counts as nothing left, so fits then refuses anything that needs
  // bytes.
  if (at < 0 || fstat(fileno(file_), &st) != 0) return 0;
  int64_t n = static_cast<int64_t>(st.st_size) - at;
  return n > 0 ? n : 0;
}

bool BkupIo::fits(int64_t n, int64_t size) const {
  if (n < 0 || size < 0) return false;
  if (n == 0 || size == 0) return true;
  int64_t room = left();
  // Dividing avoids the overflow n * size could have: with 10 bytes left and 4-byte items, 10 / 4
  // = 2 items fit.
  return n <= room / size;
}

bool BkupIo::bad(const char* detail) const {
  errno = 0;  // a bad value, not a system failure
  CX_FAIL(CXE_CHECK, section_, detail);
  return false;
}

bool BkupIo::no_memory() const {
  CX_FAIL(CXE_MEMORY, section_, D1CALLOC_FAILED);
  return false;
}

bool BkupIo::too_wide(const char* detail) const {
  errno = 0;
  CX_FAIL(CXE_MAXDIM, section_, detail);
  return false;
}
