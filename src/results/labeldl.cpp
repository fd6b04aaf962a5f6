// Label and shrink downloads. One walker visits the elements of a part's representation (border,
// feature lines or the part's own elements and cells) with their part node numbers; the node
// labels and "shrink" read positions and centres from it, the element labels go type by type.
// Every element whose nodes do not all lie in the part is passed over, so no array is read out of
// its bounds. Buffers are allocated before the reply that announces what follows.
#include "results/labeldl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "results/geomdl.h"
#include "results/repmode.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr int MAX_ELEM_REFS = MAX_DEGEN_FACES * MAX_DEGEN_FACE_NODES;  // 28, above any fixed row
constexpr int FL2_HEAD = 2;                                            // rows, columns of a 2-D float array
constexpr int64_t MAX_CENTRES = INT32_MAX / 3;  // the wire's row count of three floats

static_assert(MAX_ELEM_REFS >= 20, "a hexa20 row must fit the element buffer");

bool native_link(int link) {
  return link >= 0 && link < Sockt_cnt && Sockt_tbl[link].same_order && Sockt_tbl[link].same_float;
}

const PART* part_of_client(int client) {
  int slot = find_part(client);
  return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
}

bool nodes_in_part(const PART* p, const int* nodes, int m) {
  // One unsigned compare per node and no branch: every element passes through here twice.
  const uint32_t nnode = static_cast<uint32_t>(p->nnode);
  uint32_t outside = 0;
  for (int k = 0; k < m; ++k) outside |= static_cast<uint32_t>(nodes[k] - 1) >= nnode ? 1u : 0u;
  return outside == 0;
}

// The node ids of a part when it has them for every node.
const int32_t* node_ids(int slot) {
  const PART* p = Parts[slot];
  if (!p->nodeid) return nullptr;
  if (Palloc[slot] && Palloc[slot]->nodeid < p->nnode + 1) return nullptr;
  return p->nodeid;
}

// The ids of the first n rows of type t, when the part has them.
const int32_t* elem_ids(int slot, int t, int n) {
  const PART* p = Parts[slot];
  if (!p->eleid[t]) return nullptr;
  if (Palloc[slot] && Palloc[slot]->eleid[t] < n) return nullptr;
  return p->eleid[t];
}

// Per-node vector values of variable v stored on the part (three floats per node from node 1),
// or null: a number that names no such storage displaces nothing.
const float* node_vectors(int slot, int v) {
  const FVAR* f = vars_record(v);
  const PART* p = Parts[slot];
  if (v < 0 || !f || !f->used || f->type != VECTOR || !p->va || v >= Vsum.alloc) return nullptr;
  const PVAR* pv = p->va[v];
  if (!pv || pv->vtype != VECTOR || !pv->rn || !pv->rn->v) return nullptr;
  const PALLOC* pa = Palloc[slot];
  if (pa && pa->num_nodes_va && pa->num_nodes_va[v] < p->nnode + 1) return nullptr;
  return pv->rn->v;
}

// Model coordinates, displaced by fd times the displacement vector when there is one.
struct Positions {
  const PART* p;
  const float* d = nullptr;
  float fd = 0.0f;
  void model(int n, float out[3]) const {
    for (int k = 0; k < 3; ++k) out[k] = p->coords[k][n];
  }
  void displace(int n, float out[3]) const {
    if (d)
      for (int k = 0; k < 3; ++k) out[k] += fd * d[3 * static_cast<int64_t>(n) + k];
  }
  void displaced(int n, float out[3]) const {
    model(n, out);
    displace(n, out);
  }
};

