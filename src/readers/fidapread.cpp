/*
 * Reads a fixed-column text model into parts, then indexes its results so that values can be found
 * by byte offset. read_fidap7 loads the nodes, fidap_scan_groups passes over the element groups to
 * count and size them and rewinds, and fidap_part_builder allocates a part for each entity that
 * has elements, fills it through fidap_read_elements and renumbers its nodes. These stages share
 * Prescan, the two group tables and the node scratch in TA, so they must run in that order.
 * readfidap_resu then reopens the file by its stored name, measures the first two steps in full
 * and jumps from header to header after that.
 */
#include "readers/fidapread.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/tempmem.h"

char Fidap_file_name[FILENAME_BUF] = "";
int Fidap_num_nodes = 0;
int Fidap_coord_dim = 3;
// Coordinates written on a node line. It is 3 while Fidap_coord_dim is 2 when a two-dimensional
// file still writes a third column.
int Fidap_coord_fields = 3;
int Fidap_vector_comps = 3;
int Fidap_moving_mesh = 0;
int Fidap_geom_read = 0;
// Byte position just behind the last element group, where the first step header is expected. Block
// offsets are taken relative to it.
int64_t Fidap_results_offset = 0;
int64_t Fidap_first_step_size = 0;
// Size of the second step, used for the later ones too. With results at 10000, a first step of
// 4000 bytes and a second of 3900, the headers lie at 10000, 14000, 17900 and 21800.
int64_t Fidap_step_size = 0;
int64_t Fidap_con_size = 0;
FIDAP_BLOCK Fidap_blocks[FIDAP_MAX_BLOCKS];
// Index in Fidap_blocks of the block with the coordinates, or -1 when the results have none.
int Fidap_coord_block = -1;
FIDAP_ENTITY Fidap_entity[FIDAP_MAX_ENTITIES];
int Num_fidap_entities = 0;
// Indexed by group number from 1 and holding an entity index from 0. Both group tables live from
// fidap_scan_groups until end_geometry.
int32_t* Group_to_entity = nullptr;
int32_t* Group_to_extpart = nullptr;

namespace {

constexpr int NODE_ID_WIDTH = 10;    // node line: id, then 20-character coordinates
constexpr int COORD_WIDTH = 20;
constexpr int ELEM_FIELD = 8;        // element line: id, then up to nine 8-character node fields
constexpr int ELEM_LINE_NODES = 9;
constexpr int ELEM_FULL_LINE = 80;
constexpr int ELEM_MAX_LINES = 3;    // supported element types need at most three lines
constexpr int CON_COUNT_COLUMN = 40; // a "CON" title carries its repeat count from here
constexpr int CB_PER_NODE = 60;      // first growth of the character buffer

// Group header as the pre-scan read it, compared by the element reader.
struct GroupHeader {
  int elements, nodes, geometry;
};
// Indexed by group number from 1; entry 0 is filler.
std::vector<GroupHeader> Prescan;

// Slots of the parts this read made (the node numbering visits only those).
std::vector<int> New_slots;

bool read_line(FILE* f, char* buf, int cap) { return read_text_line(f, buf, cap); }

// sscanf-like scanning of "%s", "%d" and "%f" items from a text.
struct Scan {
  const char* p;
  const char* end;
  void blanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')) ++p;
  }
  // Passes over one word without storing it; false at the end of the text.
  bool word() {
    blanks();
    if (p >= end) return false;
    while (p < end && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    return true;
  }
  template <class T>
  bool number(T* v) {
    // from_chars takes neither leading blanks nor a plus sign, so both are passed first. On
    // failure or overflow p stays before the sign and the caller stops. Reading an int from
    // "12abc" gives 12 and leaves p at the "a".
    blanks();
    const char* s = p;
    if (s < end && *s == '+') ++s;
    auto r = std::from_chars(s, end, *v);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    return true;
  }
};

// Integers of a free-format line; how many were read.
int scan_ints(const char* line, int* out, int n) {
  Scan s{line, line + strlen(line)};
  int k = 0;
  while (k < n && s.number(&out[k])) ++k;
  return k;
}

// The step header "%s%d%s%f%s%f": the time, or false when the line does not give six items.
bool step_header(const char* line, float* time) {
  Scan s{line, line + strlen(line)};
  int step = 0;
  float extra = 0.0f;
  return s.word() && s.number(&step) && s.word() && s.number(time) && s.word() && s.number(&extra);
}

bool starts(const char* line, const char* prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

// Closes the file and releases the read's node scratch; the status.
int end_geometry(FILE* f, int status) {
  if (f) fclose(f);
  if (TA.nid.p) t_free(T_NID);
  free_hash_table(0);
  free(Group_to_entity);
  free(Group_to_extpart);
  Group_to_entity = Group_to_extpart = nullptr;
  fflush(stdout);
  return status;
}

int cbuf_or_report(int64_t size) {
  // The size is compared as 64 bits before it is narrowed to int; the other way round a huge count
  // could wrap to a small one and pass.
  if (size > INT_MAX - 1 || cbuf_alloc(static_cast<int>(size)) != 1) {
    printf("Error getting Cbuf\n");
    return CXE_MEMORY;
  }
  return 0;
}


// Bytes an element of n nodes takes in the file with line end e.
int64_t element_bytes(int n, int e) {
  int64_t b = static_cast<int64_t>(n / ELEM_LINE_NODES) * (ELEM_FULL_LINE + e);
  if (n % ELEM_LINE_NODES) b += ELEM_FIELD * (n % ELEM_LINE_NODES) + ELEM_FIELD + e;
  return b;
}

// The ten words of a group header and the entity line; false for a bad group.
bool read_group_lines(FILE* f, GroupHeader* h, char entity[FIDAP_WORD_SLOT]) {
  char line[LINE_BUF];
  char w[FIDAP_WORDS][FIDAP_WORD_SLOT];
  if (bufgets(f, line) != 0 || fidap_split_words(line, w) < FIDAP_WORDS) return false;
  h->elements = static_cast<int>(fidap_field_long(w[3], FIDAP_WORD_CHARS));
  h->nodes = static_cast<int>(fidap_field_long(w[5], FIDAP_WORD_CHARS));
  h->geometry = static_cast<int>(fidap_field_long(w[7], FIDAP_WORD_CHARS));
  if (bufgets(f, line) != 0) return false;
  int n = fidap_split_words(line, w);
  if (n < 1 || strcmp(w[0], "ENTITY") != 0) return false;
  // An entity line with fewer than three words gives an empty name, not a failure.
  snprintf(entity, FIDAP_WORD_SLOT, "%s", n >= 3 ? w[2] : "");
  return true;
}

}  // namespace

// ---- fields -----------------------------------------------------------------------------------

long fidap_field_long(const char* p, int width) {
  const char* end = p + width;
  while (p < end && *p == ' ') ++p;
  if (p < end && *p == '+') ++p;
  long v = 0;
  auto r = std::from_chars(p, end, v);
  return r.ec == std::errc() ? v : 0;
}

double fidap_field_double(const char* p, int width) {
  const char* end = p + width;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const char* s = p;
  if (s < end && *s == '+') ++s;
  double v = 0.0;
  auto r = std::from_chars(s, end, v);
  return r.ec == std::errc() ? v : 0.0;
}

// A field without an "E" counts as zero. Fortran drops the letter for three-digit exponents, so
// 0.1234567-100 would otherwise be read as 0.1234567 instead of a value close to zero.
float fidap_value_field(const char* p) {
  if (!memchr(p, 'E', FIDAP_VALUE_WIDTH)) return 0.0f;
  return static_cast<float>(fidap_field_double(p, FIDAP_VALUE_WIDTH));
}

// Returns -1, not 0, for a line without words. Slots not reached stay empty strings, which lets
// scan_block use the second word without checking the count.
int fidap_split_words(const char* line, char words[FIDAP_WORDS][FIDAP_WORD_SLOT]) {
  for (int i = 0; i < FIDAP_WORDS; ++i) memset(words[i], 0, FIDAP_WORD_SLOT);
  int n = 0;
  const char* p = line;
  while (*p && n < FIDAP_WORDS) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    int k = 0;
    // A long word is cut at FIDAP_WORD_CHARS but still passed over to its end; otherwise its tail
    // would become the next word.
    while (*p && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
      if (k < FIDAP_WORD_CHARS) words[n][k++] = *p;
      ++p;
    }
    ++n;
  }
  return n == 0 ? -1 : n;
}

