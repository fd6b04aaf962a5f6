// ABAQUS results: increments as time steps, the variables registered from the records, the
// loaders of nodal, per-element and vector values at a step (blended), and node values.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "readers/abaqusread.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "support/abaquswriter.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/stepcase.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// Two quads (ids 11, 12) on six nodes with labels 101..106.
AbaqusModel two_quads() {
  AbaqusModel m;
  // Two rows of three nodes: k % 3 is the column and the integer division k / 3 the row, so k = 4
  // is label 105 at (1, 1). The division must stay in int, ahead of the cast.
  for (int k = 0; k < 6; ++k) m.nodes.push_back({101 + k, static_cast<double>(k % 3), static_cast<double>(k / 3), 0.0});
  // Corners run around the quad: (0,0), (1,0), (1,1), (0,1). Both elements share the edge 102-105.
  m.elems.push_back({11, "S4R", {101, 102, 105, 104}});
  m.elems.push_back({12, "S4R", {102, 103, 106, 105}});
  return m;
}

AbaqusIncrement inc(double t, std::vector<AbaqusRec> recs = {}) { return AbaqusIncrement{t, std::move(recs)}; }

// A registered variable as the tests compare it: the code string the loaders are called with, the
// value type, and whether it lives per node or per element.
struct VarSeen {
  std::string code;
  int type, location;
};

// Runs every test on both file forms; the parameter is true for binary and false for ASCII.
// Variables, parts, time sets and the open results file are global state, so they are reset around
// each test. Tests that scan several models in one body share that state between scans and clear
// what they need themselves.
class AbaqusResults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("abaqusresults");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    // Byte order flag for the binary files, which scan() writes with default options.
    SwapBytes = 1;
    // Under 0 the nodal loaders take a node's first section point, under 1 its last. Tests that
    // set it to 1 put it back before they go on.
    Replace = 0;
    reset_part_store();
    reset_time_state();
    vars_free_all();
  }
  void TearDown() override {
    // The results file stays open after a scan, because the loaders take a code and a step but no
    // file name.
    close_abaqus_file();
    free_q_files();
    reset_part_store();
    vars_free_all();
    Replace = 0;
  }
  bool binary() const { return GetParam(); }
  // Reads the model and scans the results; the scan's result.
  int scan(const AbaqusModel& m) {
    // Geometry and results lie in the same r.fil, which is read twice: once for the model, once
    // for the increments. The bare name is found through Data_path, set in SetUp.
    std::vector<AbaqusRec> recs = abaqus_model_records(m);
    write_file(dir_ + "/r.fil", binary() ? abaqus_binary(recs) : abaqus_ascii(recs));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int g = read_abaqus("r.fil", 1);
    // If the geometry read fails the results are not tried, and -100 comes back, a value that no
    // test expects, so it cannot pass for a result of the scan.
    int rc = g == 0 ? readabaqus_resu("r.fil") : -100;
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  // Registered variables by name, skipping empty slots, slots without a file name and blank names.
  // If two slots had the same name, the later one would be kept.
  std::map<std::string, VarSeen> vars() {
    std::map<std::string, VarSeen> out;
    for (int v = 0; v < Vsum.alloc; ++v)
      if (Vars && Vars[v] && Vars[v]->modl.r && Vars[v]->name[0])
        out[Vars[v]->name] = {Vars[v]->modl.r->fname, Vars[v]->type, static_cast<int>(Vars[v]->vref)};
    return out;
  }
  // Slot of the first variable with this name, or -1. The slot number is what the node value and
  // per-element calls take, where the nodal loaders take the code.
  int slot_of(const std::string& name) {
    for (int v = 0; v < Vsum.alloc; ++v)
      if (Vars && Vars[v] && name == Vars[v]->name) return v;
    return -1;
  }
  std::vector<float> times() { return tset_times(get_tset_index(0, 0)); }
  // Scalar per node, by node label.
  std::map<int, float> scalars(const char* code, int step, float frac) {
    // Filled with -7 so that an entry the loader leaves untouched differs from the 0 expected of a
    // node the step does not list. The extra entry makes room for positions up to Number_unodes.
    std::vector<float> v(static_cast<size_t>(Number_unodes) + 1, -7.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readabaqus_scal(code, v.data(), nullptr, step, frac), 0);
    // Replaces the messages kept from the scan, so checks on the scan's err_ have to come before
    // the first load.
    err_ = testing::internal::GetCapturedStderr();
    std::map<int, float> out;
    for (int l = 101; l <= 106; ++l) {
      int pos = 0;
      // Values are stored by node position, not by label; a label without a position gets no entry
      // in the map.
      if (hash_for_ids_abaqus(l, 0, &pos)) out[l] = v[static_cast<size_t>(pos)];
    }
    return out;
  }
  std::vector<float> vectors(const char* code, int step, float frac, int label) {
    // Three floats per node: the components of the node at position pos start at 3 * pos.
    std::vector<float> v(3 * (static_cast<size_t>(Number_unodes) + 1), -7.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readabaqus_vect(code, v.data(), nullptr, step, frac), 0);
    err_ = testing::internal::GetCapturedStderr();
    int pos = 0;
    EXPECT_TRUE(hash_for_ids_abaqus(label, 0, &pos));
    return {v[3 * pos], v[3 * pos + 1], v[3 * pos + 2]};
  }
  // Per-element value of element id 11 or 12 (row 0 or 1 of the quads of part 0).
  float elem(int var, int row) {
    // The per-element loader writes into the part's own storage instead of a caller's buffer, so
    // readabaqus_scalperelem has to run for this variable first.
    const PVAR* pv = Parts[0]->va[var];
    return pv->re->e[Qua04][row][0];
  }

  std::string dir_, out_, err_;
};

