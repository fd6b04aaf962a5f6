// The realtime part stream of the fast isosurfaces and clips.
#include "clip/realtime.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr const char* FUNC = "download_realtime_part";
constexpr const char* RT_SOURCE = "main.cpp";  // clip reports name the server's main source
constexpr int VALUES_FOLLOW = 0;               // variable flag: values come next
constexpr int NO_VALUES = 1;                   // variable flag: nothing follows

void report(int line, const char* detail) { cx_report_error(FUNC, RT_SOURCE, line, detail, errno); }

bool counts_match(const PART* p, int type, int ncoords, int nelems, int conlen) {
  if (type < 0 || type >= DEFINED_TYPES || type == Nsided) return false;
  if (ncoords != p->nnode + 1 || nelems != p->ne[type] || nelems < 0) return false;
  if (static_cast<long long>(nelems) * Conmany[type] != conlen) return false;
  if (ncoords > 0 && !p->coords) return false;
  return nelems == 0 || p->ele_con[type] != nullptr;
}

void send_connectivity(const PART* p, int type, int nelems, int conlen) {
  const int width = Conmany[type];
  int32_t* const* rows = p->ele_con[type];
  // Rows made exactly as wide as the type lie one after another in their block.
  if (nelems == 0 || p->ele_con_cols[type] == width) {
    ccsinn(Isockt, nelems ? rows[0] : nullptr, conlen);
    return;
  }
  std::vector<int> flat;
  flat.reserve(static_cast<size_t>(conlen));
  for (int e = 0; e < nelems; ++e) flat.insert(flat.end(), rows[e], rows[e] + width);
  ccsinn(Isockt, flat.data(), conlen);
}

// Floats per value of a variable the stream can carry: 1 scalar, 3 vector, 0 anything else.
int carried_floats(const FVAR* f) { return f->type == SCALAR ? 1 : f->type == VECTOR ? 3 : 0; }

void send_node_values(int slot, int var, int nf, int ncoords) {
  const PVAR* pv = Parts[slot]->va ? Parts[slot]->va[var] : nullptr;
  // Storage left from an earlier, smaller build of the part would be read past its end.
  if (!pv || !pv->rn || !pv->rn->v || pvar_node_cap(slot, var) < ncoords) {
    ccsint(Isockt, NO_VALUES);
    return;
  }
  ccsint(Isockt, VALUES_FOLLOW);
  if (nf == 1)
    ccsnscl(Isockt, pv->rn->v, ncoords);
  else
    ccsnvec(Isockt, pv->rn->v, ncoords);
}

void send_elem_values(int slot, int var, int nf, int type, int nelems) {
  const PVAR* pv = Parts[slot]->va ? Parts[slot]->va[var] : nullptr;
  float* const* rows = pv && pv->re ? pv->re->e[type] : nullptr;
  if (!rows || pvar_elem_cap(slot, type, var) < nelems) {
    ccsint(Isockt, NO_VALUES);
    return;
  }
  const int code = nf == 1 ? T_SCLR : T_VCTR;
  if (nelems > 0 && temp_alloc(code, nelems, 0, 0) != 1) {
    report(__LINE__, nf == 1 ? "Allocating T_SCLR per elem" : "Allocating T_VCTR per elem");
    ccsint(Isockt, NO_VALUES);
    return;
  }
  ccsint(Isockt, VALUES_FOLLOW);
  if (nf == 1) {
    float* out = TA.sclr.p;
    for (int e = 0; e < nelems; ++e) out[e] = rows[e][0];
    ccsnscl(Isockt, out, nelems);
    return;
  }
  float(*out)[3] = TA.vctr.p;
  for (int e = 0; e < nelems; ++e)
    for (int k = 0; k < 3; ++k) out[e][k] = rows[e][k];
  ccsnvec(Isockt, nelems ? &out[0][0] : nullptr, nelems);
}

// The words of the stream in one piece, so that they go out in one write: a run of small writes
// costs a system call and a segment each. Only for a link that takes our own ints and floats as
// they are in memory, where the words are those the value calls would send.
bool native_link(int index) {
  if (index < 0 || index >= Sockt_cnt || !Sockt_tbl) return false;
  const SOCKT& r = Sockt_tbl[index];
  return r.kind == CCP_KIND_PIPE || (r.same_order && r.same_float);
}

