/*
 * Generates small trace datasets with known flows and plays the client's side of the trace
 * exchange. Writing a case builds one model, samples the analytic fields at its nodes for each
 * step, and names the files in a case file. A session then opens that case, sends a request, reads
 * the header and passes its scalar and vector counts to the stream reader in use. Those counts
 * matter because records don't repeat them: a wrong count puts later reads out of step.
 */
#include "support/tracecase.h"

#include <cmath>
#include <map>

#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

namespace {

// The output is zeroed for each node, so a flow sets only its nonzero components and a still flow
// sets none. f may write up to three values, of which the first comps are kept.
std::vector<float> node_field(const GeomModel& m, int comps, const std::function<void(const float*, float*)>& f) {
  std::vector<float> v;
  for (int n = 0; n < m.nnodes(); ++n) {
    float out[3] = {0, 0, 0};
    f(&m.xyz[3 * n], out);
    for (int c = 0; c < comps; ++c) v.push_back(out[c]);
  }
  return v;
}

GeomPart quad_part(int label, std::vector<int> conn) {
  ElemSection q;
  q.type = "quad4";
  q.nodes_per = 4;
  q.conn = std::move(conn);
  for (int e = 0; e < q.count(); ++e) q.ids.push_back(e + 1);
  GeomPart p;
  p.label = label;
  p.desc = label == 1 ? "surface" : "second surface";
  p.sections = {q};
  return p;
}

GeomModel surface_model(const TraceCase& c) {
  GeomModel m;
  if (c.shape == Shape::Cylinder) {
    for (int k = 0; k <= 1; ++k)
      for (int i = 0; i < CYLINDER_FACETS; ++i) {
        double a = 2.0 * 3.141592653589793 * i / CYLINDER_FACETS;
        add_node(m, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), static_cast<float>(k));
      }
    std::vector<int> conn;
    for (int i = 0; i < CYLINDER_FACETS; ++i) {
      // Node numbers start at 1 and the last facet wraps to the first: i = 35 gives a = 36, b = 1
      // and the quad 36, 1, 37, 72. Bottom edge first, then the top edge reversed, keeps the
      // normals outward.
      int a = i + 1, b = (i + 1) % CYLINDER_FACETS + 1;
      for (int v : {a, b, b + CYLINDER_FACETS, a + CYLINDER_FACETS}) conn.push_back(v);
    }
    m.parts.push_back(quad_part(1, conn));
    return m;
  }
  for (int part = 0; part < 2; ++part) {
    // Taken before the part's nodes are added: 0 for the first part and 4 for the second, whose
    // quad is 5, 6, 7, 8. The nodes at x = 1 are therefore doubled rather than shared.
    int base = m.nnodes();
    float x0 = static_cast<float>(part);
    add_node(m, x0, 0, 0);
    add_node(m, x0 + 1, 0, 0);
    add_node(m, x0 + 1, 1, 0);
    add_node(m, x0, 1, 0);
    m.parts.push_back(quad_part(part + 1, {base + 1, base + 2, base + 3, base + 4}));
  }
  return m;
}

// The origin, tetra and bars settings act only on a block; the other shapes return before them.
GeomModel trace_model(const TraceCase& c) {
  if (c.shape != Shape::Block) return surface_model(c);
  GeomModel m;
  GeomPart p = hexa_grid_part(m, 1, c.nx, c.ny, c.nz);
  for (int n = 0; n < m.nnodes(); ++n)
    for (int a = 0; a < 3; ++a) m.xyz[3 * n + a] += c.origin[a];
  if (c.tetra) {
    // Six tetrahedra per cell around its main diagonal (nodes 0 and 6 of the hexa).
    static const int T[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
    ElemSection t;
    t.type = "tetra4";
    t.nodes_per = 4;
    // This refers into p.sections, so the hexa section may be replaced only after the tetrahedra
    // have been built from it.
    const ElemSection& h = p.sections[0];
    for (int e = 0; e < h.count(); ++e)
      for (const auto& tet : T)
        for (int k : tet) t.conn.push_back(h.conn[8 * e + k]);
    for (int e = 0; e < t.count(); ++e) t.ids.push_back(e + 1);
    p.sections = {t};
  }
  m.parts.push_back(p);
  if (c.bars) {
    ElemSection b;
    b.type = "bar2";
    b.nodes_per = 2;
    // The bars reuse the block's nodes instead of adding any: with nx = 10 they join 1-2, 2-3, up
    // to 10-11.
    for (int i = 0; i < c.nx; ++i) {
      b.conn.push_back(i + 1);
      b.conn.push_back(i + 2);
    }
    for (int e = 0; e < b.count(); ++e) b.ids.push_back(e + 1);
    GeomPart bp;
    bp.label = 2;
    bp.desc = "bars";
    bp.sections = {b};
    m.parts.push_back(bp);
  }
  return m;
}

}  // namespace

