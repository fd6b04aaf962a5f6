// Parts of mesh-plus-results datasets: one part per client request, by colour or by the
// boundary-condition codes of one variable kind; whole elements, the sides of partly selected
// elements (each once, through hash table 0) and chained edges. Between requests the mesh may be
// parked in the part-building file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "calc/compval.h"
#include "elements/barorder.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/n3sread.h"
#include "results/varlists.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"

int N3s_part_num = 0;
int N3s_part_select = 0;
int Num_bc_codes = 0;
std::vector<int> Bc_codes;
int N3s_part_slot = 0;
int N3s_add_constants = 1;
int N3s_hash_ready = 0;
char* Part_build_name = nullptr;

// clang-format off
const int N3s_side_nodes[N3S_SIDE_ROWS][N3S_SIDE_NODES] = {
    // tria3
    {0, 2}, {2, 1}, {1, 0},
    // tria6
    {0, 5, 2}, {2, 4, 1}, {1, 3, 0},
    // quad4
    {0, 3}, {3, 2}, {2, 1}, {1, 0},
    // quad8
    {0, 7, 3}, {3, 6, 2}, {2, 5, 1}, {1, 4, 0},
    // tetra4: faces, then edges
    {0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1},
    {0, 3}, {1, 3}, {2, 3}, {0, 1}, {1, 2}, {2, 0},
    // tetra10: faces, then edges
    {0, 1, 3, 4, 8, 7}, {1, 2, 3, 5, 9, 8}, {2, 0, 3, 6, 7, 9}, {0, 2, 1, 6, 5, 4},
    {0, 7, 3}, {1, 8, 3}, {2, 9, 3}, {0, 4, 1}, {1, 5, 2}, {2, 6, 0},
    // penta6
    {0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5},
    // hexa8
    {0, 3, 2, 1}, {7, 4, 5, 6}, {3, 7, 6, 2}, {4, 0, 1, 5}, {5, 1, 2, 6}, {0, 4, 7, 3},
    // hexa20
    {0, 3, 2, 1, 11, 10, 9, 8}, {7, 4, 5, 6, 15, 12, 13, 14}, {3, 7, 6, 2, 19, 14, 18, 10},
    {4, 0, 1, 5, 16, 8, 17, 12}, {5, 1, 2, 6, 17, 9, 18, 13}, {0, 4, 7, 3, 16, 15, 19, 11},
};
const int N3s_side_nnodes[N3S_SIDE_ROWS] = {
    2, 2, 2,  3, 3, 3,  2, 2, 2, 2,  3, 3, 3, 3,
    3, 3, 3, 3, 2, 2, 2, 2, 2, 2,
    6, 6, 6, 6, 3, 3, 3, 3, 3, 3,
    3, 3, 4, 4, 4,
    4, 4, 4, 4, 4, 4,
    8, 8, 8, 8, 8, 8,
};
const int N3s_side_row_type[N3S_SIDE_ROWS] = {
    Bar02, Bar02, Bar02,  Bar03, Bar03, Bar03,  Bar02, Bar02, Bar02, Bar02,  Bar03, Bar03, Bar03, Bar03,
    Tri03, Tri03, Tri03, Tri03, Bar02, Bar02, Bar02, Bar02, Bar02, Bar02,
    Tri06, Tri06, Tri06, Tri06, Bar03, Bar03, Bar03, Bar03, Bar03, Bar03,
    Tri03, Tri03, Qua04, Qua04, Qua04,
    Qua04, Qua04, Qua04, Qua04, Qua04, Qua04,
    Qua08, Qua08, Qua08, Qua08, Qua08, Qua08,
};
// by element type: point bar2 bar3 tria3 tria6 quad4 quad8 tetra4 tetra10 pyr5 pyr13 penta6
// penta15 hexa8 hexa20 nsided
const int N3s_side_count[16] = {0, 0, 0, 3, 3, 4, 4, 10, 10, 0, 0, 5, 0, 6, 6, 0};
const int N3s_side_type[16] = {0, 0, 0, Bar02, Bar03, Bar02, Bar03, Tri03, Tri06, 0, 0, Tri03, 0, Qua04, Qua08, 0};
const int N3s_first_side[16] = {0, 0, 0, 0, 3, 6, 10, 14, 24, 0, 0, 34, 0, 39, 45, 0};
// clang-format on

