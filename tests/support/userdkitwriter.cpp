/*
 * Serialises a data set description into line-based text, each line led by a keyword. Everything
 * is collected in memory in a fixed order, from steps and flags through nodes, parts, files and
 * variables to overrides and failures, then written at once.
 */
#include "userdkitwriter.h"

#include <fstream>
#include <sstream>

namespace corvexa_test {

int kit_nodes_per_element(int type) {
  // Indexed by element type: type 7 gives 8 and type 14 gives 20; numbers outside 0 to 14 give 0.
  static const int per[15] = {1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20};
  return type >= 0 && type < 15 ? per[type] : 0;
}

namespace {

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    // A raw newline would split the description over two lines, so it is written as a backslash
    // and an n.
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string write_kit_dataset(const std::string& path, const KitDataset& d) {
  std::ostringstream o;
  o << "steps " << d.steps << "\n";
  o << "times";
  for (float t : d.times) o << ' ' << t;
  o << "\n";
  o << "geometry_change " << d.geometry_change << "\n";
  o << "node_labels " << d.node_labels << "\n";
  o << "element_labels " << d.element_labels << "\n";
  o << "shift " << d.shift[0] << ' ' << d.shift[1] << ' ' << d.shift[2] << "\n";
  for (const KitNode& n : d.nodes) o << "node " << n.id << ' ' << n.x << ' ' << n.y << ' ' << n.z << "\n";
  for (const KitPart& p : d.parts) {
    o << "part " << p.id << ' ' << p.type << "\n";
    o << "desc " << escaped(p.desc) << "\n";
    if (p.type == 0) {
      for (const KitElement& e : p.elements) {
        o << "elem " << e.type << ' ' << e.id;
        for (int v : e.nodes) o << ' ' << v;
        o << "\n";
      }
    } else {
      o << "block " << p.i << ' ' << p.j << ' ' << p.k << ' ' << p.offset << "\n";
      o << "ops";
      for (int v : p.iblank_ops) o << ' ' << v;
      o << "\n";
      if (!p.iblank.empty()) {
        o << "iblank";
        for (int v : p.iblank) o << ' ' << v;
        o << "\n";
      }
    }
  }
  for (const KitQFile& q : d.qfiles) {
    // Size and line count are written as given, not derived from the lines, so a test can declare
    // values that differ.
    o << "qfile " << q.size << ' ' << q.num_lines << ' ' << q.name << "\n";
    o << "qdate " << q.date << "\n";
    for (const std::string& l : q.lines) o << "qline " << l << "\n";
  }
  for (const KitVariable& v : d.variables) o << "var " << v.type << ' ' << v.location << ' ' << v.desc << "\n";
  if (d.raw_parts) o << "raw_parts " << d.nparts << "\n";
  if (d.raw_nodes) o << "raw_nodes " << d.nnodes << "\n";
  for (const KitFail& f : d.fails) o << "fail " << f.slot << ' ' << f.step << "\n";
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(path) << o.str();
  return path;
}

}  // namespace corvexa_test