// ---- element types ------------------------------------------------------------------------------

int fidap_element_type(int geometry, int nodes) {
  switch (geometry) {
    case 0: return nodes == 2 ? Bar02 : nodes == 3 ? Bar03 : -1;
    case 1: return nodes == 4 ? Qua04 : (nodes == 8 || nodes == 9) ? Qua08 : -1;
    case 2: return nodes == 3 ? Tri03 : (nodes == 6 || nodes == 7) ? Tri06 : -1;
    case 3: return nodes == 8 ? Hex08 : (nodes == 20 || nodes == 27) ? Hex20 : -1;
    case 4: return (nodes == 6 || nodes == 18) ? Pen06 : -1;
    case 5: return nodes == 4 ? Tet04 : nodes == 10 ? Tet10 : -1;
    default: return -1;
  }
}

// Entry i is the internal column, counted from 1, for the node at place i of the file's element; 0
// drops that node. In hexa8 the third file node goes to column 4 and the fourth to column 3. Null
// means that the file order is kept, as for the 6-node wedge.
const int* Fidap_node_order(int geometry, int nodes) {
  static const int quad8[] = {1, 5, 2, 6, 3, 7, 4, 8};
  static const int quad9[] = {1, 5, 2, 6, 3, 7, 4, 8, 0};
  static const int tria6[] = {1, 4, 2, 5, 3, 6};
  static const int tria7[] = {1, 4, 2, 5, 3, 6, 0};
  static const int hexa8[] = {1, 2, 4, 3, 5, 6, 8, 7};
  static const int hexa20[] = {1, 9, 2, 12, 10, 4, 11, 3, 17, 18, 20, 19, 5, 13, 6, 16, 14, 8, 15, 7};
  static const int hexa27[] = {1, 9, 2, 12, 0, 10, 4, 11, 3, 17, 0, 18, 0, 0, 0, 20, 0, 19, 5, 13, 6, 16, 0, 14, 8, 15, 7};
  static const int penta18[] = {1, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 4, 0, 5, 0, 0, 6};
  static const int tetra10[] = {1, 5, 2, 7, 6, 3, 8, 9, 10, 4};
  if (nodes == 20) return hexa20;
  if (nodes == 27) return hexa27;
  switch (geometry * 100 + nodes) {
    case 108: return quad8;
    case 109: return quad9;
    case 206: return tria6;
    case 207: return tria7;
    case 308: return hexa8;
    case 418: return penta18;
    case 510: return tetra10;
    default: return nullptr;
  }
}

// ---- element groups ---------------------------------------------------------------------------

int fidap_add_group(const char* entity, int elements, int geometry, int nodes, int group) {
  const int t = fidap_element_type(geometry, nodes);
  if (t < 0) return 0;
  snprintf(Elem_desc[t], ELEM_DESC_LEN, "%s", Canbe[t].name);
  Tot_num_elements += elements;
  Num_of_type[t] += elements;
  // With merging on, groups whose names agree in the first FIDAP_ENTITY_MATCH characters share an
  // entity: two groups of 100 and 50 bricks give one part of 150. With it off, each supported
  // group gets an entity of its own.
  if (Doing_fidap_entities) {
    for (int i = 0; i < Num_fidap_entities; ++i) {
      if (strncmp(Fidap_entity[i].name, entity, FIDAP_ENTITY_MATCH) == 0) {
        Fidap_entity[i].count[t] += elements;
        Group_to_entity[group] = i;
        return 0;
      }
    }
  }
  if (Num_fidap_entities >= FIDAP_MAX_ENTITIES) return CXE_READ;
  FIDAP_ENTITY& r = Fidap_entity[Num_fidap_entities];
  memset(&r, 0, sizeof r);
  snprintf(r.name, FIDAP_ENTITY_NAME, "%s", entity);
  r.count[t] = elements;
  Group_to_entity[group] = Num_fidap_entities++;
  return 0;
}

