/*
 * Writes neutral files as text, from the title lines to the last time step. header_part produces
 * everything before the first step, and both fidap_file and fidap_results_offset call it, so the
 * offset follows any change to the header. Result values go through fidap_value_lines, which sets
 * the five-field lines. The crlf choice is handed down to each line, which keeps offsets right for
 * both line ends.
 */
#include "fidapwriter.h"

#include <cstdio>

#include "fixedline.h"

namespace corvexa_test {

namespace {

std::string line(const std::string& s, bool crlf) { return s + (crlf ? "\r\n" : "\n"); }

std::string header_part(const FidapFile& f) {
  const bool c = f.crlf;
  std::string out;
  out += line(f.first_line, c);
  out += line(f.title1, c);
  out += line(f.title2, c);
  out += line("VERSION    7.00", c);
  out += line("    NO. OF NODES    NO. ELEMENTS NO. ELT GROUPS           NDFCD           NDFVL", c);
  const int nodes = f.node_count >= 0 ? f.node_count : static_cast<int>(f.nodes.size());
  const int groups = f.group_count >= 0 ? f.group_count : static_cast<int>(f.groups.size());
  int elements = 0;
  // The element total is always the true one, while the node and group counts can be overridden.
  for (const FidapGroup& g : f.groups) elements += static_cast<int>(g.elements.size());
  out += FixedLine().integer(nodes, 16).integer(elements, 16).integer(groups, 16).integer(f.dim, 16)
             .integer(f.vector_comps, 16).str(c);
  out += line("    STEADY/TRANS    TURB. FLAG  FREE SURF FLAG    COMPR. FLAG", c);
  out += FixedLine().integer(0, 16).integer(0, 16).integer(f.moving_mesh, 16).integer(0, 16).str(c);
  out += line("    TEMPERATURE/SPECIES FLAGS", c);
  out += FixedLine().integer(0, 16).integer(0, 16).str(c);
  out += line("    PRESSURE FLAG", c);
  out += FixedLine().integer(0, 16).str(c);
  out += line("NODAL " + f.coord_word, c);
  // The header keeps dim even when the node lines carry another number of coordinates. Any value
  // other than 3 writes x and y alone.
  const int fields = f.node_fields > 0 ? f.node_fields : f.dim;
  for (const FidapNode& n : f.nodes) {
    FixedLine l;
    l.integer(n.id, 10).sci(n.x, 20, 12).sci(n.y, 20, 12);
    if (fields == 3) l.sci(n.z, 20, 12);
    out += l.str(c);
  }
  out += line("BOUNDARY CONDITIONS", c);
  out += line("     0     0     0   0.0000000E+00", c);
  if (f.element_line) out += line("ELEMENT GROUPS", c);
  for (size_t gi = 0; gi < f.groups.size(); ++gi) {
    const FidapGroup& g = f.groups[gi];
    std::string h = "GROUP: " + std::to_string(gi + 1) + " ELEMENTS: " + std::to_string(g.elements.size()) +
                    " NODES: " + std::to_string(g.nodes) + " GEOMETRY: " + std::to_string(g.geometry) + " TYPE: 1";
    // The full header has ten blank-separated words. Any smaller header_words gives the same
    // four-word line, whatever its value.
    if (g.header_words < 10) h = "GROUP: " + std::to_string(gi + 1) + " ELEMENTS: " + std::to_string(g.elements.size());
    out += line(h, c);
    if (g.entity_line) out += line("ENTITY NAME:   " + g.entity, c);
    for (size_t e = 0; e < g.elements.size(); ++e) {
      const std::vector<int>& conn = g.elements[e];
      const int id = e < g.ids.size() ? g.ids[e] : static_cast<int>(e + 1);
      // The first line starts with the element id, later ones with eight blanks. An element of 20
      // nodes takes lines of 9, 9 and 2; one without nodes still gets its id line.
      for (size_t k = 0; k < conn.size() || k == 0; k += 9) {
        FixedLine l;
        if (k == 0)
          l.integer(id, 8);
        else
          l.text("", 8);
        for (size_t j = k; j < conn.size() && j < k + 9; ++j) l.integer(conn[j], 8);
        out += l.str(c);
        if (conn.empty()) break;
      }
    }
  }
  return out;
}

}  // namespace

std::string fidap_value_lines(const std::vector<double>& values, bool plain, bool crlf) {
  std::string out;
  FixedLine l;
  int k = 0;
  for (double v : values) {
    if (plain)
      l.fixed(v, 16, 6);
    else
      l.fortran_e(v);
    if (++k == 5) {
      out += l.str(crlf);
      l = FixedLine();
      k = 0;
    }
  }
  // Writes the last, partly filled line. Seven values give lines of 5 and 2; ten give two full
  // lines with no empty one after them, and none give no text at all.
  if (k) out += l.str(crlf);
  return out;
}

size_t fidap_results_offset(const FidapFile& f) { return header_part(f).size(); }

std::string fidap_file(const FidapFile& f) {
  const bool c = f.crlf;
  std::string out = header_part(f);
  int n = 0;
  for (const FidapStep& s : f.steps) {
    ++n;
    out += FixedLine().text("TIMESTEP:").integer(n, 6).text(" TIME:").fortran_e(s.time).text(" INCRMNT:")
               .fortran_e(0.0)
               .str(c);
    for (const FidapBlock& b : s.blocks) {
      if (b.empty_line_before) out += line("", c);
      if (b.con_count >= 0) {
        out += FixedLine().text(b.title, 40).integer(b.con_count, 5).str(c);
        // Counts 0 and 1 both write the lines once and close with an empty line. A count of 3
        // writes them three times with no empty line. The block's values are not used here.
        const int reps = b.con_count < 2 ? 1 : b.con_count;
        for (int r = 0; r < reps; ++r)
          for (const std::string& l : b.con_lines) out += line(l, c);
        if (b.con_count < 2) out += line("", c);
        continue;
      }
      out += line(b.title, c);
      if (b.sub_titles.empty()) {
        out += fidap_value_lines(b.values, b.plain, c);
        continue;
      }
      // coordinates: one sub-block per dimension, each after the first under its own title
      const size_t parts = b.sub_titles.size() + 1;
      // The values are shared out equally: 12 values with two sub-titles make three parts of 4.
      // The number of values should be a multiple of the parts, since a remainder is not written.
      const size_t per = b.values.size() / parts;
      for (size_t d = 0; d < parts; ++d) {
        if (d > 0) out += line(b.sub_titles[d - 1], c);
        std::vector<double> sub(b.values.begin() + static_cast<long>(d * per), b.values.begin() + static_cast<long>((d + 1) * per));
        out += fidap_value_lines(sub, b.plain, c);
      }
    }
    if (s.end_line) out += line("ENDOFTIMESTEP", c);
  }
  return out;
}

FidapFile fidap_quad_grid(int nx, int ny, const std::string& entity) {
  FidapFile f;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) f.nodes.push_back({1 + i + j * (nx + 1), double(i), double(j), 0.0});
  FidapGroup g;
  g.entity = entity;
  g.geometry = 1;
  g.nodes = 4;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // a is the corner with the lowest i and j, and the order goes round the quad. With nx = 2,
      // the first element is 1, 2, 5, 4.
      const int a = 1 + i + j * (nx + 1);
      g.elements.push_back({a, a + 1, a + nx + 2, a + nx + 1});
    }
  f.groups.push_back(g);
  return f;
}

}  // namespace corvexa_test
