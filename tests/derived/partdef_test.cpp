// The shared record step of the derived-part commands: a new part is counted and ordered once, a
// replaced definition keeps its other words, and deleting the part gives the count back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "calc/compval.h"
#include "derived/partdef.h"
#include "model/part.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

// Allocates with malloc, so the list outlives this call. The test hands it to store_derived_record
// and does not free it itself.
int32_t* list_of(std::initializer_list<int32_t> v) {
  auto* p = static_cast<int32_t*>(malloc(v.size() * sizeof(int32_t)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// Counts columns whose row 0 holds the number and whose row 1 holds NCLASS_PART. Both must match,
// so an entry of another class with the same number is not counted, and a result of 2 would expose
// a part ordered twice.
int order_count(int number) {
  int n = 0;
  for (int k = 0; k < Computed_order_num; ++k)
    n += Computed_order_array[0][k] == number && Computed_order_array[1][k] == NCLASS_PART ? 1 : 0;
  return n;
}

}  // namespace

TEST(DerivedRecord, NewPartsAreCountedOnceAndReplacedRecordsKeepTheirWords) {
  reset_part_store();
  constexpr int kNumber = 4321;
  const int before = Numcompp;
  ASSERT_GE(add_test_part(kNumber, 3), 0);
  CPART_DEF* d = store_derived_record({kNumber, PK_SUBSET, true, false, true}, 2, list_of({1, 2}));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Numcompp, before + 1);
  EXPECT_EQ(order_count(kNumber), 1);
  EXPECT_EQ(d->w[0], PK_SUBSET);
  EXPECT_EQ(d->w[1], 2);
  EXPECT_EQ(d->parents[1], 2);
  // w[4] and subset are set by hand between the two stores to show what the second one does to
  // them: w[4] stays, while subset comes back null.
  d->w[4] = kNumber;
  d->subset = strdup("part_num 1 nodes 1");

  // The same pointer must come back: the record is rewritten in place, so d can still be read
  // below.
  CPART_DEF* again = store_derived_record({kNumber, PK_SUBSET, false, false, true}, 1, list_of({7}));
  ASSERT_EQ(again, d);
  EXPECT_EQ(Numcompp, before + 1);
  EXPECT_EQ(order_count(kNumber), 1);
  EXPECT_EQ(d->w[1], 1);
  EXPECT_EQ(d->parents[0], 7);
  EXPECT_EQ(d->w[4], kNumber) << "words the command does not write are kept";
  EXPECT_EQ(d->subset, nullptr);

  int slot = -1;
  delete_part(kNumber, &slot);
  EXPECT_EQ(How_computed_parts[kNumber], nullptr);
  EXPECT_EQ(Numcompp, before);
  EXPECT_EQ(order_count(kNumber), 0);
  reset_part_store();
}
