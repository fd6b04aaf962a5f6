// Boundary parts of iblanked blocks: the list of boundary types the readers register, and the
// unstructured part made of every cell, hexa face or quad edge of the listed blocks whose nodes
// all carry one boundary value. A build runs two passes over each source (count, then fill);
// shared faces and edges are taken once per source through hash table 1.
#include "model/bndparts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "model/activetime.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"

int N_Bnd = 0;
int Bnd_alloc = 0;
// Entry k of Bnd_list and entry k of Bnd_map describe the same boundary type. Both arrays have
// Bnd_alloc entries, of which the first N_Bnd are in use.
char (*Bnd_list)[BND_NAME_LEN] = nullptr;
int* Bnd_map = nullptr;


namespace {

// Scratch slot of the node marks. new_iblanked_elements fills it and make_single_bnd_iblanked_part
// reads it back through ta_pointer, so nothing between the two may reuse the slot.
constexpr int T_FLINT_CODE = 20;
constexpr int BND_HASH_TABLE = 1;
constexpr int BND_HASH_LENGTH = 4;

bool node_ids_kept() { return Node_labels != 0 && Ignore_node == 0; }
bool elem_ids_kept() { return Element_labels != 0 && Ignore_element == 0; }

// Null means that the current format has no name for v, and check_bnd_list then leaves v out of
// the list. With DF_PLOT3D, -2 gives "Between (-2)" and 2 gives "IntBnd (2)".
const char* bnd_name_format(int v) {
  switch (Data_format) {
    case DF_CASE: return "Bnd (%d)";
    case DF_PLOT3D: return v < 1 ? "Between (%d)" : "IntBnd (%d)";
    case DF_ESTET: return v == 4 ? "Symmetry (%d)" : nullptr;
    case DF_USERD: return v == 3 ? "IntBnd (%d)" : v == 4 ? "Symmetry (%d)" : "Bnd (%d)";
    default: return nullptr;
  }
}

// Variables carried over: active slots 1..highest that the source holds at `loc`.
std::vector<int> carried_vars(PART* source, int loc) {
  std::vector<int> out;
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->used || !f->active || var_type_floats(f->type) == 0) continue;
    int l = -1;
    if (var_and_pvar_exists(source, v, &l) && l == loc) out.push_back(v);
  }
  return out;
}

// Slot of a part record (the scratch part, or a counted slot); -1 when it is in none.
int slot_of(const PART* p) {
  if (p && Parts[SCRATCH_SLOT] == p) return SCRATCH_SLOT;
  for (int s = 0; s < Numparts; ++s)
    if (Parts[s] == p) return s;
  return -1;
}


// Whether the part's storage of v covers all its nodes or elements, at the variable's own
// location (values at the other location were only ever derived from these).
bool storage_covers(const PART* p, int slot, int v) {
  const PVAR* r = p->va ? p->va[v] : nullptr;
  const FVAR* f = vars_record(v);
  // Missing storage or a missing variable record counts as covered, so the caller frees nothing
  // for it.
  if (!r || !f) return true;
  // Node values start at index 1, so 8 nodes need a capacity of 9. Element rows start at 0 and
  // need no spare entry.
  if (f->vref == PER_NODE) return !r->rn || p->nnode <= 0 || pvar_node_cap(slot, v) >= p->nnode + 1;
  if (f->vref != PER_ELEM || !r->re) return true;
  for (int t = 0; t <= Hex20; ++t)
    if (p->ne[t] > 0 && (!r->re->e[t] || pvar_elem_cap(slot, t, v) < p->ne[t])) return false;
  return true;
}

// One undefined value of a type: the scalar, the vector or the tensor.
const float* undefined_value(int type) {
  if (type == VECTOR) return Undef_vctr;
  if (type == TENSOR) return Undef_tnsr;
  return &Undef_value;
}

int report_fail(const char* func, const char* detail) {
  cx_report_error(func, "bnd", __LINE__, detail, errno);
  return Cx_err;
}

