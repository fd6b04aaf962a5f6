/*
 * Renders tetrahedral grids and their solution or function files as byte strings, and builds small
 * grids to feed them. fast_grid picks the storage: text goes through text_sections and ascii, both
 * binary forms share binary_arrays and differ in the framing around it. Header counts are worked
 * out apart from the arrays, so a test can make the two disagree. Node numbers in triangles and
 * tetrahedra start at 1.
 */
#include "fastwriter.h"

#include <cstdio>
#include <cstring>

namespace corvexa_test {

namespace {

// A given count, even 0 or a negative one, goes into the header as it is and leaves the arrays
// untouched.
int32_t count_or(const std::optional<int32_t>& given, size_t size) { return given ? *given : static_cast<int32_t>(size); }

// Text values of the sections, each section a run of values.
std::vector<std::vector<std::string>> text_sections(const FastGrid& g) {
  auto f = [](float v) {
    char b[32];
    // Nine significant digits are enough to read back the same float.
    snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
    return std::string(b);
  };
  auto i = [](int32_t v) { return std::to_string(v); };
  // The order of the sections is the file order and has to match binary_arrays: x, y, z,
  // triangles, tags, tetrahedra.
  std::vector<std::vector<std::string>> s(6);
  for (float v : g.x) s[0].push_back(f(v));
  for (float v : g.y) s[1].push_back(f(v));
  for (float v : g.z) s[2].push_back(f(v));
  for (const auto& t : g.tris)
    for (int32_t v : t) s[3].push_back(i(v));
  for (int32_t v : g.tags) s[4].push_back(i(v));
  for (const auto& t : g.tets)
    for (int32_t v : t) s[5].push_back(i(v));
  return s;
}

std::string ascii(const FastGrid& g, const FastLayout& l) {
  std::string out = std::to_string(count_or(g.nnodes, g.x.size())) + l.sep + std::to_string(count_or(g.ntris, g.tris.size())) +
                    l.sep + std::to_string(count_or(g.ntets, g.tets.size()));
  out += l.header_on_own_line ? l.eol : l.sep;
  for (const auto& sect : text_sections(g)) {
    if (sect.empty()) continue;
    for (size_t k = 0; k < sect.size(); ++k) {
      out += sect[k];
      // A section's last value always ends its line, so no line mixes two sections. With per_line
      // 3, a section of 7 values breaks after the 3rd, 6th and 7th.
      const bool line_end = l.per_line > 0 ? (k + 1) % static_cast<size_t>(l.per_line) == 0 || k + 1 == sect.size()
                                           : k + 1 == sect.size();
      out += line_end ? l.eol : l.sep;
    }
  }
  return out;
}

// The arrays of the binary layout after the counts.
std::string binary_arrays(const FastGrid& g, Endian order) {
  // Written without length words, because the Fortran form wraps all the arrays together in one
  // record and needs their total size first.
  RecordWriter w(false, order);
  w.floats(g.x).floats(g.y).floats(g.z);
  std::vector<int32_t> v;
  for (const auto& t : g.tris) v.insert(v.end(), t.begin(), t.end());
  w.ints(v).ints(g.tags);
  v.clear();
  for (const auto& t : g.tets) v.insert(v.end(), t.begin(), t.end());
  w.ints(v);
  return w.bytes();
}

}  // namespace

std::string fast_grid(const FastGrid& g, const FastLayout& l) {
  if (l.storage == FastStorage::Ascii) return ascii(g, l);
  const std::vector<int32_t> counts = {count_or(g.nnodes, g.x.size()), count_or(g.ntris, g.tris.size()),
                                       count_or(g.ntets, g.tets.size())};
  const std::string arrays = binary_arrays(g, l.order);
  if (l.storage == FastStorage::CBinary) {
    RecordWriter w(false, l.order);
    w.ints(counts).raw(arrays);
    return w.bytes();
  }
  RecordWriter w(true, l.order);
  w.ints(counts);
  const uint32_t n = static_cast<uint32_t>(arrays.size());
  // data_word replaces the opening length word alone; the closing one keeps the true size, so the
  // two can be made to differ.
  w.framed_raw(arrays, l.data_word >= 0 ? static_cast<uint32_t>(l.data_word) : n, n);
  return w.bytes();
}

// The number of tags sets the number of triangles: fewer than four leave faces out, and a fifth
// tag repeats the first face. The corner order makes the right-hand normals point out of the
// tetrahedron.
FastGrid fast_one_tet(const std::vector<int32_t>& tags, float z0) {
  FastGrid g;
  g.x = {0, 1, 0, 0};
  g.y = {0, 0, 1, 0};
  g.z = {z0, z0, z0, z0 + 1};
  const std::array<int32_t, 3> faces[4] = {{1, 3, 2}, {1, 2, 4}, {2, 3, 4}, {1, 4, 3}};
  for (size_t k = 0; k < tags.size(); ++k) {
    g.tris.push_back(faces[k % 4]);
    g.tags.push_back(tags[k]);
  }
  g.tets = {{1, 2, 3, 4}};
  return g;
}

FastGrid fast_block(int nx, int ny, int nz) {
  FastGrid g;
  // Node numbers run along i first, then j, then k. With nx = 2 and ny = 1, id(1, 1, 0) is 1 * 3 +
  // 1 + 1 = 5 and id(0, 0, 1) is 2 * 3 + 0 + 1 = 7.
  auto id = [&](int i, int j, int k) { return static_cast<int32_t>((k * (ny + 1) + j) * (nx + 1) + i + 1); };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        g.x.push_back(static_cast<float>(i));
        g.y.push_back(static_cast<float>(j));
        g.z.push_back(static_cast<float>(k));
      }
  // All six tetrahedra share the cell diagonal from corner 0 to corner 6. Opposite cell faces are
  // cut along parallel diagonals, so neighbouring cells meet in the same triangles.
  static const int split[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int32_t v[8] = {id(i, j, k),         id(i + 1, j, k),         id(i + 1, j + 1, k),     id(i, j + 1, k),
                              id(i, j, k + 1),     id(i + 1, j, k + 1),     id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        for (const auto& s : split) g.tets.push_back({v[s[0]], v[s[1]], v[s[2]], v[s[3]]});
      }
  // Cuts the face along a-c, so a must be the corner with the lowest indices and c the one
  // opposite for the triangles to coincide with tetrahedron faces. The corner orders passed below
  // turn the right-hand normals into the block. A 1 x 1 x 1 block gets 12 triangles.
  auto quad = [&](int32_t a, int32_t b, int32_t c, int32_t d, int32_t tag) {
    g.tris.push_back({a, b, c});
    g.tris.push_back({a, c, d});
    g.tags.push_back(tag);
    g.tags.push_back(tag);
  };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j) {
      quad(id(0, j, k), id(0, j + 1, k), id(0, j + 1, k + 1), id(0, j, k + 1), 1);
      quad(id(nx, j, k), id(nx, j, k + 1), id(nx, j + 1, k + 1), id(nx, j + 1, k), 2);
    }
  for (int k = 0; k < nz; ++k)
    for (int i = 0; i < nx; ++i) {
      quad(id(i, 0, k), id(i, 0, k + 1), id(i + 1, 0, k + 1), id(i + 1, 0, k), 3);
      quad(id(i, ny, k), id(i + 1, ny, k), id(i + 1, ny, k + 1), id(i, ny, k + 1), 4);
    }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      quad(id(i, j, 0), id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i, j + 1, 0), 5);
      quad(id(i, j, nz), id(i, j + 1, nz), id(i + 1, j + 1, nz), id(i + 1, j, nz), 6);
    }
  return g;
}

