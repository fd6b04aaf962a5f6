#include "server/hash.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "server/errors.h"
#include "server/tempmem.h"

HASH_TABLE_DESC Hash_tables[4];

namespace {

constexpr int GROWTH_DIVISOR = 10;  // a full table grows by a tenth of its entries
constexpr int GROWTH_MIN = 10;      // but by at least this many
constexpr float HASH_DATA_VERSION = 8.0f;
constexpr int SAVED_TABLES[] = {2, 3};

struct Storage {
  TaSlot<int32_t>* heads;
  TaSlot<int32_t>* mem;
  TaSlot<int32_t>* avail;
};
const Storage STORAGE[HASH_TABLE_COUNT] = {
    {&TA.hash_table0, &TA.hash_mem0, &TA.hash_avail0},
    {&TA.hash_table1, &TA.hash_mem1, &TA.hash_avail1},
    {&TA.hash_table2, &TA.hash_mem2, &TA.hash_avail2},
    {&TA.hash_table3, &TA.hash_mem3, &TA.hash_avail3},
};

bool valid_table(int table) { return table >= 0 && table < HASH_TABLE_COUNT; }

// Set by a complete set-up or restore, cleared when one fails part-way: the descriptor then holds
// sizes its storage was never filled for.
bool Table_filled[HASH_TABLE_COUNT];

// Counts every operation that can change what a table answers (see hash_table_version).
uint64_t Table_version[HASH_TABLE_COUNT];
void changed(int table) { ++Table_version[table]; }

// The descriptor and the storage agree: set up and not freed since.
bool storage_fits(int table) {
  const HASH_TABLE_DESC& d = Hash_tables[table];
  const Storage& s = STORAGE[table];
  if (!Table_filled[table] || d.buckets <= 0 || d.length <= 0 || d.entries < 0 || d.top < -1 ||
      d.top >= d.entries)
    return false;
  if (!s.heads->p || s.heads->n < d.buckets) return false;
  if (d.memlen > 0 && (!s.mem->p || s.mem->n < d.memlen)) return false;
  if (d.entries > 0 && (!s.avail->p || s.avail->n < d.entries)) return false;
  return true;
}

// A table as the find-or-insert operations see it.
struct View {
  int32_t* heads;
  int32_t* mem;
  int32_t len;  // entry length; the chain link is the last int of an entry
  int32_t bucket;
};

// Reports why a find-or-insert call cannot be served.
[[gnu::cold, gnu::noinline]] void refuse_call(int table, int key, int layout, const char* func) {
  Cx_err = CXE_CHECK;
  if (key < 0)
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Negative key %d refused for hash table %d", key, table);
  else
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Hash table %d is not set up for entries of %d ints", table,
             layout);
  CX_ERROR(func, Cx_err_msg);
}

// Checks the table and key and fills the view; reports and returns false when the call cannot
// be served. `layout` is the number of ints the operation's entries need. Lookups need only the
// bucket heads and the entry memory; taking an entry checks the free stack itself.
[[gnu::always_inline]] inline bool peek_view(int table, int key, int layout, View* v) {
  if (key >= 0 && valid_table(table)) {
    const HASH_TABLE_DESC& d = Hash_tables[table];
    const Storage& s = STORAGE[table];
    if (Table_filled[table] && d.buckets > 0 && d.length >= layout && s.heads->p && s.heads->n >= d.buckets &&
        s.mem->n >= d.memlen) {
      v->heads = s.heads->p;
      v->mem = s.mem->p;
      v->len = d.length;
      v->bucket = key % d.buckets;
      return true;
    }
  }
  return false;
}

[[gnu::always_inline]] inline bool open_view(int table, int key, int layout, const char* func, View* v) {
  if (peek_view(table, key, layout, v)) return true;
  refuse_call(table, key, layout, func);
  return false;
}

inline int32_t next_of(const View& v, int32_t off) { return v.mem[off + v.len - 1]; }

