/*
 * Opens, positions and reads data files in three storages: text, plain C binary, and Fortran
 * binary, where a record sits between two 4-byte length words. A path or a byte buffer is
 * classified from its leading bytes. The numeric readers take the framing from BinC, which must be
 * set before the first read, while bin_aline is told it by its caller. Scalar and array readers
 * reverse bytes when SwapBytes is set. The scalar readers answer with the global Cx_err, bin_aline
 * and the array readers with a CXF code. While Cos_blocked is set, opening, closing, seeking and
 * record reading touch no file.
 */
#include "reading/datafile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "reading/textline.h"
#include "server/errors.h"
#include "server/flags.h"

int BinC = STORAGE_ASCII;
int MbinC = STORAGE_ASCII;
int Binc_set = 0;
int Mbinc_set = 0;
int Cos_blocked = 0;
int32_t Fortran_len_word = 0;

// One mismatch warning per opened file is enough to tell a wrongly framed file.
static FILE* Framing_warned_fp = nullptr;

FILE* cx_fopen(const char* path, char method, int* status) {
  // In blocked mode the status is OK although there is no handle, so CXF_OK alone does not prove
  // that the returned pointer can be used.
  if (Cos_blocked) {
    *status = CXF_OK;
    return nullptr;
  }
  const char* mode = nullptr;
  if (method == 'r')
    mode = "rb";
  else if (method == 'w')
    mode = "wb";
  else {
    fputs("Invalid file method to cx_fopen\n", stderr);
    *status = CXF_NOT_OPENED;
    return nullptr;
  }
  FILE* fp = path ? fopen(path, mode) : nullptr;
  if (!fp) {
    *status = CXF_NOT_OPENED;
    return nullptr;
  }
  // The C library may give a new file the address of a closed one; with the old mark left in
  // place, the new file's framing warning would be swallowed.
  if (fp == Framing_warned_fp) Framing_warned_fp = nullptr;
  *status = CXF_OK;
  return fp;
}

void cx_fclose(FILE* fp) {
  if (!fp || Cos_blocked) return;
  if (fp == Framing_warned_fp) Framing_warned_fp = nullptr;
  fclose(fp);
}

int cx_fseek(FILE* fp, int64_t offset, int origin) {
  if (Cos_blocked) return CXF_OK;
  if (!fp) return CXF_SEEK_ERROR;
  return fseeko(fp, static_cast<off_t>(offset), origin) == 0 ? CXF_OK : CXF_SEEK_ERROR;
}

int64_t cx_ftell(FILE* fp) { return fp ? static_cast<int64_t>(ftello(fp)) : -1; }

void cx_rewind(FILE* fp) {
  if (fp) rewind(fp);
}

int64_t cx_file_size(FILE* fp) {
  if (!fp) return -1;
  struct stat st;
  // st_size is the length of the data only for a regular file; a pipe or device gives -1, and
  // bin_array then skips its length check.
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t cx_remaining_bytes(FILE* fp) {
  int64_t size = cx_file_size(fp);
  int64_t pos = cx_ftell(fp);
  if (size < 0 || pos < 0 || pos >= size) return 0;
  return size - pos;
}

void swap4(void* value) {
  unsigned char* b = static_cast<unsigned char*>(value);
  unsigned char t = b[0];
  b[0] = b[3];
  b[3] = t;
  t = b[1];
  b[1] = b[2];
  b[2] = t;
}

void swap8(void* value) {
  unsigned char* b = static_cast<unsigned char*>(value);
  for (int i = 0; i < 4; ++i) {
    unsigned char t = b[i];
    b[i] = b[7 - i];
    b[7 - i] = t;
  }
}

namespace {

uint32_t reversed(uint32_t u) { return __builtin_bswap32(u); }
uint64_t reversed(uint64_t u) { return __builtin_bswap64(u); }

// Reverses n words of type U in place, one plain pass.
template <class U>
void reverse_run(void* values, int64_t n) {
  // Copying each word through memcpy lets the run start at an address that is not aligned for U.
  unsigned char* b = static_cast<unsigned char*>(values);
  for (int64_t i = 0; i < n; ++i) {
    U u;
    memcpy(&u, b + sizeof(U) * i, sizeof(U));
    u = reversed(u);
    memcpy(b + sizeof(U) * i, &u, sizeof(U));
  }
}

}  // namespace

void swap4_run(void* values, int64_t n) { reverse_run<uint32_t>(values, n); }
void swap8_run(void* values, int64_t n) { reverse_run<uint64_t>(values, n); }

// Leading length word; a value that is not the record's size in either byte order is reported
// once per file (the record is still read as one record).
static bool read_lead(FILE* fp, size_t data_bytes, const char* func) {
  if (fread(&Fortran_len_word, 4, 1, fp) != 1) return false;
  uint32_t w = static_cast<uint32_t>(Fortran_len_word);
  uint32_t s = w;
  swap4(&s);
  // Either byte order passes, whatever SwapBytes says: for an 80-byte record both 80 and
  // 0x50000000 are accepted. A mismatch only warns, since the callers read data_bytes regardless
  // of the word.
  if (w != data_bytes && s != data_bytes && fp != Framing_warned_fp) {
    Framing_warned_fp = fp;
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Fortran record length word %u does not match the %zu bytes read", w,
             data_bytes);
    CX_WARNING(func, Cx_err_msg);
  }
  return true;
}