// A prefix longer than text is kept whole. A 3-character prefix with text 40 and size 100 gets 37
// blanks and then 60 bytes of value 1.
std::string fast_probe_bytes(const std::string& prefix, int text, int size) {
  std::string s = prefix;
  while (static_cast<int>(s.size()) < text) s += ' ';
  while (static_cast<int>(s.size()) < size) s += '\x01';
  return s;
}

std::string fast_change_file(const std::vector<std::string>& comments, const std::string& data) {
  std::string s;
  for (const auto& c : comments) s += c + "\n";
  return s + data + "\n";
}

std::string fast_values(const FastValues& v, const FastLayout& l) {
  const int32_t count = v.count >= 0 ? v.count : static_cast<int32_t>(v.columns.empty() ? 0 : v.columns[0].size());
  std::vector<int32_t> header = {count, 1, 1};
  // Function files carry their column count as a fourth header word; solution files have three
  // words and the four conditions instead.
  if (v.function) header.push_back(static_cast<int32_t>(v.columns.size()));
  if (l.storage == FastStorage::Ascii) {
    auto num = [&](float x) {
      char b[32];
      // The width of 12 is a minimum: 999999.5 just fills it, while 1234567.5 takes 13 characters
      // and shifts the fields after it.
      if (v.fixed12)
        snprintf(b, sizeof b, "%12.5f", static_cast<double>(x));
      else
        snprintf(b, sizeof b, "%.9g ", static_cast<double>(x));
      return std::string(b);
    };
    std::string out;
    for (int32_t h : header) out += std::to_string(h) + " ";
    out += "\n";
    if (!v.function) {
      for (float c : v.cond) out += num(c);
      out += "\n";
    }
    for (const auto& col : v.columns) {
      for (float x : col) out += num(x);
      out += "\n";
    }
    return out;
  }
  std::vector<float> values;
  // Values go column by column, all of the first column before the second, and form a single
  // record in Fortran storage.
  for (const auto& col : v.columns) values.insert(values.end(), col.begin(), col.end());
  RecordWriter w(l.storage == FastStorage::Fortran, l.order);
  w.ints(header);
  if (!v.function) w.floats(std::vector<float>(v.cond, v.cond + 4));
  w.floats(values);
  return w.bytes();
}

}  // namespace corvexa_test