// Must be called with the file at the first group header and returns it there on success, ready
// for the second pass. On failure the tables are left for end_geometry to free.
int fidap_scan_groups(FILE* f, int ngroups, int line_end) {
  const int64_t start = cx_ftell(f);
  // One extra entry because groups are numbered from 1. The zero fill matters: external part 0 in
  // Group_to_extpart marks a group without a part.
  Group_to_entity = static_cast<int32_t*>(calloc(static_cast<size_t>(ngroups) + 1, sizeof(int32_t)));
  if (!Group_to_entity) {
    CX_FAIL(CXE_MEMORY, "Group_to_entity", D1CALLOC_FAILED);
    return CXE_MEMORY;
  }
  Group_to_extpart = static_cast<int32_t*>(calloc(static_cast<size_t>(ngroups) + 1, sizeof(int32_t)));
  if (!Group_to_extpart) {
    CX_FAIL(CXE_MEMORY, "Group_to_extpart", D1CALLOC_FAILED);
    return CXE_MEMORY;
  }
  Prescan.assign(static_cast<size_t>(ngroups) + 1, GroupHeader{0, 0, 0});
  const int64_t size = cx_file_size(f);
  for (int g = 1; g <= ngroups; ++g) {
    GroupHeader h{};
    char entity[FIDAP_WORD_SLOT];
    if (!read_group_lines(f, &h, entity)) return CXE_READ;
    if (h.elements < 0 || h.nodes < 0) return CXE_READ;
    Prescan[static_cast<size_t>(g)] = h;
    if (fidap_add_group(entity, h.elements, h.geometry, h.nodes, g) != 0) return CXE_READ;
    // The element lines are stepped over by arithmetic, not parsed: 1000 elements of 8 nodes with
    // a one-character line end are 1000 * 73 bytes. This works only if the element lines end in
    // the same way as the coordinate lines, where line_end was measured.
    const int64_t skip = static_cast<int64_t>(h.elements) * element_bytes(h.nodes, line_end);
    const int64_t here = cx_ftell(f);
    // The added 1 accepts a last line without its closing newline.
    if (skip > size - here + 1 || cx_fseek(f, here + skip, SEEK_SET) != CXF_OK) return CXE_READ;
  }
  Fidap_results_offset = cx_ftell(f);
  cx_fseek(f, start, SEEK_SET);
  return 0;
}

// Second pass over the groups. The parts must exist with their rows allocated and ne at zero; ne
// then counts the rows filled, so several groups of one entity append to the same part. The nodes
// are stored as file ids here and become part numbers in fidap_number_part_nodes.
int fidap_read_elements(FILE* f, int ngroups) {
  const int64_t fsize = cx_file_size(f);
  for (int g = 1; g <= ngroups; ++g) {
    GroupHeader h{};
    char entity[FIDAP_WORD_SLOT];
    if (!read_group_lines(f, &h, entity)) return CXE_READ;
    const GroupHeader& pre = Prescan[static_cast<size_t>(g)];
    // the file must not have changed under the pre-scan that sized the parts
    if (h.elements != pre.elements || h.nodes != pre.nodes || h.geometry != pre.geometry) return CXE_READ;
    const int m = h.elements, n = h.nodes;
    const int t = fidap_element_type(h.geometry, n);
    // Without an element line there is nothing to measure; extra_chars would look at the next
    // group's header.
    if (m == 0) continue;
    // Last column, from 0, of the first line of an element: 71 for 8 nodes, 79 once the nodes need
    // more than one line.
    const int last = n <= ELEM_LINE_NODES ? ELEM_FIELD * n + ELEM_FIELD - 1 : ELEM_FULL_LINE - 1;
    const int e = extra_chars(f, last);
    if (t < 0) {
      const int64_t here = cx_ftell(f);
      const int64_t skip = static_cast<int64_t>(m) * element_bytes(n, e);
      if (skip > fsize - here + 1 || cx_fseek(f, here + skip, SEEK_SET) != CXF_OK) return CXE_READ;
      continue;
    }
    if (e == 0) return CXE_READ;
    // The group leads to an external part number, and Part_cross turns that into the slot in
    // Parts.
    const int ext = Group_to_extpart[g];
    const int slot = valid_part_number(ext) ? Part_cross[ext] : -1;
    if (slot < 0 || !Parts[slot]) return CXE_BAR_PART;
    PART* p = Parts[slot];
    // Nodes on each line of an element: 20 nodes split into 9, 9 and 2, and 10 nodes into 9 and 1.
    // The largest supported element, with 27 nodes, fills three lines.
    int per_line[ELEM_MAX_LINES] = {n, 0, 0};
    int L = 1;
    if (n > ELEM_LINE_NODES) {
      per_line[0] = ELEM_LINE_NODES;
      if (n <= 2 * ELEM_LINE_NODES) {
        per_line[1] = n - ELEM_LINE_NODES;
        L = 2;
      } else {
        per_line[1] = ELEM_LINE_NODES;
        per_line[2] = n - 2 * ELEM_LINE_NODES;
        L = 3;
      }
    }
    // Each of the L lines has its own leading 8-character field and its own line end: 160 + 24 + 3
    // = 187 bytes for 20 nodes and e = 1.
    const int64_t per_elem = static_cast<int64_t>(ELEM_FIELD) * n + ELEM_FIELD * L + static_cast<int64_t>(e) * L;
    const int64_t size = static_cast<int64_t>(m) * per_elem;
    const int64_t here = cx_ftell(f);
    // One byte less than computed is accepted, for a file whose last line has no newline. The
    // missing byte is filled in after the read, so that the last record has its full length.
    if (size - 1 > fsize - here) {
      printf("Error reading connectivities\n");
      return CXE_READ;
    }
    if (size > INT_MAX - 1 || cbuf_alloc(static_cast<int>(size)) != 1) {
      printf("Error getting Cbuf\n");
      return CXE_READ;
    }
    char* buf = CB.Cbuf;
    const size_t got = fread(buf, 1, static_cast<size_t>(size), f);
    if (static_cast<int64_t>(got) < size - 1) {
      printf("Error reading connectivities\n");
      return CXE_READ;
    }
    if (static_cast<int64_t>(got) < size) buf[got] = '\n';
    const int* order = Fidap_node_order(h.geometry, n);
    const int cols = Conmany[t];
    const int rows = Palloc[slot] ? Palloc[slot]->ele_con[t] : 0;
    const char* q = buf;
    for (int el = 0; el < m; ++el) {
      // The next free row of the part, which may already hold elements of an earlier group.
      const int r = p->ne[t];
      // never past the rows the pre-scan sized
      if (r >= rows || !p->ele_con[t]) return CXE_READ;
      if ((r + 1) % FIDAP_PROGRESS == 0) printf("[Type %s Elements read... %d]\r", Canbe[t].name, r + 1);
      int pos = 1;
      for (int l = 0; l < L; ++l) {
        // The element id is taken from the first line; on continuation lines the leading field is
        // passed over.
        if (l == 0 && !Ignore_element && p->eleid[t]) p->eleid[t][r] = static_cast<int32_t>(fidap_field_long(q, ELEM_FIELD));
        q += ELEM_FIELD;
        // pos keeps counting across the lines of an element, because the order table covers the
        // whole element and not one line.
        for (int k = 0; k < per_line[l]; ++k, ++pos) {
          const int at = order ? order[pos - 1] : pos;
          // A column of 0 skips a node without a place in the internal type, such as the centre
          // node of a 9-node quad. The field is still stepped over below.
          if (at > 0 && at <= cols) p->ele_con[t][r][at - 1] = static_cast<int32_t>(fidap_field_long(q, ELEM_FIELD));
          q += ELEM_FIELD;
        }
        q += e;
      }
      ++p->ne[t];
    }
  }
  return 0;
}