// First entry of the key's chain for which match(entry) holds, or -1; *tail is the last entry
// of the chain (-1 for an empty chain) when nothing matched.
template <class Match>
inline int32_t find_entry(const View& v, Match match, int32_t* tail) {
  int32_t last = -1;
  for (int32_t off = v.heads[v.bucket]; off != -1; off = next_of(v, off)) {
    if (match(v.mem + off)) return off;
    last = off;
  }
  *tail = last;
  return -1;
}

// Takes an entry, lets fill() write its fields and links it behind `tail`. False when no entry
// could be had.
template <class Fill>
bool append_entry(int table, View& v, int32_t tail, Fill fill) {
  int32_t off = alloc_hash_chunk(table);
  if (off < 0) return false;
  v.mem = STORAGE[table].mem->p;  // growth may have moved it
  int32_t* e = v.mem + off;
  fill(e);
  e[v.len - 1] = -1;
  if (tail < 0)
    v.heads[v.bucket] = off;
  else
    v.mem[tail + v.len - 1] = off;
  return true;
}

// The lookup every keyed function shares: in the chain of `key`, the first entry match() accepts
// is handed to found() and the answer is 1; otherwise, when `create` is set, fill() writes a new
// entry at the chain's end, and the answer is 0 (also when the call is refused).
template <class Match, class Found, class Fill>
[[gnu::always_inline]] inline int find_or_add(int table, int key, int layout, const char* func, int create,
                                              Match match, Found found, Fill fill) {
  View v;
  if (!open_view(table, key, layout, func, &v)) return 0;
  int32_t tail = -1;
  int32_t off = find_entry(v, match, &tail);
  if (off >= 0) {
    found(v.mem + off);
    return 1;
  }
  if (create) append_entry(table, v, tail, fill);
  return 0;
}

// The shared form of the (key, value, next) family.
[[gnu::always_inline]] inline int key_value(int table, const char* func, int key, int create, int* value) {
  int val = *value;
  return find_or_add(
      table, key, 3, func, create, [key](const int32_t* e) { return e[0] == key; },
      [value](const int32_t* e) { *value = e[1]; },
      [&](int32_t* e) {
        e[0] = key;
        e[1] = val;
      });
}

// 0 when the triple is known, else it is added (unless refused) and the answer is 1.
int triple(int table, const char* func, const int* t) {
  int key = t[0], a = t[1], b = t[2];
  int known = find_or_add(
      table, key, 4, func, 1, [&](const int32_t* e) { return e[0] == key && e[1] == a && e[2] == b; },
      [](const int32_t*) {},
      [&](int32_t* e) {
        e[0] = key;
        e[1] = a;
        e[2] = b;
      });
  return known ? 0 : 1;
}

// ---- archive I/O: 4-byte little-endian words, field by field.

constexpr size_t IO_CHUNK = 1024;

void io_failure() { fprintf(stderr, "hash_bkup: %s\n", strerror(errno)); }

bool write_words(FILE* f, const int32_t* v, size_t n) {
  unsigned char buf[IO_CHUNK * 4];
  while (n > 0) {
    size_t m = n < IO_CHUNK ? n : IO_CHUNK;
    for (size_t i = 0; i < m; ++i) {
      uint32_t w = static_cast<uint32_t>(v[i]);
      buf[4 * i] = static_cast<unsigned char>(w);
      buf[4 * i + 1] = static_cast<unsigned char>(w >> 8);
      buf[4 * i + 2] = static_cast<unsigned char>(w >> 16);
      buf[4 * i + 3] = static_cast<unsigned char>(w >> 24);
    }
    if (fwrite(buf, 4, m, f) != m) {
      io_failure();
      return false;
    }
    v += m;
    n -= m;
  }
  return true;
}