static bool read_tail(FILE* fp) { return fread(&Fortran_len_word, 4, 1, fp) == 1; }

int bin_aline(FILE* fp, char* buf80, int storage) {
  if (Cos_blocked) {
    buf80[TEXT_RECORD_LEN - 1] = '\0';
    return CXF_OK;
  }
  int rc = CXF_OK;
  if (storage == STORAGE_FORTRAN_BINARY && !read_lead(fp, TEXT_RECORD_LEN, "bin_aline")) rc = CXF_READ_ERROR;
  if (rc == CXF_OK && fread(buf80, 1, TEXT_RECORD_LEN, fp) != TEXT_RECORD_LEN) rc = CXF_READ_ERROR;
  if (rc == CXF_OK && storage == STORAGE_FORTRAN_BINARY && !read_tail(fp)) rc = CXF_READ_ERROR;
  // The record's last byte gives way to the terminator, so at most 79 characters reach the caller.
  // This is done after a failed read too.
  buf80[TEXT_RECORD_LEN - 1] = '\0';
  return rc;
}

// Reads one 4-byte value and returns Cx_err as it stands, so an error recorded before the call
// also shows up as a nonzero result. A caller that wants the outcome of this read alone has to
// compare with the value from before the call.
static int bin_one4(FILE* fp, void* value, const char* func) {
  if (Cos_blocked) return Cx_err;
  bool fortran = BinC == STORAGE_FORTRAN_BINARY;
  if (fortran && !read_lead(fp, 4, func)) {
    CX_FAIL(CXE_READ, func, "Reading binary fortran header");
    return Cx_err;
  }
  if (fread(value, 4, 1, fp) != 1) {
    Cx_err = CXE_READ;
    return Cx_err;
  }
  if (SwapBytes) swap4(value);
  if (fortran && !read_tail(fp)) {
    CX_FAIL(CXE_READ, func, "Reading binary fortran tail");
    return Cx_err;
  }
  return Cx_err;
}

int bin_int(FILE* fp, int32_t* value) { return bin_one4(fp, value, "bin_int"); }
int bin_long(FILE* fp, int32_t* value) { return bin_one4(fp, value, "bin_long"); }
int bin_flt(FILE* fp, float* value) { return bin_one4(fp, value, "bin_flt"); }

enum class FrameMsg { Lower, Report };

// One array record of n items of item_bytes, swapped in units of swap_bytes.
static int bin_array(FILE* fp, void* values, int n, size_t item_bytes, size_t swap_bytes, FrameMsg msg,
                     const char* func) {
  if (Cos_blocked) return CXF_OK;
  if (n < 0 || !fp) return CXF_READ_ERROR;
  // Item size and swap unit differ for coordinates: 10 points in bin_crd are 120 bytes, reversed
  // as 30 floats of 4 bytes.
  size_t total = static_cast<size_t>(n) * item_bytes;
  bool fortran = BinC == STORAGE_FORTRAN_BINARY;
  if (fortran && !read_lead(fp, total, func)) {
    fputs(msg == FrameMsg::Lower ? "error reading binary fortran header\n" : "E> Reading binary fortran header\n",
          stdout);
    return CXF_READ_ERROR;
  }
  // An empty Fortran record still has both length words, so only the data part is skipped when n
  // is 0.
  if (total > 0) {
    // A count that runs past the end of the file cannot be satisfied; stop before the read.
    int64_t left = cx_remaining_bytes(fp);
    // cx_remaining_bytes gives 0 for an unknown size as well as at the end, hence the separate
    // size test: without it an array read from a pipe would be refused.
    if (cx_file_size(fp) >= 0 && static_cast<uint64_t>(left) < total) return CXF_READ_ERROR;
    if (fread(values, 1, total, fp) != total) return CXF_READ_ERROR;
    if (SwapBytes) {
      unsigned char* b = static_cast<unsigned char*>(values);
      size_t units = total / swap_bytes;
      if (swap_bytes == 8)
        for (size_t i = 0; i < units; ++i) swap8(b + 8 * i);
      else
        for (size_t i = 0; i < units; ++i) swap4(b + 4 * i);
    }
  }
  if (fortran && !read_tail(fp)) {
    fputs(msg == FrameMsg::Lower ? "error reading binary fortran tail\n" : "E> Reading binary fortran tail\n",
          stdout);
    return CXF_READ_ERROR;
  }
  return CXF_OK;
}