// Sets header fields only; node and element counts and storage stay with the caller. The twod
// value is provisional for a target part, as set_twod runs on it at the end of a build.
void set_bnd_header(PART* p, int id, int b) {
  p->structure = 0;
  p->gui_part_num = id;
  p->file_lab_num = 0;
  p->file_seq_num = 0;
  p->part_kind = BND_PART_KIND;
  snprintf(p->description, DESCRIPTION_LEN, "Iblank(%d) part", b);
  p->map_built = 0;
  p->nsided_map_built = 0;
  p->twod = 1;
  p->nsided_on = 0;
  p->node_map_flag = 0;
  p->n3s_extract = 0;
}

// Iblank values 0 and 1 mark no boundary; any other value does, negative ones included.
bool valid_boundary(int value) { return value != 0 && value != 1; }

}  // namespace

// Registers v once. Returns 1 only when memory runs out; a value already listed, or one without a
// name in this format, gives 0. Room is made before the search, so even a known value can grow the
// arrays.
int check_bnd_list(int v) {
  if (Bnd_alloc == 0) {
    Bnd_list = static_cast<char(*)[BND_NAME_LEN]>(cx_alloc_should_fail() ? nullptr : calloc(BND_GROW, BND_NAME_LEN));
    if (!Bnd_list) {
      Cx_err = CXE_MEMORY;
      cx_report_error("check_bnd_list - Bnd_list", "bnd", __LINE__, D2CALLOC_ROWS_FAILED, ENOMEM);
      return 1;
    }
    Bnd_map = static_cast<int*>(cx_alloc_should_fail() ? nullptr : calloc(BND_GROW, sizeof(int)));
    if (!Bnd_map) {
      // Bnd_alloc is still 0 here, so the next call allocates both arrays again. The list is
      // released first or its block would be lost.
      free(Bnd_list);
      Bnd_list = nullptr;
      Cx_err = CXE_MEMORY;
      cx_report_error("check_bnd_list - Bnd_map", "bnd", __LINE__, D1CALLOC_FAILED, ENOMEM);
      return 1;
    }
    Bnd_alloc = BND_GROW;
  } else if (N_Bnd + 1 >= Bnd_alloc) {
    int grown = Bnd_alloc + BND_GROW;
    void* l = cx_alloc_should_fail() ? nullptr : realloc(Bnd_list, static_cast<size_t>(grown) * BND_NAME_LEN);
    if (!l) {
      Cx_err = CXE_MEMORY;
      cx_report_error("check_bnd_list - Bnd_list", "bnd", __LINE__, D2REALLOC_ROWS_FAILED, ENOMEM);
      return 1;
    }
    // Stored at once because realloc has already given up the old block. If the second realloc
    // fails, Bnd_alloc keeps the old size, which both arrays still cover, and the next call tries
    // again.
    Bnd_list = static_cast<char(*)[BND_NAME_LEN]>(l);
    memset(Bnd_list[Bnd_alloc], 0, static_cast<size_t>(BND_GROW) * BND_NAME_LEN);
    void* m = cx_alloc_should_fail() ? nullptr : realloc(Bnd_map, static_cast<size_t>(grown) * sizeof(int));
    if (!m) {
      Cx_err = CXE_MEMORY;
      cx_report_error("check_bnd_list - Bnd_map", "bnd", __LINE__, D1REALLOC_FAILED, ENOMEM);
      return 1;
    }
    Bnd_map = static_cast<int*>(m);
    memset(Bnd_map + Bnd_alloc, 0, static_cast<size_t>(BND_GROW) * sizeof(int));
    Bnd_alloc = grown;
  }
  for (int k = 0; k < N_Bnd; ++k)
    if (Bnd_map[k] == v) return 0;
  const char* fmt = bnd_name_format(v);
  if (!fmt) return 0;
  Bnd_map[N_Bnd] = v;
  // The whole field is cleared because get_bnd_list sends all of its bytes, including those after
  // the NUL.
  memset(Bnd_list[N_Bnd], 0, BND_NAME_LEN);
  // Longer names are cut at 15 characters: -1234567 under DF_PLOT3D becomes "Between (-12345".
  // Bnd_map keeps the full value.
  snprintf(Bnd_list[N_Bnd], BND_NAME_LEN, fmt, v);
  ++N_Bnd;
  return 0;
}

int check_bnd_list(int value, int /*boundary_type*/) { return check_bnd_list(value); }

// Zeroing Bnd_alloc sends the next check_bnd_list to its first-allocation branch. Boundary indices
// obtained earlier no longer refer to anything.
void init_bnd_list() {
  free(Bnd_list);
  free(Bnd_map);
  Bnd_list = nullptr;
  Bnd_map = nullptr;
  N_Bnd = 0;
  Bnd_alloc = 0;
}