bool read_words(FILE* f, int32_t* v, size_t n) {
  unsigned char buf[IO_CHUNK * 4];
  while (n > 0) {
    size_t m = n < IO_CHUNK ? n : IO_CHUNK;
    errno = 0;
    if (fread(buf, 4, m, f) != m) {
      io_failure();
      return false;
    }
    for (size_t i = 0; i < m; ++i) {
      uint32_t w = static_cast<uint32_t>(buf[4 * i]) | static_cast<uint32_t>(buf[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(buf[4 * i + 2]) << 16 | static_cast<uint32_t>(buf[4 * i + 3]) << 24;
      v[i] = static_cast<int32_t>(w);
    }
    v += m;
    n -= m;
  }
  return true;
}

bool write_word(FILE* f, int32_t v) { return write_words(f, &v, 1); }

void desc_to_words(const HASH_TABLE_DESC& d, int32_t w[HASH_DESC_INTS]) {
  w[0] = d.entries;
  w[1] = d.length;
  w[2] = d.top;
  w[3] = d.memlen;
  w[4] = d.buckets;
  w[5] = d.identifier;
}

HASH_TABLE_DESC desc_from_words(const int32_t w[HASH_DESC_INTS]) {
  return HASH_TABLE_DESC{w[0], w[1], w[2], w[3], w[4], w[5]};
}

bool save_table(FILE* f, int table) {
  // A table whose storage was released since its set-up has nothing to save.
  if (!storage_fits(table)) return write_word(f, 0);
  const HASH_TABLE_DESC& d = Hash_tables[table];
  const Storage& s = STORAGE[table];
  int32_t w[HASH_DESC_INTS];
  desc_to_words(d, w);
  return write_word(f, 1) && write_words(f, w, HASH_DESC_INTS) &&
         write_words(f, s.heads->p, static_cast<size_t>(d.buckets)) &&
         write_words(f, s.mem->p, static_cast<size_t>(d.memlen)) &&
         write_words(f, s.avail->p, static_cast<size_t>(d.entries));
}

void refuse_restore(int table, const char* why) {
  Cx_err = CXE_CHECK;
  snprintf(Cx_err_msg, sizeof Cx_err_msg, "Hash table %d in archive: %s", table, why);
  CX_ERROR("hash_bkup", Cx_err_msg);
}

// Counts of a descriptor read from an archive that the storage can hold.
bool descriptor_fits(const HASH_TABLE_DESC& d) {
  // A set-up table holds at least one entry, which also bounds the entry length by the file.
  if (d.length < 1 || d.entries < 1 || d.buckets < 1) return false;
  if (d.top < -1 || d.top >= d.entries) return false;
  int64_t memlen = static_cast<int64_t>(d.entries) * d.length;
  return memlen == d.memlen;
}

bool valid_offset(const HASH_TABLE_DESC& d, int32_t off) {
  return off >= 0 && off < d.memlen && off % d.length == 0;
}

// Every chain link and every free-stack position names an entry, and no entry is reached twice
// (by two chains, twice in one chain, or both from a chain and the free stack), so walks end and
// an entry handed out was not in use.
bool chains_fit(const HASH_TABLE_DESC& d, const int32_t* heads, const int32_t* mem, const int32_t* avail) {
  std::vector<unsigned char> seen(static_cast<size_t>(d.entries), 0);
  auto visit = [&](int32_t off) {
    if (!valid_offset(d, off)) return false;
    unsigned char& s = seen[static_cast<size_t>(off / d.length)];
    if (s) return false;
    s = 1;
    return true;
  };
  for (int32_t b = 0; b < d.buckets; ++b)
    for (int32_t off = heads[b]; off != -1; off = mem[off + d.length - 1])
      if (!visit(off)) return false;
  for (int32_t k = 0; k <= d.top; ++k)
    if (!visit(avail[k])) return false;
  return true;
}

// Bytes left in the file after the current position, or -1 when that cannot be told.
int64_t bytes_left(FILE* f) {
  struct stat st;
  long pos = ftell(f);
  if (pos < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size) - pos;
}

void forget_table(int table) {
  changed(table);
  Table_filled[table] = false;
  Hash_tables[table] = HASH_TABLE_DESC{};
  t_free_hash_table(table);
}

bool restore_table(FILE* f, int table) {
  int32_t present;
  if (!read_words(f, &present, 1)) return false;
  if (present == 0) return true;
  int32_t w[HASH_DESC_INTS];
  if (!read_words(f, w, HASH_DESC_INTS)) return false;
  HASH_TABLE_DESC d = desc_from_words(w);
  if (!descriptor_fits(d)) {
    refuse_restore(table, "descriptor counts do not fit");
    return false;
  }
  int64_t need = (static_cast<int64_t>(d.buckets) + d.memlen + d.entries) * 4;
  int64_t left = bytes_left(f);
  if (left >= 0 && need > left) {
    refuse_restore(table, "arrays reach past the end of the file");
    return false;
  }
  const Storage& s = STORAGE[table];
  struct Part {
    int code;
    TaSlot<int32_t>* slot;
    int32_t count;
  } parts[] = {
      {T_HASH_TABLE, s.heads, d.buckets}, {T_HASH_MEM, s.mem, d.memlen}, {T_HASH_AVAIL, s.avail, d.entries}};
  for (const Part& p : parts) {
    if (p.count == 0) continue;
    if (temp_alloc_hash_table(p.code, p.count, table, 1) != 1 ||
        !read_words(f, p.slot->p, static_cast<size_t>(p.count))) {
      forget_table(table);
      return false;
    }
  }
  if (!chains_fit(d, s.heads->p, s.mem->p, s.avail->p)) {
    forget_table(table);
    refuse_restore(table, "chains or free entries do not fit the entry memory");
    return false;
  }
  Hash_tables[table] = d;
  Table_filled[table] = true;
  changed(table);
  return true;
}

}  // namespace

int32_t* init_hash_table(int table, int size, int length) {
  if (!valid_table(table) || size < 0 || length < 1 ||
      (static_cast<int64_t>(size) + (size % 2 == 0)) * length > INT32_MAX) {
    Cx_err = CXE_CHECK;
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Hash table %d cannot hold %d entries of %d ints", table, size,
             length);
    CX_ERROR("init_hash_table", Cx_err_msg);
    return nullptr;
  }
  if (size % 2 == 0) ++size;
  changed(table);
  Table_filled[table] = false;
  HASH_TABLE_DESC& d = Hash_tables[table];
  d = HASH_TABLE_DESC{size, length, size - 1, length * size, size, -1};
  const Storage& s = STORAGE[table];
  if (temp_alloc_hash_table(T_HASH_TABLE, size, table, 1) != 1) {
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Allocating T_HASH_TABLE for table %d", table);
    CX_ERROR("init_hash_table", Cx_err_msg);
    return nullptr;
  }
  if (temp_alloc_hash_table(T_HASH_MEM, length * size, table, 1) != 1) {
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Allocating T_HASH_MEM for table %d", table);
    CX_ERROR("init_hash_table", Cx_err_msg);
    CX_ERROR("init_hash_table", "Allocating T_HASH_MEM");
    return nullptr;
  }
  if (temp_alloc_hash_table(T_HASH_AVAIL, size, table, 1) != 1) {
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Allocating T_HASH_AVAIL for %d", table);
    CX_ERROR("init_hash_table", Cx_err_msg);
    CX_ERROR("init_hash_table", "Allocating T_HASH_AVAIL");
    return nullptr;
  }
  int32_t* heads = s.heads->p;
  int32_t* avail = s.avail->p;
  for (int k = 0; k < size; ++k) {
    heads[k] = -1;
    avail[k] = k * length;
  }
  Table_filled[table] = true;
  changed(table);
  return heads;
}