TEST_P(AbaqusResults, IncrementsBecomeTimeSteps) {
  struct Case {
    const char* what;
    std::vector<AbaqusIncrement> incs;
    int rc;
    std::vector<float> times;
  } cases[] = {
      {"one increment", {inc(0.5, {abaqus_node_values(201, 101, {1.0})})}, 0, {0.5f}},
      {"equal increments",
       {inc(0.0, {abaqus_node_values(201, 101, {1.0})}), inc(1.0, {abaqus_node_values(201, 101, {2.0})}),
        inc(2.0, {abaqus_node_values(201, 101, {3.0})})},
       0,
       {0.0f, 1.0f, 2.0f}},
      {"a longer second increment",
       {inc(0.0, {abaqus_node_values(201, 101, {1.0})}),
        inc(1.0, {abaqus_node_values(201, 101, {2.0}), abaqus_node_values(201, 102, {2.0})}),
        inc(2.0, {abaqus_node_values(201, 101, {3.0})})},
       0,
       {0.0f, 1.0f, 2.0f}},
      {"equal times", {inc(1.0), inc(1.0)}, 0, {1.0f, 1.0f}},
      {"a time going back", {inc(2.0), inc(1.0)}, -10, {}},
      {"a time below 0", {inc(-1.0)}, -10, {}},
  };
  // All cases run in one fixture, so times and variables of the case before are dropped first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_time_state();
    vars_free_all();
    AbaqusModel m = two_quads();
    m.results = c.incs;
    ASSERT_EQ(scan(m), c.rc) << err_;
    // After a refused scan the times are not looked at.
    if (c.rc != 0) continue;
    EXPECT_EQ(times(), c.times);
    EXPECT_EQ(Times_offsets_count, static_cast<int>(c.times.size()));
    // Analysis_Time is registered from two steps on; a single increment has none.
    EXPECT_EQ(slot_of("Analysis_Time") >= 0, c.times.size() > 1);
  }
  // Many steps grow the offsets past their first capacity.
  reset_time_state();
  vars_free_all();
  AbaqusModel m = two_quads();
  // Each step's value is its own index, so an offset lost or shifted while the table grows would
  // read as another number than 321 at step 321.
  for (int k = 0; k < 450; ++k) m.results.push_back(inc(k, {abaqus_node_values(201, 101, {double(k)})}));
  ASSERT_EQ(scan(m), 0);
  ASSERT_EQ(Times_offsets_count, 450);
  EXPECT_EQ(scalars("201", 321, 0.0f)[101], 321.0f);
}

// A file that holds a model but no increment is no error: the scan returns 0, the single time 0
// stays and no variable appears.
TEST_P(AbaqusResults, NoIncrementLeavesTheTimesAlone) {
  AbaqusModel m = two_quads();
  m.increments = 0;
  EXPECT_EQ(scan(m), 0);
  EXPECT_EQ(times(), std::vector<float>{0.0f});
  EXPECT_TRUE(vars().empty());
}

