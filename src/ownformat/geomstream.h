// Reading side of the own geometry files: one open file with its storage (ASCII, C binary,
// Fortran binary) and the record, line and fixed-width helpers the geometry passes use.
// Every read reports failure by its result; nothing here touches Cx_err.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "reading/datafile.h"   // storage codes
#include "server/hugepages.h"
#include "server/poolslices.h"
#include "server/wordswap.h"

constexpr int GEOM_LINE_LEN = 81;        // a data line keeps at most 81 characters
constexpr int GEOM_LINE_BUF = 82;        // with its NUL
constexpr int GEOM_RECORD_LEN = 80;      // binary text record
constexpr int GEOM_MAX_WORDS = 5;        // words kept by geom_parse_line
constexpr int GEOM_FORTRAN_FRAME = 8;    // two 4-byte length words around a Fortran record
constexpr int GEOM_EXTRA_LINE_MAX = 511; // longest line extra-character measurement reads


// A share of one pool pass over fresh arrays of 4-byte entries: entries [first, last) of run `run`.
struct PageShare {
  int run;
  int64_t first, last;
};

struct GeomWords {
  int n = 0;                                   // words stored, -1 for a line without any
  char w[GEOM_MAX_WORDS][GEOM_LINE_BUF] = {};
};

class GeomStream {
 public:
  GeomStream(FILE* fp, int storage, bool swap) : fp_(fp), storage_(storage), swap_(swap) {}
  FILE* file() const { return fp_; }
  int storage() const { return storage_; }
  bool binary() const { return storage_ != STORAGE_ASCII; }
  int frame() const { return storage_ == STORAGE_FORTRAN_BINARY ? GEOM_FORTRAN_FRAME : 0; }

  int64_t tell() const;
  bool seek(int64_t off);          // absolute
  bool skip(int64_t bytes);        // forward from the current position, not past the end
  bool at_end();                   // end of file or a ^Z next

  // One text item: an 80-byte record in binary (byte 79 always NUL), a trimmed line in ASCII.
  // 0, or 3 at the end of data or a broken/too long line.
  int read_text(char out[GEOM_LINE_BUF]);
  // ASCII only: the rest of the current line, untrimmed, cut at the line end (at most 81 kept).
  int read_raw_line(char out[GEOM_LINE_BUF]);

  // Binary records (Fortran framing when storage is 2), byte-reversed when swapping.
  int read_int_record(int32_t* v);
  int read_ints(int32_t* v, int64_t n);
  int read_floats(float* v, int64_t n);
  // The same record left in file byte order (for callers that reverse it on their own pass).
  int read_words_as_stored(uint32_t* v, int64_t n);
  // The same record as read_ints/read_floats, cut into slices that the pool threads read at their
  // offsets, each a whole number of `granule` words: each thread hands its slice, already in host
  // order, to each(first, last, slice) while it is in cache. The slices are disjoint and numbered
  // in file order; the calls may run at the same time. Small records are read on the calling
  // thread, as slice 0. Returns 0, or 3 on a short record.
  template <class Each>
  int read_words_on_pool(uint32_t* v, int64_t n, Each&& each, int64_t granule = 1);
  // The same, for an each that takes any cut of the record: one read on the calling thread goes
  // in pieces of a few hundred KB, each handed to each(first, last, 0) while still in cache (in
  // file order; a short record stops it after the pieces before).
  template <class Each>
  int read_words_on_pool_in_pieces(uint32_t* v, int64_t n, Each&& each) {
    return read_words_cut<false>(v, n, each, 1, SERIAL_PIECE);
  }
  // The same, for an each that can turn the bytes in its own pass: each(first, last, slice,
  // stored), where stored says the words are still in the file's order (the pieces on this
  // thread of a swapped file); the pool's slices come turned.
  template <class Each>
  int read_words_on_pool_in_stored_pieces(uint32_t* v, int64_t n, Each&& each) {
    return read_words_cut<true>(v, n, each, 1, SERIAL_PIECE);
  }
  // n words from byte offset `start`, never held whole: each pool thread reads its slice in
  // chunks of a few pages into a buffer of its own and hands each chunk, in host order, to
  // each(words, first, last, slice) while it is in cache (first/last count words from start; the
  // chunks of one slice come in file order). Small records, or a stream without a file to read at
  // offsets, go in order on this thread as slice 0. The position afterwards is not defined.
  // Returns 0, or 3 on a short read.
  template <class Each>
  int scan_words_on_pool(int64_t start, int64_t n, Each&& each);
  // n words from byte offset `start` (no record frames) into v, as read_words_on_pool hands them:
  // each(first, last, slice) for every slice while in cache. The position afterwards is not
  // defined. Returns 0, or 3 on a short read.
  template <class Each>
  int read_words_at_on_pool(int64_t start, uint32_t* v, int64_t n, Each&& each);
  // `runs` runs of n words end to end from byte offset `start` (no record frames), run r into
  // outs[r], by the shares of fresh_page_shares(outs, {n, ...}, runs) on the pool: one pass fills
  // them all and first touches their pages on the thread that fills them. each(r, first, last,
  // share) for every share while in cache, on any thread, in no set order. The position
  // afterwards is not defined. Returns 0, or 3 on a short read.
  template <class Each>
  int read_runs_at_on_pool(int64_t start, int64_t n, int runs, uint32_t* const* outs,
                           const std::vector<PageShare>& shares, Each&& each);
  bool swapping() const { return swap_; }

