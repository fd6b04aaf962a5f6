// The geometry step of the time-change update in-process, with recording stubs standing in for
// the foreign readers' refresh entries, the measured-part refresh and the periodic copies: which
// reader each data format calls for all parts and for listed parts under each kind of geometry
// change, what the parts are left to rebuild, and the failure paths of the update variants.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "calc/compval.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "partfixture.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"

using namespace corvexa_test;

namespace {

std::vector<std::string> Calls;          // what the stubs were called with, in order
std::map<std::string, int> Answers;      // stub name -> result (0 when absent)
std::vector<std::vector<int>> Frames;    // frame lists handed to the periodic refreshes

std::string slots_text(int n, const int* s) {
  std::string t = "[";
  for (int i = 0; s && i < n; ++i) t += (i ? " " : "") + std::to_string(s[i]);
  return t + "]";
}
int record(const std::string& name, const std::string& args) {
  Calls.push_back(name + " " + args);
  auto it = Answers.find(name);
  return it == Answers.end() ? 0 : it->second;
}
std::string sf(int step, float frac) {
  char b[48];
  snprintf(b, sizeof b, "step=%d frac=%g", step, static_cast<double>(frac));
  return b;
}

}  // namespace

// The stubs are weak aliases: a reader linked in later takes the name, and its rows are then
// no longer checked here.
extern "C" {
int stub_plot3d_coords(int all, int n, const int* s, int step) {
  return record("plot3d_coords", "all=" + std::to_string(all) + " " + slots_text(n, s) + " step=" + std::to_string(step));
}
int stub_userd_coords(int all, int n, const int* s, int step, float frac) {
  return record("userd_coords", "all=" + std::to_string(all) + " " + slots_text(n, s) + " " + sf(step, frac));
}
int stub_fastuns_coords(int all, int n, const int* s, int step, float frac) {
  return record("fastuns_coords", "all=" + std::to_string(all) + " " + slots_text(n, s) + " " + sf(step, frac));
}
int stub_fidap_coords(int step, float frac) { return record("fidap_coords", sf(step, frac)); }
int stub_n3s_coords(int step, float frac) { return record("n3s_coords", sf(step, frac)); }
int stub_fidap_coords_by_parts(int n, const int* s, int step, float frac) {
  return record("fidap_coords_by_parts", slots_text(n, s) + " " + sf(step, frac));
}
int stub_n3s_coords_by_parts(int n, const int* s, int step, float frac) {
  return record("n3s_coords_by_parts", slots_text(n, s) + " " + sf(step, frac));
}
int stub_plot3d_parts_conn() { return record("plot3d_parts_conn", ""); }
int stub_userd_parts_conn(const char* name, int step, float) {
  return record("userd_parts_conn", std::string(name) + " step=" + std::to_string(step));
}
int stub_zomp4_geom(const char* name, int first) { return record("zomp4_geom", std::string(name) + " " + std::to_string(first)); }
int stub_movie_geom(const char* name, int first) { return record("movie_geom", std::string(name) + " " + std::to_string(first)); }
int stub_create_measured_part(int id, int flag) {
  return record("create_measured_part", std::to_string(id) + " " + std::to_string(flag));
}
int stub_pframe_update(int n, int* f) {
  Frames.emplace_back(f, f + n);
  return record("pframe_update", std::to_string(n));
}
int stub_pframe_coord_only_update(int n, int* f) {
  Frames.emplace_back(f, f + n);
  return record("pframe_coord_only_update", std::to_string(n));
}
}

#define STUB(decl, target) decl __attribute__((weak, alias(#target)))
STUB(int update_plot3d_coords(int, int, const int*, int), stub_plot3d_coords);
STUB(int update_userd_coords(int, int, const int*, int, float), stub_userd_coords);
STUB(int update_fastuns_coords(int, int, const int*, int, float), stub_fastuns_coords);
STUB(int update_fidap_coords(int, float), stub_fidap_coords);
STUB(int update_n3s_coords(int, float), stub_n3s_coords);
STUB(int update_fidap_coords_by_parts(int, const int*, int, float), stub_fidap_coords_by_parts);
STUB(int update_n3s_coords_by_parts(int, const int*, int, float), stub_n3s_coords_by_parts);
STUB(int update_plot3d_parts_conn(), stub_plot3d_parts_conn);
STUB(int update_userd_parts_conn(const char*, int, float), stub_userd_parts_conn);
STUB(int readzomp4_geom(const char*, int), stub_zomp4_geom);
STUB(int readmovie_geom(const char*, int), stub_movie_geom);
STUB(int create_measured_part(int, int), stub_create_measured_part);
STUB(int pframe_update(int, int*), stub_pframe_update);
STUB(int pframe_coord_only_update(int, int*), stub_pframe_coord_only_update);

