/*
 * Writes N3S results and mesh files as strings of fixed-column lines, each assembled in a
 * FixedLine and closed with the chosen line end. The results writer lays out one block per time,
 * with header lines, presence fields and then sections, and notes byte offsets as it goes so that
 * a test can compare them with what a reader computes. The mesh writer puts nodes before elements
 * and picks the record shape by version and element type.
 */
#include "n3swriter.h"

#include <map>

#include "fixedline.h"

namespace corvexa_test {

namespace {

// Column widths of the presence fields, indexed by kind. Entries 0 and 1 are not used, because
// kind 1 is written separately with width 3.
constexpr int PRESENCE_WIDTH[26] = {0, 0, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 3, 3, 2, 2, 2};

// Number of values in a section, by its location code; any code other than 0 or 1 counts all
// nodes.
int64_t count_of(const N3sResults& r, int loc) { return loc == 0 ? r.nelem : loc == 1 ? r.nump1 : r.nump2; }

}  // namespace

// Offsets in the layout are relative to the start of a step block, and after several steps they
// describe the last one. A null layout is accepted.
std::string n3s_results(const N3sResults& r, N3sLayout* layout) {
  const bool crlf = r.crlf;
  std::string out;
  N3sLayout lay;
  std::map<int, int> place;
  // Maps a kind to its position in the file, from 1: kinds 2 and 7 in that order give 1 and 2. If
  // a kind occurs twice, the later position wins.
  for (size_t i = 0; i < r.sections.size(); ++i) place[r.sections[i].kind] = static_cast<int>(i) + 1;
  // Depends on the declared counts, not on the section list. When both are zero the time line is
  // left out and const_offset stays 0.
  const bool sections = r.nscal > 0 || r.nvect > 0;
  for (size_t s = 0; s < r.times.size(); ++s) {
    const size_t start = out.size();
    for (const auto& d : r.desc) out += FixedLine().text(d).str(crlf);
    out += FixedLine().text("    " + r.ntyp_label + " NELEM  NDIM  NP1  NP2  NSCA  NVEC").str(crlf);
    FixedLine counts;
    counts.integer(r.ntyp, 6).integer(r.nelem, 8).integer(r.dim, 4).integer(r.nump1, 8).integer(r.nump2, 8);
    counts.integer(r.nscal, 4).integer(r.nvect, 4).integer(0, 4);
    if (r.version3) counts.integer(0, 4);
    out += counts.str(crlf);
    out += FixedLine().text(" presence of the kinds").str(crlf);
    FixedLine pres;
    // An absent kind 1 is written as 0, while the other absent kinds are left blank.
    pres.integer(place.count(1) ? place[1] : 0, 3);
    for (int k = 2; k <= 25; ++k) {
      if (place.count(k)) pres.integer(place[k], PRESENCE_WIDTH[k]);
      else pres.text("", PRESENCE_WIDTH[k]);
    }
    out += pres.str(crlf);
    out += FixedLine().text(" periodicity").str(crlf);
    out += FixedLine().integer(r.kperio, 1).text(" ").fixed(r.pasper[0], 10, 4).fixed(r.pasper[1], 10, 4).fixed(r.pasper[2], 10, 4).str(crlf);
    out += FixedLine().text(" version").str(crlf);
    // An explicit version text replaces the default, so a test can make it disagree with the
    // record format.
    const std::string version = r.version.empty() ? (r.version3 ? "3.1" : "2.0") : r.version;
    out += FixedLine().text(" code version of the run", 26).text(version, 8).text(" " + r.version_word).str(crlf);
    FixedLine names;
    names.text("  TIME", 12);
    for (const auto& g : r.globals) names.right(g, 12);
    out += names.str(crlf);
    if (sections) {
      lay.const_offset = static_cast<int64_t>(out.size() - start);
      FixedLine tl;
      tl.sci(r.times[s], 12, 5);
      for (int g = 0; g < 5; ++g) tl.sci(s < r.global_values.size() ? r.global_values[s][g] : 0.0f, 12, 5);
      out += tl.str(crlf);
      out += FixedLine().text(" ----").str(crlf);
    }
    lay.first_sect = static_cast<int64_t>(out.size() - start);
    // Cleared for each step, so that the lengths cover one block rather than piling up.
    lay.sect_len.clear();
    for (const auto& sec : r.sections) {
      const size_t s0 = out.size();
      FixedLine h;
      h.text(sec.name, 12).text(" ", 12).text(sec.word, 9).text("   ").integer(sec.group, 2).text(" ", 13).integer(sec.loc, 3);
      out += h.str(crlf);
      out += FixedLine().text(" values").str(crlf);
      const int64_t n = count_of(r, sec.loc);
      FixedLine vl;
      for (int64_t i = 0; i < n; ++i) {
        // Steps or values that the section does not supply are written as zero, which keeps the
        // section at its full length.
        const float v = s < sec.steps.size() && i < static_cast<int64_t>(sec.steps[s].size()) ? sec.steps[s][static_cast<size_t>(i)] : 0.0f;
        vl.sci(v, 10, 3);
        // Eight values of ten columns fill a line: ten values give a line of eight and a line of
        // two. With n = 0 no value line is written.
        if ((i + 1) % 8 == 0 || i + 1 == n) {
          out += vl.str(crlf);
          vl = FixedLine();
        }
      }
      // The length includes the section's two heading lines and all line ends.
      lay.sect_len.push_back(static_cast<int64_t>(out.size() - s0));
    }
    lay.step_len = static_cast<int64_t>(out.size() - start);
  }
  if (layout) *layout = lay;
  return out;
}

// Gives 0 for an unknown type, which makes the older record format write elements without node
// fields.
int n3s_type_nodes(const std::string& t) {
  static const std::map<std::string, int> n = {{"tri3", 3}, {"tri6", 6}, {"quad4", 4},  {"quad8", 8},
                                               {"tet4", 4}, {"tet10", 10}, {"hexa8", 8}, {"hexa20", 20}};
  auto it = n.find(t);
  return it == n.end() ? 0 : it->second;
}

std::string n3s_mesh(const N3sMesh& m) {
  const bool crlf = m.crlf;
  std::string out;
  for (const auto& h : m.heading) out += FixedLine().text(h).str(crlf);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const N3sNode& n = m.nodes[i];
    FixedLine l;
    // The newer node record is 10 + 10 * 2 + 10 * 1 + 1 + 3 * 13 = 80 columns with z, and 67
    // without. Colour and partner are not in it; they follow in a section of their own.
    if (m.version3) {
      l.integer(static_cast<long>(i + 1), 10);
      for (int k = 1; k <= 10; ++k) l.integer(n.codes[k], 2);
      for (int k = 11; k <= 20; ++k) l.integer(n.codes[k], 1);
      l.text(" ").sci(n.x, 13, 5).sci(n.y, 13, 5);
      if (m.three_coords) l.sci(n.z, 13, 5);
    } else {
      // The older record is also 80 columns: 1 + 6 + 7 * 2 + 18 + 3 + 1 + 3 * 10 + 7. It carries
      // colour and partner itself, and only the first seven codes.
      l.text(n.vertex ? "-" : " ").integer(static_cast<long>(i + 1), 6);
      for (int k = 1; k <= 7; ++k) l.integer(n.codes[k], 2);
      l.text("", 18).integer(n.colour, 3).text(" ").fixed(n.x, 10, 4).fixed(n.y, 10, 4).fixed(n.z, 10, 4);
      // No partner is written as blanks, not as 0, at the same width.
      if (n.partner) l.integer(n.partner, 7);
      else l.text("", 7);
    }
    out += l.str(crlf);
    if (m.comments_inside && i == 0) out += FixedLine().text("C inside the nodes").str(crlf);
  }
  if (m.version3) {
    if (!m.before_colours.empty()) out += FixedLine().text(m.before_colours).str(crlf);
    for (size_t i = 0; i < m.nodes.size(); ++i) {
      out += FixedLine().integer(static_cast<long>(i + 1), 10).integer(m.nodes[i].colour, 5).integer(m.nodes[i].partner, 10).str(crlf);
      if (m.comments_inside && i == 0) out += FixedLine().text("c inside the colours").str(crlf);
    }
  }
  if (!m.before_elements.empty()) out += FixedLine().text(m.before_elements).str(crlf);
  const int nn = n3s_type_nodes(m.type);
  const bool tet = m.type == "tet4" || m.type == "tet10";
  for (size_t e = 0; e < m.elements.size(); ++e) {
    const N3sElement& el = m.elements[e];
    // Returns 0 beyond the element's own list, so a short list pads the record instead of reading
    // out of bounds.
    auto node = [&](int i) { return i < static_cast<int>(el.nodes.size()) ? el.nodes[static_cast<size_t>(i)] : 0; };
    if (m.version3) {
      FixedLine l;
      l.integer(static_cast<long>(e + 1), 8).integer(el.colour, 2);
      // The field count is fixed by the record, not by the nodes given: a tet4 with four nodes
      // ends in six zeros, a tri3 with three nodes in three.
      const int fields = tet ? 10 : 6;
      for (int i = 0; i < fields; ++i) l.integer(node(i), 7);
      out += l.str(crlf);
    } else if (m.type == "hexa20") {
      FixedLine a;
      a.integer(static_cast<long>(e + 1), 6).integer(el.colour, 4).text(" ");
      for (int i = 0; i < 11; ++i) a.integer(node(i), 6);
      out += a.str(crlf);
      FixedLine b;
      b.text("", 11);
      for (int i = 11; i < 20; ++i) b.integer(node(i), 6);
      out += b.str(crlf);
    } else {
      FixedLine l;
      l.integer(static_cast<long>(e + 1), 6).integer(el.colour, 4).text(" ");
      for (int i = 0; i < nn; ++i) l.integer(node(i), 6);
      out += l.str(crlf);
    }
    if (m.comments_inside && e == 0) out += FixedLine().text("C inside the elements").str(crlf);
  }
  return out;
}

}  // namespace corvexa_test
