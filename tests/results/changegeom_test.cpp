// The geometry step of the time-change update in-process, with recording stubs standing in for
// the format rows' refresh entries, the measured-part refresh and the periodic copies: which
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

// What each format's refresh is called in the records.
const char* format_word(int format) {
  switch (format) {
    case DF_PLOT3D: return "plot3d";
    case DF_FIDAP: return "fidap";
    case DF_N3S: return "n3s";
    case DF_ESTET: return "estet";
    case DF_ZOMP4: return "zomp4";
    case DF_MOVIE: return "movie";
    case DF_FASTUNS: return "fastuns";
    case DF_USERD: return "userd";
    default: return "other";
  }
}
std::string coords_name() { return std::string(format_word(Data_format)) + "_coords"; }

int stub_coords_all(int step, float frac) { return record(coords_name(), "all=1 [] " + sf(step, frac)); }
int stub_coords_parts(int n, const int* s, int step, float frac) {
  return record(coords_name(), "all=0 " + slots_text(n, s) + " " + sf(step, frac));
}
int stub_conn_reread(const char* name, int step, float frac) {
  return record(std::string(format_word(Data_format)) + "_conn", std::string(name) + " " + sf(step, frac));
}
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

// Every format's real row with the refreshes it has replaced by recording stubs; a refresh the
// row lacks stays absent, so the calls seen are the ones the table gives the format.
struct StandIns {
  StandIns() {
    for (int f = 0; f < NUM_DATA_FORMATS; ++f) {
      FormatReader& r = rows[f];
      r = Format_readers[f];
      if (r.coord_update_all) r.coord_update_all = stub_coords_all;
      if (r.coord_update_parts) r.coord_update_parts = stub_coords_parts;
      if (r.conn_reread) r.conn_reread = stub_conn_reread;
      set_format_row(f, &r);
    }
    Part_builders.create_measured_part = stub_create_measured_part;
    Part_builders.pframe_update = stub_pframe_update;
    Part_builders.pframe_coord_only_update = stub_pframe_coord_only_update;
  }
  ~StandIns() {
    for (int f = 0; f < NUM_DATA_FORMATS; ++f) set_format_row(f, nullptr);
    Part_builders = default_part_builders();
  }
  FormatReader rows[NUM_DATA_FORMATS] = {};
};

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
  StandIns stand_ins;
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
      {DF_PLOT3D, 1, {"plot3d_coords all=1 [] " + kSF}, {"plot3d_coords all=0 [0 2] " + kSF}},
      {DF_PLOT3D, 2, {"plot3d_conn plain.geo " + kSF}, {"plot3d_conn plain.geo " + kSF}},
      {DF_FIDAP, 1, {"fidap_coords all=1 [] " + kSF}, {"fidap_coords all=0 [0 2] " + kSF}},
      {DF_FIDAP, 2, {}, {}},
      {DF_N3S, 1, {"n3s_coords all=1 [] " + kSF}, {"n3s_coords all=0 [0 2] " + kSF}},
      {DF_N3S, 2, {}, {}},
      {DF_ESTET, 1, {}, {}},
      {DF_ESTET, 2, {}, {}},
      {DF_ZOMP4, 1, {}, {}},
      {DF_ZOMP4, 2, {"zomp4_conn plain.geo " + kSF}, {"zomp4_conn plain.geo " + kSF}},
      {DF_MOVIE, 1, {}, {}},
      {DF_MOVIE, 2, {"movie_conn plain.geo " + kSF}, {"movie_conn plain.geo " + kSF}},
      {DF_ANSYS, 1, {}, {}},
      {DF_ANSYS, 2, {}, {}},
      {DF_ABAQUS, 1, {}, {}},
      {DF_ABAQUS, 2, {}, {}},
      {DF_FASTUNS, 1, {"fastuns_coords all=1 [] " + kSF}, {"fastuns_coords all=0 [0 2] " + kSF}},
      {DF_FASTUNS, 2, {}, {}},  // no reader, yet the maps are dropped
      {DF_USERD, 1, {"userd_coords all=1 [] " + kSF}, {"userd_coords all=0 [0 2] " + kSF}},
      {DF_USERD, 2, {"userd_conn plain.geo " + kSF}, {"userd_conn plain.geo " + kSF}},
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
