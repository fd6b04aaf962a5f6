// Element metrics, extrusions, normals, areas and the generator on arbitrary numbers: any
// coordinates (NaN and infinities included), natural points, modes, flags and extrusion slots
// must give a result without touching memory outside the caller's arrays and the cache.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "elements/extrude.h"
#include "elements/metric.h"
#include "elements/snormal.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"

namespace {

// Decodes the input front to back into a selector, mode values, 21 points and natural coordinates,
// then makes one group of element calls on them. Input is the shared cursor, so the order of the
// take calls fixes the byte layout; moving one changes what saved inputs mean. Results are
// discarded.
struct Input {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T take() {
    T v{};
    // A value that does not fit in the remaining bytes reads as zero and consumes nothing, so a
    // later, narrower take can still succeed.
    if (n >= sizeof v) {
      std::memcpy(&v, p, sizeof v);
      p += sizeof v;
      n -= sizeof v;
    }
    return v;
  }
};

using VolumeFn = int (*)(const double*, const double*, const double*, double, double, double,
                         double*, double*, double*, int);
using SurfaceFn = int (*)(const double*, const double*, const double*, double, double, double*,
                          double*, double*, int, PART*, int, int);
using BarFn = int (*)(const double*, const double*, const double*, double, double*, double*,
                      double*, int, int, int);

constexpr VolumeFn kVolume[] = {metric_4t, metric_10t, metric_5p, metric_13p,
                                metric_6w, metric_15w, metric_8h, metric_20h};
constexpr SurfaceFn kSurface[] = {metric_3t, metric_6t, metric_4q, metric_8q};
constexpr BarFn kBar[] = {metric_2b_3d, metric_3b_3d};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    measure_machine_tolerances();
    return true;
  }();
  (void)init;
  Input in{data, size};
  const uint8_t which = in.take<uint8_t>();
  // Left unreduced on purpose of range: negative and huge slots reach the surface and bar metrics,
  // and the same number seeds erand0.
  const int slot = in.take<int32_t>();
  const int mode = in.take<int8_t>();
  const int flag = in.take<uint8_t>() & 1;
  Zomp2d = in.take<uint8_t>() & 1;
  static PART part{};
  // The part outlives the call, so twod is set again for each input.
  part.twod = in.take<uint8_t>() & 1;
  double x[21], y[21], z[21];
  for (int k = 0; k < 21; ++k) {
    // Coordinates are interleaved by point: 9 header bytes, 504 for the points and 24 for r, s and
    // t make 537 bytes for a full input.
    x[k] = in.take<double>();
    y[k] = in.take<double>();
    z[k] = in.take<double>();
  }
  const double r = in.take<double>(), s = in.take<double>(), t = in.take<double>();
  double jac[9], inv[9], meas;
  // The remainder picks the group and the quotient the entry in it: 20 gives group 2 and quotient
  // 3, hence kBar[1], metric_3b_3d.
  switch (which % 6) {
    case 0: kVolume[(which / 6) % 8](x, y, z, r, s, t, jac, inv, &meas, mode); break;
    case 1: kSurface[(which / 6) % 4](x, y, z, r, s, jac, inv, &meas, mode, &part, flag, slot); break;
    case 2: kBar[(which / 6) % 2](x, y, z, r, jac, inv, &meas, mode, flag, slot); break;
    case 3: metric_2b_3d_old(x, y, z, jac, inv, &meas, mode); break;
    case 4: {
      const int type = Beg2D + (which / 6) % 4;
      double n[3], ex[21], ey[21], ez[21];
      get_elem_normal(type, x, y, z, n);
      calc_area(type, x, y, z);
      extrude_2d_elem(type, x, y, z, ex, ey, ez, &part);
      extrude_bar_elem(Bar02 + (which / 6) % 2, x, y, z, ex, ey, ez);
      break;
    }
    default: {
      int32_t state = slot;
      for (int k = 0; k < 4; ++k) erand0(state);
      break;
    }
  }
  return 0;
}
