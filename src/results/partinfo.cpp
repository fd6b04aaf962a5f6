// "part info", "part info one" and "delete feature".
#include "results/partinfo.h"

#include <cstdio>
#include <cstring>

#include "model/part.h"
#include "server/ccp.h"
#include "server/server.h"

namespace {

// A null slot in "part info" is sent with this text too.
constexpr const char* NO_DESCRIPTION = "no_descrip";  // stands in for an empty description, kept

// The part's description, replaced in the part by NO_DESCRIPTION when empty; its length.
int description_of(PART* p) {
  // The length is capped at DESCRIPTION_LEN - 1 and the terminator written there, so a description
  // that fills its buffer still ends inside it.
  size_t len = strnlen(p->description, DESCRIPTION_LEN - 1);
  p->description[len] = '\0';
  if (len == 0) {
    snprintf(p->description, DESCRIPTION_LEN, "%s", NO_DESCRIPTION);
    len = strlen(p->description);
  }
  return static_cast<int>(len);
}

// Turns a client number into a part. The slot is checked against 0 and MAXPART1 before it indexes
// Parts; null covers an invalid number, an unknown part and an empty slot alike.
PART* part_of_client(int client, int* slot) {
  *slot = valid_part_number(client) ? find_part(client) : -1;
  if (*slot < 0 || *slot >= MAXPART1) return nullptr;
  return Parts[*slot];
}

}  // namespace

int part_info() {
  const int link = Isockt;
  if (ccsint(link, Numparts) != 0) return -1;
  for (int slot = 0; slot < Numparts; ++slot) {
    PART* p = Parts[slot];
    if (!p) {
      // An empty slot still gets its pair, so the number of pairs matches the Numparts sent first.
      if (ccsint(link, -1) != 0 || ccsstr(link, NO_DESCRIPTION, static_cast<int>(strlen(NO_DESCRIPTION))) != 0)
        return -1;
      continue;
    }
    int len = description_of(p);
    if (ccsint(link, p->gui_part_num) != 0 || ccsstr(link, p->description, len) != 0) return -1;
  }
  return 0;
}

int part_info_one() {
  const int link = Isockt;
  int client = -1;
  if (ccrint(link, 1, &client) != 0) return -1;
  int slot = -1;
  PART* p = part_of_client(client, &slot);
  // A part without nodes is answered like an unknown one: a lone -1 with no description after it.
  if (!p || p->nnode == 0) return ccsint(link, -1);
  int len = description_of(p);
  if (ccsint(link, slot) != 0) return -1;
  return ccsstr(link, p->description, len);
}

int delete_feature() {
  int client = -1;
  if (ccrint(Isockt, 1, &client) != 0) return -1;
  int slot = -1;
  PART* p = part_of_client(client, &slot);
  if (p && p->nfeat_nodes != 0) p->nfeat_nodes = 0;
  return 0;
}
