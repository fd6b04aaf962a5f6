// Writers of Zomp geometry fixtures: movie files (data format 6) and version-4 geometry files
// (data format 5) in ASCII, C binary and Fortran binary, and change files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fixturefiles.h"

namespace corvexa_test {

using ZompNode = std::array<float, 3>;

struct MovieFile {
  std::vector<ZompNode> nodes;
  std::vector<std::vector<int>> elements;       // 1-based node numbers, in file order
  std::vector<std::pair<int, int>> ranges;      // first and last element of each part
  int limits_per_line = 2;                      // part limits written this many a line
  std::string line_end = "";                    // blanks and CRs before every newline of a section
  std::string header;                           // empty: the counts of the lists
  bool cut_coordinates = false;                 // the file ends inside the coordinates
  bool no_newline_after_coordinates = false;    // the coordinate lines end without any character
};
std::string movie_file(const MovieFile& m);

enum class ZompForm { Ascii, CBinary, FortranBinary };

struct Zomp4File {
  ZompForm form = ZompForm::Ascii;
  Endian order = Endian::Big;  // the server reverses by default
  bool marker_2d = false;
  std::string title1 = "first title", title2 = "second title";
  std::vector<ZompNode> nodes;
  std::vector<int> labels;                      // one per polygon
  std::vector<std::vector<int>> polygons;       // 1-based node numbers
  std::vector<std::vector<int>> solids;         // 1-based polygon numbers
  std::string line_end = "";                    // ASCII: blanks and CRs before every newline
  std::vector<int> header;                      // empty: the counts of the lists
  std::vector<int> polygon_list, solid_list;    // empty: written from polygons and solids
};
std::string zomp4_file(const Zomp4File& z);

// The signed run list of node or polygon numbers: the last of each run negated.
std::vector<int> run_list(const std::vector<std::vector<int>>& runs);

// A change file: comment lines, then the line of three integers (none when empty).
std::string change_file(const std::vector<std::string>& comments, const std::string& line);

}  // namespace corvexa_test
