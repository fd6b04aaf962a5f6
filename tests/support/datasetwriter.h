// Writer of whole own-format datasets for tests: geometry files of versions 5 and 6 in ASCII,
// C binary and Fortran binary, and a case file naming them. Written from the file layouts,
// independent of the server's readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

enum class Storage { Ascii, CBinary, FortranBinary };

struct ElemSection {
  std::string type;          // section keyword, e.g. "tria3"
  int nodes_per = 0;         // nodes per element of the type
  std::vector<int> ids;      // element ids (written when ids are in the file)
  std::vector<int> conn;     // count * nodes_per node entries
  int count() const { return nodes_per ? static_cast<int>(conn.size()) / nodes_per : 0; }
};

struct GeomBlock {
  int i = 1, j = 1, k = 1;
  bool iblanked = false;
  std::string second_word;   // written after "block" when not iblanked (may be empty)
  std::vector<float> x, y, z;
  std::vector<int> iblank;
};

struct GeomPart {
  int label = 1;
  std::string label_text;    // written instead of the label when not empty
  std::string desc;
  std::vector<ElemSection> sections;
  bool has_block = false;
  GeomBlock block;
};

struct GeomModel {
  std::string desc1 = "generated geometry";
  std::string desc2 = "second line";
  std::string node_mode = "assign";   // "off", "assign", "given", "ignore"; empty: no id line
  std::string element_mode = "assign";
  std::vector<int> node_ids;          // written when node ids are in the file
  std::vector<float> xyz;             // interleaved
  std::vector<GeomPart> parts;
  int nnodes() const { return static_cast<int>(xyz.size() / 3); }
};

struct WriteOptions {
  Storage storage = Storage::Ascii;
  bool crlf = false;
  bool big_endian = true;     // byte order of binary values (the server reverses by default)
  int trailing_blanks = 0;    // blanks after the fixed width of every ASCII number line
  bool format_record = true;  // binary files begin with their storage record
};

int nodes_per_type(const std::string& type);

std::string write_geometry(const GeomModel& model, const WriteOptions& opt);

struct CaseLayout {
  std::string geometry;       // model geometry name as written in the case file
  std::string match;          // periodic match file, empty for none
  int steps = 1;              // time values 0, 1, ... when a time set is written
  bool with_time = true;
};
std::string write_case(const CaseLayout& layout);

// Small models used by several tests.
GeomModel model_two_parts_7_and_3();
GeomModel model_many_labels(int nparts);
GeomModel model_blocks(const std::vector<std::vector<int>>& iblank_sets);

}  // namespace corvexa_test