void hash_set_bnd(int size) {
  if (!init_hash_table(BND_HASH_TABLE, size, BND_HASH_LENGTH)) printf("E> Error setting up hash table\n");
}

// Builds a key that doesn't depend on the order of the nodes, so two cells that list a shared face
// differently get the same one. Repeated nodes are dropped, the rest sorted, and the lowest three
// used. Quad {7,3,9,5} gives {3,5,-7}.
void prepare_for_hash(int n, const int nodes[4], int key[3]) {
  int v[4];
  int m = 0;
  for (int k = 0; k < n && k < 4; ++k) {
    bool dup = false;
    for (int j = 0; j < m; ++j) dup |= v[j] == nodes[k];
    if (!dup) v[m++] = nodes[k];
  }
  for (int a = 1; a < m; ++a)
    for (int b = a; b > 0 && v[b - 1] > v[b]; --b) std::swap(v[b - 1], v[b]);
  key[0] = m > 0 ? v[0] : 0;
  key[1] = m > 1 ? v[1] : 0;
  key[2] = m > 2 ? v[2] : 0;
  // The sign keeps quads apart from triangles: triangle {7,3,5} gives {3,5,7}, while a quad with
  // the same three lowest nodes ends in -7.
  if (n == 4 && key[2] > 0) key[2] = -key[2];
}

