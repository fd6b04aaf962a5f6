/*
 * Builds movie, version-4 geometry and change files as strings. Nested element lists are flattened
 * by run_list, and the header counts are taken from the lists unless the caller supplies a header.
 * The optional fields let a test write counts that contradict the data, or coordinates that are
 * cut short or run together.
 */
#include "zompwriter.h"

#include <cstdio>
#include <cstring>

namespace corvexa_test {

namespace {

std::string field(const char* fmt, double v) {
  char b[32];
  snprintf(b, sizeof b, fmt, v);
  return b;
}
std::string ifield(int v) {
  char b[32];
  snprintf(b, sizeof b, "%8d", v);
  return b;
}

// Coordinates two nodes a line in 12-character fields.
std::string coord_lines(const std::vector<ZompNode>& nodes, const std::string& end) {
  std::string s;
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (float c : nodes[i]) s += field("%12.5f", c);
    // The second condition closes a last line that holds a single node.
    if (i % 2 == 1 || i + 1 == nodes.size()) s += end + "\n";
  }
  return s;
}

// Integers ten a line in 8-character fields.
std::string int_lines(const std::vector<int>& v, const std::string& end) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    s += ifield(v[i]);
    if (i % 10 == 9 || i + 1 == v.size()) s += end + "\n";
  }
  return s;
}

std::vector<float> flat(const std::vector<ZompNode>& nodes) {
  std::vector<float> f;
  for (const ZompNode& n : nodes) f.insert(f.end(), n.begin(), n.end());
  return f;
}

// Cuts or fills with null bytes to exactly n characters, since the binary titles have a fixed
// length and no separator.
std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, '\0');
  return r;
}

}  // namespace

// {{1, 2, 3}, {3, 4}} becomes 1 2 -3 3 -4, so the sign alone marks where a run ends. An empty run
// adds nothing to the list, though callers still count it in the header.
std::vector<int> run_list(const std::vector<std::vector<int>>& runs) {
  std::vector<int> v;
  for (const auto& r : runs)
    for (size_t i = 0; i < r.size(); ++i) v.push_back(i + 1 == r.size() ? -r[i] : r[i]);
  return v;
}

std::string movie_file(const MovieFile& m) {
  const std::vector<int> conn = run_list(m.elements);
  std::string s;
  if (m.header.empty())
    s += std::to_string(m.ranges.size()) + " " + std::to_string(m.nodes.size()) + " " +
         std::to_string(m.elements.size()) + " " + std::to_string(conn.size()) + "\n";
  else
    s += m.header + "\n";
  std::vector<int> limits;
  for (auto [a, b] : m.ranges) limits.push_back(a), limits.push_back(b);
  for (size_t i = 0; i < limits.size(); ++i) {
    // The blank goes before every limit except the first of a line. limits_per_line must not be 0.
    s += (i % static_cast<size_t>(m.limits_per_line) ? " " : "") + std::to_string(limits[i]);
    if ((i + 1) % static_cast<size_t>(m.limits_per_line) == 0 || i + 1 == limits.size()) s += "\n";
  }
  std::string coords = coord_lines(m.nodes, m.line_end);
  if (m.no_newline_after_coordinates) {
    std::string c;
    // Removes only the newlines; characters from line_end stay between the coordinate lines.
    for (char ch : coords)
      if (ch != '\n') c += ch;
    coords = c;
  }
  if (m.cut_coordinates) {
    // Half of the characters, wherever that falls, and no connectivity after it.
    s += coords.substr(0, coords.size() / 2);
    return s;
  }
  s += coords;
  s += int_lines(conn, m.line_end);
  return s;
}

std::string zomp4_file(const Zomp4File& z) {
  const std::vector<int> plist = z.polygon_list.empty() ? run_list(z.polygons) : z.polygon_list;
  const std::vector<int> slist = z.solid_list.empty() ? run_list(z.solids) : z.solid_list;
  std::vector<int> header = z.header;
  // The polygon and solid counts come from the nested lists even when an explicit polygon_list or
  // solid_list is written, so a test that sets only the explicit list needs its own header too.
  if (header.empty())
    header = {static_cast<int>(z.polygons.size()), static_cast<int>(z.solids.size()), static_cast<int>(z.nodes.size()),
              static_cast<int>(plist.size()), static_cast<int>(slist.size())};
  if (z.form == ZompForm::Ascii) {
    std::string s;
    if (z.marker_2d) s += "  2d" + z.line_end + "\n";
    s += z.title1 + z.line_end + "\n" + z.title2 + z.line_end + "\n";
    for (size_t i = 0; i < header.size(); ++i) s += (i ? " " : "") + std::to_string(header[i]);
    s += z.line_end + "\n";
    s += coord_lines(z.nodes, z.line_end);
    s += int_lines(z.labels, z.line_end);
    s += int_lines(plist, z.line_end);
    // The header decides: a solid count of 0 suppresses the list even if there is one. A custom
    // header therefore needs at least two entries when solids are given.
    if (!slist.empty() && header[1] > 0) s += int_lines(slist, z.line_end);
    return s;
  }
  const bool fortran = z.form == ZompForm::FortranBinary;
  RecordWriter w(fortran, z.order);
  if (z.marker_2d) w.text("2d");
  const std::string titles = padded(z.title1, 80) + padded(z.title2, 80);
  // Both titles share one Fortran record of 2 x 80 = 160 bytes; C binary has the same bytes
  // without framing.
  if (fortran)
    w.framed_raw(titles, 160, 160);
  else
    w.raw(titles);
  w.ints(std::vector<int32_t>(header.begin(), header.end()));
  w.floats(flat(z.nodes));
  w.ints(std::vector<int32_t>(z.labels.begin(), z.labels.end()));
  w.ints(std::vector<int32_t>(plist.begin(), plist.end()));
  if (!slist.empty() && header[1] > 0) w.ints(std::vector<int32_t>(slist.begin(), slist.end()));
  return w.bytes();
}

std::string change_file(const std::vector<std::string>& comments, const std::string& line) {
  std::string s;
  for (const std::string& c : comments) s += c + "\n";
  // An empty line is left out entirely, not written as a blank line.
  if (!line.empty()) s += line + "\n";
  return s;
}

}  // namespace corvexa_test
