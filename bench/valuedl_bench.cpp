// Value downloads against a same-run baseline.
//
// ScalarPartsNodes: "load scalar parts" of a per-node scalar on a part of 10^7 nodes in full
// mode; ScalarPartsElems: the same of a per-element scalar on a part of 10^7 tria3 elements.
// PlainSendNodes / PlainSendElems: the same number of bytes sent in 1 MiB pieces from the
// values' own arrays over the same loopback TCP link, whose far end a thread drains. The bytes/s
// ratio of each pair is the download's efficiency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "loopback.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "results/valuedl.h"
#include "server/ccp.h"
#include "server/server.h"

namespace {

constexpr int VALUES = 10000000;
constexpr int NODE_PART = 1, ELEM_PART = 2;  // client numbers
constexpr int TRIA_NODES = 3;                // the element part's nodes

struct Model {
  int node_var = -1, elem_var = -1;
  int node_slot = -1, elem_slot = -1;
};

int new_var(int vref) {
  int v = vars_assign_unused(0, 0);
  if (v < 0) return -1;
  FVAR* f = Vars[v];
  f->used = 1;
  f->active = 1;
  f->origin = VORIG_MODEL;
  f->type = SCALAR;
  f->vref = static_cast<uint32_t>(vref);
  f->modl.tset = 1;
  set_tspan_cur_step(v, 0, 0.0f);
  return v;
}

const Model& model() {
  static Model m = [] {
    Model m;
    if (alloc_init_tsets(1, TSET_GIVEN) != 0 || alloc_sim_times(1, 1) != 0) return m;
    Tym.set[1]->sim_times[0] = 0.0f;
    Tym.set[1]->n_steps = 1;
    m.node_var = new_var(PER_NODE);
    m.elem_var = new_var(PER_ELEM);
    m.node_slot = new_part(NODE_PART, VALUES);
    m.elem_slot = new_part(ELEM_PART, TRIA_NODES);
    if (m.node_slot < 0 || m.elem_slot < 0) return m;
    Parts[m.node_slot]->twod = Parts[m.elem_slot]->twod = 1;
    PART* e = Parts[m.elem_slot];
    inpart_alloc(m.elem_slot, ELECON, Tri03, VALUES, 3, 0);
    e->ne[Tri03] = VALUES;
    for (int k = 0; k < VALUES; ++k) {
      int32_t* r = e->ele_con[Tri03][k];
      r[0] = 1;
      r[1] = 2;
      r[2] = 3;
    }
    if (inpvar_alloc(m.node_slot, 0, m.node_var, PER_NODE, 1) != 1 ||
        inpvar_alloc(m.elem_slot, 0, m.elem_var, PER_ELEM, 1) != 1)
      return m;
    PVAR* pn = Parts[m.node_slot]->va[m.node_var];
    PVAR* pe = e->va[m.elem_var];
    pn->defined = pe->defined = 1;
    for (int i = 0; i <= VALUES; ++i) pn->rn->v[i] = static_cast<float>(i);
    for (int k = 0; k < VALUES; ++k) pe->re->e[Tri03][k][0] = static_cast<float>(k);
    return m;
  }();
  return m;
}

Loopback& link() {
  static Loopback l("valuedl_bench");
  return l;
}

void scalar_parts(benchmark::State& state, int client, int var) {
  Loopback& l = link();
  int64_t bytes = 0;
  for (auto _ : state) {
    int32_t before = Sockt_bytes_sent;
    l.write_ints({1, 1, client, 1, 3, var});
    download_scalar_parts();
    bytes += static_cast<uint32_t>(Sockt_bytes_sent - before);
  }
  state.SetBytesProcessed(bytes);
}

// The values' bytes from where they lie (the download adds a few small ints: bytes/s compare).
void plain_send(benchmark::State& state, const float* values, int64_t n) {
  Loopback& l = link();
  const int64_t total = 4 * n;
  const char* bytes = reinterpret_cast<const char*>(values);
  for (auto _ : state)
    for (int64_t at = 0; at < total; at += PIECE_BYTES)
      SendData(l.record, bytes + at, std::min<int64_t>(PIECE_BYTES, total - at));
  state.SetBytesProcessed(state.iterations() * total);
}

void BM_ScalarPartsNodes(benchmark::State& state) { scalar_parts(state, NODE_PART, model().node_var); }
void BM_ScalarPartsElems(benchmark::State& state) { scalar_parts(state, ELEM_PART, model().elem_var); }
void BM_PlainSendNodes(benchmark::State& state) {
  const Model& m = model();
  plain_send(state, Parts[m.node_slot]->va[m.node_var]->rn->v, VALUES + 1);
}
void BM_PlainSendElems(benchmark::State& state) {
  const Model& m = model();
  plain_send(state, Parts[m.elem_slot]->va[m.elem_var]->re->e[Tri03][0], VALUES);
}

}  // namespace

BENCHMARK(BM_ScalarPartsNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSendNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScalarPartsElems)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSendElems)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
