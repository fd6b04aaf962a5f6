// The selection flags and their file, and the results scan of release-5 results files
// (data-set index, solution headers, degrees of freedom, time steps, registered variables),
// in-process on generated files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "server/flags.h"
#include "support/ansyswriter.h"
#include "support/harness.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// A value copy of the three global selection tables. A test edits a copy to state what it expects
// and then compares whole tables, so a flag that changes by accident shows as well as one that
// fails to change.
struct Flags {
  int dof[ANSYS_DOF_KINDS];
  int scalar[ANSYS_SCALAR_KINDS];
  int comp[ANSYS_ITEMS][ANSYS_CLASSES];
  // The sizes come from the members, so each global table must have at least the dimensions
  // declared here.
  static Flags now() {
    Flags f;
    memcpy(f.dof, Dof_flags, sizeof f.dof);
    memcpy(f.scalar, Scalar_flags, sizeof f.scalar);
    memcpy(f.comp, Comp_flags, sizeof f.comp);
    return f;
  }
  // Writes the snapshot back over the globals. The tables are process-wide, so a test that changes
  // them has to end with this or the next test starts from altered flags.
  void restore() const {
    memcpy(Dof_flags, dof, sizeof dof);
    memcpy(Scalar_flags, scalar, sizeof scalar);
    memcpy(Comp_flags, comp, sizeof comp);
  }
  // Bytewise comparison is exact here because the members are plain int arrays without padding.
  bool operator==(const Flags& o) const {
    return memcmp(dof, o.dof, sizeof dof) == 0 && memcmp(scalar, o.scalar, sizeof scalar) == 0 &&
           memcmp(comp, o.comp, sizeof comp) == 0;
  }
};

// Flags as they stand at start-up (this test program changes them only inside a test).
const Flags kDefaults = Flags::now();