TEST_P(AbaqusResults, VariablesOfTheRecordsAreRegistered) {
  AbaqusModel m = two_quads();
  // Element value records carry no id or place of their own; they belong to the last header before
  // them. A header's fourth argument is the location and its last two are d and s. Records 101,
  // 104 and 201 bring their node label along and do not depend on the header, which is why they
  // register here under location 2.
  m.results = {inc(0.0, {abaqus_header(11, 1, 1, 1, 2, 1), abaqus_values(11, {1, 2, 3}), abaqus_values(12, {1, 2, 3}),
                         abaqus_values(401, {1, 2, 3}), abaqus_values(2, {5}), abaqus_values(27, {0.1}),
                         abaqus_header(101, 0, 1, 4, 3, 3), abaqus_values(21, {1, 2, 3, 4, 5, 6}),
                         abaqus_header(11, 1, 1, 2, 3, 3), abaqus_values(22, {1}), abaqus_values(18, {1}),
                         abaqus_node_values(101, 101, {1, 2, 3}), abaqus_node_values(104, 101, {1, 2, 3}),
                         abaqus_node_values(201, 101, {1}),
                         abaqus_header(11, 1, 1, 3, 3, 3), abaqus_values(23, {1}),
                         abaqus_values(1511, {1, 2, 3})})};
  ASSERT_EQ(scan(m), 0);
  auto v = vars();
  // For component variables the code joins a value's place and its record key: thousands of 3, 4,
  // 5 stand for values 1 to 3 and 13, 14, 15 for components 4 to 6. So 5011 is value 3 of record
  // 11, and 14021 is component 5 of record 21. Variables taken whole use the plain key. The strain
  // is per node because its header has location 4.
  std::map<std::string, VarSeen> want = {
      {"Stress_comp1", {"3011", SCALAR, PER_ELEM}},   {"Stress_comp3", {"5011", SCALAR, PER_ELEM}},
      {"Stress_comp4", {"13011", SCALAR, PER_ELEM}},  {"Stress_comp6", {"15011", SCALAR, PER_ELEM}},
      {"Mises", {"3012", SCALAR, PER_ELEM}},          {"Hydrostatic", {"5012", SCALAR, PER_ELEM}},
      {"Prin_Stress_1", {"3401", SCALAR, PER_ELEM}},  {"Prin_Stress_2", {"4401", SCALAR, PER_ELEM}},
      {"Temperature2", {"2", SCALAR, PER_ELEM}},      {"Shell_Thickness", {"27", SCALAR, PER_ELEM}},
      {"Strain_comp5", {"14021", SCALAR, PER_NODE}},  {"Displacement", {"101", VECTOR, PER_NODE}},
      {"ReactionForces", {"104", VECTOR, PER_NODE}},  {"Temperature", {"201", SCALAR, PER_NODE}},
  };
  std::string names;
  for (const auto& [name, w] : v) names += "[" + name + "]";
  for (const auto& [name, w] : want) {
    SCOPED_TRACE(name + " in " + names);
    // Checked before the lookups below, since [] would add a blank entry for a missing name.
    ASSERT_TRUE(v.count(name));
    EXPECT_EQ(v[name].code, w.code);
    EXPECT_EQ(v[name].type, w.type);
    EXPECT_EQ(v[name].location, w.location);
  }
  // d = 2, s = 1: two principal stresses; skipped locations register nothing but 101, 104, 201;
  // no contact output without its 1504 record.
  for (const char* absent : {"Prin_Stress_3", "Plastic_Strn_comp1", "Pore_Acous_Press", "Creep_Strain_comp1",
                             "Contact_Pressure"})
    EXPECT_FALSE(v.count(absent)) << absent;
  const std::string line = "====> Variable values at the nodes of an element are not allowed.\n";
  EXPECT_EQ(err_.find(line), err_.rfind(line)) << "warned once per pass";
  // The comparison before this also holds when the line is missing altogether, as both searches
  // then give npos; this one shows that it was printed.
  EXPECT_NE(err_.find(line), std::string::npos);
  // The location 3 header comes after the location 2 one, whose warning has already been given.
  EXPECT_EQ(err_.find("associated with rebar"), std::string::npos) << "the warning is given once";
}