int bin_intarray(FILE* fp, int32_t* values, int n) {
  return bin_array(fp, values, n, 4, 4, FrameMsg::Lower, "bin_intarray");
}
int bin_longarray(FILE* fp, int32_t* values, int n) {
  return bin_array(fp, values, n, 4, 4, FrameMsg::Lower, "bin_longarray");
}
int bin_fltarray(FILE* fp, float* values, int n) {
  return bin_array(fp, values, n, 4, 4, FrameMsg::Report, "bin_fltarray");
}
int bin_dblarray(FILE* fp, double* values, int n) {
  return bin_array(fp, values, n, 8, 8, FrameMsg::Report, "bin_dblarray");
}
int bin_crd(FILE* fp, float* xyz, int n) { return bin_array(fp, xyz, n, 12, 4, FrameMsg::Lower, "bin_crd"); }

static bool word_is(const char* w, const char* const* options) {
  for (; *options; ++options)
    if (strcmp(w, *options) == 0) return true;
  return false;
}

static const char* const C_WORDS[] = {"C", "c", nullptr};
static const char* const FORTRAN_WORDS[] = {"Fortran", "fortran", "FORTRAN", nullptr};
static const char* const BINARY_WORDS[] = {"Binary", "binary", "BINARY", nullptr};

static bool record_names(const unsigned char* data, size_t n, const char* const* first) {
  char rec[TEXT_RECORD_LEN + 1];
  // The bytes need not be terminated or fill a record, so the parser gets a bounded, terminated
  // copy. Words after the first two are ignored.
  size_t take = n < TEXT_RECORD_LEN ? n : TEXT_RECORD_LEN;
  memcpy(rec, data, take);
  rec[take] = '\0';
  char words[PARSE_WORDS][LINE_BUF];
  return parse_line(rec, words) >= 2 && word_is(words[0], first) && word_is(words[1], BINARY_WORDS);
}

static bool bytes_are_text(const unsigned char* data, size_t n) {
  if (n == 0) return false;
  size_t printable = 0;
  for (size_t i = 0; i < n; ++i)
    if (data[i] >= 0x20 && data[i] <= 0x7E) ++printable;
  // With a share of 0.6, a full 1000-byte probe needs 600 printable bytes. Line ends and tabs do
  // not count as printable.
  return static_cast<double>(printable) >= ASCII_PRINTABLE_SHARE * static_cast<double>(n);
}

int corvexa_storage_of_bytes(const unsigned char* data, size_t n) {
  // The keyword tests come first because a short binary file that is mostly header text could also
  // pass the text test. The Fortran keyword is looked for 4 bytes in, behind the leading length
  // word, and n > 4 keeps n - 4 from wrapping around.
  if (record_names(data, n, C_WORDS)) return STORAGE_C_BINARY;
  if (n > 4 && record_names(data + 4, n - 4, FORTRAN_WORDS)) return STORAGE_FORTRAN_BINARY;
  if (bytes_are_text(data, n < ASCII_PROBE_BYTES ? n : ASCII_PROBE_BYTES)) return STORAGE_ASCII;
  return -1;
}

int get_corvexa_file_type(const char* path) {
  FILE* fp = path ? fopen(path, "rb") : nullptr;
  if (!fp) {
    fprintf(stderr, "Error opening %s for file type determination\n", path ? path : "");
    return -1;
  }
  unsigned char head[ASCII_PROBE_BYTES + 4];
  size_t n = fread(head, 1, sizeof head, fp);
  fclose(fp);
  int type = corvexa_storage_of_bytes(head, n);
  if (type < 0) fprintf(stderr, "Error could not determine type for file %s\n", path);
  return type;
}

int found_to_be_ascii(FILE* fp) {
  int64_t pos = cx_ftell(fp);
  unsigned char buf[ASCII_PROBE_BYTES];
  size_t n = fread(buf, 1, sizeof buf, fp);
  // A file shorter than the probe sets the end-of-file flag; the flags are cleared and the
  // position put back so that the caller can go on reading as if nothing had been read.
  clearerr(fp);
  if (pos >= 0) fseeko(fp, static_cast<off_t>(pos), SEEK_SET);
  return bytes_are_text(buf, n) ? 1 : 0;
}

bool feof_test(FILE* fp) {
  if (feof(fp)) return true;
  int64_t pos = cx_ftell(fp);
  // feof turns true only after a read has hit the end, so one byte is peeked at. The flags are
  // cleared afterwards, and a later call finds the end afresh.
  int c = getc(fp);
  clearerr(fp);
  if (pos >= 0) fseeko(fp, static_cast<off_t>(pos), SEEK_SET);
  return c == EOF || c == CTRL_Z;
}