// Reads the globals directly, so it holds only while the other tests put the defaults back.
TEST(AnsysSelection, DefaultsAsAtStartUp) {
  EXPECT_EQ(std::vector<int>(Dof_flags, Dof_flags + 4), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(std::vector<int>(Scalar_flags, Scalar_flags + 8), (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));
  for (int item = 0; item < ANSYS_ITEMS; ++item)
    for (int c = 0; c < ANSYS_CLASSES; ++c) {
      // The contact class has items 0 to 4 on, and classes 0 and 1 have items 6 and up on. Item 5
      // fails both conditions and is off in every class.
      int want = (c == ANSYS_CONTACT_CLASS && item <= 4) || (c <= 1 && item >= 6) ? 1 : 0;
      EXPECT_EQ(Comp_flags[item][c], want) << item << " " << c;
    }
}

// Each line is applied to the defaults alone. Among the lines that must change nothing are a value
// other than 0 or 1, a leading blank, a keyword without a value, a suffix line with six values
// instead of seven, and names that are too short or run on.
TEST(AnsysSelection, LinesChangeSingleFlags) {
  struct Case {
    const char* line;
    void (*want)(Flags*);  // the flags after the line, from the defaults
  } cases[] = {
      {"rotation 1\n", [](Flags* f) { f->dof[3] = 1; }},
      {"rota 1\n", [](Flags* f) { f->dof[3] = 1; }},
      {"TEMPERATURE 0\n", [](Flags* f) { f->scalar[1] = 0; }},
      {"MAGNETIC 0\n", [](Flags* f) { f->scalar[3] = 0; }},
      {"EMF 1\n", [](Flags* f) { f->scalar[6] = 1; }},
      {"CURR 1", [](Flags* f) { f->scalar[7] = 1; }},
      {"_eqv 1 1 1 1 1 1 0\n",
       [](Flags* f) {
         for (int c = 0; c < 6; ++c) f->comp[10][c] = 1;
         f->comp[10][6] = 0;
       }},
      {"_x 1 1 2 0 0 0 1\n",
       [](Flags* f) {
         // The third value of the line is 2, which is neither off nor on, so class 2 keeps its
         // default and is left out of these assignments.
         f->comp[0][0] = f->comp[0][1] = 1;
         f->comp[0][3] = f->comp[0][4] = f->comp[0][5] = 0;
         f->comp[0][6] = 1;
       }},
      {"_integral 0 0 0 0 0 0 0\n", [](Flags* f) { for (int c = 0; c < 7; ++c) f->comp[9][c] = 0; }},
      {"velocity 2\n", [](Flags*) {}},
      {" PRES 0\n", [](Flags*) {}},
      {"PRES 0 trailing\n", [](Flags* f) { f->scalar[0] = 0; }},
      {"_x 0 0 0 0 0 0\n", [](Flags*) {}},
      {"_xyz 0 0 0 0 0 0 0\n", [](Flags*) {}},
      {"EM 0\n", [](Flags*) {}},
      {"# rotation 1\n", [](Flags*) {}},
      {"\n", [](Flags*) {}},
      {"displacementdisplacement 0\n", [](Flags*) {}},
      {"PRES\n", [](Flags*) {}},
  };
  for (const Case& c : cases) {
    // Without this the cases would add up, and a line that does nothing could pass on flags left
    // by the one before.
    kDefaults.restore();
    apply_ansys_var_line(c.line);
    Flags want = kDefaults;
    c.want(&want);
    EXPECT_TRUE(Flags::now() == want) << c.line;
  }
  // Leaves the start-up flags behind for whichever test runs next.
  kDefaults.restore();
}

// The lines of a file act in order, so a later one wins: rotation set to 1 and then to 0 ends at
// its default of 0, and only the temperature flag differs.
TEST(AnsysSelection, FilesAreReadInPiecesToTheirEnd) {
  std::string dir = make_temp_dir("ansysvar");
  struct Case {
    std::string text;
    void (*want)(Flags*);
  } cases[] = {
      {"", [](Flags*) {}},
      {"# only a comment", [](Flags*) {}},
      {"rotation 1\nTEMP 0\nrotation 0\n", [](Flags* f) { f->scalar[1] = 0; }},
      // the 119th character ends a piece; what follows is read as a line of its own
      {"#" + std::string(118, 'x') + "rotation 1\n", [](Flags* f) { f->dof[3] = 1; }},
      // "_sta" matches no suffix: only CURR changes
      {"_stat 1 1 1 1 1 1 0\nCURR 1", [](Flags* f) { f->scalar[7] = 1; }},
  };
  for (const Case& c : cases) {
    kDefaults.restore();
    write_file(dir + "/sel.var", c.text);
    FILE* f = fopen((dir + "/sel.var").c_str(), "r");
    ASSERT_NE(f, nullptr);
    read_ansys_var_file(f);
    // The reader is handed an open stream and the test closes it afterwards, so the reader must
    // leave it open.
    fclose(f);
    Flags want = kDefaults;
    c.want(&want);
    EXPECT_TRUE(Flags::now() == want) << c.text;
  }
  kDefaults.restore();
}

// The key is 100 + 10 * item + class: item 9 of class 5 gives 100 + 90 + 5 = 195. Item 7 of the
// contact class has no suffix, so its name ends at the underscore while the key is still formed.
TEST(AnsysSelection, ElementVariableNamesAndKeys) {
  struct Case {
    int item, cls;
    const char* name;
    int key;
  } cases[] = {{10, 0, "Stress_eqv", 200}, {0, 6, "Contact_stat", 106}, {7, 6, "Contact_", 176},
               {9, 5, "Therm_strain_int", 195}, {3, 1, "Total_strain_xy", 131}};
  for (const Case& c : cases) {
    char name[VAR_NAME_LEN];
    EXPECT_EQ(elem_var_name(c.item, c.cls, name), c.key);
    EXPECT_STREQ(name, c.name);
  }
}

// ---- results scan -----------------------------------------------------------------------------

struct Offered {
  std::string name;
  int type;
  // The file name field of the variable's model record, which holds the element key as text, such
  // as "160"; empty when there is no such record.
  std::string key;
  bool operator==(const Offered&) const = default;
};

// Lets a failed comparison print the variables readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const Offered& v) { return o << v.name << "/" << v.type << "/" << v.key; }

// Runs the reader and then the results scan on a generated file in a temporary directory. The byte
// order, the search path and the selection flags are globals, so they are set before each test;
// the byte order and the flags are put back after it.
class AnsysScan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("ansysscan");
    saved_swap_ = SwapBytes;
    // Must agree with the true passed to write_ansys in scan, which writes the file with its bytes
    // reversed.
    SwapBytes = 1;
    which_path(const_cast<char*>(dir_.c_str()), 1);
    kDefaults.restore();
  }
  void TearDown() override {
    SwapBytes = saved_swap_;
    kDefaults.restore();
  }
  // Reads the model and scans the results; the scan's status.
  int scan(const AnsysModel& m, const std::string& name = "model.rst", const std::string& var_text = "") {
    // Time sets and variables outlive a scan, and several tests scan more than once, so both are
    // emptied first. The selection flags are not reset here and carry over from one scan to the
    // next.
    reset_time_state();
    reset_var_table();
    write_file(dir_ + "/" + name, write_ansys(m, true).bytes);
    char var_name[FILENAME_BUF];
    ansys_var_file_name(name.c_str(), var_name, sizeof var_name);
    std::string var_path = dir_ + "/" + var_name;
    // The selection file's name is derived from the results file's name, so a file left by an
    // earlier scan of the same name would be picked up again. With no text given it is removed.
    if (!var_text.empty())
      write_file(var_path, var_text);
    else
      unlink(var_path.c_str());
    // The geometry has to be read first, since the results scan works on the file this call leaves
    // open. EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(read_ansys(name.c_str(), 1), 0);
    return readansys_resu();
  }
  std::vector<Offered> offered() const {
    std::vector<Offered> out;
    // Variable numbers start at 1 and the highest is included. Empty or unused records and those
    // not originating from the model are passed over, so the result is in order of registration.
    for (int v = 1; v <= Vsum.highest; ++v) {
      const FVAR* r = vars_record(v);
      if (!r || !r->used || r->origin != VORIG_MODEL) continue;
      out.push_back({r->name, r->type, r->modl.r ? r->modl.r->fname : ""});
    }
    return out;
  }
  std::vector<std::string> names(int type) const {
    std::vector<std::string> out;
    for (const Offered& o : offered())
      if (o.type == type) out.push_back(o.name);
    return out;
  }
  std::string dir_;
  int saved_swap_ = 1;
};