void write_trace_case(const std::string& dir, const TraceCase& c) {
  GeomModel m = trace_model(c);
  const int n = static_cast<int>(c.times.size());
  if (c.move_y == 0.0f) write_file(dir + "/" + TRACE_CASE_GEOMETRY, write_geometry(m, WriteOptions{}));
  for (int k = 0; k < n && c.move_y != 0.0f; ++k) {
    // Each step shifts a fresh copy, so offsets don't accumulate: with move_y = 0.5, step 2 lies
    // 1.0 above the start.
    GeomModel mk = m;
    for (int q = 0; q < mk.nnodes(); ++q) mk.xyz[3 * q + 1] += k * c.move_y;
    write_file(dir + "/block" + std::to_string(k) + ".geo", write_geometry(mk, WriteOptions{}));
  }
  for (int k = 0; k < n; ++k) {
    float t = c.times[k];
    VarFile vel;
    vel.components = 3;
    // Fields are sampled on the unshifted model, so on a moving block a node keeps the velocity of
    // its starting position.
    vel.all_nodes = node_field(m, 3, [&](const float* p, float* o) {
      if (c.flow == Flow::Uniform) {
        o[0] = 1.0f;
      } else if (c.flow == Flow::Rotation) {
        o[0] = -p[1];
        o[1] = p[0];
      } else if (c.flow == Flow::AlongZ) {
        o[2] = 1.0f;
      } else if (c.flow == Flow::Still) {
      } else if (c.flow == Flow::Layer) {
        o[0] = p[2];
      } else {
        // The only flow here that varies with time: the step at t = 2 carries (1, 2, 0) at every
        // node.
        o[0] = 1.0f;
        o[1] = t;
      }
    });
    VarFile tt;
    tt.all_nodes = node_field(m, 1, [&](const float*, float* o) { o[0] = t; });
    VarFile xx;
    xx.all_nodes = node_field(m, 1, [&](const float* p, float* o) { o[0] = p[0]; });
    write_file(dir + "/vel" + std::to_string(k) + ".var", write_varfile(vel, WriteOptions{}));
    write_file(dir + "/tt" + std::to_string(k) + ".var", write_varfile(tt, WriteOptions{}));
    write_file(dir + "/xx" + std::to_string(k) + ".var", write_varfile(xx, WriteOptions{}));
  }
  CaseDescription d;
  d.geometry.model = c.move_y == 0.0f ? TRACE_CASE_GEOMETRY : TRACE_CASE_MOVING;
  if (c.move_y != 0.0f) {
    d.geometry.model_tset = 1;
    d.geometry.model_coords_only = c.coords_only;
  }
  CaseTimeSet ts;
  ts.id = 1;
  ts.nsteps = n;
  ts.start = 0;
  ts.increment = 1;
  ts.times = c.times;
  d.time_sets = {ts};
  const char* names[3][3] = {{"vector per node", "vel", "vel*.var"},
                             {"scalar per node", "tt", "tt*.var"},
                             {"scalar per node", "xx", "xx*.var"}};
  // The order of this table fixes the slots TRACE_VEL, TRACE_TT and TRACE_XX; the optional
  // constant is appended after it to land in TRACE_CC.
  for (auto& nm : names) {
    CaseVariable v;
    v.type_ref = nm[0];
    v.tset = 1;
    v.desc = nm[1];
    v.file = nm[2];
    d.variables.push_back(v);
  }
  if (c.constant) {
    CaseVariable k;
    k.type_ref = "constant per case";
    k.tset = 1;
    k.desc = "cc";
    for (int s = 0; s < n; ++s) k.values.push_back(2.0f * s + 1.0f);
    d.variables.push_back(k);
  }
  write_file(dir + "/" + TRACE_CASE_NAME, case_file_text(d));
}

// c must be the description the dataset was written from, since it selects the geometry name and
// the part labels to build.
std::vector<int> open_trace_case(ServerSession& s, const std::string& dir, const TraceCase& c,
                                 const std::vector<int>& active) {
  if (!read_case_files(s, dir, TRACE_CASE_NAME, c.move_y == 0.0f ? TRACE_CASE_GEOMETRY : TRACE_CASE_MOVING))
    return {};
  std::vector<int> labels = {1};
  if (c.bars || c.shape == Shape::TwoPlanes) labels.push_back(2);
  BuiltParts b = create_parts(s, labels);
  if (b.status != 0 || b.clients.size() != labels.size()) return {};
  for (int v : active) {
    s.command(v == TRACE_VEL ? "add vector" : "add scalar");
    s.send_int(v);
    // The reply is read after each activation, so the next command starts on a drained stream.
    if (s.recv_int() != 0) return {};
  }
  return b.clients;
}