// Pass 0 counts elements into T->ne and marks their nodes; pass 1 allocates from those counts and
// walks the cells again to fill the rows. Pass 1 therefore needs T->ne untouched since pass 0,
// with the same S and b. Rows hold node numbers of S; the caller renumbers them.
int new_iblanked_elements(PART* T, PART* S, int tslot, int sslot, int ncells, int cell_type, int b, int pass) {
  if (temp_alloc(T_FLINT_CODE, S->nnode + 1, 0, 1) != 1) return 1;
  int* marks = static_cast<int*>(ta_pointer(T_FLINT_CODE));
  std::vector<int> elem_vars = carried_vars(S, PER_ELEM);
  if (pass == 1) {
    for (int t = 0; t <= Hex20; ++t) {
      if (T->ne[t] <= 0) continue;
      if (Origs[tslot]) Origs[tslot]->ne[t] = T->ne[t];
      if (inpart_alloc(tslot, ELECON, t, T->ne[t], Conmany[t], 0) != 1) return 1;
      if (elem_ids_kept() && inpart_alloc(tslot, ELEID, t, T->ne[t], 0, 0) != 1) return 1;
    }
    for (int v : elem_vars)
      if (inpvar_alloc(tslot, 0, v, PER_ELEM, 0) != 1)
        return report_fail("new_iblanked_elements", "Allocating new part's variable PER_ELEM");
  }
  // From here T->ne is the next free row of each type and climbs back to the total. It can only be
  // cleared after the allocations above have used the earlier counts.
  for (int t = 0; t <= Hex20; ++t) T->ne[t] = 0;
  // The table is set up anew in each pass. Keys left from the count pass would make every face or
  // edge look already taken in the fill pass.
  hash_set_bnd(S->nnode + 1);
  const IBLANK* ib = S->iblank;
  if (!ib) return 0;
  bool estet = Data_format == DF_ESTET;
  int nodes[8];
  int all = Conmany[cell_type];
  auto add_element = [&](int t, const int* list, int n, int cell) {
    int row = T->ne[t];
    if (pass == 1) {
      for (int k = 0; k < n; ++k) T->ele_con[t][row][k] = list[k];
      // Without ids in the source, the cell's 1-based position serves as its id.
      if (elem_ids_kept() && T->eleid[t]) T->eleid[t][row] = S->eleid[cell_type] ? S->eleid[cell_type][cell] : cell + 1;
      for (int v : elem_vars) {
        const FVAR* f = vars_record(v);
        int nf = var_type_floats(f->type);
        PVAR* src = S->va[v];
        PVAR* dst = T->va[v];
        if (!dst || !dst->re || !dst->re->e[t]) continue;
        // A source's storage shorter than its cells (not reloaded since the block changed)
        // has no value for the cell.
        bool held = src->re->e[cell_type] && cell < pvar_elem_cap(sslot, cell_type, v);
        memcpy(dst->re->e[t][row], held ? src->re->e[cell_type][cell] : undefined_value(f->type),
               static_cast<size_t>(nf) * sizeof(float));
      }
    }
    // Done in both passes, since the caller derives the node count from the marks each time.
    for (int k = 0; k < n; ++k) marks[list[k]] = 1;
    T->ne[t] = row + 1;
  };
  // Tests one edge or face. With b = 2, node values {2,3} are accepted under DF_ESTET, where one
  // match is enough, and refused elsewhere. Values {2,1} are refused in either case because 1 is
  // no boundary value.
  auto boundary_piece = [&](const int* list, int n) {
    bool some = false, every = true;
    for (int k = 0; k < n; ++k) {
      int v = ib[list[k]].value;
      if (!valid_boundary(v)) return false;
      if (v == b)
        some = true;
      else
        every = false;
    }
    return estet ? some : every;
  };
  for (int c = 0; c < ncells; ++c) {
    if (structured_cell_nodes(sslot, cell_type, c, nodes, 0) != 1) continue;
    int k = 0;
    for (int m = 0; m < all; ++m) k += ib[nodes[m]].value == b;
    // A cell with no node at b cannot have an edge or face that qualifies, so the degeneracy work
    // is skipped.
    if (k == 0) continue;
    // A cell lying wholly on the boundary is taken as itself, and its own faces or edges are not
    // examined. No hashing is needed, as the loop visits each cell once.
    if (k == all) {
      add_element(cell_type, nodes, all, c);
      continue;
    }
    DEGEN_CODE code = cell_degen_code(ib, c);
    if (cell_type == Qua04) {
      int poly[4];
      int n = get_degen_quad_nodes(nodes, code, 0, poly);
      for (int m = 0; m < n; ++m) {
        // The modulo closes the polygon: with n = 3 the edges are 0-1, 1-2 and 2-0.
        int edge[2] = {poly[m], poly[(m + 1) % n]};
        if (edge[0] == edge[1] || !boundary_piece(edge, 2)) continue;
        // Lower node first, so edge 9-4 and edge 4-9 both give {4,9,0}.
        int key[3] = {edge[0] < edge[1] ? edge[0] : edge[1], edge[0] < edge[1] ? edge[1] : edge[0], 0};
        if (hash_for_bnd(key) == 1) add_element(Bar02, edge, 2, c);
      }
    } else if (cell_type == Hex08) {
      int nf = get_number_degen_faces(code, 0);
      for (int f = 0; f < nf; ++f) {
        int face[4];
        int n = get_degen_face_nodes(f, nodes, code, 0, face);
        // Fewer than three nodes means the face has collapsed and encloses no area.
        if (n < 3 || !boundary_piece(face, n)) continue;
        int key[3];
        prepare_for_hash(n, face, key);
        if (hash_for_bnd(key) == 1) add_element(n == 3 ? Tri03 : Qua04, face, n, c);
      }
    }
  }
  return 0;
}