// The mean of m node positions (displaced ones when `displaced` and there is a displacement),
// summed in single precision in node order.
void centre_of(const Positions& pos, const int* nodes, int m, bool displaced, float c[3]) {
  const float* x = pos.p->coords[0];
  const float* y = pos.p->coords[1];
  const float* z = pos.p->coords[2];
  const float* d = displaced ? pos.d : nullptr;
  const float fd = pos.fd;
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  if (!d) {
    for (int k = 0; k < m; ++k) {
      const int n = nodes[k];
      sx += x[n];
      sy += y[n];
      sz += z[n];
    }
  } else {
    for (int k = 0; k < m; ++k) {
      const int64_t n = nodes[k];
      sx += x[n] + fd * d[3 * n];
      sy += y[n] + fd * d[3 * n + 1];
      sz += z[n] + fd * d[3 * n + 2];
    }
  }
  const float fm = m > 0 ? static_cast<float>(m) : 1.0f;
  c[0] = sx / fm;
  c[1] = sy / fm;
  c[2] = sz / fm;
}

// One element of a representation.
struct Elem {
  int type;          // element type, or the cell type of a structured part
  int m;             // node references in nodes
  const int* nodes;  // part node numbers
  int polys;         // polygons the geometry download draws for it
};

enum class Use {
  NodeLabels,  // every element from point on, a collapsed cell with its repeated nodes
  Shrink,      // what the geometry download draws, a collapsed cell by its faces (m 0: no usable nodes)
};

// Calls f(Elem) for every element of the part in the drawn mode, in stream order; false from f
// stops the walk.
template <class F>
bool walk_elements(int slot, int drawn, Use use, F&& f) {
  const PART* p = Parts[slot];
  if (!p->coords || p->nnode <= 0) return true;
  const int first = use == Use::NodeLabels ? Point : Bar02;
  // The geometry download draws every row, so "shrink" keeps a row with a node outside the part
  // in step with its polygons, its centre at the origin; the labels pass over it.
  const bool keep_broken = use == Use::Shrink;
  int buf[MAX_ELEM_REFS];
  auto mapped = [&](int last, const int32_t* counts, int32_t** const* rows, const int32_t* map, int nmap) {
    if (!map || nmap <= 0) return true;
    for (int t = first; t <= last; ++t) {
      const int n = drawn_rows(counts[t], rows[t]);
      for (int e = 0; e < n; ++e) {
        bool inside = true;
        for (int k = 0; k < Conmany[t] && inside; ++k) {
          int j = rows[t][e][k];
          inside = j >= 1 && j <= nmap;
          if (inside) buf[k] = map[j];
        }
        const bool usable = inside && nodes_in_part(p, buf, Conmany[t]);
        if (!usable && !keep_broken) continue;
        if (!f(Elem{t, usable ? Conmany[t] : 0, buf, Elecount[t]})) return false;
      }
    }
    return true;
  };
  if (drawn == REP_BORDER) return mapped(Qua08, p->nbord, p->ele_con_border, p->border_map, p->nbord_nodes);
  if (drawn == REP_FEATURE) return mapped(Bar03, p->nfeat, p->ele_con_feature, p->feature_map, p->nfeat_nodes);
  if (p->structure == 0) {
    if (use == Use::Shrink && Do_nsided && p->nsided_on) {
      const int n = drawn_rows(p->ne[Nsided], p->ele_con[Nsided]);
      for (int e = 0; e < n; ++e) {
        const int32_t* row = p->ele_con[Nsided][e];
        int c = nsided_row_count(p, row);
        if (c == 0) continue;
        const bool usable = nodes_in_part(p, row + 1, c);
        if (!usable && !keep_broken) continue;
        if (!f(Elem{Nsided, usable ? c : 0, row + 1, 1})) return false;
      }
      return true;
    }
    for (int t = first; t <= End3D; ++t) {
      const int n = drawn_rows(p->ne[t], p->ele_con[t]);
      for (int e = 0; e < n; ++e) {
        const int32_t* row = p->ele_con[t][e];
        const bool usable = nodes_in_part(p, row, Conmany[t]);
        if (!usable && !keep_broken) continue;
        if (!f(Elem{t, usable ? Conmany[t] : 0, row, Elecount[t]})) return false;
      }
    }
    return true;
  }
  const int ct = p->cell_type;
  if (ct != Bar02 && ct != Qua04 && ct != Hex08) return true;
  int nodes[MAX_CELL_NODES], counts[MAX_DEGEN_FACES];
  for (int c = 0; c < p->ncells; ++c) {
    if (structured_cell_nodes(slot, ct, c, nodes, 0) != 1) continue;
    const bool usable = nodes_in_part(p, nodes, Conmany[ct]);
    if (!usable && !keep_broken) continue;
    bool plain = p->structure == 1 || !p->iblank || cell_state(p->iblank, c) == CELL_PLAIN;
    if (use == Use::NodeLabels || plain) {
      if (!f(Elem{ct, usable ? Conmany[ct] : 0, nodes, Elecount[ct]})) return false;
      continue;
    }
    int nf = collapsed_cell_polygons(p, c, nodes, buf, counts), refs = 0;
    for (int k = 0; k < nf; ++k) refs += counts[k];
    if (nf == 0) continue;
    const bool faces_usable = nodes_in_part(p, buf, refs);
    if (!faces_usable && !keep_broken) continue;
    if (!f(Elem{ct, faces_usable ? refs : 0, buf, nf})) return false;
  }
  return true;
}