// The second word of the 1504 record decides the shear tractions: 3 gives Shear_Traction_2, 2
// stops at Shear_Traction_1. A 1504 record of three words registers no contact variable. For the
// principal stresses d = s = 1 gives two, d = s = 3 gives three and zeros give none.
TEST_P(AbaqusResults, ContactAndPrincipalCounts) {
  struct Case {
    std::vector<int> contact_node;
    int d, s;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{101, 3}, 1, 1, {"Contact_Pressure", "Shear_Traction_2", "Prin_Stress_2"}, {"Prin_Stress_3"}},
      {{101, 2}, 3, 3, {"Contact_Pressure", "Shear_Traction_1", "Prin_Stress_3"}, {"Shear_Traction_2"}},
      {{101, 2, 7}, 0, 0, {}, {"Contact_Pressure", "Prin_Stress_1"}},
  };
  for (const Case& c : cases) {
    reset_time_state();
    vars_free_all();
    AbaqusModel m = two_quads();
    // The 1511 record has no node label, so the 1504 record that names the node has to come right
    // before it.
    m.results = {inc(0.0, {abaqus_header(11, 1, 1, 1, c.d, c.s), abaqus_values(401, {1, 2, 3}),
                           abaqus_ints(1504, c.contact_node), abaqus_values(1511, {1, 2, 3})})};
    ASSERT_EQ(scan(m), 0);
    auto v = vars();
    for (const std::string& p : c.present) EXPECT_TRUE(v.count(p)) << p;
    for (const std::string& a : c.absent) EXPECT_FALSE(v.count(a)) << a;
    if (v.count("Contact_Pressure")) {
      // Contact values are per node even though the header in force here is that of an element.
      EXPECT_EQ(v["Contact_Pressure"].location, PER_NODE);
    }
  }
}

// Node 101: a nodal header then a stress record; node 102: two section points.
AbaqusModel nodal_stress(double second_first) {
  AbaqusModel m = two_quads();
  // Step 1 holds the values of step 0 doubled, so each blended value is easy to work out. The
  // header's third argument is the section point: node 102 has points 1 and 2, node 101 has one.
  // The stress of element 11 at the end must not leak into the nodal values.
  auto step = [&](double t, double scale) {
    return inc(t, {abaqus_header(101, 0, 1, 4, 3, 3), abaqus_values(11, {1 * scale, 2 * scale, 3 * scale}),
                   abaqus_header(102, 0, 1, 4, 3, 3), abaqus_values(11, {second_first * scale, 20 * scale, 30 * scale}),
                   abaqus_header(102, 0, 2, 4, 3, 3), abaqus_values(11, {40 * scale, 50 * scale, 60 * scale}),
                   abaqus_node_values(201, 103, {7 * scale}), abaqus_header(11, 1, 1, 1, 2, 1),
                   abaqus_values(12, {9 * scale})});
  };
  m.results = {step(0.0, 1.0), step(1.0, 2.0)};
  return m;
}

TEST_P(AbaqusResults, NodalScalarsFollowTheHeaderAndTheShellSide) {
  ASSERT_EQ(scan(nodal_stress(10.0)), 0);
  // Code 4011 is the second stress component, so node 101 with {1, 2, 3} reads 2.
  auto s = scalars("4011", 0, 0.0f);
  EXPECT_EQ(s[101], 2.0f) << "the header's node label";
  EXPECT_EQ(s[102], 20.0f) << "first section point under Replace 0";
  EXPECT_EQ(s[103], 0.0f) << "a node the step does not list reads 0";
  Replace = 1;
  s = scalars("4011", 0, 0.0f);
  EXPECT_EQ(s[102], 50.0f) << "the last section point after the shell side flip";
  EXPECT_EQ(s[101], 2.0f);
  Replace = 0;
  EXPECT_EQ(scalars("201", 1, 0.0f)[103], 14.0f);
  // Blending: 0.005 is the step alone, 0.5 the mean.
  EXPECT_EQ(scalars("3011", 0, 0.005f)[101], 1.0f);
  EXPECT_FLOAT_EQ(scalars("3011", 0, 0.5f)[101], 1.5f);
  // At the last step the fraction is ignored: the value is 2 * 1, with nothing to blend towards.
  EXPECT_FLOAT_EQ(scalars("3011", 1, 0.5f)[101], 2.0f) << "no step after the last";
  // A step out of the offsets reads 0 with Cx_err 3.
  Cx_err = 0;
  EXPECT_EQ(scalars("3011", 5, 0.0f)[101], 0.0f);
  EXPECT_EQ(Cx_err, 3);
  // SetUp does not reset this global, so it is cleared here for whatever runs next.
  Cx_err = 0;
}