// Extracts one block's boundary into T and numbers its nodes from 1 without gaps. Call it with
// pass 0 and then pass 1 on the same T, since the second sizes its storage from the first's
// counts. Returns 0 on success.
int make_single_bnd_iblanked_part(PART* S, int sslot, PART* T, int tslot, int b, int pass) {
  int r = 0;
  if (S->nshown != 0) {
    r = new_iblanked_elements(T, S, tslot, sslot, S->ncells, S->cell_type, b, pass);
  } else {
    for (int t = 0; t <= Hex20; ++t) T->ne[t] = 0;
    // With nothing shown the marks are still allocated, so the count below comes out as 0 and the
    // result is an empty part.
    if (temp_alloc(T_FLINT_CODE, S->nnode + 1, 0, 1) != 1) return 1;
  }
  int* marks = static_cast<int*>(ta_pointer(T_FLINT_CODE));
  if (!marks) return 1;
  int count = 0;
  for (int n = 1; n <= S->nnode; ++n)
    if (marks[n]) marks[n] = ++count;
  T->nnode = count;
  if (pass == 0) return r;
  if (Origs[tslot]) Origs[tslot]->nnode = count;
  if (count == 0) return r;
  if (inpart_alloc(tslot, PCOORD, 0, 3, count + 1, 0) != 1) return 1;
  bool ids = node_ids_kept();
  if (ids && inpart_alloc(tslot, NODEID, 0, count + 1, 0, 0) != 1) return 1;
  for (int n = 1; n <= S->nnode; ++n) {
    int m = marks[n];
    if (!m) continue;
    for (int c = 0; c < 3; ++c) T->coords[c][m] = S->coords ? S->coords[c][n] : 0.0f;
    // The source's own ids are used only when Node_labels is 2 and it has them; otherwise the id
    // is the node's index in the source.
    if (ids) T->nodeid[m] = (Node_labels == 2 && S->nodeid) ? S->nodeid[n] : n;
  }
  for (int v : carried_vars(S, PER_NODE)) {
    if (inpvar_alloc(tslot, 0, v, PER_NODE, 0) != 1)
      return report_fail("make_single_bnd_iblanked_part", "Allocating new part's nodal variable");
    const FVAR* f = vars_record(v);
    int nf = var_type_floats(f->type);
    const float* src = S->va[v]->rn->v;
    float* dst = T->va[v]->rn->v;
    const int held = pvar_node_cap(sslot, v);
    for (int n = 1; n <= S->nnode; ++n)
      if (marks[n])
        memcpy(dst + static_cast<size_t>(marks[n]) * nf,
               n < held ? src + static_cast<size_t>(n) * nf : undefined_value(f->type), nf * sizeof(float));
  }
  // Rows still name source nodes and are translated through marks: {3,7} becomes {1,2} in the
  // example above. This may run only once per fill, because a second run would translate new
  // numbers as if they were old ones.
  for (int t = 0; t <= Hex20; ++t)
    for (int e = 0; e < T->ne[t] && T->ele_con[t]; ++e)
      for (int k = 0; k < Conmany[t]; ++k) {
        int& x = T->ele_con[t][e][k];
        if (x >= 1 && x <= S->nnode) x = marks[x];
      }
  return r;
}

// Pass 0 adds X's counts to T. In pass 1 T already holds the grand totals, and Origs of T's slot
// holds how much has been written so far. After a first source of 4 nodes, the second source's
// node 1 lands at 5.
int merge_iblanked_part(PART* X, PART* T, int pass) {
  int tslot = find_part(T->gui_part_num);
  if (pass == 0) {
    T->nnode += X->nnode;
    for (int t = 0; t <= Hex20; ++t) T->ne[t] += X->ne[t];
    return 0;
  }
  ORIG* o = tslot >= 0 ? Origs[tslot] : nullptr;
  if (!o) return 0;
  int noff = o->nnode;
  bool ids = node_ids_kept();
  for (int i = 1; i <= X->nnode; ++i) {
    for (int c = 0; c < 3; ++c)
      if (T->coords && X->coords) T->coords[c][noff + i] = X->coords[c][i];
    if (ids && T->nodeid && X->nodeid) T->nodeid[noff + i] = X->nodeid[i];
  }
  // Values of the target's variables: taken from the scratch part where it holds them for the
  // source just filled, undefined where that source has none. No copy leaves either side's
  // recorded storage.
  int xslot = slot_of(X);
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->active || !T->va || !T->va[v]) continue;
    int nf = var_type_floats(f->type);
    if (nf == 0) continue;
    const float* undef = undefined_value(f->type);
    const PVAR* xs = X->va ? X->va[v] : nullptr;
    PVAR* ts = T->va[v];
    size_t row_bytes = static_cast<size_t>(nf) * sizeof(float);
    if (ts->rn && X->nnode > 0 && pvar_node_cap(tslot, v) >= noff + X->nnode + 1) {
      // Both sides skip entry 0, which is why the target starts at noff + 1 and the source one
      // value in.
      float* dst = ts->rn->v + static_cast<size_t>(noff + 1) * nf;
      if (xs && xs->rn && pvar_node_cap(xslot, v) >= X->nnode + 1)
        memcpy(dst, xs->rn->v + nf, static_cast<size_t>(X->nnode) * row_bytes);
      else
        for (int i = 0; i < X->nnode; ++i) memcpy(dst + static_cast<size_t>(i) * nf, undef, row_bytes);
    }
    if (!ts->re) continue;
    for (int t = 0; t <= Hex20; ++t) {
      if (X->ne[t] <= 0 || !ts->re->e[t] || pvar_elem_cap(tslot, t, v) < o->ne[t] + X->ne[t]) continue;
      bool held = xs && xs->re && xs->re->e[t] && pvar_elem_cap(xslot, t, v) >= X->ne[t];
      for (int j = 0; j < X->ne[t]; ++j)
        memcpy(ts->re->e[t][o->ne[t] + j], held ? xs->re->e[t][j] : undef, row_bytes);
    }
  }
  for (int t = 0; t <= Hex20; ++t) {
    for (int j = 0; j < X->ne[t]; ++j) {
      int row = o->ne[t] + j;
      for (int k = 0; k < Conmany[t]; ++k) T->ele_con[t][row][k] = X->ele_con[t][j][k] + noff;
      if (elem_ids_kept() && T->eleid[t] && X->eleid[t]) T->eleid[t][row] = X->eleid[t][j];
    }
    // Moved forward only now, because the variable copy and the connectivity rows above both count
    // from the old offset. The node offset below waits for the same reason.
    o->ne[t] += X->ne[t];
  }
  o->nnode += X->nnode;
  return 0;
}

