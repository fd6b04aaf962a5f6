// Subset texts from the client against one unstructured part with ids and one iblanked block:
// the build must end, and every row of the subset part must name nodes of the part.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "derived/extract.h"
#include "fuzzparts.h"
#include "model/part.h"
#include "ownformat/geom.h"

namespace {

constexpr size_t MAX_TEXT = 2048;  // longer than a client's subset panel holds
constexpr int SUBSET_NUMBER = 30;

void setup() {
  Node_labels = Element_labels = 2;
  int a = new_part(1, 8);
  rows(a, 3, 4, 8);  // tria3
  rows(a, 5, 3, 8);  // quad4
  inpart_alloc(a, NODEID, 0, 9, 0, 1);
  for (int n = 1; n <= 8; ++n) Parts[a]->nodeid[n] = n % 4 == 0 ? -1 : 10 + n % 6;
  for (int t : {3, 5}) {
    inpart_alloc(a, ELEID, t, Parts[a]->ne[t], 0, 1);
    for (int e = 0; e < Parts[a]->ne[t]; ++e) Parts[a]->eleid[t][e] = 20 + e + t;
  }
  iblanked_block(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setup();
    ready = true;
  }
  std::string text(reinterpret_cast<const char*>(data), std::min(size, MAX_TEXT));
  text = text.substr(0, text.find('\0'));
  int parents[2] = {1, 2};
  if (subset_part(2, parents, SUBSET_NUMBER, text.data()) != 1) return 0;
  const PART* p = Parts[Part_cross[SUBSET_NUMBER]];
  for (int t = 0; t < 15; ++t)
    for (int e = 0; e < p->ne[t]; ++e)
      for (int j = 0; j < Conmany[t]; ++j)
        if (p->ele_con[t][e][j] < 1 || p->ele_con[t][e][j] > p->nnode) abort();
  return 0;
}
