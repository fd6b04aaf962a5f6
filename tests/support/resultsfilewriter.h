// Writer of the results file of data formats 0, 5 and 6 for tests: comment lines before any
// expected line, the counts line, the step count, times over one or several lines, the file
// numbering, the changing-geometry template and the scalar and vector lines.
#pragma once

#include <string>
#include <vector>

namespace corvexa_test {

struct ResultsVar {
  std::string templ;  // file-name template of the values
  std::string desc;   // empty: no description word
};

struct ResultsFile {
  std::vector<std::string> comments;   // written before every expected line but the times
  std::vector<std::string> time_comments;  // before the times
  std::string counts;                  // empty: "<scalars> <vectors> <flag>"
  int flag = 0;
  int steps = 1;
  std::vector<float> times;            // empty: 0, 1, 2, ...; else these (maybe fewer than steps)
  int times_per_line = 0;              // 0: all on one line
  int start = 0, increment = 1;
  std::string geometry;                // changing-geometry template
  std::vector<ResultsVar> scalars, vectors;
  bool cut_after_counts = false;       // the file ends after line 1
  bool cut_after_times = false;        // ... after the times given
};

std::string write_results_file(const ResultsFile& r);

}  // namespace corvexa_test