AnsysModel with_sets(std::vector<AnsysSet> sets, const char* version = " 5.5") {
  AnsysModel m = ansys_hex_row(1);
  m.version = version;
  m.sets = std::move(sets);
  return m;
}

// Sets made here carry an element solution; a plain AnsysSet, as some tests use, offers nodal
// variables only.
AnsysSet structural(std::vector<int> dofs, double time = 0) {
  AnsysSet s;
  s.dofs = std::move(dofs);
  s.time = time;
  s.element = true;
  return s;
}

const std::vector<std::string> kDefaultElementVars = {
    "Stress_1",         "Stress_2",         "Stress_3",       "Stress_int",     "Stress_eqv",
    "Total_strain_1",   "Total_strain_2",   "Total_strain_3", "Total_strain_int", "Total_strain_eqv",
    "Contact_stat",     "Contact_pene",     "Contact_pres",   "Contact_stot",   "Contact_slid"};

TEST_F(AnsysScan, StructuralFileOffersDisplacementTemperatureAndElementResults) {
  ASSERT_EQ(scan(with_sets({structural({1, 2, 3, 20})})), 0);
  std::vector<Offered> got = offered();
  // One temperature, fifteen element variables and one vector make 17. The check is fatal because
  // got[0] is read next.
  ASSERT_GE(got.size(), 17u);
  EXPECT_EQ(got[0], (Offered{"TEMP", SCALAR, "0"}));
  EXPECT_EQ(Scalar_dofs[0], 20);
  std::vector<std::string> elem;
  std::vector<std::string> keys;
  // Starts after the temperature, which comes first, so only element scalars are gathered. They
  // run class by class and by item within a class, hence 160 to 200 before 161.
  for (size_t k = 1; k < got.size(); ++k)
    if (got[k].type == SCALAR) {
      elem.push_back(got[k].name);
      keys.push_back(got[k].key);
    }
  EXPECT_EQ(elem, kDefaultElementVars);
  EXPECT_EQ(keys, (std::vector<std::string>{"160", "170", "180", "190", "200", "161", "171", "181", "191", "201",
                                            "106", "116", "126", "136", "146"}));
  EXPECT_EQ(names(VECTOR), (std::vector<std::string>{"3D_Displacement"}));
  EXPECT_EQ(Vector_dofs[0][0], 1);
  EXPECT_EQ(Vector_dofs[0][2], 3);
  EXPECT_EQ(Geom_change, 0);
}