// A block of `words` floats; on failure Cx_err 1 and the report of the one-block form under
// `func`.
float* alloc_block(int64_t words, const char* func) {
  void* b = cx_alloc_should_fail() ? nullptr : malloc(static_cast<size_t>(words) * sizeof(float));
  if (!b) CX_FAIL(CXE_MEMORY, func, D2FASTCALLOC_BLOCK_FAILED);
  return static_cast<float*>(b);
}

void put_word(float* at, int32_t v) { memcpy(at, &v, sizeof v); }

// The chunk buffer of a label download: 1000 positions with their row pointers, and 1000
// labels. On a link of this machine's formats the positions are written straight into a staging
// block where whole chunks (k, the positions as rows of three, the labels) lie back to back as
// they go on the wire; the block is sent when the next chunk might not fit, so a large download
// goes out in large writes while its memory stays fixed.
class LabelChunks {
 public:
  LabelChunks(int link, const char* func) : link_(link), native_(native_link(link)) {
    block_ = alloc_block(native_ ? STAGE_WORDS : CHUNK_WORDS, func);
    if (!block_) return;
    void* r = cx_alloc_should_fail() ? nullptr : malloc(LABEL_CHUNK * sizeof(float*));
    if (!r) {
      CX_FAIL(CXE_MEMORY, func, D2FASTCALLOC_ROW_FAILED);
      free(block_);
      block_ = nullptr;
      return;
    }
    rows_ = static_cast<float**>(r);
    place_rows();
  }
  ~LabelChunks() {
    free(rows_);
    free(block_);
  }
  LabelChunks(const LabelChunks&) = delete;
  LabelChunks& operator=(const LabelChunks&) = delete;

  bool ok() const { return block_ != nullptr; }
  bool alive() const { return alive_; }
  void add(const float xyz[3], int32_t label) {
    float* r = block_ + at_ + POS_AT + 3 * n_;
    r[0] = xyz[0];
    r[1] = xyz[1];
    r[2] = xyz[2];
    labels_[n_] = label;
    if (++n_ == LABEL_CHUNK) flush();
  }
  // Closes what the buffer holds as one chunk.
  void flush() {
    if (n_ == 0 || !alive_) {
      n_ = 0;
      return;
    }
    if (native_) {
      float* chunk = block_ + at_;
      put_word(chunk, n_);
      put_word(chunk + 1, n_);
      put_word(chunk + 2, 3);
      float* tail = chunk + POS_AT + 3 * n_;
      put_word(tail, n_);
      memcpy(tail + 1, labels_, static_cast<size_t>(n_) * sizeof(int32_t));
      at_ += POS_AT + 4 * n_ + 1;
      if (at_ + CHUNK_WORDS + 1 > STAGE_WORDS) send_stage();
    } else {
      alive_ = ccsint(link_, n_) == 0 && ccsfl2(link_, rows_, n_, 3) == 0 && ccsinn(link_, labels_, n_) == 0;
    }
    n_ = 0;
  }
  void finish() {
    flush();
    if (native_ && alive_) {
      put_word(block_ + at_, 0);
      ++at_;
      send_stage();
      return;
    }
    if (alive_) alive_ = ccsint(link_, 0) == 0;
  }

