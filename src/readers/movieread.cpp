/*
 * Turns a fixed-column text file of nodes and polygon lists into parts of bar, triangle and quad
 * elements. readmovie_geom takes four counts from the header, holds them against the file size,
 * then reads part limits, coordinates and connectivity in file order into the shared T4 tables.
 * build_movie_parts cuts the connectivity into elements and fills each part type by type; it needs
 * Nnode to be set and frees the limits and connectivity tables when it succeeds. Status 2 means
 * the file did not open, 3 that its contents are short, contradictory or unreadable.
 */
#include "readers/movieread.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "readers/zomp4read.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/fileutil.h"

namespace {

constexpr int HEADER_CHARS = 78;        // the header line is read this far
constexpr int COORD_FIELD = 12;         // x, y, z fields
constexpr int COORDS_PER_LINE = 6;      // two nodes a line
constexpr int COORD_LAST_COLUMN = 71;   // last content column of a coordinate line
constexpr int CONN_FIELD = 8;
constexpr int CONN_PER_LINE = 10;
constexpr int CONN_LAST_COLUMN = 79;
constexpr int MOVIE_STATUS_READ = 3;
constexpr const char* LISTS_MISMATCH = "Movie file lists do not match its counts\n";

int mismatch() {
  fputs(LISTS_MISMATCH, stdout);
  return MOVIE_STATUS_READ;
}

// Element type by node count, -1 for none; file node of each element node.
int movie_type(int count) {
  // Elements with a count that has no type, such as 5 or 7, are reported by build_movie_parts and
  // left out, while the rest of the part is still built.
  switch (count) {
    case 2: return 1;   // bar2
    case 3: return 3;   // tria3
    case 4: return 5;   // quad4
    case 6: return 4;   // tria6
    case 8: return 6;   // quad8
    default: return -1;
  }
}
// Entry k is the file index of element node k: file nodes 11 12 13 14 15 16 become 11 13 15 12 14
// 16.
constexpr int TRIA6_ORDER[6] = {0, 2, 4, 1, 3, 5};
constexpr int QUAD8_ORDER[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr int MOVIE_TYPES[5] = {1, 3, 5, 4, 6};  // bar2, tria3, quad4, tria6, quad8

void describe(const char* path) {
  Num_desc_lines = 1;
  Gen_desc[0][0] = '\0';
  free_q_files();
  int q = q_files_append(path, 1);
  if (q >= 0 && Q_files[q].num_desc > 0) Q_files[q].desc[0][0] = '\0';
}

}  // namespace

int build_movie_parts(int parts, int elements, int list_length, const int32_t* limits, const int32_t* conn, int first) {
  if (t4_alloc(T4_ELEM_NODES, elements + 1, 0, 1) != 1) {
    fputs("Could not allocate memory for movie to 5 conversion\n", stdout);
    return 1;
  }
  int32_t* count = t4_ints(T4_ELEM_NODES);
  static std::vector<int64_t> start;
  // Elements count from 1 and the end of element e sets start[e + 1], so the last write needs
  // elements + 2 entries. start[1] stays 0.
  start.assign(static_cast<size_t>(elements) + 2, 0);
  int e = 0;
  int64_t run = 0;
  // A negative id is the last node of its element. The list 1 2 3 -4 4 3 -5 gives the counts 4 and
  // 3 and the starts 0 and 4.
  for (int64_t i = 0; i < list_length; ++i) {
    const int32_t v = conn[i];
    // INT32_MIN is refused before the sign change, which would overflow on it.
    if (v == 0 || v == INT32_MIN || (v < 0 ? -v : v) > Nnode) return mismatch();
    ++run;
    if (v < 0) {
      if (++e > elements) return mismatch();
      count[e] = static_cast<int32_t>(run);
      start[static_cast<size_t>(e) + 1] = i + 1;
      run = 0;
    }
  }
  if (run != 0 || e != elements) return mismatch();
  // Ranges are 1-based and inclusive. They are checked before the first part is made, so a bad one
  // leaves no half-built set of parts.
  for (int f = 0; f < parts; ++f) {
    const int lo = limits[2 * f], hi = limits[2 * f + 1];
    if (lo < 1 || hi > elements || lo > hi) return mismatch();
  }

  for (int f = 1; f <= parts; ++f) {
    const int lo = limits[2 * (f - 1)], hi = limits[2 * (f - 1) + 1];
    int per_type[DEFINED_TYPES] = {};
    for (int el = lo; el <= hi; ++el) {
      const int t = movie_type(count[el]);
      if (t < 0) {
        printf("Element %d, with %d sides, is illegal, not processed!\n", el, count[el]);
        continue;
      }
      ++per_type[t];
      t4_count_type(t);
    }
    const int slot = t4_label_part(f, first);
    if (slot < 0) return 1;
    PART* p = Parts[slot];
    ORIG* o = Origs[slot];
    for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = o->ne[t] = 0;
    for (int t : MOVIE_TYPES) {
      if (per_type[t] == 0) continue;
      if (inpart_alloc(slot, ELECON, t, per_type[t], Conmany[t], 1) != 1) return 1;
      const int n = Conmany[t];
      for (int el = lo; el <= hi; ++el) {
        if (count[el] != n || movie_type(n) != t) continue;
        const int32_t* src = conn + start[static_cast<size_t>(el)];
        int32_t* row = p->ele_con[t][p->ne[t]++];
        for (int k = 0; k < n; ++k) {
          const int from = t == 4 ? TRIA6_ORDER[k] : t == 6 ? QUAD8_ORDER[k] : k;
          row[k] = std::abs(src[from]);
        }
      }
      o->ne[t] = p->ne[t];
    }
    // With first set, the caller makes a single translator4M call once all parts are built.
    if (!first && translator4M(0, slot) != 0) return 1;
  }
  // conn and limits, as passed by readmovie_geom, point into these tables, so they must not be
  // used after a return of 0.
  t4_free(T4_CONN);
  t4_free(T4_PART_LIMITS);
  t4_free(T4_ELEM_NODES);
  return 0;
}

int readmovie_geom(const char* path, int first) {
  Numparts_available = 1;
  Zomp2d = 1;
  if (first) t4_drop_all_parts();
  BinC = 0;
  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", path ? path : "");
  fix_filename_path(resolved);
  FILE* fp = resolved[0] ? fopen(resolved, "rb") : nullptr;
  if (!fp) return 2;
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{fp};

  t4_clear_type_table();
  describe(path ? path : "");

  // header: parts, nodes, elements, list length
  char line[HEADER_CHARS + 2];
  if (!fgets(line, sizeof line, fp)) return mismatch();
  if (!strchr(line, '\n')) t4_skip_line(fp);
  int32_t h[4] = {};
  const char* c = line;
  const char* end = line + strlen(line);
  // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
  for (int k = 0; k < 4; ++k) {
    while (c < end && isspace(static_cast<unsigned char>(*c))) ++c;
    if (c < end && *c == '+') ++c;
    auto r = std::from_chars(c, end, h[k]);
    if (r.ec != std::errc()) return mismatch();
    c = r.ptr;
  }
  const int parts = h[0], nodes = h[1], elements = h[2], list_length = h[3];
  if (parts < 0 || nodes < 1 || elements < 1 || list_length < elements || parts > MAXPART - 1) return mismatch();
  {
    // counts the file cannot hold size nothing: every value takes at least its field
    const int64_t here = cx_ftell(fp);
    // Three 12-character fields a node and 8 characters a list entry, with limits and line ends
    // left out: 1000 nodes and 4000 entries need at least 36000 + 32000 = 68000 bytes.
    const int64_t least = 36 * static_cast<int64_t>(nodes) + CONN_FIELD * static_cast<int64_t>(list_length);
    if (here < 0 || cx_fseek(fp, 0, SEEK_END) != CXF_OK) return MOVIE_STATUS_READ;
    const int64_t size = cx_ftell(fp);
    if (size - here < least || cx_fseek(fp, here, SEEK_SET) != CXF_OK) {
      fputs("Error reading coordinates\n", stdout);
      return MOVIE_STATUS_READ;
    }
  }
  Number_unodes = Nnode = nodes;
  const int64_t cb_want = static_cast<int64_t>(nodes) * 60;
  // Compared in 64 bits before the cast to int; 35791395 nodes or more are refused.
  if (cb_want >= INT32_MAX || (cb_want > CB.size && cbuf_alloc(static_cast<int>(cb_want)) != 1)) {
    fputs("Error getting Cbuf\n", stdout);
    return 1;
  }

  if (parts > 0) {
    if (t4_alloc(T4_PART_LIMITS, 2 * parts, 0, 1) != 1) {
      fputs("could not allocate memory for part limits!\n", stdout);
      return 1;
    }
    int32_t* lim = t4_ints(T4_PART_LIMITS);
    for (int k = 0; k < 2 * parts; ++k)
      if (!t4_next_int(fp, &lim[k])) return mismatch();
    // Drops the rest of the last limits line, so that the coordinate block is read from the start
    // of a line.
    t4_skip_line(fp);
  }

  if (t4_alloc(T4_COORDS, nodes, 3, 1) != 1) {
    fputs("could not allocate memory for tcoords!\n", stdout);
    return 1;
  }
  int w = extra_chars(fp, COORD_LAST_COLUMN);
  if (w == 0) return MOVIE_STATUS_READ;
  const int64_t values = 3 * static_cast<int64_t>(nodes);
  int64_t want = t4_block_bytes(values, COORDS_PER_LINE, COORD_FIELD, w);
  int64_t got = t4_read_block(fp, want);
  if (got < 0) {
    fputs("Error getting Cbuf\n", stdout);
    return 1;
  }
  if (got < want) {
    fputs("Error reading coordinates\n", stdout);
    return MOVIE_STATUS_READ;
  }
  t4_skip_line(fp);
  for (int64_t i = 0; i < values; ++i)
    if (!t4_field_real(i, COORDS_PER_LINE, COORD_FIELD, w, &T4.coords.p[i / 3][i % 3])) {
      fputs("Error reading coordinates\n", stdout);
      return MOVIE_STATUS_READ;
    }
  t4_extents_and_plane(nodes);

  if (t4_alloc(T4_CONN, list_length, 0, 1) != 1) {
    fputs("could not allocate memory for connectivity!\n", stdout);
    return 1;
  }
  w = extra_chars(fp, CONN_LAST_COLUMN);
  if (w == 0) return MOVIE_STATUS_READ;
  want = t4_block_bytes(list_length, CONN_PER_LINE, CONN_FIELD, w);
  got = t4_read_block(fp, want);
  if (got < 0) {
    fputs("Error getting Cbuf\n", stdout);
    return 1;
  }
  // Unlike the coordinates, this last block may be one byte short, for a file without a final line
  // end.
  if (got < want - 1) {
    fputs("Error reading coordinates\n", stdout);
    return MOVIE_STATUS_READ;
  }
  int32_t* conn = t4_ints(T4_CONN);
  for (int64_t i = 0; i < list_length; ++i)
    if (!t4_field_int(i, CONN_PER_LINE, CONN_FIELD, w, &conn[i])) return mismatch();

  // With no parts the limits are null; the connectivity is still checked, but no part is built.
  int rc = build_movie_parts(parts, elements, list_length, parts > 0 ? t4_ints(T4_PART_LIMITS) : nullptr, conn, first);
  if (rc != 0) return rc;
  if (first && translator4M(1, 1) != 0) return 1;
  t4_free(T4_COORDS);
  return 0;
}