// A vector's name tells which of its components the file has: 1 and 2 give XY, 1 and 3 give XZ,
// all three give 3D. Whether it is offered also depends on its flag, so degree of freedom 6 yields
// nothing until rotation is switched on.
TEST_F(AnsysScan, VectorFormsAndFlags) {
  struct Case {
    std::vector<int> dofs;
    std::string var_text;
    std::vector<std::string> vectors;
    std::vector<std::string> scalars;  // nodal scalars only (no element solution here)
  } cases[] = {
      {{1, 2}, "", {"XY_Displacement"}, {}},
      {{1, 3}, "", {"XZ_Displacement"}, {}},
      {{2}, "", {"Y_Displacement"}, {}},
      {{6}, "", {}, {}},
      {{6}, "rotation 1\n", {"Z_Rotation"}, {}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "rotation 1\n",
       {"3D_Displacement", "3D_Rotation", "3D_Acceleration", "3D_Velocity"}, {}},
      {{10, 11}, "velocity 0\n", {}, {}},
      {{25, 26}, "", {}, {}},
      {{25, 26}, "EMF 1\nCURR 1\n", {}, {"EMF", "CURR"}},
      {{20}, "TEMPERATURE 0\n", {}, {}},
  };
  for (const Case& c : cases) {
    AnsysSet s;
    s.dofs = c.dofs;
    ASSERT_EQ(scan(with_sets({s}), "model.rst", c.var_text), 0) << c.var_text;
    EXPECT_EQ(names(VECTOR), c.vectors) << c.var_text;
    EXPECT_EQ(names(SCALAR), c.scalars) << c.var_text;
    // A selection file changes the global flags, and the next case may have no file to set them
    // again.
    kDefaults.restore();
  }
}

TEST_F(AnsysScan, ThermalAndFluidFiles) {
  AnsysSet s = structural({20});
  ASSERT_EQ(scan(with_sets({s}), "heat.rth"), 0);
  EXPECT_EQ(names(SCALAR), (std::vector<std::string>{"TEMP", "Therm_strain_int", "Therm_strain_eqv"}));
  // The sixth value on each line belongs to class 5, thermal strain. Its zeros win over the flags
  // a thermal file switches on, so the selection file takes effect after them.
  ASSERT_EQ(scan(with_sets({s}), "heat.rth", "_int 1 1 0 0 0 0 1\n_eqv 1 1 0 0 0 0 0\n"), 0);
  EXPECT_EQ(names(SCALAR), (std::vector<std::string>{"TEMP"}));
  // the flags stay off for a structural file; a later thermal file sets them again
  ASSERT_EQ(scan(with_sets({s}), "heat2.rth"), 0);
  EXPECT_EQ(names(SCALAR), (std::vector<std::string>{"TEMP", "Therm_strain_int", "Therm_strain_eqv"}));
  // The set still has an element solution, yet this file type offers the nodal temperature alone.
  ASSERT_EQ(scan(with_sets({s}), "flow.rfl"), 0);
  EXPECT_EQ(names(SCALAR), (std::vector<std::string>{"TEMP"}));
}