// Builds part id, or rebuilds it in its existing slot. One source fills the target directly;
// several go one by one through the scratch part and are merged. With no usable source the part
// ends up with zero counts.
int make_bnd_iblanked_part(int count, const int* parts, int id, int index) {
  if (index < 0 || index >= N_Bnd || !valid_part_number(id)) return 1;
  int b = Bnd_map[index];
  // A rebuild skips listed parts that are no longer iblanked blocks.
  std::vector<int> sources;
  for (int k = 0; k < count; ++k) {
    int s = find_part(parts[k]);
    if (s >= 0 && Parts[s] && Parts[s]->structure == 2 && Parts[s]->iblank) sources.push_back(s);
  }
  int tslot = Part_cross[id];
  if (tslot == -1) {
    if (Numparts > MAXPART - 1) {
      printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
      printf("==>Part allocation error\n");
      return 1;
    }
    if (parts_alloc(Numparts) != 1) {
      printf("==>Part allocation error\n");
      return 1;
    }
    tslot = Numparts;
    Part_cross[id] = Numparts;
    ++Numparts;
    set_bnd_header(Parts[tslot], id, b);
  }
  PART* T = Parts[tslot];
  // The counts must start at zero, since the counting merge adds to them.
  T->nnode = 0;
  for (int t = 0; t <= Hex20; ++t) T->ne[t] = 0;
  int result = 0;
  if (sources.size() == 1) {
    int s = sources[0];
    result = make_single_bnd_iblanked_part(Parts[s], s, T, tslot, b, 0);
    if (result == 0) result = make_single_bnd_iblanked_part(Parts[s], s, T, tslot, b, 1);
  } else if (sources.size() > 1) {
    if (!Parts[SCRATCH_SLOT]) {
      Use_maxpart1 = 1;
      int r = parts_alloc(SCRATCH_SLOT);
      // Cleared before the result is tested, so that the flag does not stay set when the
      // allocation fails.
      Use_maxpart1 = 0;
      if (r != 1) {
        printf("==>Part allocation error\n");
        return 1;
      }
    }
    PART* X = Parts[SCRATCH_SLOT];
    set_bnd_header(X, id, b);
    X->gui_part_num = id;
    // Counting loop: all sources are summed first, so the target's storage can be allocated once
    // at its final size.
    for (int s : sources) {
      make_single_bnd_iblanked_part(Parts[s], s, X, SCRATCH_SLOT, b, 0);
      merge_iblanked_part(X, T, 0);
    }
    if (Origs[tslot]) {
      Origs[tslot]->nnode = 0;
      for (int t = 0; t <= Hex20; ++t) Origs[tslot]->ne[t] = 0;
    }
    if (T->nnode > 0) {
      if (inpart_alloc(tslot, PCOORD, 0, 3, T->nnode + 1, 0) != 1) return 1;
      if (node_ids_kept() && inpart_alloc(tslot, NODEID, 0, T->nnode + 1, 0, 0) != 1) return 1;
    }
    // Storage for the variables the first holding source keeps.
    for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
      const FVAR* f = vars_record(v);
      if (!f || !f->used || !f->active || var_type_floats(f->type) == 0) continue;
      for (int s : sources) {
        int loc = -1;
        if (!var_and_pvar_exists(Parts[s], v, &loc)) continue;
        if (loc == PER_NODE && T->nnode > 0 && inpvar_alloc(tslot, 0, v, PER_NODE, 0) != 1)
          return report_fail("make_bnd_iblanked_part", "Allocating new part's nodal variable");
        if (loc == PER_ELEM && inpvar_alloc(tslot, 0, v, PER_ELEM, 0) != 1)
          return report_fail("make_bnd_iblanked_part", "Allocating new part's variable PER_ELEM");
        // The first source holding v decides whether the target stores it per node or per element.
        break;
      }
    }
    for (int t = 0; t <= Hex20; ++t) {
      if (T->ne[t] <= 0) continue;
      if (inpart_alloc(tslot, ELECON, t, T->ne[t], Conmany[t], 0) != 1) return 1;
      if (elem_ids_kept() && inpart_alloc(tslot, ELEID, t, T->ne[t], 0, 0) != 1) return 1;
    }
    // The merge counts rows from the Origs offsets, which start at 0.
    for (int s : sources) {
      // The scratch part keeps only what this source gives it.
      for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
        int loc = -1;
        // Values left from the previous source could pass the merge's capacity tests and be copied
        // as if they belonged to this one.
        if (X->va && X->va[v] && !var_and_pvar_exists(Parts[s], v, &loc)) inpvar_free(SCRATCH_SLOT, 0, v, 0);
      }
      // Counted again because the scratch part still holds the counts of the last source handled.
      make_single_bnd_iblanked_part(Parts[s], s, X, SCRATCH_SLOT, b, 0);
      make_single_bnd_iblanked_part(Parts[s], s, X, SCRATCH_SLOT, b, 1);
      result = merge_iblanked_part(X, T, 1);
    }
  }
  // Storage left from an earlier build that cannot hold this one belongs to a variable no
  // source holds any more: the part no longer holds it either.
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v)
    if (!storage_covers(T, tslot, v)) inpvar_free(tslot, 0, v, 0);
  set_twod(tslot);
  for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    const FVAR* f = vars_record(v);
    if (f && f->active && T->va && T->va[v]) set_def_undef(tslot, v);
  }
  T->geom_step = get_tspan_cur_step(0, 0);
  return result;
}

