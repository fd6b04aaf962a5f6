/*
 * Builds a block of hexa cells with variables computed from its coordinates, loads it into a
 * running server, and decodes the part stream the server sends back. Opening goes from files on
 * disk to reading the case, creating the part and activating the variables, each step relying on
 * the one before. recv_realtime_part turns the stream into a RealtimePart, which realtime_elements
 * and realtime_triangle_area then examine without touching the session.
 */
#include "support/realtimecase.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

CaseVariable case_var(const char* type, const char* desc, const char* file) {
  CaseVariable v;
  v.type_ref = type;
  v.desc = desc;
  v.file = file;
  return v;
}

namespace {

// Values are laid out cell by cell, so their number must be the cell count times `components`: 24
// floats for a vector on 2 x 2 x 2 cells.
VarFile elem_file(int components, std::vector<float> values) {
  VarSection s;
  s.keyword = "hexa8";
  s.values = std::move(values);
  VarFile f;
  f.components = components;
  f.parts = {{kRtBlock, {s}}};
  return f;
}

}  // namespace

// The session must already be started. Node values are computed from the same m.xyz that goes into
// the geometry file, so the two agree.
bool open_realtime_dataset(ServerSession& s, const std::string& dir, int nx, int ny, int nz) {
  GeomModel m;
  m.parts = {hexa_grid_part(m, kRtBlock, nx, ny, nz)};
  const WriteOptions o;
  write_file(dir + "/rt.geo", write_geometry(m, o));
  VarFile temp, nvel, stress;
  temp.components = 1;
  nvel.components = 3;
  stress.components = 6;
  for (int n = 0; n < m.nnodes(); ++n) {
    const float x = m.xyz[3 * n], y = m.xyz[3 * n + 1], z = m.xyz[3 * n + 2];
    temp.all_nodes.push_back(rt_temp(x, y, z));
    for (float c : rt_node_vel(x, y, z)) nvel.all_nodes.push_back(c);
    for (float c : {x, y, z, 0.0f, 0.0f, 0.0f}) stress.all_nodes.push_back(c);
  }
  std::vector<float> centres, ids;
  const ElemSection& hexa = m.parts[0].sections[0];
  for (int e = 0; e < hexa.count(); ++e) {
    float c[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k)
      for (int a = 0; a < 3; ++a) c[a] += m.xyz[3 * (hexa.conn[8 * e + k] - 1) + a] / 8.0f;
    centres.insert(centres.end(), {c[0], c[1], c[2]});
    ids.push_back(rt_cell_id(c[0], c[1], c[2]));
  }
  write_file(dir + "/temp.var", write_varfile(temp, o));
  write_file(dir + "/cvel.var", write_varfile(elem_file(3, centres), o));
  write_file(dir + "/nvel.var", write_varfile(nvel, o));
  write_file(dir + "/cid.var", write_varfile(elem_file(1, ids), o));
  write_file(dir + "/stress.var", write_varfile(stress, o));
  CaseDescription d;
  d.geometry.model = "rt.geo";
  // The kRt slot constants count these entries from 1, so the order here must match them.
  d.variables = {case_var("scalar per node", "temp", "temp.var"), case_var("vector per element", "cvel", "cvel.var"),
                 case_var("vector per node", "nvel", "nvel.var"), case_var("scalar per element", "cid", "cid.var"),
                 case_var("tensor symm per node", "stress", "stress.var")};
  write_file(dir + "/rt.case", case_file_text(d));
  if (!read_case_files(s, dir, "rt.case", "rt.geo")) return false;
  if (create_parts(s, {kRtBlock}).clients != std::vector<int>{kRtBlock}) return false;
  return activate_variables(s, {{"add scalar", kRtTemp},
                                {"add vector", kRtCellVel},
                                {"add vector", kRtNodeVel},
                                {"add scalar", kRtCellId},
                                {"add tensor", kRtStress}});
}

bool activate_variables(ServerSession& s, const std::vector<std::pair<const char*, int>>& adds) {
  bool ok = true;
  for (const auto& [cmd, slot] : adds) {
    s.command(cmd);
    s.send_int(slot);
    // The receive stands left of && so that it runs even after an earlier failure; the other way
    // round, a reply would stay unread and shift the ones after it.
    ok = s.recv_int() == 0 && ok;
  }
  return ok && s.ok();
}

std::unique_ptr<ServerSession> start_realtime_session(const std::string& dir, bool pipes) {
  ServerOptions o;
  o.workdir = dir;
  o.pipes = pipes;
  auto s = std::make_unique<ServerSession>(o);
  // These checks record a test failure without stopping, so the session is returned even when it
  // didn't start or the dataset didn't open.
  EXPECT_TRUE(s->start());
  EXPECT_TRUE(open_realtime_dataset(*s, dir));
  return s;
}

RealtimePart recv_realtime_part(ServerSession& s, int components) {
  RealtimePart p;
  p.rows = s.recv_int();
  p.columns = s.recv_int();
  // Unexpected counts end the reading with flag still -1 and the rest of the stream unread. Zero
  // columns is accepted and gives empty rows.
  if (p.rows != 3 || p.columns < 0) return p;
  for (std::vector<float>* row : {&p.x, &p.y, &p.z})
    for (int i = 0; i < p.columns; ++i) row->push_back(s.recv_float());
  p.conn = s.recv_ints();
  p.flag = s.recv_int();
  // Any other flag means no values are read, and `values` stays empty. `components` must fit the
  // active variable, since it decides how the data is received.
  if (p.flag == 0) p.values = components == 3 ? s.recv_vectors() : s.recv_floats();
  return p;
}

// Leftover entries too few for a whole element are dropped: 7 entries at 3 per element give two
// elements. A nodes_per of 0 or less gives none.
std::vector<std::vector<int>> realtime_elements(const RealtimePart& p, int nodes_per) {
  std::vector<std::vector<int>> out;
  for (size_t at = 0; nodes_per > 0 && at + static_cast<size_t>(nodes_per) <= p.conn.size(); at += nodes_per)
    out.emplace_back(p.conn.begin() + static_cast<long>(at), p.conn.begin() + static_cast<long>(at) + nodes_per);
  return out;
}

// Needs at least three entries in `tri`; only the first three are used.
float realtime_triangle_area(const RealtimePart& p, const std::vector<int>& tri) {
  auto at = [&](int n, int a) {
    const std::vector<float>& row = a == 0 ? p.x : a == 1 ? p.y : p.z;
    // Node numbers index the rows directly, since entry 0 is part of each row. A number out of
    // range yields NaN, which carries through to the area and makes comparisons with it false.
    return n >= 0 && static_cast<size_t>(n) < row.size() ? row[static_cast<size_t>(n)] : NAN;
  };
  float u[3], v[3];
  for (int a = 0; a < 3; ++a) {
    u[a] = at(tri[1], a) - at(tri[0], a);
    v[a] = at(tri[2], a) - at(tri[0], a);
  }
  // The cross product of two edges is twice the area as a vector: corners (0,0,0), (1,0,0),
  // (0,1,0) give (0,0,1) and an area of 0.5.
  const float c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5f * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

}  // namespace corvexa_test