int free_hash_table(int table) {
  if (!valid_table(table)) return -1;
  Hash_tables[table].identifier = -1;
  return 1;
}

int set_hash_identifier(int table, int identifier) {
  if (!valid_table(table)) return -1;
  Hash_tables[table].identifier = identifier;
  return 1;
}

int get_hash_identifier(int table) { return valid_table(table) ? Hash_tables[table].identifier : -1; }

// The storage handed out may be written through.
int32_t* hash_heads(int table) {
  if (!valid_table(table)) return nullptr;
  changed(table);
  return STORAGE[table].heads->p;
}
int32_t* hash_memory(int table) {
  if (!valid_table(table)) return nullptr;
  changed(table);
  return STORAGE[table].mem->p;
}
int32_t* hash_avail(int table) {
  if (!valid_table(table)) return nullptr;
  changed(table);
  return STORAGE[table].avail->p;
}

uint64_t hash_table_version(int table) {
  if (!valid_table(table) || !storage_fits(table)) return 0;
  return Table_version[table];
}

int alloc_hash_chunk(int table) {
  if (!valid_table(table) || !storage_fits(table)) return -1;
  changed(table);
  HASH_TABLE_DESC& d = Hash_tables[table];
  const Storage& s = STORAGE[table];
  if (d.top >= 0) return s.avail->p[d.top--];

  int32_t g = d.entries / GROWTH_DIVISOR;
  if (g < GROWTH_MIN) g = GROWTH_MIN;
  int64_t entries = static_cast<int64_t>(d.entries) + g;
  if (entries * d.length > INT32_MAX) {
    printf("E> Error reallocating hash table memory\n");
    return -1;
  }
  int32_t n = static_cast<int32_t>(entries);
  // On a failed growth the descriptor is left as it was, so the table stays usable as it is.
  if (temp_alloc_hash_table(T_HASH_MEM, n * d.length, table, 0) != 1) {
    printf("E> Error reallocating hash table memory\n");
    return -1;
  }
  if (temp_alloc_hash_table(T_HASH_AVAIL, n, table, 0) != 1) {
    printf("E> Error reallocating hash table avail stack\n");
    return -1;
  }
  int32_t* avail = s.avail->p;
  for (int32_t k = 0; k < g; ++k) avail[k] = d.memlen + k * d.length;
  d.entries = n;
  d.top = g - 2;
  d.memlen = n * d.length;
  return avail[g - 1];
}