// Works in three stages: file ids become global node numbers through the hash table, the used
// nodes are collected and sorted, and the connectivity is rewritten to part numbers from 1. A part
// that uses global nodes 7, 3 and 12 numbers them 3 as 1, 7 as 2 and 12 as 3. Call it once per
// part, since the ids are overwritten.
int fidap_number_part_nodes(int client) {
  const int slot = valid_part_number(client) ? Part_cross[client] : -1;
  if (slot < 0 || !Parts[slot]) return CXE_BAR_PART;
  PART* p = Parts[slot];
  // Without an id table the connectivity is taken as global node numbers already.
  const bool ids = TA.nid.p != nullptr;
  if (ids) {
    for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t) {
      for (int r = 0; r < p->ne[t]; ++r) {
        for (int c = 0; c < Conmany[t]; ++c) {
          int32_t& entry = p->ele_con[t][r][c];
          int k = 0;
          // The 0 asks for a lookup, where read_fidap7 passes 1 to store. The result is the node's
          // place in the file, from 1, and it is range checked because it indexes the scratch
          // arrays next.
          if (!hash_for_ids(entry, 0, &k) || k < 1 || k > Number_unodes) {
            printf("*** node id: %d has no corresponding node ****\n", entry);
            printf(" Occurred in part: %d\n", p->gui_part_num);
            printf("          in element type: %s\n", Canbe[t].name);
            printf("          in location %d of internal element number: %d\n", c + 1, r + 1);
            if (p->eleid[t]) printf("          which is element id: %d\n\n", p->eleid[t][r]);
            return CXE_BAR_PART;
          }
          entry = k;
        }
      }
    }
  }
  // Mark the used nodes; only the entries set here are cleared again, so that many parts over a
  // large node list cost their own size.
  int32_t* map = TA.flint.p;
  std::vector<int32_t> used;
  for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t)
    for (int r = 0; r < p->ne[t]; ++r)
      for (int c = 0; c < Conmany[t]; ++c) {
        const int32_t g = p->ele_con[t][r][c];
        if (g < 1 || g > Number_unodes) return CXE_BAR_PART;
        if (!map[g]) {
          map[g] = 1;
          used.push_back(g);
        }
      }
  // Sorting keeps the nodes in file order, whatever order the elements name them in.
  std::sort(used.begin(), used.end());
  const int count = static_cast<int>(used.size());
  // From here the array holds part numbers instead of marks.
  for (int l = 0; l < count; ++l) map[used[static_cast<size_t>(l)]] = l + 1;
  p->nnode = count;
  Origs[slot]->nnode = count;
  const bool keep_ids = ids && !Ignore_node;
  // Sized count + 1 because part nodes are counted from 1.
  if (inpart_alloc(slot, PCOORD, 0, 3, count + 1, 1) != 1 ||
      (keep_ids && inpart_alloc(slot, NODEID, 0, count + 1, 0, 1) != 1) ||
      inpart_alloc(slot, FNODE_MAP, 0, count + 1, 0, 1) != 1) {
    for (int32_t g : used) map[g] = 0;
    return CXE_MEMORY;
  }
  const float* xyz = TA.scal.p;
  for (int l = 1; l <= count; ++l) {
    const int32_t g = used[static_cast<size_t>(l - 1)];
    for (int c = 0; c < 3; ++c) p->coords[c][l] = xyz[3 * static_cast<size_t>(g) + static_cast<size_t>(c)];
    if (keep_ids) p->nodeid[l] = TA.nid.p[g];
    // Leads from a part node back to its place in the file's node list, which the rewritten
    // connectivity no longer shows.
    p->fnode_map[l] = g;
  }
  // Needs the part numbers in map, so it must run before the entries are cleared below.
  for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t)
    for (int r = 0; r < p->ne[t]; ++r)
      for (int c = 0; c < Conmany[t]; ++c) p->ele_con[t][r][c] = map[p->ele_con[t][r][c]];
  for (int32_t g : used) map[g] = 0;
  p->node_map_flag = 1;
  set_twod(slot);
  return 0;
}