// Sets are timed by their index when all the times are zero or when the time table is shorter than
// the number of sets: two entries for three sets give 0, 1, 2 instead of 1, 2, 3. A single set
// brings no Analysis_Time variable.
TEST_F(AnsysScan, TimesOfTheSets) {
  struct Case {
    std::vector<double> times;
    int time_entries;
    std::vector<float> want;
    bool time_const;
  } cases[] = {
      {{0}, -1, {0}, false},
      {{0, 0, 0}, -1, {0, 1, 2}, true},
      {{0, 0.5, 2}, -1, {0, 0.5f, 2}, true},
      {{1, 2, 3}, 2, {0, 1, 2}, true},  // a short time table gives no times
  };
  for (const Case& c : cases) {
    std::vector<AnsysSet> sets;
    for (double t : c.times) sets.push_back(structural({1}, t));
    AnsysModel m = with_sets(sets);
    m.time_entries = c.time_entries;
    ASSERT_EQ(scan(m), 0);
    EXPECT_EQ(tset_times(get_tset_index(0, 0)), c.want);
    bool has_time = false;
    for (const Offered& o : offered()) has_time |= o.name == "Analysis_Time";
    // offered() lists only variables of model origin, so the whole table is searched as well,
    // whatever the origin.
    for (int v = 1; v <= Vsum.highest; ++v)
      if (vars_record(v) && vars_record(v)->used && strcmp(vars_record(v)->name, "Analysis_Time") == 0) has_time = true;
    EXPECT_EQ(has_time, c.time_const);
  }
}

TEST_F(AnsysScan, HeaderPointersRelativeFromVersion55AndLabelCodesBefore539) {
  for (const char* version : {" 5.5", " 5.4", " 5.3"}) {
    AnsysSet a = structural({1, 2});
    // Only the 5.3 file gets the header extension. Its second set then names 7, 8 and 9, so the
    // displacement expected below can come only from the labels.
    a.extension = std::string(version) == " 5.3";
    a.labels = {"UX  ", "UY  "};
    AnsysSet b = a;
    b.dofs = {1, 2, 3};
    b.labels = {"UX  ", "UY  ", "UZ  "};
    if (a.extension) b.dofs = {7, 8, 9};  // numbered by label order, whatever the file says
    ASSERT_EQ(scan(with_sets({a, b}, version)), 0) << version;
    EXPECT_EQ(names(VECTOR), (std::vector<std::string>{"3D_Displacement"})) << version;
    // Dset_map[set][degree of freedom] holds the position within the set counted from 1, and 0
    // where the set lacks it. Z is third in the second set and absent from the first.
    EXPECT_EQ(Dset_map[0][1], 1) << version;
    EXPECT_EQ(Dset_map[1][3], 3) << version;
    EXPECT_EQ(Dset_map[0][3], 0) << version;
  }
  // These globals describe the last file scanned, so the loop has to end with " 5.3". The three
  // are the distinct labels UX, UY and UZ of both sets.
  EXPECT_EQ(Dof_by_label, 1);
  EXPECT_EQ(Ext_dof_count, 3);
}

// Slot 0 stays with set 0 while slot 1 is reused: loading 0, 1, 2 leaves set 2 in it. Set 3 is one
// past the end, so its load returns 1 and must not disturb either slot.
TEST_F(AnsysScan, HeaderCacheKeepsTheFirstSetInSlotZero) {
  ASSERT_EQ(scan(with_sets({structural({1}), structural({2}), structural({3})})), 0);
  ansys_reset_results_state();
  for (int s : {0, 1, 2}) ASSERT_EQ(load_solution_header(s), 0);
  EXPECT_EQ(Sol_header_set[0], 0);
  EXPECT_EQ(Sol_header_set[1], 2);
  EXPECT_EQ(load_solution_header(3), 1);
  EXPECT_EQ(Sol_header_set[1], 2) << "a failed read leaves the cache";
}