namespace {

constexpr int SIDE_TYPES[] = {Bar02, Bar03, Tri03, Tri06, Qua04, Qua08};
constexpr int BC_DETAIL_KIND_MAX = N3S_BC_KINDS;
constexpr unsigned char WHOLE = 1;  // element states of one build
constexpr unsigned char SIDES = 2;
constexpr unsigned char MATCHES = 1;  // node bits of one build
constexpr unsigned char IN_PART = 2;

bool code_mode() { return Num_bc_codes > 0; }

// Per element its type and node count (a prism row of a hexa8 mesh is a penta6).
int element_type_of(const int* row) {
  if (N3s_elem_type == Hex08 && row[7] == 0) return Pen06;
  return N3s_elem_type;
}

// Loads the file constants once per server run.
int load_constants() {
  if (N3s_add_constants != 1) return 0;
  N3s_add_constants = 0;
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->used || f->type != CONSTANT || is_computed(f->type, v)) continue;
    const int rc = add_constant(v, 0, 0, 0);
    if (rc != 0) {
      CX_FAIL(rc, "n3s_part_builder", "adding n3s constant");
      return rc;
    }
  }
  return 0;
}

// The part record of a failed build is given back.
void abandon(int slot, int client) {
  parts_free_one_p(slot);
  if (valid_part_number(client)) Part_cross[client] = -1;
  Numparts = slot;
}

struct SideRows {
  std::vector<int32_t> conn;  // rows of Conmany[type]
  int count = 0;
};

}  // namespace

void n3s_side_key(int side_type, const int* local, int key[3]) {
  const int m = side_type == Bar02 ? 2 : (side_type == Qua04 || side_type == Qua08) ? 4 : 3;
  int v[4] = {};
  for (int i = 0; i < m; ++i) v[i] = local[i];
  std::sort(v, v + m);
  key[0] = v[0], key[1] = 0, key[2] = 0;
  int k = 1;
  for (int i = 1; i < m && k < 3; ++i)
    if (v[i] != key[k - 1]) key[k++] = v[i];
  // a quadrilateral never shares a key with a triangle on three of its corners
  if (m == 4 && key[2] > 0) key[2] = -key[2];
}

int n3s_hash_setup(int size) {
  if (!init_hash_table(0, size, N3S_HASH_ENTRY_LEN)) {
    printf("E> Error setting up hash table\n");
    return 0;
  }
  return 1;
}