 private:
  static constexpr int POS_AT = 1 + FL2_HEAD;                                         // k, rows, columns
  static constexpr int64_t CHUNK_WORDS = POS_AT + 3 * LABEL_CHUNK + 1 + LABEL_CHUNK;  // then count, labels
  static constexpr int64_t STAGE_WORDS = 64 * CHUNK_WORDS + 1;                        // about 1 MiB
  // The rows of the chunk for the connection calls; only the other links use them, whose chunk
  // always opens at the start of the block.
  void place_rows() {
    for (int i = 0; i < LABEL_CHUNK; ++i) rows_[i] = block_ + POS_AT + 3 * i;
  }
  void send_stage() {
    if (alive_ && at_ > 0) alive_ = SendData(link_, block_, at_ * 4) == 0;
    at_ = 0;
  }
  int link_;
  bool native_;
  bool alive_ = true;
  float* block_ = nullptr;
  float** rows_ = nullptr;
  int64_t at_ = 0;  // start of the open chunk in the staging block
  int32_t labels_[LABEL_CHUNK];
  int n_ = 0;
};

// Reads the client part number and answers the two ints of the label downloads' head; the slot
// and a ready chunk buffer when the download goes on.
bool label_download_head(int link, const char* func, bool (*has_ids)(int slot), int* slot_out,
                         std::unique_ptr<LabelChunks>* out) {
  int client = -1;
  ccrint(link, 1, &client);
  const PART* p = part_of_client(client);
  if (!p) {
    ccsint(link, 0);
    ccsint(link, 0);
    return false;
  }
  const int slot = find_part(client);
  if (!has_ids(slot)) {
    ccsint(link, 1);
    ccsint(link, 0);
    return false;
  }
  auto chunks = std::make_unique<LabelChunks>(link, func);
  if (!chunks->ok()) {
    ccsint(link, 1);
    ccsint(link, 0);
    return false;
  }
  ccsint(link, 1);
  ccsint(link, 1);
  *slot_out = slot;
  *out = std::move(chunks);
  return true;
}

bool any_elem_ids(int slot) {
  const PART* p = Parts[slot];
  for (int t = Point; t <= End3D; ++t)
    if (elem_ids(slot, t, p->ne[t] > 0 ? p->ne[t] : 0)) return true;
  return false;
}

}  // namespace