TEST_F(AnsysScan, UnreadableSetsAndBrokenTables) {
  // a set without an index entry, and one whose header is short, contribute nothing
  AnsysSet missing = structural({1, 2, 3});
  missing.present = false;
  AnsysSet short_header = structural({1, 2, 3});
  short_header.header_words = 60;
  // A bad set does not fail the scan: the status is 0, rows 1 and 2 of the map stay zero, and the
  // only vector offered is built from the first set.
  ASSERT_EQ(scan(with_sets({structural({1}), missing, short_header})), 0);
  EXPECT_EQ(Dset_map[1][2], 0);
  EXPECT_EQ(Dset_map[2][2], 0);
  EXPECT_EQ(Dset_map[0][1], 1);
  EXPECT_EQ(names(VECTOR), (std::vector<std::string>{"X_Displacement"}));

  // no degrees of freedom per node: nothing offered, status 0
  AnsysModel none = with_sets({structural({1, 2, 3})});
  none.dofs_per_node = 0;
  ASSERT_EQ(scan(none), 0);
  EXPECT_TRUE(names(SCALAR).empty());
  EXPECT_TRUE(names(VECTOR).empty());

  AnsysModel negative = with_sets({structural({1})});
  negative.num_sets = -2;
  // An impossible number of sets is refused by the results scan only; scan() still expects the
  // geometry of the same file to be read with status 0.
  EXPECT_EQ(scan(negative), -1);
  AnsysModel more_sets = with_sets({structural({1})});
  more_sets.num_sets = 3;  // the index table holds one entry
  EXPECT_EQ(scan(more_sets), -1);
  AnsysModel huge = with_sets({structural({1})});
  huge.num_sets = 2000000000;
  EXPECT_EQ(scan(huge), -1);
  ansys_open_file("");
  EXPECT_EQ(readansys_resu(), -1) << "no results file open";
}

TEST_F(AnsysScan, ASecondFileOffersOnlyItsOwnVectors) {
  AnsysSet rot;
  rot.dofs = {4, 5, 6};
  ASSERT_EQ(scan(with_sets({rot}), "one.rst", "rotation 1\n"), 0);
  EXPECT_EQ(Vector_dofs[3][0], 4);
  AnsysSet disp;
  disp.dofs = {1};
  // Rotation stays switched on for the second file, so its absence there must come from the file's
  // own degrees of freedom and not from the flag.
  ASSERT_EQ(scan(with_sets({disp}), "two.rst", "rotation 1\n"), 0);
  EXPECT_EQ(names(VECTOR), (std::vector<std::string>{"X_Displacement"}));
  // Row 3 held the rotation of the first file; a stale 4 here would point at a degree of freedom
  // the second file does not have.
  EXPECT_EQ(Vector_dofs[3][0], 0);
}

TEST_F(AnsysScan, FluidDegreesOfFreedomAreCodedAbove32) {
  AnsysSet s;
  s.dofs = {1, 2};
  s.fluid_dofs = {33, 54};
  s.fluid_labels = {"DENS", "HFLU"};
  ASSERT_EQ(scan(with_sets({s})), 0);
  // Fluid degrees of freedom are placed after the structural ones of the set: 1 and 2 take
  // positions 1 and 2, so 33 is third and 54 fourth.
  EXPECT_EQ(Dset_map[0][33], 3);
  EXPECT_EQ(Dset_map[0][54], 4);
  EXPECT_EQ(names(SCALAR), (std::vector<std::string>{"DENS", "HFLU"}));
  EXPECT_EQ(names(VECTOR), (std::vector<std::string>{"XY_Displacement"}));
}

}  // namespace