int n3s_part_builder() {
  const int crc = load_constants();
  if (crc != 0) return crc;
  const int c = N3s_part_select;
  const bool by_code = code_mode();
  // the kind indexes the 21-entry code rows
  if (by_code && (c < 1 || c > BC_DETAIL_KIND_MAX)) return N3S_BAD_DATA;
  const int w = n3s_row_width();
  const size_t nn = static_cast<size_t>(Nump2) + 1;
  if (Nodes[0].size() != nn || Nodcol.size() != nn || Bc.size() != nn * N3S_BC_ROW ||
      Elements.size() != (static_cast<size_t>(N3s_nelem) + 1) * w || Elemcol.size() != static_cast<size_t>(N3s_nelem) + 1)
    return 2;

  // per node: bit 0 it matches, bit 1 it goes into the part (the node flags); per element its
  // state. Kept between builds like the other scratch, so a build touches no fresh pages.
  static std::vector<unsigned char> node, whole;
  try {
    node.assign(nn, 0);
    whole.assign(static_cast<size_t>(N3s_nelem) + 1, 0);
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "n3s_part_builder:flagc", D1CALLOC_FAILED);
    return CXE_MEMORY;
  }
  for (int n = 1; n <= Nump2; ++n) {
    if (!by_code) {
      node[n] = Nodcol[n] == c ? MATCHES : 0;
      continue;
    }
    const int code = Bc[static_cast<size_t>(n) * N3S_BC_ROW + c];
    node[n] = std::find(Bc_codes.begin(), Bc_codes.end(), code) != Bc_codes.end() ? MATCHES : 0;
  }

  // first pass: whole elements and their nodes; the others with two matching nodes or more
  // have sides to try
  int nwhole = 0, nprism = 0;
  int64_t candidate_sides = 0;
  for (int e = 1; e <= N3s_nelem; ++e) {
    const int* row = &Elements[static_cast<size_t>(e) * w];
    const int type = element_type_of(row);
    const int u = Conmany[type];
    int m = 0;
    for (int i = 1; i <= u; ++i) m += node[row[i]] & MATCHES;
    const bool is_whole = by_code ? m == u : (Elemcol[e] == c || c < 0 || (Elemcol[e] == 0 && m == u));
    if (is_whole) {
      whole[e] = WHOLE;
      (type == Pen06 && N3s_elem_type != Pen06 ? nprism : nwhole) += 1;
      for (int i = 1; i <= u; ++i) node[row[i]] |= IN_PART;
    } else if (m >= 2 && N3s_side_count[type] > 0) {
      whole[e] = SIDES;
      candidate_sides += N3s_side_count[type];
    }
  }
  // node pass: matching nodes lie in the part also when no selected element holds them
  // (the mesh numbers of local nodes 1..n, ascending: the part's node map)
  static std::vector<int> in_part;
  in_part.clear();
  try {
    for (int i = 1; i <= Nump2; ++i) {
      if (node[i] & MATCHES) node[i] |= IN_PART;
      if (node[i] & IN_PART) in_part.push_back(i);
    }
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "n3s_part_builder:flagc", D1CALLOC_FAILED);
    return CXE_MEMORY;
  }
  const int n = static_cast<int>(in_part.size());
  if (n == 0) return 0;

  // only the entries of the part's nodes are ever read: no need to clear the rest
  if (temp_alloc(T_FLINT, Nump2 + 1, 0, 0) != 1) return CXE_MEMORY;
  if (candidate_sides > 0) {
    // never more buckets than nodes, nor than keys that can come
    if (!n3s_hash_setup(static_cast<int>(std::min<int64_t>(Nump2, candidate_sides) + 1))) return CXE_MEMORY;
    N3s_hash_ready = 1;
  }
  auto release_hash = [] {
    if (!N3s_hash_ready) return;
    free_hash_table(0);
    N3s_hash_ready = 0;
  };

  const int slot = Numparts;
  const int client = N3s_part_num;
  N3s_part_slot = slot;
  if (slot >= MAXPART || !valid_part_number(client) || parts_alloc(slot) != 1) {
    release_hash();
    if (slot < MAXPART && Parts[slot]) parts_free_one_p(slot);
    return CXE_MEMORY;
  }
  ++Numparts;
  Node_labels = 1;
  Element_labels = 1;
  Part_cross[client] = slot;
  PART* p = Parts[slot];
  p->gui_part_num = client;
  p->file_lab_num = 0;
  p->file_seq_num = 0;
  p->part_kind = 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  snprintf(p->description, DESCRIPTION_LEN, "Part %d", client);

  auto fail = [&]() {
    release_hash();
    abandon(slot, client);
    return CXE_MEMORY;
  };
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1 || inpart_alloc(slot, NODEID, 0, n + 1, 0, 1) != 1) return fail();
  p = Parts[slot];
  int32_t* map = TA.flint.p;
  for (int local = 1; local <= n; ++local) {
    const int i = in_part[static_cast<size_t>(local) - 1];
    for (int k = 0; k < 3; ++k) p->coords[k][local] = Nodes[k][i];
    p->nodeid[local] = i;
    map[i] = local;
    planar_test(Nodes[2][i]);
  }
  p->nnode = n;
  Origs[slot]->nnode = n;

  const int mtype = N3s_elem_type;
  if (nwhole > 0 && (inpart_alloc(slot, ELECON, mtype, nwhole, Conmany[mtype], 1) != 1 ||
                     inpart_alloc(slot, ELEID, mtype, nwhole, 0, 1) != 1))
    return fail();
  if (nprism > 0 && (inpart_alloc(slot, ELECON, Pen06, nprism, Conmany[Pen06], 1) != 1 ||
                     inpart_alloc(slot, ELEID, Pen06, nprism, 0, 1) != 1))
    return fail();
  p = Parts[slot];

  // second pass: whole elements into their rows, sides of the partly selected ones
  SideRows sides[DEFINED_TYPES];
  int rows_whole = 0, rows_prism = 0;
  try {
    for (int e = 1; e <= N3s_nelem; ++e) {
      if (!whole[e]) continue;
      const int* row = &Elements[static_cast<size_t>(e) * w];
      const int type = element_type_of(row);
      if (whole[e] == WHOLE) {
        const int u = Conmany[type];
        const bool prism = type == Pen06 && mtype != Pen06;
        int& r = prism ? rows_prism : rows_whole;
        for (int i = 1; i <= u; ++i) p->ele_con[type][r][i - 1] = map[row[i]];
        p->eleid[type][r] = e;
        ++r;
        continue;
      }
      if (whole[e] != SIDES) continue;
      const int first = N3s_first_side[type];
      for (int s = first; s < first + N3s_side_count[type]; ++s) {
        const int k = N3s_side_nnodes[s];
        int sm = 0;
        for (int i = 0; i < k; ++i) sm += node[row[N3s_side_nodes[s][i] + 1]] & MATCHES;
        if (sm != k) continue;
        int loc[N3S_SIDE_NODES];
        for (int i = 0; i < k; ++i) loc[i] = map[row[N3s_side_nodes[s][i] + 1]];
        const int st = N3s_side_row_type[s];
        int key[3];
        n3s_side_key(st, loc, key);
        if (hash_for_n3s(key) != 1) continue;
        sides[st].conn.insert(sides[st].conn.end(), loc, loc + k);
        ++sides[st].count;
      }
    }
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "n3s_part_builder", D1CALLOC_FAILED);
    return fail();
  }
  release_hash();

  for (int st : SIDE_TYPES) {
    const SideRows& r = sides[st];
    if (r.count == 0) continue;
    if (inpart_alloc(slot, ELECON, st, r.count, Conmany[st], 1) != 1 || inpart_alloc(slot, ELEID, st, r.count, 0, 1) != 1)
      return fail();
    p = Parts[slot];
    for (int i = 0; i < r.count; ++i) {
      for (int k = 0; k < Conmany[st]; ++k) p->ele_con[st][i][k] = r.conn[static_cast<size_t>(i) * Conmany[st] + k];
      p->eleid[st][i] = -1;
    }
    p->ne[st] = r.count;
    Origs[slot]->ne[st] = r.count;
  }
  // edges alone become polylines; beside faces they are dropped
  if (p->ne[Bar02] > 0 || p->ne[Bar03] > 0) {
    bool faces = false;
    for (int st : {Tri03, Tri06, Qua04, Qua08}) faces = faces || p->ne[st] > 0;
    if (!faces) {
      (void)order_bar2s(slot);
    } else {
      for (int st : {Bar02, Bar03}) {
        inpart_dealloc(slot, ELECON, st);
        inpart_dealloc(slot, ELEID, st);
        Parts[slot]->ne[st] = 0;
        Origs[slot]->ne[st] = 0;
      }
    }
    p = Parts[slot];
    for (int st : SIDE_TYPES) Origs[slot]->ne[st] = p->ne[st];
  }
  if (rows_whole > 0) {
    p->ne[mtype] = rows_whole;
    Origs[slot]->ne[mtype] = rows_whole;
  }
  if (rows_prism > 0) {
    p->ne[Pen06] = rows_prism;
    Origs[slot]->ne[Pen06] = rows_prism;
  }

  if (inpart_alloc(slot, FNODE_MAP, 0, n + 1, 0, 1) != 1) return fail();
  p = Parts[slot];
  for (int i = 1; i <= n; ++i) p->fnode_map[i] = in_part[static_cast<size_t>(i) - 1];
  p->node_map_flag = 1;

  if (Changing_coords[0] < 0 || Changing_coords[1] < 0 || Changing_coords[2] < 0) {
    int step = 0;
    float frac = 0.0f;
    if (get_current_tstep(0, 0, &step, &frac) == UNDEF_TSTEP) {
      const int list[1] = {slot};
      update_n3s_coords_by_parts(1, list, 0, 0.0f);
    }
  }
  set_twod(slot);
  return 0;
}