  // ASCII numbers: n integers read free-form across line ends, then the rest of the last line.
  int read_ascii_ints(int32_t* v, int n);
  // One count: binary int record or the first integer of an ASCII line.
  int read_count(int32_t* v);

  // Characters after the fixed-width content of the next line (see extra-character rule); 0 when
  // the line cannot be read or holds only its line end. Position unchanged.
  int extra_chars(int last_index);
  // Reads n bytes at the current position into buf.
  bool read_bytes(char* buf, int64_t n);
  // Bytes after the current position (-1 when that cannot be told); position unchanged. Every
  // count read from the file is checked against it before it sizes a buffer.
  int64_t bytes_left();
  // ASCII sections of fixed-width lines: reads len bytes into *buf (NUL-terminated), of which the
  // last line may lack its line end. False when fewer than len - 1 bytes are left or read.
  bool read_section(int64_t len, std::vector<char>* buf);

 private:
  bool skip_frame();
  // Reads bytes at an absolute offset without moving the stream; false on a short read.
  bool read_at(void* buf, int64_t bytes, int64_t off) const;
  // The pool part of the record reads: n words at `start` in slices of whole granules. 0 or 3.
  template <class Each>
  int read_slices_at(int64_t start, uint32_t* v, int64_t n, int64_t granule, Each& each) const;
  static constexpr int64_t SERIAL_PIECE = int64_t{1} << 16;  // words: 256 KB stay in the cache
  // read_words_on_pool with a read on this thread handed over in pieces of `piece` words
  template <bool Stored, class Each>
  int read_words_cut(uint32_t* v, int64_t n, Each& each, int64_t granule, int64_t piece);
  FILE* fp_;
  int storage_;
  bool swap_;
};

// What a read of a file's values depends on: the file itself (device, inode, size, modification
// time), its storage and byte order. Two equal identities read the same values at one offset.
struct GeomFileId {
  bool set = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_s = 0, mtime_ns = 0;
  int storage = -1;
  bool swap = false;
  bool operator==(const GeomFileId& o) const {
    return set && o.set && dev == o.dev && ino == o.ino && size == o.size && mtime_s == o.mtime_s &&
           mtime_ns == o.mtime_ns && storage == o.storage && swap == o.swap;
  }
};
GeomFileId geom_file_id(GeomStream* fp);

// Index of the first of n values outside lo..hi, or -1.
int64_t first_int_outside(const int32_t* v, int64_t n, int32_t lo, int32_t hi);

// Splits a line into at most five blank-separated words of up to 81 characters.
void geom_parse_line(const char* line, GeomWords* words);

// Element-type number of a section keyword, -1 when none (exact, case-sensitive).
int geom_element_type(const char* name);

// Storage of a data file from its first bytes: 0 ASCII, 1 C binary, 2 Fortran binary, -1 none.
int geom_detect_storage(FILE* fp);