struct Burst {
  std::vector<int32_t> w;
  size_t n = 0;
  void word(int32_t v) { w[n++] = v; }
  void words(const void* src, size_t count) {
    if (count) std::memcpy(w.data() + n, src, count * 4);
    n += count;
  }
};

// The lead words (as ccsinn sends them), the coordinates, the connectivity and, when the
// variable carries nothing, its flag. False when the piece could not be had; true with
// *done when the stream is complete. The arrays go out from where they lie in one gathered
// write; only the words between them, and rows not one after another, are copied.
bool send_burst(const int32_t* lead, int nlead, const PART* p, int type, int ncoords, int nelems, int conlen,
                bool flag_only, bool* done) {
  static Burst b;
  const int width = Conmany[type];
  int32_t* const* rows = p->ele_con[type];
  const bool flat = nelems == 0 || p->ele_con_cols[type] == width;
  const size_t words =
      (lead ? 1 + static_cast<size_t>(nlead) : 0) + 2 + 1 + (flat ? 0 : static_cast<size_t>(conlen)) + 1;
  try {
    if (b.w.size() < words) b.w.resize(words);
  } catch (const std::bad_alloc&) {
    return false;
  }
  b.n = 0;
  if (lead) {
    b.word(nlead);
    b.words(lead, static_cast<size_t>(nlead));
  }
  b.word(3);
  b.word(ncoords);
  const size_t before = b.n;  // words before the coordinates
  b.word(conlen);
  if (!flat)
    for (int e = 0; e < nelems; ++e) b.words(rows[e], static_cast<size_t>(width));
  const size_t after = b.n;  // words before the flag
  if (flag_only) b.word(NO_VALUES);
  const int32_t* w = b.w.data();
  const void* bufs[7];
  int64_t lens[7];
  int np = 0;
  auto piece = [&](const void* at, size_t nwords) {
    bufs[np] = at;
    lens[np++] = 4 * static_cast<int64_t>(nwords);
  };
  piece(w, before);
  for (int d = 0; d < 3; ++d) piece(p->coords[d], static_cast<size_t>(ncoords));
  piece(w + before, after - before);
  if (flat && nelems > 0) piece(rows[0], static_cast<size_t>(conlen));
  piece(w + after, b.n - after);
  SendPieces(Isockt, bufs, lens, np);
  *done = flag_only;
  return true;
}

int stream_part(const int32_t* lead, int nlead, int slot, int var, int type, int ncoords, int nelems, int conlen) {
  const PART* p = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  if (!p || !counts_match(p, type, ncoords, nelems, conlen)) {
    if (lead) ccsinn(Isockt, lead, nlead);
    Cx_err = CXE_CHECK;
    report(__LINE__, "Realtime counts differ from the part");
    return Cx_err;
  }
  const FVAR* f = var == -1 ? nullptr : vars_record(var);
  // No variable, or no such variable: nothing to carry.
  const bool flag_only = var == -1 || !f || !f->used;
  bool sent = false, done = false;
  if (native_link(Isockt)) sent = send_burst(lead, nlead, p, type, ncoords, nelems, conlen, flag_only, &done);
  if (done) return Cx_err;
  if (!sent) {
    if (lead) ccsinn(Isockt, lead, nlead);
    ccsfl2(Isockt, p->coords, 3, ncoords);
    send_connectivity(p, type, nelems, conlen);
    if (flag_only) {
      ccsint(Isockt, NO_VALUES);
      return Cx_err;
    }
  }
  if (f->vref != PER_NODE && f->vref != PER_ELEM) {
    Cx_err = CXE_UNDEF_TERM;
    std::snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Unsupported Vars[%d]->vref", var);
    report(__LINE__, Cx_err_msg);
    ccsint(Isockt, NO_VALUES);
    return Cx_err;
  }
  const int nf = carried_floats(f);
  if (nf == 0)
    ccsint(Isockt, NO_VALUES);
  else if (f->vref == PER_NODE)
    send_node_values(slot, var, nf, ncoords);
  else
    send_elem_values(slot, var, nf, type, nelems);
  return Cx_err;
}

}  // namespace

int download_realtime_part(int slot, int var, int type, int ncoords, int nelems, int conlen) {
  return stream_part(nullptr, 0, slot, var, type, ncoords, nelems, conlen);
}

int download_realtime_part_after(const int32_t* lead, int nlead, int slot, int var, int type, int ncoords,
                                 int nelems, int conlen) {
  return stream_part(lead, nlead, slot, var, type, ncoords, nelems, conlen);
}