namespace {

#define SAME(a, b) (reinterpret_cast<void*>(&(a)) == reinterpret_cast<void*>(&(b)))
// Every stub a format row may reach is still the one linked.
bool stubs_in_place(int format) {
  switch (format) {
    case DF_PLOT3D: return SAME(update_plot3d_coords, stub_plot3d_coords) && SAME(update_plot3d_parts_conn, stub_plot3d_parts_conn);
    case DF_FIDAP: return SAME(update_fidap_coords, stub_fidap_coords) && SAME(update_fidap_coords_by_parts, stub_fidap_coords_by_parts);
    case DF_N3S: return SAME(update_n3s_coords, stub_n3s_coords) && SAME(update_n3s_coords_by_parts, stub_n3s_coords_by_parts);
    case DF_ZOMP4: return SAME(readzomp4_geom, stub_zomp4_geom);
    case DF_MOVIE: return SAME(readmovie_geom, stub_movie_geom);
    case DF_FASTUNS: return SAME(update_fastuns_coords, stub_fastuns_coords);
    case DF_USERD: return SAME(update_userd_coords, stub_userd_coords) && SAME(update_userd_parts_conn, stub_userd_parts_conn);
    default: return true;
  }
}

constexpr int kMeasuredKind = 12;

class ChangingGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_time_state();
    reset_part_store();
    Calls.clear();
    Answers.clear();
    Frames.clear();
    Computed_order_num = 0;
    ASSERT_NE(make_tset(Tym.modl_geom_tset, {0.0f, 1.0f, 2.0f}), nullptr);
    Tym.modl_geom_span.cur_step = 1.5f;  // between steps 1 and 2
    int step = 0;
    float frac = 0;
    ASSERT_EQ(get_current_tstep(0, 0, &step, &frac), 0);
    ASSERT_EQ(step, 1);
    snprintf(Modl_geom_name, FILENAME_BUF, "%s", "plain.geo");
    // slots 0 and 1 dataset parts, slot 2 a measured part, slot 3 a measured periodic copy
    for (int client : {3, 5, 8, 9}) ASSERT_GE(add_test_part(client, 4), 0);
    Parts[2]->part_kind = kMeasuredKind;
    Parts[3]->part_kind = kMeasuredKind;
    Parts[3]->pframe_instance = 1;
    for (int s = 0; s < Numparts; ++s) stale(Parts[s]);
  }
  void TearDown() override {
    reset_part_store();
    reset_time_state();
  }
  // Everything a re-read may leave stale, marked as built.
  static void stale(PART* p) {
    p->map_built = p->nsided_map_built = 1;
    p->plane_normal_set = 1;
    p->nbord_nodes = 4;
    p->nfeat_nodes = 4;
  }
};

struct Row {
  int format;
  int change;
  std::vector<std::string> all;     // calls of changing_geometry
  std::vector<std::string> listed;  // calls of changing_geometry_transient for slots 0 and 2
};

const std::string kSF = "step=1 frac=0.5";

std::vector<Row> table_rows() {
  std::vector<Row> rows;
  for (int f = 1; f <= 11; ++f)
    if (f != DF_CASE) rows.push_back({f, 0, {}, {}});  // a static dataset reads nothing
  const std::vector<Row> changing = {
      {DF_PLOT3D, 1, {"plot3d_coords all=1 [] step=1"}, {"plot3d_coords all=0 [0 2] step=1"}},
      {DF_PLOT3D, 2, {"plot3d_parts_conn "}, {"plot3d_parts_conn "}},
      {DF_FIDAP, 1, {"fidap_coords " + kSF}, {"fidap_coords_by_parts [0 2] " + kSF}},
      {DF_FIDAP, 2, {}, {}},
      {DF_N3S, 1, {"n3s_coords " + kSF}, {"n3s_coords_by_parts [0 2] " + kSF}},
      {DF_N3S, 2, {}, {}},
      {DF_ESTET, 1, {}, {}},
      {DF_ESTET, 2, {}, {}},
      {DF_ZOMP4, 1, {}, {}},
      {DF_ZOMP4, 2, {"zomp4_geom plain.geo 0"}, {"zomp4_geom plain.geo 0"}},
      {DF_MOVIE, 1, {}, {}},
      {DF_MOVIE, 2, {"movie_geom plain.geo 0"}, {"movie_geom plain.geo 0"}},
      {DF_ANSYS, 1, {}, {}},
      {DF_ANSYS, 2, {}, {}},
      {DF_ABAQUS, 1, {}, {}},
      {DF_ABAQUS, 2, {}, {}},
      {DF_FASTUNS, 1, {"fastuns_coords all=1 [] " + kSF}, {"fastuns_coords all=0 [0 2] " + kSF}},
      {DF_FASTUNS, 2, {}, {}},  // no reader, yet the maps are dropped
      {DF_USERD, 1, {"userd_coords all=1 [] " + kSF}, {"userd_coords all=0 [0 2] " + kSF}},
      {DF_USERD, 2, {"userd_parts_conn plain.geo step=1"}, {"userd_parts_conn plain.geo step=1"}},
  };
  rows.insert(rows.end(), changing.begin(), changing.end());
  return rows;
}

}  // namespace