int free_hash_chunk(int offset, int table) {
  if (!valid_table(table) || !storage_fits(table)) return -1;
  changed(table);
  HASH_TABLE_DESC& d = Hash_tables[table];
  if (offset < 0 || offset >= d.memlen || offset % d.length != 0 || d.top + 1 >= d.entries) {
    Cx_err = CXE_CHECK;
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "Entry %d cannot go back to hash table %d", offset, table);
    CX_ERROR("free_hash_chunk", Cx_err_msg);
    return -1;
  }
  STORAGE[table].avail->p[++d.top] = offset;
  return 1;
}

int hash_for_ids(int key, int create, int* value) { return key_value(0, "hash_for_ids", key, create, value); }
int hash_for_elem_to_part(int key, int create, int* value) {
  return key_value(0, "hash_for_elem_to_part", key, create, value);
}
int hash_for_nodes_partial(int key, int create, int* value) {
  return key_value(0, "hash_for_nodes_partial", key, create, value);
}
int hash_for_ids_2(int key, int create, int* value) {
  return key_value(2, "hash_for_ids_2", key, create, value);
}
int hash_for_ids_abaqus(int key, int create, int* value) {
  return key_value(2, "hash_for_ids_abaqus", key, create, value);
}
int hash_for_elems_partial(int key, int create, int* value) {
  return key_value(1, "hash_for_elems_partial", key, create, value);
}

int hash_for_elems(int key, int create, int* value, int* value2) {
  int a = *value, b = *value2;
  return find_or_add(
      1, key, 4, "hash_for_elems", create, [key](const int32_t* e) { return e[0] == key; },
      [&](const int32_t* e) {
        *value = e[1];
        *value2 = e[2];
      },
      [&](int32_t* e) {
        e[0] = key;
        e[1] = a;
        e[2] = b;
      });
}

int hash_for_sever(int key, int create, int* value, int key2) {
  int a = *value;
  return find_or_add(
      0, key, 4, "hash_for_sever", create, [&](const int32_t* e) { return e[0] == key && e[2] == key2; },
      [&](const int32_t* e) { *value = e[1]; },
      [&](int32_t* e) {
        e[0] = key;
        e[1] = a;
        e[2] = key2;
      });
}

