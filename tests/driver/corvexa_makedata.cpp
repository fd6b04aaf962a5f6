// Writes the small example dataset of the README into a directory: a case file, an ASCII
// geometry file with two parts (labels 7 and 3) of triangles, a quad and bars, and the ASCII
// variable file of a per-node pressure.
// Usage: corvexa.makedata DIR
#include <iostream>

#include "casewriter.h"
#include "datasetwriter.h"
#include "harness.h"
#include "varfilewriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvexa.makedata DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  corvexa_test::GeomModel model = corvexa_test::model_two_parts_7_and_3();
  model.desc1 = "example geometry";
  model.desc2 = "two parts";
  corvexa_test::WriteOptions opt;
  opt.storage = corvexa_test::Storage::Ascii;
  corvexa_test::write_file(dir + "/example.geo", corvexa_test::write_geometry(model, opt));
  corvexa_test::VarFile pressure;
  pressure.desc = "example pressure";
  pressure.all_nodes = corvexa_test::field_values(model.nnodes(), 1, [](int i, int) { return 100.0f + static_cast<float>(i); });
  corvexa_test::write_file(dir + "/example.var", corvexa_test::write_varfile(pressure, opt));
  corvexa_test::CaseDescription layout;
  layout.geometry.model = "example.geo";
  corvexa_test::CaseTimeSet ts;
  ts.times = {0.0f};
  layout.time_sets = {ts};
  corvexa_test::CaseVariable var;
  var.type_ref = "scalar per node";
  var.tset = 1;
  var.desc = "pressure";
  var.file = "example.var";
  layout.variables = {var};
  corvexa_test::write_file(dir + "/example.case", corvexa_test::case_file_text(layout));
  std::cout << "wrote " << dir << "/example.case, " << dir << "/example.geo and " << dir << "/example.var\n";
  return 0;
}