TEST_P(AbaqusResults, NodeValuesEqualTheLoadedValues) {
  AbaqusModel m = nodal_stress(10.0);
  // Added to step 0 only. The components 3, 4, 12 have the whole-number magnitude sqrt(9 + 16 +
  // 144) = 13.
  m.results[0].records.push_back(abaqus_node_values(101, 104, {3, 4, 12}));
  m.results[0].records.push_back(abaqus_ints(1504, {105, 2}));
  m.results[0].records.push_back(abaqus_values(1511, {8, 9}));
  ASSERT_EQ(scan(m), 0);
  const int disp = slot_of("Displacement"), s2 = slot_of("Stress_comp2"), cp = slot_of("Shear_Traction_1");
  ASSERT_GE(disp, 0);
  ASSERT_GE(s2, 0);
  ASSERT_GE(cp, 0);
  // The three arguments after the slot pick a component: all 0 gives the magnitude of a vector, a
  // 1 in the second gives y. The step follows them.
  EXPECT_FLOAT_EQ(get_abaqus_node_value(104, disp, 0, 0, 0, 0, nullptr), 13.0f) << "magnitude";
  EXPECT_FLOAT_EQ(get_abaqus_node_value(104, disp, 0, 1, 0, 0, nullptr), 4.0f);
  EXPECT_EQ(vectors("101", 0, 0.0f, 104), (std::vector<float>{3, 4, 12}));
  EXPECT_EQ(get_abaqus_node_value(101, s2, 0, 0, 0, 0, nullptr), 2.0f);
  EXPECT_EQ(get_abaqus_node_value(102, s2, 0, 0, 0, 0, nullptr), 20.0f);
  Replace = 1;
  EXPECT_EQ(get_abaqus_node_value(101, s2, 0, 0, 0, 0, nullptr), 2.0f) << "a node of one record";
  EXPECT_EQ(get_abaqus_node_value(102, s2, 0, 0, 0, 0, nullptr), 50.0f);
  Replace = 0;
  EXPECT_EQ(get_abaqus_node_value(105, cp, 0, 0, 0, 0, nullptr), scalars("8511", 0, 0.0f)[105]);
  // The comparison with the loader would also hold if both sides read 0; this pins the value to
  // the second one of the 1511 record.
  EXPECT_EQ(scalars("8511", 0, 0.0f)[105], 9.0f);
  // Step 7 lies past the two steps of the file and reads 0.
  EXPECT_EQ(get_abaqus_node_value(101, s2, 0, 0, 0, 7, nullptr), 0.0f);
}

TEST_P(AbaqusResults, PerElementScalars) {
  AbaqusModel m = two_quads();
  // Element 11 has two output points in both steps. Element 12 appears only in step 0, with d = s
  // = 3, so one load meets both component counts.
  m.results = {
      inc(0.0, {abaqus_header(11, 1, 1, 1, 2, 1), abaqus_values(11, {1, 2, 3, 4}), abaqus_values(2, {6, 99}),
                abaqus_header(11, 2, 1, 1, 2, 1), abaqus_values(11, {5, 6, 7, 8}),
                abaqus_header(12, 1, 1, 1, 3, 3), abaqus_values(11, {1, 2, 3, 4, 5, 6})}),
      inc(1.0, {abaqus_header(11, 1, 1, 1, 2, 1), abaqus_values(11, {9, 2, 3, 4}),
                abaqus_header(11, 2, 1, 1, 2, 1), abaqus_values(11, {11, 6, 7, 8})}),
  };
  ASSERT_EQ(scan(m), 0);
  // Loads the variable by the code it was registered with, then reads elements 11 and 12 back from
  // the part.
  auto run = [&](const char* name, int step, float frac) {
    int v = slot_of(name);
    EXPECT_GE(v, 0) << name;
    const std::string code = Vars[v]->modl.r->fname;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readabaqus_scalperelem(v, code.c_str(), nullptr, step, frac), 0);
    err_ = testing::internal::GetCapturedStderr();
    return std::pair<float, float>{elem(v, 0), elem(v, 1)};
  };
  EXPECT_EQ(run("Stress_comp1", 0, 0.0f), (std::pair<float, float>{5.0f, 1.0f})) << "the last output point";
  EXPECT_EQ(run("Stress_comp3", 0, 0.0f).first, 0.0f) << "d = 2";
  // Element 12 has d = 3, so its third value counts; in element 11 the third value, 7, is passed
  // over because d is 2.
  EXPECT_EQ(run("Stress_comp3", 0, 0.0f).second, 3.0f);
  EXPECT_EQ(run("Stress_comp5", 0, 0.0f).first, 0.0f) << "one shear component";
  // The fourth value of the last point's {5, 6, 7, 8}.
  EXPECT_EQ(run("Stress_comp4", 0, 0.0f).first, 8.0f);
  // Record 2 holds {6, 99} and its first value is taken. The second output point has no such
  // record, so the value of the first one stays.
  EXPECT_EQ(run("Temperature2", 0, 0.0f).first, 6.0f);
  EXPECT_EQ(run("Stress_comp1", 1, 0.0f).second, 0.0f) << "element 12 is listed only at step 0";
  // Last points of element 11: 5 at step 0 and 11 at step 1, so the mean is 8.
  EXPECT_FLOAT_EQ(run("Stress_comp1", 0, 0.5f).first, 8.0f) << "the mean of the two steps' last values";
  // Element 12 counts as 0 at step 1, so half of its 1 remains.
  EXPECT_FLOAT_EQ(run("Stress_comp1", 0, 0.5f).second, 0.5f) << "not listed at step 1: w = 0";
  testing::internal::CaptureStderr();
  EXPECT_EQ(readabaqus_vectperelem(0, "11", nullptr, 0, 0.0f), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Vector variable per element not implemented. Please\ncontact Qel support if you need this capability.");
}