// ---- part commands and the parked mesh --------------------------------------------------------

namespace {

size_t park_ints(size_t n, size_t e, size_t c) { return 25 * n + e * (c + 1) + N3S_KIND_SLOTS; }

}  // namespace

void n3s_release_mesh() {
  for (auto& v : Nodes) std::vector<float>().swap(v);
  std::vector<int>().swap(Nodcol);
  std::vector<int>().swap(Bc);
  std::vector<int>().swap(Elements);
  std::vector<int>().swap(Elemcol);
  if (N3s_p1_loaded == 1) {
    std::vector<int>().swap(P1);
    N3s_p1_loaded = 0;
  }
}

int putn3stmp(int n, int e, int c) {
  if (!Part_build_name) {
    Part_build_name = n3s_make_temp("Can't create n3s temp file!\n");
    if (!Part_build_name) return 2;
  }
  FILE* f = n3s_open_temp(Part_build_name);
  if (!f) {
    // a file taken away meanwhile is made again under a new name rather than losing the mesh
    unlink(Part_build_name);
    free(Part_build_name);
    Part_build_name = n3s_make_temp("Can't create n3s temp file!\n");
    f = Part_build_name ? n3s_open_temp(Part_build_name) : nullptr;
  }
  if (!f) {
    fprintf(stderr, "Can't create n3s Temp file!\n");
    if (Part_build_name) unlink(Part_build_name);
    free(Part_build_name);
    Part_build_name = nullptr;
    return 2;
  }
  const size_t N = static_cast<size_t>(n), E = static_cast<size_t>(e), C = static_cast<size_t>(c);
  // nothing is written from arrays that are not held in the announced sizes
  bool ok = Nodes[0].size() == N && Nodes[1].size() == N && Nodes[2].size() == N && Nodcol.size() == N &&
            Bc.size() == N * N3S_BC_ROW && Elements.size() == E * C && Elemcol.size() == E;
  static_assert(sizeof(int) == sizeof(int32_t) && sizeof(float) == 4, "items are 4 bytes");
  for (int k = 0; ok && k < 3; ++k) ok = fwrite(Nodes[k].data(), sizeof(float), N, f) == N;
  ok = ok && fwrite(Nodcol.data(), sizeof(int32_t), N, f) == N;
  ok = ok && fwrite(Bc.data(), sizeof(int32_t), Bc.size(), f) == Bc.size();
  ok = ok && fwrite(Elements.data(), sizeof(int32_t), Elements.size(), f) == Elements.size();
  ok = ok && fwrite(Elemcol.data(), sizeof(int32_t), E, f) == E;
  ok = ok && fwrite(N3s_var_list, sizeof(int32_t), N3S_KIND_SLOTS, f) == N3S_KIND_SLOTS;
  const bool closed = fclose(f) == 0;
  return ok && closed ? 0 : 4;
}