void send_traces(ServerSession& s, const TraceRequestMsg& r) {
  int n = static_cast<int>(r.seeds.size() / 3);
  s.command("traces");
  // The declared count can be overridden to differ from the rows that follow; the second integer
  // stays the real row count, 2 for six seed floats.
  s.send_int(r.seed_count != TRACE_SEEDS_AS_SENT ? r.seed_count : n);
  s.send_int(n);
  s.send_int(r.seed_columns);
  // Columns past the third are padded with 0, and fewer than three cut the seed short: two seeds
  // with four columns send eight floats.
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < r.seed_columns; ++c) s.send_float(c < 3 ? r.seeds[3 * i + c] : 0.0f);
  s.send_floats(r.start_times);
  s.send_int(r.kind);
  s.send_int(r.velocity);
  for (float f : r.factors) s.send_float(f);
  s.send_int(r.steps_per_element);
  s.send_float(r.grow);
  s.send_float(r.halve);
  s.send_float(r.rotation);
  s.send_float(r.max_time);
  s.send_int(r.direction);
  s.send_int(r.surface);
  s.send_float(r.velocity_offset);
  s.send_int(static_cast<int>(r.parts.size()));
  s.send_ints(r.parts);
}

TraceHeader recv_trace_header(ServerSession& s) {
  TraceHeader h;
  // The two counts come first, and a list follows only for a positive count, so reading one for a
  // zero count would take the next data instead.
  int ns = s.recv_int(), nv = s.recv_int();
  if (ns > 0) h.scalars = s.recv_ints();
  if (nv > 0) h.vectors = s.recv_ints();
  return h;
}

std::vector<float> recv_fl2(ServerSession& s, int* rows, int* cols) {
  int r = s.recv_int(), c = s.recv_int();
  if (rows) *rows = r;
  if (cols) *cols = c;
  std::vector<float> v;
  // Stops once the session fails, so the result may hold fewer than rows * cols values.
  for (int i = 0; i < r * c && s.ok(); ++i) v.push_back(s.recv_float());
  return v;
}

namespace {

// The record after its seed index and point count.
void recv_record_body(ServerSession& s, TraceRecord& t, int ns, int nv, bool full) {
  // Reads must keep this order; times and ribs are on the stream only for full records.
  t.pts = recv_fl2(s);
  if (full) {
    t.times = s.recv_floats();
    t.ribs = recv_fl2(s);
  }
  for (int k = 0; k < ns; ++k) t.scalars.push_back(s.recv_floats());
  for (int k = 0; k < nv; ++k) t.vectors.push_back(s.recv_vectors());
}

}  // namespace

TraceRecord recv_trace_record(ServerSession& s, int seed, int ns, int nv, bool full) {
  TraceRecord t;
  t.seed = seed;
  t.n = s.recv_int();
  // A record without points ends at its count, with no arrays after it.
  if (t.n > 0) recv_record_body(s, t, ns, nv, full);
  return t;
}

StreamResult recv_streamlines(ServerSession& s, int ns, int nv, bool full, int passes_per_seed) {
  StreamResult r;
  std::map<int, int> seen;
  while (s.ok()) {
    int seed = s.recv_int();
    if (seed == -1) {
      r.ended = true;
      break;
    }
    // Pass and result records both begin with the seed index, so only the count tells them apart:
    // with two passes per seed, the third occurrence is the result. Erasing the entry then lets
    // the same seed start over.
    if (seen[seed] < passes_per_seed) {
      ++seen[seed];
      r.passes.push_back(recv_trace_record(s, seed, ns, nv, full));
    } else {
      r.results.emplace_back(seed, s.recv_int());
      seen.erase(seed);
    }
  }
  return r;
}

std::vector<TraceRecord> recv_chunks(ServerSession& s, int ns, int nv, bool* ended) {
  std::vector<TraceRecord> out;
  *ended = false;
  while (s.ok()) {
    int seed = s.recv_int();
    if (seed == -1) {
      *ended = true;
      break;
    }
    out.push_back(recv_trace_record(s, seed, ns, nv, true));
  }
  return out;
}

SurfaceStream recv_surface_traces(ServerSession& s, int ns, int nv) {
  SurfaceStream r;
  while (s.ok()) {
    int seed = s.recv_int();
    if (seed == -1) {
      r.ended = true;
      break;
    }
    int n = s.recv_int();
    // The count doubles as the result code: a positive one announces a chunk, anything else closes
    // the seed and has no body.
    if (n <= 0) {
      r.results.emplace_back(seed, n);
      continue;
    }
    TraceRecord t;
    t.seed = seed;
    t.n = n;
    recv_record_body(s, t, ns, nv, true);
    r.chunks.push_back(std::move(t));
  }
  return r;
}

}  // namespace corvexa_test

namespace corvexa_test {
void set_var_span(ServerSession& s, int before, int between, int after) {
  s.command("set timespan info");
  s.send_int(1);
  s.send_int(1);
  s.send_int(1 | 8);  // model variables
  s.send_ints({before, between, after});
}
}  // namespace corvexa_test