TEST_F(ChangingGeometry, EachFormatCallsItsRefreshAndLeavesPartsToRebuild) {
  const int listed[2] = {0, 2};
  int checked = 0;
  for (const Row& r : table_rows()) {
    SCOPED_TRACE("format " + std::to_string(r.format) + " change " + std::to_string(r.change));
    if (!stubs_in_place(r.format)) continue;  // the real reader is linked in
    ++checked;
    for (bool all : {true, false}) {
      SCOPED_TRACE(all ? "all parts" : "listed parts");
      SetUp();
      Data_format = r.format;
      Geom_change = r.change;
      const int rc = all ? changing_geometry() : changing_geometry_transient(2, listed);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Calls, all ? r.all : r.listed);
      // the formats whose connectivity is re-read
      const bool conn = r.change == 2 && (r.format == DF_PLOT3D || r.format == DF_ZOMP4 || r.format == DF_MOVIE ||
                                          r.format == DF_FASTUNS || r.format == DF_USERD);
      for (int s = 0; s < Numparts; ++s) {
        SCOPED_TRACE(s);
        const PART* p = Parts[s];
        const bool touched = p->part_kind != kMeasuredKind && (all || s == 0);
        EXPECT_EQ(p->map_built, conn && touched ? 0 : 1);
        EXPECT_EQ(p->nsided_map_built, conn && touched ? 0 : 1);
        EXPECT_EQ(p->nfeat_nodes, conn && touched ? 0 : 4);
        const bool reread = (conn || r.change == 1) && touched;
        EXPECT_EQ(p->plane_normal_set, reread ? 0 : 1);
        EXPECT_EQ(p->nbord_nodes, reread ? 0 : 4);
        EXPECT_EQ(p->update_pending, 0);
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(ChangingGeometry, NoCurrentStepMarksPartsPendingAndReadsNothing) {
  for (int change : {0, 1, 2}) {
    SCOPED_TRACE(change);
    SetUp();
    Data_format = DF_USERD;
    Geom_change = change;
    Tym.modl_geom_span.cur_step = Undef_value;
    EXPECT_EQ(changing_geometry(), 0);
    EXPECT_TRUE(Calls.empty());
    for (int s = 0; s < Numparts; ++s) EXPECT_EQ(Parts[s]->update_pending, Parts[s]->part_kind == kMeasuredKind ? 0 : 1);
  }
}

TEST_F(ChangingGeometry, FailingRefreshStopsTheUpdateBeforeAnyLoad) {
  if (!stubs_in_place(DF_USERD)) GTEST_SKIP() << "plug-in reader linked in";
  // an active scalar whose load would report its per-case location
  const int v = make_var(VORIG_MODEL, SCALAR, 1);
  ASSERT_GT(v, 0);
  Vars[v]->vref = PER_CASE;
  Vars[v]->active = 1;
  Data_format = DF_USERD;
  Geom_change = 1;
  Answers["userd_coords"] = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(update_results(), 3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, 3);
  EXPECT_NE(err.find("changing transient model and/or measured geometry"), std::string::npos);
  EXPECT_NE(err.find("changing model and/or measured geometry"), std::string::npos);
  EXPECT_EQ(err.find("vars->vref"), std::string::npos) << "nothing reloaded";

  // the same update after a good refresh does load (and the load reports the location)
  Answers.clear();
  Cx_err = 0;
  testing::internal::CaptureStderr();
  update_results();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vars->vref"), std::string::npos);

  // listed variables: with an empty recompute list the last load's status is returned
  Cx_err = 0;
  const int vars[2] = {v, v}, classes[2] = {NCLASS_CONSTANT, NCLASS_SCALAR};
  testing::internal::CaptureStderr();
  EXPECT_EQ(update_some_results(2, vars, classes, 0, nullptr), CXE_COMPARE);
  testing::internal::GetCapturedStderr();
  Cx_err = 0;
  EXPECT_EQ(update_some_results(0, vars, classes, 0, nullptr), 0) << "nothing loaded";
}

TEST_F(ChangingGeometry, MeasuredRefreshSkipsCopiesAndReportsItsFailure) {
  // the calls are seen through the stub only; the real measured builder is tested on its own
  if (!SAME(create_measured_part, stub_create_measured_part)) GTEST_SKIP() << "measured part builder linked";
  Data_format = DF_ABAQUS;  // no coordinate reader: only the measured parts move
  Mgeom_change = 1;
  EXPECT_EQ(changing_geometry(), 0);
  EXPECT_EQ(Calls, std::vector<std::string>{"create_measured_part 2 1"}) << "the periodic copy in slot 3 is skipped";

  SetUp();
  Data_format = DF_ABAQUS;
  Mgeom_change = 1;
  ASSERT_GE(add_test_part(11, 4), 0);  // a second measured part after the copy
  Parts[4]->part_kind = kMeasuredKind;
  Answers["create_measured_part"] = 4;
  testing::internal::CaptureStderr();
  EXPECT_EQ(update_results_select_computed(0, nullptr), 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Calls, std::vector<std::string>{"create_measured_part 2 1"}) << "the first failure ends the loop";
  EXPECT_NE(err.find("updating measured part"), std::string::npos);
  EXPECT_NE(err.find("changing transient model and/or measured geometry"), std::string::npos);
}

TEST_F(ChangingGeometry, PathlineUpdateOfAStaticDatasetReadsNothing) {
  // the calls are seen through the stub only; the real measured builder is tested on its own
  if (!SAME(create_measured_part, stub_create_measured_part)) GTEST_SKIP() << "measured part builder linked";
  const int slots[2] = {0, 1};
  for (int format : {DF_PLOT3D, DF_USERD, DF_FASTUNS, DF_FIDAP}) {
    SCOPED_TRACE(format);
    Data_format = format;
    Calls.clear();
    EXPECT_EQ(update_results_transient(0, nullptr, 2, slots), 0);
    EXPECT_TRUE(Calls.empty());
  }
  // with changing measured geometry only the measured refresh runs
  Data_format = DF_USERD;
  Mgeom_change = 1;
  EXPECT_EQ(update_results_transient(0, nullptr, 2, slots), 0);
  EXPECT_EQ(Calls, std::vector<std::string>{"create_measured_part 2 1"});
}

TEST_F(ChangingGeometry, PeriodicPassesRefreshTheRecordedFramesOnly) {
  Data_format = DF_ANSYS;
  Parts[0]->pframe_num = 2;
  Parts[2]->pframe_num = 3;  // measured members count as well
  Parts[1]->pframe_num = 0;
  struct Case {
    int change;
    const char* call;
  };
  for (const Case& c : {Case{2, "pframe_update 4"}, Case{1, "pframe_coord_only_update 4"}, Case{0, nullptr}}) {
    SCOPED_TRACE(c.change);
    Calls.clear();
    Frames.clear();
    Geom_change = c.change;
    EXPECT_EQ(update_results(), 0);
    if (!c.call) {
      EXPECT_TRUE(Calls.empty());
      continue;
    }
    EXPECT_EQ(Calls, std::vector<std::string>{c.call});
    ASSERT_EQ(Frames.size(), 1u);
    EXPECT_EQ(Frames[0], (std::vector<int>{2, 0, 3, 0}));
  }
  // a part that left its frame (here: became a derived part) leaves no stale number behind
  Parts[2]->part_kind = 5;
  Geom_change = 2;
  Calls.clear();
  Frames.clear();
  update_results();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0], (std::vector<int>{2, 0, 0, 0}));
  // no part in a frame: nothing refreshed
  Parts[0]->pframe_num = 0;
  Parts[2]->pframe_num = 0;
  Calls.clear();
  update_results();
  EXPECT_TRUE(Calls.empty());
}