// Parses a fixed-width ASCII number field (not NUL-terminated).
bool geom_field_int(const char* p, int width, int32_t* v);
bool geom_field_float(const char* p, int width, float* v);
// Copies src without its surrounding white space, cut to cap - 1 characters.
void geom_trim_copy(const char* src, char* dst, size_t cap);

// Values per pool thread below which the passes of the geometry readers (record reads, node and
// connectivity passes) stay on the calling thread; a variable so that tests can cut small models
// into slices.
extern int64_t Geom_pool_min_per_thread;

// Cuts runs[r][0, n[r]) into the shares of a pass whose writes fault the pages in. A huge page
// is cleared by whichever thread faults it first, so the advised ones (whole huge pages of a
// block of HUGE_ADVICE_BYTES and more) are shares on their own, listed first as the largest;
// the small pages at the ends follow in chunks, dealt round the runs' ends. With own_pages every
// run lies in a block of its own on whole huge pages (huge_page_block), so that the huge pages
// its ends lie on are shares too and no chunks are left.
std::vector<PageShare> fresh_page_shares(const void* const* runs, const int64_t* n, int nruns,
                                         bool own_pages = false);

// A fresh block of at least `bytes` for one run of fresh_page_shares(..., own_pages = true):
// aligned to huge pages, rounded up to them and advised, where that wastes at most an eighth of
// it; null and *own_pages false where it would not (then the caller allocates as it will), or
// when the allocation fails with *own_pages true. The block is uncleared and free()d as usual.
void* huge_page_block(size_t bytes, bool* own_pages);

// body(share) for every share, the pool's threads each taking the next one as they finish (in
// order on this thread for fewer than Geom_pool_min_per_thread items a thread).
template <class Body>
void run_shares_on_pool(int64_t shares, int64_t items, Body&& body) {
  const int threads = pool_slice_count(items, Geom_pool_min_per_thread);
  if (threads == 1) {
    for (int64_t s = 0; s < shares; ++s) body(s);
    return;
  }
  int64_t next = 0;
  pool_slices(threads, 1, [&](int64_t, int64_t, int) {
    for (int64_t s; (s = __atomic_fetch_add(&next, 1, __ATOMIC_RELAXED)) < shares;) body(s);
  });
}

template <class Each>
int GeomStream::read_words_on_pool(uint32_t* v, int64_t n, Each&& each, int64_t granule) {
  return read_words_cut<false>(v, n, each, granule, n);
}

template <bool Stored, class Each>
int GeomStream::read_words_cut(uint32_t* v, int64_t n, Each& each, int64_t granule, int64_t piece) {
  auto turned = [&each](int64_t a, int64_t z, int slice) {
    if constexpr (Stored)
      each(a, z, slice, false);
    else
      each(a, z, slice);
  };
  if (n < 0) return 3;
  if (granule < 1 || n % granule) granule = 1;
  if (pool_slice_count(n / granule, Geom_pool_min_per_thread) == 1 || fileno(fp_) < 0) {
    // one slice, or a stream without a file to read at offsets: in order on this thread
    if (piece >= n) {
      int rc = read_words_as_stored(v, n);
      if (rc) return rc;
      if (swap_) reverse_words(v, n);
      turned(int64_t{0}, n, 0);
      return 0;
    }
    if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
    for (int64_t a = 0; a < n; a += piece) {
      const int64_t len = n - a < piece ? n - a : piece;
      if (fread(v + a, 4, static_cast<size_t>(len), fp_) != static_cast<size_t>(len)) return 3;
      if constexpr (Stored) {
        each(a, a + len, 0, swap_);
      } else {
        if (swap_) reverse_words(v + a, len);
        each(a, a + len, 0);
      }
    }
    if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
    return 0;
  }
  if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
  const int64_t start = tell();
  if (start < 0) return 3;
  if (read_slices_at(start, v, n, granule, turned) || !seek(start + 4 * n)) return 3;
  if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
  return 0;
}