TEST_P(AbaqusResults, EigenModes) {
  AbaqusModel m = two_quads();
  std::vector<AbaqusRec> recs;
  // A 1980 record gives the mode number for the displacement record after it. The x value equals
  // the mode, so a mix-up of modes shows in the number read.
  for (int mode = 1; mode <= 12; ++mode) {
    recs.push_back(abaqus_ints(1980, {mode}));
    recs.push_back(abaqus_node_values(101, 101, {double(mode), 0, 0}));
  }
  m.results = {inc(0.0, recs)};
  ASSERT_EQ(scan(m), 0);
  auto v = vars();
  for (int mode = 1; mode <= 12; ++mode) {
    char name[16];
    snprintf(name, sizeof name, "Mode_%02d", mode);
    ASSERT_TRUE(v.count(name)) << name;
    // Mode codes are negative, counted on from the displacement key 101: mode 3 has -(101 + 3) =
    // -104.
    EXPECT_EQ(v[name].code, std::to_string(-(101 + mode)));
  }
  EXPECT_FALSE(v.count("Mode_13"));
  EXPECT_EQ(Abaqus_mode_count, 12);
  // Has to come before vectors(), which puts the loader's messages into err_.
  EXPECT_NE(err_.find("==> For eigenvectors, we only do displacements \n"), std::string::npos);
  EXPECT_EQ(vectors("-104", 0, 0.0f, 101), (std::vector<float>{3, 0, 0})) << "mode 3";
  // The 1 in the third argument asks for the x component.
  EXPECT_EQ(get_abaqus_node_value(101, slot_of("Mode_03"), 1, 0, 0, 0, nullptr), 3.0f);
}

// Modes up to 70 get a variable. A file with more still scans with 0; the modes past that are left
// out.
TEST_P(AbaqusResults, ModesBeyondTheFlagTableAreNotRegistered) {
  AbaqusModel m = two_quads();
  std::vector<AbaqusRec> recs;
  for (int mode = 1; mode <= 75; ++mode) {
    recs.push_back(abaqus_ints(1980, {mode}));
    recs.push_back(abaqus_node_values(101, 101, {double(mode), 0, 0}));
  }
  m.results = {inc(0.0, recs)};
  ASSERT_EQ(scan(m), 0);
  EXPECT_TRUE(vars().count("Mode_70"));
  EXPECT_FALSE(vars().count("Mode_71"));
}

