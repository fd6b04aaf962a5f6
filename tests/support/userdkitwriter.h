// Writer of the test plug-in's data set description (tests/plugins/userd_kit.c reads it): steps
// and times, geometry and label flags, global nodes with ids, unstructured parts with element
// ids and connectivity, blocks (iblanked or not), dataset files, raw counts the plug-in reports
// instead of the true ones, and failure switches per entry point and step.
//
// Coordinates follow the step s: a global node is at (x, y, z) + s * shift; a block's file node
// of planes i, j, k (0-based) is at (i + 0.5 s + offset, 2 j, 3 k).
#pragma once

#include <string>
#include <vector>

namespace corvexa_test {

struct KitNode {
  int id;
  float x, y, z;
};

struct KitElement {
  int type;             // element type number, point .. hexa20
  int id;               // its id when element labels are given
  std::vector<int> nodes;  // node ids, or global node numbers from 1
};

struct KitPart {
  int id = 1;
  int type = 0;          // 0 unstructured, 1 block, 2 iblanked block
  std::string desc = "part";  // a "\n" in it reaches the server as a newline
  std::vector<KitElement> elements;
  int i = 1, j = 1, k = 1;  // block sizes
  float offset = 0.0f;      // block x offset
  std::vector<int> iblank;  // per file node; empty: every node 1
  std::vector<int> iblank_ops = std::vector<int>(6, 0);
};

struct KitQFile {
  std::string name;
  int size = 0;
  std::string date;
  int num_lines = 0;
  std::vector<std::string> lines;
};

struct KitFail {
  std::string slot;
  int step = -1;  // -1: every step
};

// A variable: type 0 constant, 1 scalar, 2 vector; location code 4 per node, 1 per element. Its
// value at entry e (global node, block file node or element of a section, from 0) and step s is
// 1000 v + e + 100 s for plug-in number v; component c of a vector is (c + 1) times that.
struct KitVariable {
  int type = 1;
  int location = 4;
  std::string desc;
};

struct KitDataset {
  int steps = 1;
  std::vector<float> times{0.0f};
  int geometry_change = 0;
  int node_labels = 0;
  int element_labels = 0;
  std::vector<KitNode> nodes;
  float shift[3] = {0.0f, 0.0f, 0.0f};
  std::vector<KitPart> parts;
  std::vector<KitQFile> qfiles;
  std::vector<KitFail> fails;
  std::vector<KitVariable> variables;
  // Counts the plug-in reports in place of the true ones (unset: the true ones).
  bool raw_parts = false;
  int nparts = 0;
  bool raw_nodes = false;
  int nnodes = 0;
};

// Writes the description; its path.
std::string write_kit_dataset(const std::string& path, const KitDataset& d);

// Nodes per element of a type, point .. hexa20.
int kit_nodes_per_element(int type);

}  // namespace corvexa_test