// All parts are set up before an element is read, because the groups of one entity may be
// scattered through the file. A single pass then fills them, and the node numbering follows once
// the connectivity is complete.
int fidap_part_builder(FILE* f, int ngroups) {
  for (int i = 0; i < Num_fidap_entities; ++i) {
    const FIDAP_ENTITY& ent = Fidap_entity[i];
    bool any = false;
    for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t) any = any || ent.count[t] > 0;
    // An entity whose groups are empty gets no part. Its groups keep external part 0, which does
    // no harm because the element reader leaves empty groups before it looks for a part.
    if (!any) continue;
    // The entity's position, counted from 1, is the number asked for; the call may change it, so
    // the result is checked before use.
    int num = i + 1;
    get_avail_part_number(&num);
    if (!valid_part_number(num) || Part_cross[num] != -1) return CXE_MEMORY;
    const int slot = Numparts;
    if (slot >= MAXPART || parts_alloc(slot) != 1) return CXE_MEMORY;
    PART* p = Parts[slot];
    p->gui_part_num = num;
    p->file_lab_num = (i + 1) & 0x7fff;
    p->file_seq_num = 0;
    p->part_kind = 0;
    p->map_built = 0;
    p->nsided_map_built = 0;
    p->structure = 0;
    snprintf(p->description, DESCRIPTION_LEN, "%.*s", FIDAP_PART_DESC, ent.name);
    Part_cross[num] = slot;
    p->geom_step = get_tspan_cur_step(0, 0);
    ++Numparts;
    New_slots.push_back(slot);
    for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t) {
      const int c = ent.count[t];
      if (c <= 0) continue;
      if (inpart_alloc(slot, ELECON, t, c, Conmany[t], 1) != 1 || inpart_alloc(slot, ELEID, t, c, 0, 1) != 1)
        return CXE_MEMORY;
      // The arrays have room for c rows, but none is filled yet; fidap_read_elements uses ne as
      // its write position.
      p->ne[t] = 0;
    }
    // The type is tested as well as the entity, because an unsupported group still has the 0 from
    // calloc in Group_to_entity, and 0 is also the index of the first entity.
    for (int g = 1; g <= ngroups; ++g)
      if (Group_to_entity[g] == i && fidap_element_type(Prescan[static_cast<size_t>(g)].geometry, Prescan[static_cast<size_t>(g)].nodes) >= 0)
        Group_to_extpart[g] = num;
  }
  int rc = fidap_read_elements(f, ngroups);
  if (rc != 0) return rc;
  for (int slot : New_slots) {
    // The counts are copied only now, as ne has its final value after the whole element pass.
    for (int t = 0; t < DEFINED_TYPES; ++t) Origs[slot]->ne[t] = Parts[slot]->ne[t];
    rc = fidap_number_part_nodes(Parts[slot]->gui_part_num);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- geometry hook ------------------------------------------------------------------------------

int read_fidap7(const char* name, int first) {
  Fidap_geom_read = 0;
  Geom_change = 0;
  Numparts_available = 1;
  New_slots.clear();
  // a new read starts its own entity table
  Num_fidap_entities = 0;
  if (first) {
    // the parts of the previous file go first, so that no slot is left without its number
    while (Numparts > 0) {
      int s = 0;
      // If the count of parts did not fall, the part is removed by slot instead; if that does not
      // help either, the loop ends rather than run forever.
      const int before = Numparts;
      delete_part(Parts[Numparts - 1]->gui_part_num, &s);
      if (Numparts == before) delete_part_internal(Numparts - 1, Parts[Numparts - 1]->gui_part_num);
      if (Numparts == before) break;
    }
    reset_part_cross();
  }
  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", name ? name : "");
  fix_filename_path(resolved);
  FILE* f = resolved[0] ? fopen(resolved, "rb") : nullptr;
  if (!f) return CXE_OPEN;
  // readfidap_resu opens the file again by this path, so it must be stored before the results are
  // read.
  snprintf(Fidap_file_name, sizeof Fidap_file_name, "%s", resolved);
  Tot_num_elements = 0;
  Num_elem_types = 0;
  for (int t = 0; t < ELEM_DESC_ROWS; ++t) {
    Elem_desc[t][0] = '\0';
    Num_of_type[t] = 0;
  }
  if (first) {
    Num_desc_lines = FIDAP_DESC_LINES;
    for (int l = 0; l < FIDAP_DESC_LINES; ++l) memset(Gen_desc[l], 0, GEN_DESC_LEN);
  }

  char line[FIDAP_RAW_LINE + 1];
  char words[PARSE_WORDS][LINE_BUF];
  if (!read_line(f, line, sizeof line) || parse_line(line, words) < 2 || strcmp(words[1], "FIDAP") != 0) {
    printf("Not a fidap file!\n");
    return end_geometry(f, CXE_OPEN);
  }
  for (int l = 0; l < 2; ++l) {
    if (!read_line(f, line, sizeof line)) return end_geometry(f, CXE_READ);
    if (first) snprintf(Gen_desc[l], GEN_DESC_LEN, "%.*s", GEN_DESC_LEN - 1, line);
    comment_strings(line, COMMENT_GEOMETRY, l, 1);
  }
  for (int l = 0; l < 2; ++l)
    if (!read_line(f, line, sizeof line)) return end_geometry(f, CXE_READ);
  Node_labels = Element_labels = 2;
  Ignore_node = Ignore_element = 0;

  // In order: nodes, a value not used here, element groups, coordinate dimension and components of
  // a vector. All five must be present.
  int counts[5] = {};
  if (!read_line(f, line, sizeof line) || scan_ints(line, counts, 5) != 5) return end_geometry(f, CXE_READ);
  const int nodes = counts[0], ngroups = counts[2];
  if (nodes < 0 || ngroups < 0) return end_geometry(f, CXE_READ);
  Fidap_num_nodes = nodes;
  Fidap_coord_fields = Fidap_coord_dim = counts[3];
  Fidap_vector_comps = counts[4];
  if (Fidap_coord_dim != 2 && Fidap_coord_dim != 3) return end_geometry(f, CXE_READ);

  char tline[LINE_BUF];
  for (int l = 0; l < 6; ++l) {
    if (bufgets(f, tline) != 0) return end_geometry(f, CXE_READ);
    // The third number on the second of these six lines tells whether coordinates among the
    // results mean a moving mesh. A line with fewer than three numbers counts as no.
    if (l == 1) {
      int params[4] = {};
      Fidap_moving_mesh = scan_ints(tline, params, 4) >= 3 ? params[2] : 0;
    }
  }
  if (first) {
    free_q_files();
    const int q = q_files_append(name ? name : "", FIDAP_DESC_LINES);
    if (q < 0) return end_geometry(f, CXE_MEMORY);
    for (int l = 0; l < FIDAP_DESC_LINES; ++l) snprintf(Q_files[q].desc[l], QFILE_DESC_LEN, "%.*s", GEN_DESC_LEN - 1, Gen_desc[l]);
  }
  if (bufgets(f, tline) != 0 || parse_line(tline, words) < 2 || strcmp(words[1], "COORDINATES") != 0)
    return end_geometry(f, CXE_READ);

  Number_unodes = nodes;
  const int64_t file_size = cx_file_size(f);
  // every node takes a line: a count beyond the bytes left cannot be right
  if (static_cast<int64_t>(nodes) > file_size - cx_ftell(f)) {
    printf("Error reading coords\n");
    return end_geometry(f, CXE_READ);
  }
  // This runs before the node arrays on purpose: it refuses more than 35,791,394 nodes, since 60
  // bytes for each must fit an int, and so 3 * (nodes + 1) below cannot overflow.
  if (cbuf_or_report(static_cast<int64_t>(nodes) * CB_PER_NODE + 1) != 0) return end_geometry(f, CXE_MEMORY);
  if (temp_alloc(T_SCAL, 3 * (nodes + 1), 0, 1) != 1 || temp_alloc(T_NID, nodes + 1, 0, 1) != 1 ||
      temp_alloc(T_FLINT, nodes + 1, 0, 1) != 1 || !init_hash_table(0, std::max(nodes, 1), 3))
    return end_geometry(f, CXE_MEMORY);

  // Last column, counted from 0, of a node line: a 10-character id and three 20-character
  // coordinates end at 69, two coordinates at 49.
  int last = Fidap_coord_dim == 3 ? 69 : 49;
  const int64_t mark = cx_ftell(f);
  if (nodes > 0) {
    char first_line[EXTRA_LINE_BUF];
    if (!read_line(f, first_line, sizeof first_line)) return end_geometry(f, CXE_READ);
    const int len = static_cast<int>(strlen(first_line));
    // Tells the two layouts of a two-dimensional file apart by length, with two characters allowed
    // for the line end: a 50-character line gives 48 and stays, a 70-character line gives 68 and
    // has a third column.
    if (Fidap_coord_dim == 2 && len - 2 > 59) {
      Fidap_coord_fields = 3;
      last = 69;
    }
    cx_fseek(f, mark, SEEK_SET);
  }
  // With no nodes there is no line to measure, and a line end of one character is assumed.
  // fidap_scan_groups relies on the same value.
  const int e = nodes > 0 ? extra_chars(f, last) : 1;
  if (e == 0) return end_geometry(f, CXE_READ);
  const int width = Fidap_coord_fields == 3 ? 70 : 50;
  Zomp2d = Fidap_coord_dim == 3 ? 0 : 1;
  Zomp2d_zval = 0.0f;

  // Every node line has the same length, so one read takes them together: 1000 nodes of 70
  // characters and a one-character line end are 71000 bytes.
  const int64_t size = static_cast<int64_t>(nodes) * (width + e);
  if (size > 0) {
    if (size - 1 > file_size - mark) {
      printf("Error reading coords\n");
      return end_geometry(f, CXE_READ);
    }
    if (cbuf_or_report(size) != 0) return end_geometry(f, CXE_MEMORY);
    char* buf = CB.Cbuf;
    const size_t got = fread(buf, 1, static_cast<size_t>(size), f);
    if (static_cast<int64_t>(got) < size - 1) {
      printf("Error reading coords\n");
      return end_geometry(f, CXE_READ);
    }
    float* xyz = TA.scal.p;
    int32_t* ids = TA.nid.p;
    const char* q = buf;
    for (int k = 1; k <= nodes; ++k, q += width + e) {
      ids[k] = static_cast<int32_t>(fidap_field_long(q, NODE_ID_WIDTH));
      // Node k has its three values at 3 * k; the triple at 0 is not used, as nodes are counted
      // from 1.
      float* c = xyz + 3 * static_cast<size_t>(k);
      for (int d = 0; d < Fidap_coord_fields; ++d)
        c[d] = static_cast<float>(fidap_field_double(q + NODE_ID_WIDTH + COORD_WIDTH * d, COORD_WIDTH));
      if (k % FIDAP_PROGRESS == 0) printf("[Nodes processed... %d]\r", k);
      // Two-dimensional models lie in the plane z = 0, even when the line carried a third value.
      if (Fidap_coord_dim == 2) c[2] = 0.0f;
      // Stores the node's place under its file id, for the lookup in fidap_number_part_nodes. The
      // place goes in through a copy because the call takes a pointer.
      int value = k;
      hash_for_ids(ids[k], 1, &value);
      widen_model_extents(c[0], c[1], c[2], k == 1);
    }
    printf("[Nodes processed... %d]\n", nodes);
  }

  // the element groups follow the first line that begins "ELEMENT"
  bool found = false;
  while (read_line(f, line, sizeof line))
    if (strncmp(line, "ELEMENT", 7) == 0) {
      found = true;
      break;
    }
  if (!found) return end_geometry(f, CXE_READ);
  // A group needs at least a header line, so a count above the bytes left is wrong. Checking here
  // keeps it from sizing the group tables.
  if (static_cast<int64_t>(ngroups) > file_size - cx_ftell(f)) return end_geometry(f, CXE_READ);

  int status = fidap_scan_groups(f, ngroups, e);
  if (status == 0) status = fidap_part_builder(f, ngroups);
  if (status == 0) {
    Num_elem_types = 0;
    for (int t = 0; t < ELEMENT_TYPES; ++t)
      if (Num_of_type[t] > 0) ++Num_elem_types;
  }
  // Closes the file and frees the scratch before the results are scanned; readfidap_resu opens its
  // own handle.
  end_geometry(f, status);
  Fidap_geom_read = 1;
  if (status == 0 && readfidap_resu() != 1) status = CXE_READ;
  fflush(stdout);
  return status;
}

// ---- results scan -------------------------------------------------------------------------------

namespace {

struct TitleKind {
  const char* prefix;
  int kind;
  const char* name;  // registered variable; null: name from the title, "" none
};
// Titles are matched by these beginnings, so "TEMPERATURE" falls under "TE". No entry is the
// beginning of another, so the order of the table does not affect the match.
constexpr TitleKind kTitles[] = {
    {"VEL", FK_VELOCITY, "Velocity"},      {"DIS", FK_DISPLACEMENT, "Displacement"},
    {"PR", FK_PRESSURE, "Pressure"},       {"TE", FK_TEMPERATURE, "Temperature"},
    {"COO", FK_COORDINATES, ""},           {"TURBULENT K", FK_TURB_K, "Turbulent_K.E."},
    {"TURBULENT D", FK_TURB_D, "Turbulent_Diss"}, {"DE", FK_DENSITY, "Density"},
    {"SP", FK_SPECIES, nullptr},           {"SC", FK_SCALAR, nullptr},
    {"VEC", FK_VECTOR, nullptr},
};
// Titles without values to index. scan_block handles them before it uses a kind to pick a list.
constexpr int KIND_CON = 100;
constexpr int KIND_END = 101;

int title_kind(const char* title) {
  for (const TitleKind& t : kTitles)
    if (starts(title, t.prefix)) return t.kind;
  if (starts(title, "CON")) return KIND_CON;
  if (starts(title, "END")) return KIND_END;
  // An unknown title makes scan_block fail, since the length of its block cannot be worked out.
  return FK_NONE;
}

bool is_vector_kind(int kind) { return kind == FK_VELOCITY || kind == FK_DISPLACEMENT || kind == FK_VECTOR; }

// Values of a block of the given kind (per sub-block for coordinates).
int64_t block_values(int kind) {
  if (is_vector_kind(kind)) return static_cast<int64_t>(Fidap_num_nodes) * Fidap_vector_comps;
  return Fidap_num_nodes;
}

bool empty_line(const char* l) { return l[0] == '\0' || strcmp(l, "\n") == 0 || strcmp(l, "\r\n") == 0; }
// Lines that end a repeat-count-1 "CON" block: a leading blank, or an empty line.
bool blank_start(const char* l) { return l[0] == ' ' || l[0] == '\n' || l[0] == '\r'; }

// Passes over v values from the first value line; false when it cannot be measured.
bool skip_values(FILE* f, int64_t v) {
  if (v <= 0) return true;
  const int e = extra_chars(f, FIDAP_VALUE_LAST_COL);
  if (e == 0) return false;
  // Counts the line ends of full lines only. If the last line is partly filled, the seek stops
  // right behind its last value and the read below takes the rest of it; if the values fill their
  // lines exactly, nothing is left to take.
  const int64_t bytes = FIDAP_VALUE_WIDTH * v + e * (v / FIDAP_VALUES_PER_LINE);
  const int64_t here = cx_ftell(f);
  if (bytes > cx_file_size(f) - here || cx_fseek(f, here + bytes, SEEK_SET) != CXF_OK) return false;
  if (v % FIDAP_VALUES_PER_LINE) {
    char rest[EXTRA_LINE_BUF];
    read_line(f, rest, sizeof rest);
  }
  return true;
}

// Length of a "CON" block whose title line has been read; -1 when it does not end.
int64_t con_length(FILE* f, const char* title) {
  const int64_t start = cx_ftell(f);
  int repeat = 0;
  // The length test keeps the field from starting behind the end of a short title; such a title
  // has a repeat count of 0 and is treated as a single pass.
  if (strlen(title) > CON_COUNT_COLUMN) repeat = static_cast<int>(fidap_field_long(title + CON_COUNT_COLUMN, 20));
  char l[EXTRA_LINE_BUF];
  // The first line is taken without the end test, so a repeated block that opens with "NIT" is
  // measured up to the second such line and not to zero length.
  if (!read_line(f, l, sizeof l)) return -1;
  for (;;) {
    const int64_t at = cx_ftell(f);
    if (!read_line(f, l, sizeof l)) return -1;
    if (repeat < 2 ? blank_start(l) : starts(l, "NIT")) {
      const int64_t stretch = at - start;
      return repeat < 2 ? stretch : stretch * repeat;
    }
  }
}

// Links the titles of step 2 to the blocks found in step 1. Kinds below FIDAP_SINGLE_KINDS have
// one index, -1 for none; species, scalars and vectors can occur several times and are listed by
// name. readfidap_resu must set single and named_count before the first use.
struct ScanState {
  int single[FIDAP_SINGLE_KINDS];
  int named[3][FIDAP_NAMED_LIST];
  int named_count[3];
  int records = 0;
  bool surplus = false;
};

// One block of step 1 or 2 whose title has been read. 1 go on, 0 end of the step, -1 failure.
int scan_block(FILE* f, int step, const char* title, ScanState* st, int tset) {
  const int kind = title_kind(title);
  if (kind == FK_NONE) return -1;
  if (kind == KIND_END) return 0;
  if (kind == KIND_CON) {
    if (step == 1) {
      const int64_t len = con_length(f, title);
      if (len < 0) return -1;
      Fidap_con_size = len;
    }
    // the caller moves from behind the title by the length
    return 1;
  }
  char w[FIDAP_WORDS][FIDAP_WORD_SLOT];
  fidap_split_words(title, w);
  const char* second = w[1];
  const int64_t behind = cx_ftell(f);
  if (kind == FK_COORDINATES && Fidap_moving_mesh) Geom_change = 1;
  if (step == 1) {
    int index = -1;
    int* list = nullptr;
    int* list_count = nullptr;
    if (kind >= FK_SPECIES) {
      list = st->named[kind - FK_SPECIES];
      list_count = &st->named_count[kind - FK_SPECIES];
    }
    // A block needs a free entry in the table and, if it is named, in its list. Without room it is
    // not recorded, but its values are still passed over so that the scan stays in step.
    const bool room = st->records < FIDAP_MAX_BLOCKS && (!list || *list_count < FIDAP_NAMED_LIST);
    if (room) {
      index = st->records++;
      FIDAP_BLOCK& b = Fidap_blocks[index];
      b.kind = kind;
      memset(b.name, 0, sizeof b.name);
      if (kind >= FK_SPECIES) snprintf(b.name, sizeof b.name, "%s", second);
      b.present = 1;
      // Stays -1 if step 2 does not contain the block.
      b.offset2 = -1;
      b.offset1 = behind - Fidap_results_offset;
      if (list)
        list[(*list_count)++] = index;
      else
        st->single[kind] = index;
      if (kind == FK_COORDINATES) Fidap_coord_block = index;
    } else {
      st->surplus = true;
    }
    // Coordinates are kept as a block but not registered as a variable.
    if (index >= 0 && kind != FK_COORDINATES) {
      char vname[FIDAP_BLOCK_NAME + 16];
      if (kind == FK_SPECIES)
        snprintf(vname, sizeof vname, "Species_%s", second);
      else if (kind == FK_SCALAR || kind == FK_VECTOR)
        snprintf(vname, sizeof vname, "%s", second);
      else
        for (const TitleKind& t : kTitles)
          if (t.kind == kind) snprintf(vname, sizeof vname, "%s", t.name);
      // The variable's key is its block index in decimal, which ties it to its entry in
      // Fidap_blocks.
      char key[16];
      snprintf(key, sizeof key, "%d", index);
      if (vars_merge_file(is_vector_kind(kind) ? VECTOR : SCALAR, vname, VORIG_MODEL, PER_NODE, tset, 0, key, 0, 0,
                          nullptr, nullptr, 0, 0, 0) == -1)
        return -1;
    }
  } else {
    int index = -1;
    if (kind < FIDAP_SINGLE_KINDS) {
      index = st->single[kind];
    } else {
      const int k = kind - FK_SPECIES;
      for (int i = 0; i < st->named_count[k] && index < 0; ++i)
        if (strcmp(Fidap_blocks[st->named[k][i]].name, second) == 0) index = st->named[k][i];
    }
    // Relative to the start of step 2, whereas offset1 counts from the start of step 1. With
    // results at 10000 and a first step of 4000 bytes, values that begin at 14120 give 120. A
    // block first seen in step 2 has no index and is left out.
    if (index >= 0) Fidap_blocks[index].offset2 = behind - Fidap_results_offset - Fidap_first_step_size;
  }
  const int subs = kind == FK_COORDINATES ? Fidap_coord_dim : 1;
  for (int d = 0; d < subs; ++d) {
    // The title of the first sub-block has been read already; each later one has a heading line of
    // its own to pass.
    if (d > 0) {
      char sub[EXTRA_LINE_BUF];
      if (!read_line(f, sub, sizeof sub)) return -1;
    }
    if (!skip_values(f, block_values(kind))) return -1;
  }
  return 1;
}

}  // namespace

// Returns 1 on success and -1 on failure. Only steps 1 and 2 are read block by block; from then on
// each step is taken to be as long as the second, and just its header is read for the time. The
// file name and the results offset must have been set by the geometry read.
int readfidap_resu() {
  for (FIDAP_BLOCK& b : Fidap_blocks) {
    b.kind = FK_NONE;
    memset(b.name, 0, sizeof b.name);
    b.present = 0;
    b.offset2 = 0;
    b.offset1 = 0;
  }
  Fidap_coord_block = -1;
  Fidap_first_step_size = Fidap_step_size = Fidap_con_size = 0;
  ScanState st;
  for (int& k : st.single) k = -1;
  for (int& c : st.named_count) c = 0;

  FILE* f = fopen(Fidap_file_name, "rb");
  if (!f) {
    printf("Can't open %s file.\n", Fidap_file_name);
    return -1;
  }
  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  int cap = FIDAP_STEP_TIMES;
  auto fail = [f]() {
    fclose(f);
    return -1;
  };
  if (!ts || alloc_sim_times(tset, cap) != 0 || !ts->sim_times) return fail();
  if (cx_fseek(f, Fidap_results_offset, SEEK_SET) != CXF_OK) return fail();
  int64_t next = Fidap_results_offset;
  int s = 0;
  bool scanning = true;
  char line[FIDAP_RAW_LINE + 1];
  for (;;) {
    float time = 0.0f;
    // The end of the file, a line that starts with character 26 or one that is no step header ends
    // the list of times. None of these is a failure.
    if (!read_line(f, line, sizeof line) || line[0] == 26 || !step_header(line, &time)) break;
    ++s;
    if (s >= cap) {
      cap += FIDAP_STEP_TIMES_GROW;
      if (alloc_sim_times(tset, cap) != 0) return fail();
    }
    ts->sim_times[s - 1] = time;
    if (scanning) {
      for (;;) {
        char title[EXTRA_LINE_BUF];
        if (!read_line(f, title, sizeof title)) return fail();
        // One empty line ahead of a title is tolerated.
        if (empty_line(title) && !read_line(f, title, sizeof title)) return fail();
        const int64_t before = cx_ftell(f);
        const int rc = scan_block(f, s, title, &st, tset);
        if (rc < 0) return fail();
        if (rc == 0) break;
        if (title_kind(title) == KIND_CON) {
          // step 1 measured the block from behind its title; both steps move by its length
          if (cx_fseek(f, before + Fidap_con_size, SEEK_SET) != CXF_OK) return fail();
        }
      }
      const int64_t pos = cx_ftell(f);
      // The first step has its own size because its blocks may differ from those of later steps.
      // Both sizes run from a step's header to behind its "END" line.
      if (s == 1) {
        Fidap_first_step_size = Fidap_step_size = pos - Fidap_results_offset;
        next += Fidap_first_step_size;
      } else {
        Fidap_step_size = pos - Fidap_results_offset - Fidap_first_step_size;
        next += Fidap_step_size;
        scanning = false;
      }
    } else {
      // next already points behind the second step when the third header is read, so adding the
      // step size gives the fourth. A size of zero would lead back to the same header again and
      // again.
      next += Fidap_step_size;
      if (Fidap_step_size <= 0 || cx_fseek(f, next, SEEK_SET) != CXF_OK) break;
    }
  }
  fclose(f);
  // A file without results still gets one step, at time 0.
  if (s == 0) {
    s = 1;
    ts->sim_times[0] = 0.0f;
  }
  ts->n_steps = s;
  // Gives back the spare entries now that the number of steps is known.
  if (s < cap && alloc_sim_times(tset, s) != 0) return -1;
  if (s > 1 && vars_add_time_const() == -1) return -1;
  if (Geom_change == 1) {
    int step = 0;
    float frac = 0.0f;
    if (get_current_tstep(0, 0, &step, &frac) == UNDEF_TSTEP) update_fidap_coords(step, frac);
  }
  if (st.surplus) printf("Exceeded the max number of variables, ignored the surplus!\n\n");
  return 1;
}