// Temperatures and displacements of a few hundred nodes, so that a binary block holds long runs
// of them, in orders and label schemes (a direct table, a hash) that the loaders must all read
// alike: each node its last record's values, a node not listed 0, an unknown label reported and
// passed over; then blended with a second step.
TEST_P(AbaqusResults, NodalRunsGiveEachNodeItsLastRecord) {
  constexpr int NODES = 300;
  constexpr int UNKNOWN = -1;
  std::vector<int> in_order, reversed, gaps, repeats, unknown;
  for (int k = 0; k < NODES; ++k) {
    in_order.push_back(k);
    reversed.push_back(NODES - 1 - k);
    if (k % 3 != 1) gaps.push_back(k);
    // Goes in ahead of node 100, so the run is broken in the middle. This order has 301 entries, a
    // length no other order has, which the error check further down relies on.
    if (k == 100) unknown.push_back(UNKNOWN);
    unknown.push_back(k);
  }
  repeats = in_order;
  // Node 5 is listed three times; its last place, 303, gives 0.5 * 303 + 1 = 152.5, which has to
  // win over the earlier two.
  repeats.insert(repeats.end(), {5, 150, 299, 5});
  const struct Order {
    const char* what;
    std::vector<int> nodes;  // indices of the model's nodes, UNKNOWN for a label it lacks
  } orders[] = {{"in order", in_order}, {"reversed", reversed}, {"every third left out", gaps},
                {"nodes listed again later", repeats}, {"an unknown label inside the run", unknown},
                {"the last node alone", {NODES - 1}}, {"no node", {}}};
  const struct Labels {
    const char* what;
    int first, step;
  } schemes[] = {{"dense labels", 1, 1}, {"sparse labels", 1000000, 7919}};
  // width is the number of values per node, and error the text the loader prints for a label the
  // model does not have.
  const struct Loader {
    const char* what;
    int key, width;
    const char* error;
  } loaders[] = {{"temperature", 201, 1, "Error reading temperature data!!"},
                 {"displacement", 101, 3, "Error reading vector data!!"}};
  for (const Loader& ld : loaders)
    for (const Labels& l : schemes)
      for (const Order& o : orders) {
        SCOPED_TRACE(std::string(ld.what) + ", " + l.what + ", " + o.what);
        const size_t w = static_cast<size_t>(ld.width);
        // The unknown label lies past the last node in the same scheme: 1 + 303 = 304 for dense
        // labels, where the nodes end at 300.
        auto label_of = [&](int k) { return k == UNKNOWN ? l.first + l.step * (NODES + 3) : l.first + l.step * k; };
        // Components lie 100 apart, so a swapped or shifted component shows.
        auto record_values = [&](double v) {
          std::vector<double> r;
          for (size_t c = 0; c < w; ++c) r.push_back(v + 100.0 * static_cast<double>(c));
          return r;
        };
        AbaqusModel m;
        for (int k = 0; k < NODES; ++k) m.nodes.push_back({label_of(k), static_cast<double>(k), 0.0, 0.0});
        m.elems.push_back({11, "S4R", {label_of(0), label_of(1), label_of(2), label_of(3)}});
        // Step 0 values follow the place in the order, not the node, so a repeated node gets a
        // different value each time, and none is 0, which is left for nodes not listed. Step 1
        // lists every node once.
        std::vector<AbaqusRec> first, second;
        for (size_t j = 0; j < o.nodes.size(); ++j)
          first.push_back(
              abaqus_node_values(ld.key, label_of(o.nodes[j]), record_values(0.5 * static_cast<double>(j) + 1.0)));
        for (int k = 0; k < NODES; ++k)
          second.push_back(abaqus_node_values(ld.key, label_of(k), record_values(-3.0 * k)));
        m.results = {inc(0.0, first), inc(1.0, second)};
        ASSERT_EQ(scan(m), 0);
        // Every round reads its model in the same fixture, so this also shows that nodes of the
        // round before do not add up.
        ASSERT_EQ(Number_unodes, NODES);
        // What the records say, by node position.
        std::vector<float> want(w * (NODES + 1), 0.0f), next(w * (NODES + 1), 0.0f);
        // Goes through the records in file order and overwrites, so the last one of a node stays.
        for (size_t j = 0; j < o.nodes.size(); ++j) {
          int pos = 0;
          if (o.nodes[j] == UNKNOWN || !hash_for_ids_abaqus(label_of(o.nodes[j]), 0, &pos)) continue;
          const std::vector<double> r = record_values(0.5 * static_cast<double>(j) + 1.0);
          for (size_t c = 0; c < w; ++c) want[w * static_cast<size_t>(pos) + c] = static_cast<float>(r[c]);
        }
        for (int k = 0; k < NODES; ++k) {
          int pos = 0;
          ASSERT_TRUE(hash_for_ids_abaqus(label_of(k), 0, &pos));
          const std::vector<double> r = record_values(-3.0 * k);
          for (size_t c = 0; c < w; ++c) next[w * static_cast<size_t>(pos) + c] = static_cast<float>(r[c]);
        }
        for (float frac : {0.0f, 0.25f}) {
          std::vector<float> got(w * (NODES + 1), -7.0f);
          testing::internal::CaptureStderr();
          const std::string code = std::to_string(ld.key);
          EXPECT_EQ(w == 1 ? readabaqus_scal(code.c_str(), got.data(), nullptr, 0, frac)
                           : readabaqus_vect(code.c_str(), got.data(), nullptr, 0, frac),
                    0);
          const std::string err = testing::internal::GetCapturedStderr();
          // True only for the order with the unknown label, told by its length of 301.
          EXPECT_EQ(err.find(ld.error) != std::string::npos, o.nodes.size() == unknown.size());
          std::vector<float> expect = want;
          // Starts after the entry of position 0, which stays 0. The two formulas are equal on
          // paper but can round differently, and the comparison is exact, so each loader is
          // checked with its own form. In order, node 4 has 3 and then -12: 3 + (-15) * 0.25 =
          // -0.75.
          if (frac > 0.0f)
            for (size_t i = w; i < expect.size(); ++i)
              expect[i] = w == 1 ? expect[i] + (next[i] - expect[i]) * frac
                                 : frac * next[i] + (1.0f - frac) * expect[i];
          EXPECT_EQ(got, expect) << "frac " << frac;
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Forms, AbaqusResults, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "binary" : "ascii"; });

}  // namespace