int download_node_labels() {
  const int link = Isockt;
  int slot = -1;
  std::unique_ptr<LabelChunks> chunks;
  if (!label_download_head(link, "download_node_labels-1", [](int s) { return node_ids(s) != nullptr; }, &slot,
                           &chunks))
    return 0;
  int mode = 0, var = -1;
  float fd = 0.0f, s = 0.0f;
  ccrint(link, 1, &mode);
  ccrint(link, 1, &var);
  ccrflt(link, 1, &fd);
  ccrflt(link, 1, &s);

  const PART* p = Parts[slot];
  const int32_t* ids = node_ids(slot);
  const int drawn = drawn_rep_mode(resolve_part_rep_mode(slot, mode));
  Positions pos{p, node_vectors(slot, var), fd};
  LabelChunks& out = *chunks;
  if (static_cast<double>(s) > SHRINK_THRESHOLD) {
    walk_elements(slot, drawn, Use::NodeLabels, [&](const Elem& e) {
      if (e.m <= MAX_ELEM_REFS) {
        // The element's nodes gathered once: the centre as centre_of sums it, in node order, then
        // the shrunken positions from the same values.
        float px[MAX_ELEM_REFS], py[MAX_ELEM_REFS], pz[MAX_ELEM_REFS];
        int32_t lab[MAX_ELEM_REFS];
        const float *x = p->coords[0], *y = p->coords[1], *z = p->coords[2];
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        for (int k = 0; k < e.m; ++k) {
          const int n = e.nodes[k];
          px[k] = x[n];
          py[k] = y[n];
          pz[k] = z[n];
          lab[k] = ids[n];
          sx += px[k];
          sy += py[k];
          sz += pz[k];
        }
        const float fm = e.m > 0 ? static_cast<float>(e.m) : 1.0f;
        const float c[3] = {sx / fm, sy / fm, sz / fm};
        for (int k = 0; k < e.m; ++k) {
          float q[3] = {px[k] + s * (c[0] - px[k]), py[k] + s * (c[1] - py[k]), pz[k] + s * (c[2] - pz[k])};
          pos.displace(e.nodes[k], q);
          out.add(q, lab[k]);
        }
        return out.alive();
      }
      float c[3];
      centre_of(pos, e.nodes, e.m, false, c);
      for (int k = 0; k < e.m; ++k) {
        const int n = e.nodes[k];
        float x[3];
        pos.model(n, x);
        for (int a = 0; a < 3; ++a) x[a] = x[a] + s * (c[a] - x[a]);
        pos.displace(n, x);
        out.add(x, ids[n]);
      }
      return out.alive();
    });
  } else if (p->coords) {
    const int32_t* map = drawn == REP_BORDER ? p->border_map : drawn == REP_FEATURE ? p->feature_map : nullptr;
    const int count = drawn == REP_BORDER ? p->nbord_nodes : drawn == REP_FEATURE ? p->nfeat_nodes : p->nnode;
    const bool mapped = drawn == REP_BORDER || drawn == REP_FEATURE;
    for (int j = 1; j <= count && out.alive() && (!mapped || map); ++j) {
      const int n = mapped ? map[j] : j;
      if (n < 1 || n > p->nnode) continue;
      float x[3];
      pos.displaced(n, x);
      out.add(x, ids[n]);
    }
  }
  out.finish();
  return 0;
}

int download_elem_labels() {
  const int link = Isockt;
  int slot = -1;
  std::unique_ptr<LabelChunks> chunks;
  if (!label_download_head(link, "download_elem_labels-1", any_elem_ids, &slot, &chunks)) return 0;
  int var = -1;
  float fd = 0.0f;
  ccrint(link, 1, &var);
  ccrflt(link, 1, &fd);

  const PART* p = Parts[slot];
  Positions pos{p, node_vectors(slot, var), fd};
  LabelChunks& out = *chunks;
  auto send = [&](const int* nodes, int m, int32_t label) {
    float c[3];
    centre_of(pos, nodes, m, true, c);
    out.add(c, label);
  };
  // Chunks never span types: each type's entries end with a chunk of their own.
  if (p->coords && p->structure == 0) {
    if (Do_nsided && p->nsided_on) {
      const int n = drawn_rows(p->ne[Nsided], p->ele_con[Nsided]);
      const int32_t* ids = elem_ids(slot, Nsided, n);
      for (int e = 0; ids && e < n && out.alive(); ++e) {
        const int32_t* row = p->ele_con[Nsided][e];
        int c = nsided_row_count(p, row);
        if (c > 0 && nodes_in_part(p, row + 1, c)) send(row + 1, c, ids[e]);
      }
      out.flush();
    } else {
      for (int t = Point; t <= End3D && out.alive(); ++t) {
        const int n = drawn_rows(p->ne[t], p->ele_con[t]);
        const int32_t* ids = elem_ids(slot, t, n);
        for (int e = 0; ids && e < n && out.alive(); ++e)
          if (nodes_in_part(p, p->ele_con[t][e], Conmany[t])) send(p->ele_con[t][e], Conmany[t], ids[e]);
        out.flush();
      }
    }
  } else if (p->coords) {
    const int ct = p->cell_type;
    const int32_t* ids = ct >= Bar02 && ct <= Hex08 ? elem_ids(slot, ct, p->ncells) : nullptr;
    int nodes[MAX_CELL_NODES];
    for (int c = 0; ids && (ct == Bar02 || ct == Qua04 || ct == Hex08) && c < p->ncells && out.alive(); ++c)
      if (structured_cell_nodes(slot, ct, c, nodes, 0) == 1 && nodes_in_part(p, nodes, Conmany[ct]))
        send(nodes, Conmany[ct], ids[c]);
    out.flush();
  }
  out.finish();
  return 0;
}