int getn3stmp() {
  if (!Part_build_name || Nump2 < 0 || N3s_nelem < 0) return 2;
  FILE* f = fopen(Part_build_name, "rb");
  if (!f) return 2;
  const size_t N = static_cast<size_t>(Nump2) + 1, E = static_cast<size_t>(N3s_nelem) + 1,
               C = static_cast<size_t>(n3s_row_width());
  if (cx_file_size(f) != static_cast<int64_t>(4 * park_ints(N, E, C))) {
    fclose(f);
    return 3;
  }
  const char* what = "getn3stmp - Nodes";
  try {
    for (auto& v : Nodes) v.assign(N, 0.0f);
    what = "getn3stmp - Nodcol";
    Nodcol.assign(N, 0);
    what = "getn3stmp - Bc";
    Bc.assign(N * N3S_BC_ROW, 0);
    what = "getn3stmp - Elements";
    Elements.assign(E * C, 0);
    what = "getn3stmp - Elemcol";
    Elemcol.assign(E, 0);
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, what, D2FASTCALLOC_BLOCK_FAILED);
    fclose(f);
    n3s_release_mesh();
    return CXE_MEMORY;
  }
  int32_t list[N3S_KIND_SLOTS] = {};
  bool ok = true;
  for (int k = 0; ok && k < 3; ++k) ok = fread(Nodes[k].data(), sizeof(float), N, f) == N;
  ok = ok && fread(Nodcol.data(), sizeof(int32_t), N, f) == N;
  ok = ok && fread(Bc.data(), sizeof(int32_t), Bc.size(), f) == Bc.size();
  ok = ok && fread(Elements.data(), sizeof(int32_t), Elements.size(), f) == Elements.size();
  ok = ok && fread(Elemcol.data(), sizeof(int32_t), E, f) == E;
  ok = ok && fread(list, sizeof(int32_t), N3S_KIND_SLOTS, f) == N3S_KIND_SLOTS;
  fclose(f);
  // the builder indexes by these: a file changed behind our back is refused
  for (int v : Elements) ok = ok && v >= 0 && v <= Nump2;
  for (int v : list) ok = ok && v >= 0 && v <= N3S_KINDS;
  if (!ok) {
    n3s_release_mesh();
    return CXE_READ;
  }
  memcpy(N3s_var_list, list, sizeof list);
  return 0;
}