int hash_for_devclip(int key, int create, int* value, int* value2, int key2) {
  int a = *value, b = *value2;
  return find_or_add(
      0, key, 5, "hash_for_devclip", create, [&](const int32_t* e) { return e[0] == key && e[1] == key2; },
      [&](const int32_t* e) {
        *value = e[2];
        *value2 = e[3];
      },
      [&](int32_t* e) {
        e[0] = key;
        e[1] = key2;
        e[2] = a;
        e[3] = b;
      });
}

int hash_for_period(int key, int create, int* value, int* key2, int* key3) {
  int a = *value, k2 = *key2, k3 = *key3;
  return find_or_add(
      0, key, 5, "hash_for_period", create,
      [&](const int32_t* e) { return e[0] == key && e[2] == k2 && e[3] == k3; },
      [&](const int32_t* e) { *value = e[1]; },
      [&](int32_t* e) {
        e[0] = key;
        e[1] = a;
        e[2] = k2;
        e[3] = k3;
      });
}

int hash_for_n3s(int* t) { return triple(0, "hash_for_n3s", t); }
int hash_for_bnd(int* t) { return triple(1, "hash_for_bnd", t); }

namespace {

// Inserts items 0..n-1 as one call of single(k) each would: while the table is set up and its
// free stack holds entries, a non-negative key is found or appended here; any other item goes
// through single(k), which grows the table or reports.
template <class Key, class Match, class Fill, class Single>
void insert_run(int table, int layout, int n, Key key_of, Match match, Fill fill, Single single) {
  int k = 0;
  while (k < n) {
    View v;
    if (!valid_table(table) || !storage_fits(table) || !peek_view(table, key_of(k), layout, &v)) {
      single(k++);
      continue;
    }
    HASH_TABLE_DESC& d = Hash_tables[table];
    int32_t* const avail = STORAGE[table].avail->p;
    const int32_t link = v.len - 1;
    // The free-stack top and the change count are held in locals (the entry stores could alias
    // them otherwise) and written back before anything else can look at the table.
    int32_t top = d.top;
    uint64_t taken = 0;
    const uint32_t buckets = static_cast<uint32_t>(d.buckets);
    // key % buckets by multiplication (exact for every 32-bit key and divisor)
    const uint64_t inverse = UINT64_MAX / buckets + 1;
    for (; k < n; ++k) {
      const int key = key_of(k);
      if (key < 0 || top < 0) break;
      const uint64_t low = inverse * static_cast<uint32_t>(key);
      const int32_t bucket = static_cast<int32_t>((static_cast<unsigned __int128>(low) * buckets) >> 64);
      int32_t last = -1;
      bool found = false;
      for (int32_t off = v.heads[bucket]; off != -1; off = v.mem[off + link]) {
        if (match(k, v.mem + off)) {
          found = true;
          break;
        }
        last = off;
      }
      if (found) continue;
      ++taken;
      const int32_t off = avail[top--];
      int32_t* e = v.mem + off;
      fill(k, e);
      e[link] = -1;
      if (last < 0)
        v.heads[bucket] = off;
      else
        v.mem[last + link] = off;
    }
    d.top = top;
    Table_version[table] += taken;
    if (k < n) single(k++);
  }
}

}  // namespace

void hash_for_ids_abaqus_run(const int32_t* keys, size_t stride, int first_value, int n) {
  const char* base = reinterpret_cast<const char*>(keys);
  auto key_of = [&](int k) {
    int32_t key;
    memcpy(&key, base + static_cast<size_t>(k) * stride, sizeof key);
    return key;
  };
  insert_run(
      2, 3, n, key_of, [&](int k, const int32_t* e) { return e[0] == key_of(k); },
      [&](int k, int32_t* e) {
        e[0] = key_of(k);
        e[1] = first_value + k;
      },
      [&](int k) {
        int value = first_value + k;
        hash_for_ids_abaqus(key_of(k), 1, &value);
      });
}