int shrink() {
  const int link = Isockt;
  int client = -1, mode = 0;
  ccrint(link, 1, &client);
  ccrint(link, 1, &mode);
  if (!part_of_client(client)) return ccsint(link, 0);
  const int slot = find_part(client);
  ccsint(link, 1);
  const int drawn = drawn_rep_mode(resolve_part_rep_mode(slot, mode));
  const char* func = drawn == REP_BORDER ? "shrink-1" : drawn == REP_FEATURE ? "shrink-2" : "shrink-3";

  // One centre per polygon that the geometry download counts for the part's elements.
  int64_t n = part_geom_counts(slot, drawn == REP_BOX ? REP_FULL : drawn).polys;
  if (n > MAX_CENTRES) {
    CX_FAIL(CXE_MAXDIM, func, "more centres than one reply can carry");
    n = 0;
  }
  // The buffer is had before the count goes out: a count that cannot be served is sent as 0.
  // On a link of this machine's formats the centres go out through a staging block of fixed
  // size, the count and the array's head in its first write; any other link takes the whole
  // table through the connection calls.
  const bool native = native_link(link);
  constexpr int HEAD = 1 + FL2_HEAD;            // the count, then rows and columns of the 2-D array
  constexpr int64_t STAGE_CENTRES = 1 << 16;    // 768 KiB of centres per write
  const int64_t words = native ? HEAD + 3 * std::min(n, STAGE_CENTRES) : 3 * n;
  float* block = n > 0 ? alloc_block(words, func) : nullptr;
  if (!block) return ccsint(link, 0);

  const PART* p = Parts[slot];
  const Positions pos{p};
  int64_t filled = 0, at = native ? HEAD : 0;
  bool alive = true;
  if (native) {
    put_word(block, static_cast<int32_t>(n));
    put_word(block + 1, static_cast<int32_t>(n));
    put_word(block + 2, 3);
  }
  auto put = [&](const float c[3]) {
    std::copy(c, c + 3, block + at);
    at += 3;
    ++filled;
    if (native && at == words) {
      alive = SendData(link, block, at * 4) == 0;
      at = 0;
    }
  };
  walk_elements(slot, drawn, Use::Shrink, [&](const Elem& e) {
    if (filled + e.polys > n) return false;
    float c[3];
    centre_of(pos, e.nodes, e.m, false, c);
    if (at + 3 * e.polys < words) {  // room for every copy: no flush test per centre
      float* out = block + at;
      for (int k = 0; k < e.polys; ++k, out += 3) {
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
      }
      at += 3 * e.polys;
      filled += e.polys;
    } else {
      for (int k = 0; k < e.polys; ++k) put(c);
    }
    return alive;
  });
  // Both passes walk the same elements, so the count announced is the rows that follow.
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  while (alive && filled < n) put(zero);
  int rc;
  if (native)
    rc = alive && (at == 0 || SendData(link, block, at * 4) == 0) ? 0 : -1;
  else
    rc = ccsint(link, static_cast<int>(n)) == 0 ? ccsfl2_s3(link, block, static_cast<int>(n), 3) : -1;
  free(block);
  return rc == 0 ? 0 : -1;
}
