// Writer of "main_data" section data of versions 8.0, 8.2 and 8.3, from the section's layout
// tables: int block, field cache, floats, element-kind descriptions, description lines, three
// copies of the derived-variable table, derived parts, expressions, recompute order, data files
// and the trailing ints (with the extra int below 8.2975 and the optional last two).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

constexpr int MD_INTS = 216;
constexpr int MD_NCV_WORDS = 92;
constexpr int MD_CPART_WORDS = 77;
constexpr int MD_MATH_BYTES = 15324;
constexpr int MD_EMPTY_BYTES = 458940;  // an 8.3 section without definitions, lines or files

struct MdVariable {
  int slot = 1;
  std::vector<int32_t> words = std::vector<int32_t>(MD_NCV_WORDS, 0);  // word 19 set from parts
  std::vector<int32_t> parts;
  int32_t part_count = -1;  // written in word 19 when not -1 (crafted counts)
};

struct MdPart {
  int slot = 0;
  std::vector<int32_t> words = std::vector<int32_t>(MD_CPART_WORDS, 0);  // word 1 set from parents
  std::vector<int32_t> parents;
  std::string text;
  int32_t text_len = -1;      // written instead of text.size() when not -1
  int32_t parent_count = -1;  // written in word 1 when not -1
};

struct MdMath {
  int slot = 1;
  std::string text = "2*PI";
  int32_t ninstr = 1;   // written at byte 96; that many 20-byte instructions follow
  int32_t noperand = 2; // written at byte 100; that many 28-byte operands follow
  int32_t items_written = -1;  // instructions and operands actually written (-1: the counts)
};

struct MdFile {
  std::string path;
  int32_t size = 0;
  std::string date;
  std::vector<std::string> lines;
};

struct MainDataLayout {
  float version = 8.3f;
  std::vector<int32_t> ints = std::vector<int32_t>(MD_INTS, 0);  // 4 and 6 set from the lists
  std::vector<float> floats = std::vector<float>(9, 0.0f);
  std::vector<std::string> elem_desc;  // entries from 0; the rest empty
  std::vector<std::string> desc_lines;
  std::vector<MdVariable> variables;
  std::vector<MdPart> parts;
  std::vector<MdMath> maths;
  std::vector<int32_t> order_idx, order_cls;
  int32_t order_num = -1;  // written instead of the list size when not -1
  std::vector<MdFile> files;
  std::vector<int32_t> trailing = {1, 0, 0, 0, 1, 0, 0};  // swap, reserved, append, all local, shared, simple, better
  int32_t extra = 0;  // the extra int of versions below 8.2975
};

// A layout holding what a fresh server holds where it matters for a byte-identical round trip.
MainDataLayout fresh_main_data();
std::string write_main_data(const MainDataLayout& s);

}  // namespace corvexa_test