// "bnd part": n, the source part numbers, the boundary index, the new part number.
int bnd_it() {
  int n = 0, got = 0, index = -1, id = -1;
  static int received[MAXPART];
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  // A failed list read is treated as an empty list, and the two integers after it are still read.
  if (ccrinn(Isockt, 1, received, MAXPART, &got) < 0) got = -1;
  if (ccrint(Isockt, 1, &index) < 0) return -1;
  if (ccrint(Isockt, 1, &id) < 0) return -1;
  std::vector<int> kept;
  for (int k = 0; k < got; ++k) {
    int s = find_part(received[k]);
    if (s >= 0 && Parts[s] && Parts[s]->structure == 2) kept.push_back(received[k]);
  }
  int result = 0;
  bool ok = valid_part_number(id) && index >= 0 && index < N_Bnd;
  if (ok && kept.empty() && find_part(id) == -1) ok = false;  // nothing to build from
  bool made_new = false;
  // When the part already exists nothing is built here; only its stored definition is replaced
  // below, and Numcompp stays as it is.
  if (ok && find_part(id) == -1) {
    result = make_bnd_iblanked_part(static_cast<int>(kept.size()), kept.data(), id, index);
    made_new = true;
  }
  if (ok && result == 0 && find_part(id) >= 0) {
    if (made_new) ++Numcompp;
    add_variable_to_order(NCLASS_PART, id);
    store_bnd_part_definition(id, static_cast<int>(kept.size()), kept.data(), index);
    ccsint(Isockt, 1);
  } else {
    ccsint(Isockt, -1);
  }
  return 0;
}

// "get bnd list": the count, then every name as its whole 16-byte field.
int get_bnd_list() {
  ccsint(Isockt, N_Bnd);
  for (int k = 0; k < N_Bnd; ++k) ccsstr(Isockt, Bnd_list[k], BND_NAME_LEN);
  return N_Bnd;
}