int create_n3s_part() {
  Bc_codes.clear();
  int num = 0, select = 0, count = 0;
  if (ccrint(Isockt, 1, &num) != 0 || ccrint(Isockt, 1, &select) != 0 || ccrint(Isockt, 1, &count) != 0) return -1;
  N3s_part_num = num;
  N3s_part_select = select;
  Num_bc_codes = 0;
  int status = 0;
  if (count > 0) {
    int codes[N3S_MAX_CODES] = {};
    int got = 0;
    // an array longer than the buffer is drained by the receive
    if (ccrinn(Isockt, 1, codes, N3S_MAX_CODES, &got) != 0 || got != count) {
      status = N3S_BAD_DATA;
    } else {
      try {
        for (int k = 0; k < got; ++k)
          if (std::find(Bc_codes.begin(), Bc_codes.end(), codes[k]) == Bc_codes.end()) Bc_codes.push_back(codes[k]);
      } catch (const std::bad_alloc&) {
        CX_FAIL(CXE_MEMORY, "create_n3s_part - Bc_codes", D1CALLOC_FAILED);
        Bc_codes.clear();
        status = CXE_MEMORY;
      }
      Num_bc_codes = static_cast<int>(Bc_codes.size());
      if (status == 0 && (select < 1 || select > N3S_BC_KINDS)) status = N3S_BAD_DATA;
    }
  }
  if (status == 0 && (num < 1 || !valid_part_number(num) || Part_cross[num] != -1)) status = N3S_BAD_DATA;
  if (status != 0) {
    Bc_codes.clear();
    Num_bc_codes = 0;
    return ccsint(Isockt, status);
  }
  if (N3s_mesh_loaded != 1) {
    status = getn3stmp();
    if (status == 0) N3s_mesh_loaded = 1;
  }
  if (status == 0) status = n3s_part_builder();
  return ccsint(Isockt, status);
}

int stop_n3s_parts() {
  int status = 0;
  if (!N3s_mesh_parked) {
    if (N3s_mesh_loaded == 1) {
      status = putn3stmp(Nump2 + 1, N3s_nelem + 1, n3s_row_width());
      if (status == 0) N3s_mesh_parked = 1;
    } else {
      status = 2;  // no mesh in memory and none parked: nothing to write
    }
  }
  N3s_mesh_loaded = 0;
  n3s_release_mesh();
  return ccsint(Isockt, status);
}
