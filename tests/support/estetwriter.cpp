/*
 * Builds structured results files in memory and computes where their parts start. write_estet
 * emits the records in file order: control words, a zero record, names, coordinates, indicators,
 * then each step's time record and variables. The offset and step size functions repeat that
 * layout as arithmetic, so a change to one side must be made on the other. estet_block fills a
 * layout with predictable values, ready for write_estet.
 */
#include "estetwriter.h"

#include <cstring>

#include "fixturefiles.h"

namespace corvexa_test {

namespace {

constexpr int CONTROL_WORDS = 100;
constexpr int NAMES_BYTES = 800;
constexpr int FIRST_NAMES = 9;

// Cuts s at width and leaves the rest of the field as it was, so rec must already have its full,
// blank-filled length.
void put_text(std::string& rec, size_t at, const std::string& s, size_t width) {
  for (size_t i = 0; i < width && i < s.size(); ++i) rec[at + i] = s[i];
}

std::string field(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

}  // namespace

int64_t estet_nodes(const EstetLayout& l) { return static_cast<int64_t>(l.im) * l.jm * l.km; }
int64_t estet_ext_cells(const EstetLayout& l) { return static_cast<int64_t>(l.im + 1) * (l.jm + 1) * (l.km + 1); }
// ci runs fastest, and each index goes from 0 to the node count inclusive. With 2 x 2 x 2 nodes,
// (1, 2, 1) gives 1 + 3 * (2 + 3 * 1) = 16.
int64_t estet_cell(const EstetLayout& l, int ci, int cj, int ck) {
  return ci + static_cast<int64_t>(l.im + 1) * (cj + static_cast<int64_t>(l.jm + 1) * ck);
}

// Each record costs 8 bytes of length words on top of its data: two records of 100 words take 2 *
// 408 = 816, a names record 808. A tenth variable adds the second names record.
int64_t estet_coords_at(const EstetLayout& l) { return 816 + 808 + (l.nbv1 + l.nbv2 > 9 ? 808 : 0); }

// The default 2 x 2 x 2 layout without variables gives 1624 + 48 for three coordinate lines + 40
// for the indicators = 1712.
int64_t estet_first_step_at(const EstetLayout& l) {
  int64_t p = estet_coords_at(l);
  if (l.coors == 2)
    p += 3 * (4 * estet_nodes(l) + 8);
  else
    p += 4 * (static_cast<int64_t>(l.im) + l.jm + l.km) + 24;
  return p + 4 * estet_nodes(l) + 8;
}

int64_t estet_step_bytes(const EstetLayout& l) {
  return 20 + l.nbv1 * (4 * estet_nodes(l) + 8) + l.nbv2 * (4 * estet_ext_cells(l) + 8);
}

std::string write_estet(const EstetLayout& l) {
  RecordWriter w(true, l.big_endian ? Endian::Big : Endian::Little);
  std::vector<int32_t> control(CONTROL_WORDS, 0);
  control[0] = l.im;
  control[1] = l.jm;
  control[2] = l.km;
  control[7] = l.nbv1;
  control[8] = l.nbv2;
  control[14] = l.coors == 0 ? 1 : 0;
  control[15] = l.coors == 2 ? 1 : 0;
  // Applied last so that they win over the words set above. They change the header alone; the
  // records below still follow the layout's own fields.
  for (const auto& [at, value] : l.control_words)
    if (at >= 0 && at < CONTROL_WORDS) control[static_cast<size_t>(at)] = value;
  w.ints(control);
  w.ints(std::vector<int32_t>(CONTROL_WORDS, 0));
  const int nv = l.nbv1 + l.nbv2;
  std::string rec(NAMES_BYTES, ' ');
  put_text(rec, 0, l.title1, 80);
  put_text(rec, 688, l.title2, 80);
  // Nine names fill bytes 400 to 543 and nine units 544 to 687, right up to the second title at
  // 688.
  for (int v = 0; v < nv && v < FIRST_NAMES; ++v) {
    put_text(rec, 400 + 16 * v, field(l.names, v), 16);
    put_text(rec, 544 + 16 * v, field(l.units, v), 16);
  }
  w.framed_raw(rec, NAMES_BYTES, NAMES_BYTES);
  if (nv > FIRST_NAMES) {
    std::string second(NAMES_BYTES, ' ');
    for (int v = FIRST_NAMES; v < nv; ++v) {
      put_text(second, 16 * (v - FIRST_NAMES), field(l.names, v), 16);
      put_text(second, 400 + 16 * (v - FIRST_NAMES), field(l.units, v), 16);
    }
    w.framed_raw(second, NAMES_BYTES, NAMES_BYTES);
  }
  const int64_t n = estet_nodes(l) > 0 ? estet_nodes(l) : 0;
  auto sized = [](std::vector<float> v, int64_t count) {
    v.resize(static_cast<size_t>(count > 0 ? count : 0), 0.0f);
    return v;
  };
  if (l.coors == 2) {
    w.floats(sized(l.a, n)).floats(sized(l.b, n)).floats(sized(l.c, n));
  } else {
    w.floats(sized(l.a, l.im)).floats(sized(l.b, l.jm)).floats(sized(l.c, l.km));
  }
  std::vector<int32_t> ind = l.indic;
  if (ind.empty()) ind.assign(static_cast<size_t>(n), -1);
  // A list shorter than the node count is filled up with -1, a longer one is cut, so the record
  // keeps the length the offsets assume.
  ind.resize(static_cast<size_t>(n), -1);
  w.ints(ind);
  for (const EstetStep& s : l.steps) {
    std::vector<float> head = {s.time, 0.0f, 0.0f};
    w.floats(head);
    for (int v = 0; v < l.nbv1; ++v)
      w.floats(sized(v < static_cast<int>(s.node_vars.size()) ? s.node_vars[v] : std::vector<float>(), n));
    for (int v = 0; v < l.nbv2; ++v)
      w.floats(sized(v < static_cast<int>(s.cell_vars.size()) ? s.cell_vars[v] : std::vector<float>(),
                     estet_ext_cells(l)));
  }
  return w.bytes();
}

EstetLayout estet_block(int im, int jm, int km, int nbv1, int nbv2, int nsteps,
                        const std::function<float(int, int, int, int, int)>& cell) {
  EstetLayout l;
  l.im = im, l.jm = jm, l.km = km;
  l.nbv1 = nbv1, l.nbv2 = nbv2;
  for (int i = 0; i < im; ++i) l.a.push_back(static_cast<float>(i));
  for (int j = 0; j < jm; ++j) l.b.push_back(static_cast<float>(j));
  for (int k = 0; k < km; ++k) l.c.push_back(static_cast<float>(k));
  for (int v = 0; v < nbv1 + nbv2; ++v) {
    l.names.push_back("V" + std::to_string(v + 1));
    l.units.push_back("u" + std::to_string(v + 1));
  }
  const int64_t n = estet_nodes(l);
  for (int s = 0; s < nsteps; ++s) {
    EstetStep st;
    st.time = 0.5f * static_cast<float>(s);
    for (int v = 0; v < nbv1; ++v) {
      std::vector<float> vals(static_cast<size_t>(n));
      // Distinct per node, variable and step: the first node of v = 1 in step 2 holds 100 + 1 + 20
      // = 121.
      for (int64_t p = 0; p < n; ++p) vals[static_cast<size_t>(p)] = 100.0f * v + static_cast<float>(p + 1) + 10.0f * s;
      st.node_vars.push_back(vals);
    }
    for (int v = 0; v < nbv2; ++v) {
      std::vector<float> vals(static_cast<size_t>(estet_ext_cells(l)), 0.0f);
      for (int ck = 0; ck <= km; ++ck)
        for (int cj = 0; cj <= jm; ++cj)
          for (int ci = 0; ci <= im; ++ci)
            vals[static_cast<size_t>(estet_cell(l, ci, cj, ck))] = cell ? cell(ci, cj, ck, v, s) : 1.0f;
      st.cell_vars.push_back(vals);
    }
    l.steps.push_back(st);
  }
  return l;
}

}  // namespace corvexa_test
