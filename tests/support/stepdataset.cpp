/*
 * Writes a three-step case dataset on one fixed plate, in either of two layouts. The value
 * formulas below fill a variable file for each step; the writer either stores those files
 * separately under a "*" template or joins them into one multi-step file tied to file set 1. The
 * case file is written last, once the variables and geometry line have been collected. Tests can
 * compare replies with the same formulas that filled the files.
 */
#include "support/stepdataset.h"

#include <functional>
#include <vector>

#include "support/casewriter.h"
#include "support/harness.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

float step_qq(int, int step) { return static_cast<float>(step + 1); }
// Element 2 at step 1 gives 10 * 2 + 1 = 21, so the tens tell the element and the units the step.
float step_ee(int elem, int step) { return 10.0f * static_cast<float>(elem) + static_cast<float>(step); }
// Node 3, component 1, step 2 gives 2 * 3 + 0.5 * 3 = 7.5; components and steps count from 0,
// nodes from 1.
float step_vel(int node, int comp, int step) {
  return static_cast<float>((comp + 1) * (step + 1)) + 0.5f * static_cast<float>(node);
}

namespace {

GeomModel plate() {
  GeomModel m;
  // x runs fastest, so nodes 1 to 3 lie at y = 0 and 4 to 6 at y = 1; the connectivity below
  // relies on this order, with both quads sharing edge 2-5.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      m.xyz.push_back(static_cast<float>(i));
      m.xyz.push_back(static_cast<float>(j));
      m.xyz.push_back(0.0f);
    }
  GeomPart p;
  p.label = STEP_PLATE_LABEL;
  p.desc = "plate";
  p.sections = {ElemSection{"quad4", 4, {1, 2}, {1, 2, 5, 4, 2, 3, 6, 5}}};
  m.parts = {p};
  return m;
}

VarFile node_file(int comps, int step) {
  VarFile f;
  f.desc = "step " + std::to_string(step);
  f.components = comps;
  // Values are interleaved per node: all components of node 1, then those of node 2.
  for (int n = 1; n <= STEP_PLATE_NODES; ++n)
    for (int c = 0; c < comps; ++c) f.all_nodes.push_back(comps == 1 ? step_qq(n, step) : step_vel(n, c, step));
  return f;
}

VarFile elem_file(int step) {
  VarFile f;
  f.desc = "element step " + std::to_string(step);
  VarSection s;
  s.keyword = "quad4";
  for (int e = 1; e <= STEP_PLATE_QUADS; ++e) s.values.push_back(step_ee(e, step));
  f.parts = {VarPart{STEP_PLATE_LABEL, {s}}};
  return f;
}

CaseVariable variable(const char* type_ref, const char* name, const std::string& file, bool one_file) {
  CaseVariable v;
  v.type_ref = type_ref;
  v.tset = 1;
  v.fset = one_file ? 1 : 0;
  v.desc = name;
  v.file = file;
  return v;
}

}  // namespace

void write_step_dataset(const std::string& dir, bool one_file, const WriteOptions& o) {
  CaseDescription d;
  CaseTimeSet ts;
  ts.nsteps = STEP_DATASET_STEPS;
  ts.start = 0;
  ts.increment = 1;
  for (int s = 0; s < STEP_DATASET_STEPS; ++s) ts.times.push_back(static_cast<float>(s));
  d.time_sets = {ts};
  d.geometry.model = "plate.geo";
  d.geometry.model_tset = 1;
  struct File {
    const char* type_ref;
    const char* name;
    const char* stem;
    std::function<VarFile(int)> make;
  } files[] = {
      {"scalar per node", "qq", "qq", [](int s) { return node_file(1, s); }},
      {"scalar per element", "ee", "ee", [](int s) { return elem_file(s); }},
      {"vector per node", "vel", "vel", [](int s) { return node_file(3, s); }},
  };
  const bool binary = o.storage != Storage::Ascii;
  for (const File& f : files) {
    if (one_file) {
      std::vector<std::string> steps;
      for (int s = 0; s < STEP_DATASET_STEPS; ++s) steps.push_back(write_varfile(f.make(s), o));
      write_file(dir + "/" + f.stem + ".var", multistep_file(steps, binary, true).bytes);
      d.variables.push_back(variable(f.type_ref, f.name, std::string(f.stem) + ".var", true));
    } else {
      for (int s = 0; s < STEP_DATASET_STEPS; ++s)
        write_file(dir + "/" + f.stem + std::to_string(s) + ".var", write_varfile(f.make(s), o));
      d.variables.push_back(variable(f.type_ref, f.name, std::string(f.stem) + "*.var", false));
    }
  }
  if (!one_file) {
    write_file(dir + "/plate.geo", write_geometry(plate(), o));
  } else {
    // the geometry's steps share the file set too
    d.trailer = {"FILE", "file set: 1", "number of steps: 3"};
    // The trailer's step count and the three geometry copies below are literals, so they must
    // change together with STEP_DATASET_STEPS.
    d.geometry.model_fset = 1;
    WriteOptions g = o;
    // The per-step geometry leaves out its format record, and the C binary one, 8 characters
    // padded with zeros to 80, is passed separately as the head.
    g.format_record = false;
    const std::string geo = write_geometry(plate(), g);
    const std::string head = o.storage == Storage::CBinary ? std::string("C Binary") + std::string(72, '\0') : "";
    write_file(dir + "/plate.geo", multistep_file({geo, geo, geo}, binary, true, Endian::Big, head).bytes);
  }
  write_file(dir + "/steps.case", case_file_text(d));
}

}  // namespace corvexa_test