template <class Each>
int GeomStream::scan_words_on_pool(int64_t start, int64_t n, Each&& each) {
  constexpr int64_t CHUNK = int64_t{1} << 14;  // words a chunk: 64 KB, well inside the cache
  if (n < 0 || start < 0) return 3;
  if (n == 0) return 0;
  if (pool_slice_count(n, Geom_pool_min_per_thread) == 1 || fileno(fp_) < 0) {
    std::vector<uint32_t> buf(static_cast<size_t>(n < CHUNK ? n : CHUNK));
    if (!seek(start)) return 3;
    for (int64_t a = 0; a < n; a += CHUNK) {
      const int64_t len = n - a < CHUNK ? n - a : CHUNK;
      if (!read_bytes(reinterpret_cast<char*>(buf.data()), 4 * len)) return 3;
      if (swap_) reverse_words(buf.data(), len);
      each(static_cast<const uint32_t*>(buf.data()), a, a + len, 0);
    }
    return 0;
  }
  int failed = 0;
  const bool swap = swap_;
  pool_slices(n, Geom_pool_min_per_thread, [&](int64_t first, int64_t last, int slice) {
    if (first >= last) return;
    std::vector<uint32_t> buf(static_cast<size_t>(last - first < CHUNK ? last - first : CHUNK));
    for (int64_t a = first; a < last; a += CHUNK) {
      const int64_t len = last - a < CHUNK ? last - a : CHUNK;
      if (!read_at(buf.data(), 4 * len, start + 4 * a)) {
        __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
        return;
      }
      if (swap) reverse_words(buf.data(), len);
      each(static_cast<const uint32_t*>(buf.data()), a, a + len, slice);
    }
  });
  return failed ? 3 : 0;
}

template <class Each>
int GeomStream::read_words_at_on_pool(int64_t start, uint32_t* v, int64_t n, Each&& each) {
  if (n < 0 || start < 0) return 3;
  if (n == 0) return 0;
  if (pool_slice_count(n, Geom_pool_min_per_thread) == 1 || fileno(fp_) < 0) {
    if (!seek(start) || !read_bytes(reinterpret_cast<char*>(v), 4 * n)) return 3;
    if (swap_) reverse_words(v, n);
    each(int64_t{0}, n, 0);
    return 0;
  }
  return read_slices_at(start, v, n, 1, each);
}

template <class Each>
int GeomStream::read_runs_at_on_pool(int64_t start, int64_t n, int runs, uint32_t* const* outs,
                                     const std::vector<PageShare>& shares, Each&& each) {
  if (n < 0 || start < 0 || runs < 0) return 3;
  if (n == 0) return 0;
  const int64_t count = static_cast<int64_t>(shares.size());
  if (pool_slice_count(n, Geom_pool_min_per_thread) == 1 || fileno(fp_) < 0) {
    if (!seek(start)) return 3;
    for (int r = 0; r < runs; ++r) {
      if (!read_bytes(reinterpret_cast<char*>(outs[r]), 4 * n)) return 3;
      if (swap_) reverse_words(outs[r], n);
      for (int64_t s = 0; s < count; ++s)
        if (shares[s].run == r) each(r, shares[s].first, shares[s].last, s);
    }
    return 0;
  }
  int failed = 0;
  const bool swap = swap_;
  run_shares_on_pool(count, n * runs, [&](int64_t s) {
    const PageShare& h = shares[s];
    uint32_t* to = outs[h.run] + h.first;
    if (!read_at(to, 4 * (h.last - h.first), start + 4 * (h.run * n + h.first))) {
      __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
      return;
    }
    if (swap) reverse_words(to, h.last - h.first);
    each(h.run, h.first, h.last, s);
  });
  return failed ? 3 : 0;
}

template <class Each>
int GeomStream::read_slices_at(int64_t start, uint32_t* v, int64_t n, int64_t granule, Each& each) const {
  int failed = 0;
  const bool swap = swap_;
  pool_slices(n / granule, Geom_pool_min_per_thread, [&](int64_t first, int64_t last, int slice) {
    first *= granule;
    last *= granule;
    if (first >= last) return;
    if (!read_at(v + first, 4 * (last - first), start + 4 * first)) {
      __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
      return;
    }
    if (swap) reverse_words(v + first, last - first);
    each(first, last, slice);
  });
  return failed ? 3 : 0;
}
