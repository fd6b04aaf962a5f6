/*
 * Assembles the text of a results file from a description, line by line in the order the format
 * expects. Comment lines are repeated ahead of each expected line, with a separate list for the
 * times, and two flags end the text early to give truncated input.
 */
#include "resultsfilewriter.h"

#include <cstdio>

namespace corvexa_test {

namespace {

std::string var_line(const ResultsVar& v) { return v.desc.empty() ? v.templ + "\n" : v.templ + " " + v.desc + "\n"; }

}  // namespace

std::string write_results_file(const ResultsFile& r) {
  std::string out;
  auto comments = [&] {
    for (const std::string& c : r.comments) out += c + "\n";
  };
  comments();
  // A given counts text replaces the derived line, but the variable lines below still come from
  // the lists, so the two can disagree.
  out += r.counts.empty() ? std::to_string(r.scalars.size()) + " " + std::to_string(r.vectors.size()) + " " +
                                std::to_string(r.flag) + "\n"
                          : r.counts + "\n";
  if (r.cut_after_counts) return out;
  comments();
  out += std::to_string(r.steps) + "\n";
  for (const std::string& c : r.time_comments) out += c + "\n";
  // Given times decide how many are written, whatever steps says. Without them there is at least
  // one, so steps = 0 still writes "0".
  const int n = !r.times.empty() ? static_cast<int>(r.times.size()) : r.steps < 1 ? 1 : r.steps;
  for (int s = 0; s < n; ++s) {
    char t[32];
    snprintf(t, sizeof t, "%g", r.times.empty() ? static_cast<double>(s) : static_cast<double>(r.times[s]));
    out += t;
    // With 5 times and 2 per line the lines hold 2, 2 and 1. The last time ends its line exactly
    // once, even on a full line.
    const bool end = s == n - 1 || (r.times_per_line > 0 && (s + 1) % r.times_per_line == 0);
    out += end ? "\n" : " ";
  }
  if (r.cut_after_times) return out;
  // This tests the declared step count, not the number of times written.
  if (r.steps > 1) {
    comments();
    out += std::to_string(r.start) + " " + std::to_string(r.increment) + "\n";
  }
  if (r.flag != 0) {
    comments();
    out += r.geometry + "\n";
  }
  for (const ResultsVar& v : r.scalars) {
    comments();
    out += var_line(v);
  }
  for (const ResultsVar& v : r.vectors) {
    comments();
    out += var_line(v);
  }
  return out;
}

}  // namespace corvexa_test