void hash_elemid_to_part_eltypnum_run(const int32_t* ids, const int16_t* types, size_t stride, int part,
                                      const int32_t* numbers, int n) {
  const char* id_base = reinterpret_cast<const char*>(ids);
  const char* type_base = reinterpret_cast<const char*>(types);
  auto key_of = [&](int k) {
    int32_t id;
    memcpy(&id, id_base + static_cast<size_t>(k) * stride, sizeof id);
    return id;
  };
  auto type_of = [&](int k) {
    int16_t t;
    memcpy(&t, type_base + static_cast<size_t>(k) * stride, sizeof t);
    return static_cast<int>(t);
  };
  insert_run(
      3, 5, n, key_of,
      [&](int k, const int32_t* e) { return e[0] == key_of(k) && e[1] == part; },
      [&](int k, int32_t* e) {
        e[0] = key_of(k);
        e[1] = part;
        e[2] = type_of(k);
        e[3] = numbers[k];
      },
      [&](int k) {
        int count = 0, p = part, t = type_of(k), number = numbers[k];
        hash_elemid_to_part_eltypnum(key_of(k), 1, &count, &p, &t, &number);
      });
}

int hash_elemid_to_part_eltypnum(int id, int insert, int* count, int* parts, int* types, int* numbers) {
  constexpr int table = 3;
  if (insert) {
    int part = parts[0], type = types[0], number = numbers[0];
    return find_or_add(
        table, id, 5, "hash_elemid_to_part_eltypnum", 1,
        [&](const int32_t* e) { return e[0] == id && e[1] == part; },
        [&](const int32_t* e) {
          types[0] = e[2];
          numbers[0] = e[3];
        },
        [&](int32_t* e) {
          e[0] = id;
          e[1] = part;
          e[2] = type;
          e[3] = number;
        });
  }
  *count = 0;
  View v;
  if (!open_view(table, id, 5, "hash_elemid_to_part_eltypnum", &v)) return 0;
  int want = parts[0];
  for (int32_t off = v.heads[v.bucket]; off != -1; off = next_of(v, off)) {
    const int32_t* e = v.mem + off;
    if (e[0] != id) continue;
    if (want != -1 && e[1] != want) continue;
    parts[*count] = e[1];
    types[*count] = e[2];
    numbers[*count] = e[3];
    ++*count;
    if (want != -1) break;
  }
  return *count > 0 ? 1 : 0;
}

int float_hash(int key, int owner, int value, int* ids, int* count, int* owners, int* values) {
  constexpr int table = 1;
  *count = 0;
  View v;
  if (!open_view(table, key, 6, "float_hash", &v)) return 0;
  int id0 = ids[0], id1 = ids[1];
  int32_t tail = -1;
  for (int32_t off = v.heads[v.bucket]; off != -1; off = next_of(v, off)) {
    const int32_t* e = v.mem + off;
    if (e[0] == key && e[1] == id0 && e[2] == id1 && e[3] != owner) {
      owners[*count] = e[3];
      values[*count] = e[4];
      ++*count;
    }
    tail = off;
  }
  if (*count > 0) return 1;
  append_entry(table, v, tail, [&](int32_t* e) {
    e[0] = key;
    e[1] = id0;
    e[2] = id1;
    e[3] = owner;
    e[4] = value;
  });
  return 0;
}

int hash_bkup(FILE* file, int mode) {
  if (mode == 0) {
    int32_t version = std::bit_cast<int32_t>(HASH_DATA_VERSION);
    if (!write_word(file, version)) return -1;
    for (int table : SAVED_TABLES)
      if (!save_table(file, table)) return -1;
    return 1;
  }
  if (mode == 2) {
    int32_t version;  // any version is accepted
    if (!read_words(file, &version, 1)) return -1;
    for (int table : SAVED_TABLES)
      if (!restore_table(file, table)) return -1;
    return 1;
  }
  return 1;
}
