// Eight threads testing points at once, each in its own slot, give exactly the serial results.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <thread>
#include <vector>

#include "elements/shape.h"
#include "model/part.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

constexpr int THREADS = 8;
constexpr int POINTS = 400;

// Holds one shape call's results. Equality is exact, with no tolerance, so a last-bit difference
// in any weight counts as a mismatch.
struct Outcome {
  int code;
  int iterations;
  double w[SHAPE_MAX_NODES + 1];
  bool operator==(const Outcome& o) const {
    if (code != o.code || iterations != o.iterations) return false;
    for (int k = 0; k <= SHAPE_MAX_NODES; ++k)
      if (w[k] != o.w[k]) return false;
    return true;
  }
};

TEST(ShapeThreads, SeparateSlotsGiveTheSerialResults) {
  set_machine_tolerances();
  reset_part_store();
  reset_var_table();
  std::mt19937 rng(88);
  const int types[] = {Hex08, Tet04, Qua04, Tri06, Pen15};
  std::vector<int> slots;
  for (int type : types) {
    Affine m = random_affine(rng, 2.0, 5.0);
    if (type <= Qua08)
      for (int i = 0; i < 3; ++i) m.a[i][2] = 0;
    // Part numbers run from 1, and slots stays parallel to types, so one index picks both.
    slots.push_back(make_element_part(static_cast<int>(slots.size()) + 1, type, place_element(type, m, 0.1, &rng)));
  }
  std::vector<std::array<float, 3>> points(POINTS);
  std::uniform_real_distribution<float> u(-12, 12);
  for (auto& p : points) p = {u(rng), u(rng), u(rng)};
  // Handles points first, first + step, and so on: with step 8, thread 3 takes 3, 11, 19 up to
  // 395. No two threads write the same out[i], so no lock is needed.
  auto run = [&](int slot_index, int search_slot, int first, int step, std::vector<Outcome>& out) {
    int type = types[slot_index];
    for (int i = first; i < POINTS; i += step) {
      // Zeroed so that weights the call leaves unset still compare equal.
      Outcome o{};
      // Reset for each point, since shape gets their addresses; a value left from the previous
      // point would make results depend on visiting order.
      double r = Uc[type], s = Vc[type], t = Wc[type];
      o.code = shape(points[i][0], points[i][1], points[i][2], Parts[slots[slot_index]], 0, 0, type, o.w, &r, &s, &t,
                     -1, nullptr, &o.iterations, search_slot, 0);
      out[i] = o;
    }
  };
  for (size_t ti = 0; ti < slots.size(); ++ti) {
    std::vector<Outcome> serial(POINTS), threaded(POINTS);
    // The serial pass uses search slot 0; the threads use 1 to 8.
    run(static_cast<int>(ti), 0, 0, 1, serial);
    std::vector<std::thread> pool;
    for (int th = 0; th < THREADS; ++th)
      pool.emplace_back([&, th] { run(static_cast<int>(ti), th + 1, th, THREADS, threaded); });
    // Must finish before threaded is read or goes out of scope, as the lambdas hold it by
    // reference.
    for (auto& t : pool) t.join();
    for (int i = 0; i < POINTS; ++i) EXPECT_TRUE(serial[i] == threaded[i]) << Canbe[types[ti]].name << " point " << i;
  }
  reset_part_store();
}

}  // namespace
