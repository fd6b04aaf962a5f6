// Writes the small example dataset of the README into a directory: a case file and an ASCII
// geometry file with two parts (labels 7 and 3) of triangles, a quad and bars.
// Usage: corvexa.makedata DIR
#include <iostream>

#include "datasetwriter.h"
#include "harness.h"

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
  corvexa_test::CaseSpec layout;
  layout.geometry = "example.geo";
  corvexa_test::write_file(dir + "/example.case", corvexa_test::write_case(layout));
  std::cout << "wrote " << dir << "/example.case and " << dir << "/example.geo\n";
  return 0;
}
