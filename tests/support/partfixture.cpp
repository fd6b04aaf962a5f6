#include "support/partfixture.h"

#include "model/part.h"

namespace corvexa_test {

void reset_part_store() {
  while (Numparts > 0) {
    int slot = -1;
    delete_part(Parts[Numparts - 1]->gui_part_num, &slot);
  }
  reset_part_cross();
  for (int& n : Part_numbers_client) n = -1;
}

int add_test_part(int client, int nnode) {
  int num = client;
  find_existing_part_num(&num);
  if (num == -1) {
    num = client;
    get_avail_part_number(&num);
  }
  if (num < 0) return -1;
  int slot = -1;
  zero_part(num, &slot);
  if (slot == -1) {
    if (Numparts > MAXPART - 1) return -1;
    if (parts_alloc(Numparts) != 1) return -1;
    slot = Numparts;
    Part_cross[num] = Numparts;
    ++Numparts;
  }
  PART* p = Parts[slot];
  p->gui_part_num = num;
  p->nnode = nnode;
  return slot;
}

}  // namespace corvexa_test