namespace {

// Through the real server: "read geom" and "read result" of data format 8, then the model
// geometry's step count and times in "get time steps".
struct ServerSteps {
  // Stays at -99 when the server does not start or the geometry read fails, so neither can pass
  // for a status of the results read.
  int status = -99;
  int steps = -1;
  std::vector<float> times;
};

// Replies are read as a plain sequence, so every integer a command sends back has to be taken
// before the next command, even those that are not checked; otherwise later reads would be out of
// step.
ServerSteps steps_through_server(const std::string& file_bytes) {
  ServerSteps out;
  std::string dir = make_temp_dir("abaqusserver");
  write_file(dir + "/r.fil", file_bytes);
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  if (!s.start()) return out;
  s.command("set data type");
  s.send_int(8);
  s.command("set file path");
  s.send_string(dir);
  s.command("read geom");
  s.send_string("r.fil");
  s.send_int(0);
  // Four integers come before the status of the geometry read.
  for (int k = 0; k < 4; ++k) s.recv_int();
  if (s.recv_int() != 0) return out;
  s.command("read result");
  s.send_int(1);
  s.send_string("r.fil");
  s.recv_int();
  out.status = s.recv_int();
  // the whole reply is read: the server asks for every listed set's times
  out.times = get_time_steps(s);
  out.steps = static_cast<int>(out.times.size());
  s.command("Exit");
  s.wait_exit();
  return out;
}

TEST(AbaqusResultsServer, ReadResultMakesEveryIncrementAStep) {
  struct Case {
    const char* what;
    std::vector<double> times;
    bool longer_second;
    // A steps value of -2 marks a case where only the status is compared, since a refused file has
    // no step count to expect.
    int status, steps;
  } cases[] = {
      {"one increment", {0.0}, false, 0, 1},
      {"equal increments", {0.0, 0.5, 1.5}, false, 0, 3},
      {"a longer second increment", {0.0, 0.5, 1.5}, true, 0, 3},
      {"a time going back", {1.0, 0.5}, false, -10, -2},
  };
  for (bool binary : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " ascii"));
      AbaqusModel m = two_quads();
      for (size_t k = 0; k < c.times.size(); ++k) {
        AbaqusIncrement i = inc(c.times[k], {abaqus_node_values(201, 101, {double(k)})});
        // Makes the second increment one record longer than the others.
        if (c.longer_second && k == 1) i.records.push_back(abaqus_node_values(201, 102, {1.0}));
        m.results.push_back(i);
      }
      std::vector<AbaqusRec> recs = abaqus_model_records(m);
      ServerSteps got = steps_through_server(binary ? abaqus_binary(recs) : abaqus_ascii(recs));
      EXPECT_EQ(got.status, c.status);
      if (c.steps < 0) continue;
      EXPECT_EQ(got.steps, c.steps);
      // The times 0, 0.5, 1 and 1.5 are exact as floats, so the conversion from double loses
      // nothing and they can be compared for equality.
      std::vector<float> want(c.times.begin(), c.times.end());
      EXPECT_EQ(got.times, want);
    }
}

}  // namespace
