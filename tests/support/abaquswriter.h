// Writer of ABAQUS results files for tests, in both forms, from records given as typed fields.
// Written from the file layouts alone; shares no code with the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

struct AbaqusField {
  char kind;          // 'I', 'D' or 'A'
  int32_t i = 0;
  double d = 0.0;
  std::string a;      // up to 8 characters, blank padded
};

struct AbaqusRec {
  int32_t key = 0;
  std::vector<AbaqusField> fields;   // in word order
};

AbaqusField af_int(int32_t v);
AbaqusField af_real(double v);
AbaqusField af_text(const std::string& s);

struct AbaqusAsciiOptions {
  int line_width = 80;        // characters per line before a break (0: one line per record)
  bool crlf = false;
  bool break_after_star = false;  // put a line break between every "*" and its "I"
};

struct AbaqusBinaryOptions {
  bool big_endian = true;     // the server reverses bytes by default
  int bad_lead_block = -1;    // block whose leading marker is written as 5000
  int bad_trail_block = -1;   // block whose trailing marker differs from the leading one
  int short_last_block = 0;   // > 0: the last block carries only this many data bytes
};

// The ASCII text of the records.
std::string abaqus_ascii(const std::vector<AbaqusRec>& recs, const AbaqusAsciiOptions& o = {});
// The binary file; positions (data offsets of each record's length word) when asked.
std::string abaqus_binary(const std::vector<AbaqusRec>& recs, const AbaqusBinaryOptions& o = {},
                          std::vector<int64_t>* positions = nullptr);

}  // namespace corvexa_test

namespace corvexa_test {

// A generated ABAQUS model, as records of the results file.
struct AbaqusNode {
  int id;
  double x, y, z;
};
struct AbaqusElem {
  int id;
  std::string type;
  std::vector<int> nodes;
};
struct AbaqusSet {
  std::string name;
  std::vector<int> members;
  int continuation_split = 0;  // > 0: members after this many go into 1934 records of this size
};
struct AbaqusSurface {
  std::string name;
  int dimension = 3;
  std::vector<std::vector<int>> facets;  // node ids of each facet (facet numbers 1, 2, ...)
};
// One increment of results: an increment-start record with its time, the records, an end record.
struct AbaqusIncrement {
  double time = 0.0;
  std::vector<AbaqusRec> records;
};
struct AbaqusModel {
  std::string release = "6.2-1";
  std::string date1 = "27-Dec-2", date2 = "026", time = "12:00:00";
  std::string heading = "generated model";
  bool with_release = true;
  std::vector<AbaqusNode> nodes;
  std::vector<AbaqusElem> elems;
  std::vector<AbaqusSet> sets;           // written as 1933/1934 records
  std::vector<AbaqusSurface> surfaces;   // written after the first end of increment
  int increments = 1;                    // empty increments, when results is empty
  std::vector<AbaqusIncrement> results;
};
// Output-request header: element (or node label), integration point, section point, location
// (1 element, 2 element nodes, 3 rebar, 4 nodal), then the direct and shear component counts.
AbaqusRec abaqus_header(int id, int ip, int sp, int location, int direct, int shear);
// A record of reals only (2, 11, 12, 21 ... 401, 1511).
AbaqusRec abaqus_values(int key, const std::vector<double>& reals);
// A record of a node label and its reals (101, 104, 201).
AbaqusRec abaqus_node_values(int key, int node, const std::vector<double>& reals);
// A record of integers only (1504, 1980).
AbaqusRec abaqus_ints(int key, const std::vector<int>& ints);
std::vector<AbaqusRec> abaqus_model_records(const AbaqusModel& m);

// The printed output file's element-set listing.
struct AbaqusDatOptions {
  int page_break_after = -1;   // member lines of the listing after which a new page begins
  bool end_with_node = true;   // "N O D E " heading after the last set
};
std::string abaqus_dat_listing(const std::vector<AbaqusSet>& sets, const AbaqusDatOptions& o = {});

}  // namespace corvexa_test
