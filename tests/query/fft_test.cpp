// Amplitudes over frequency and their axes, against a naive transform of the centred,
// zero-padded series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "query/fft.h"

namespace {

// Returns fft_size / 2 + 1 bins, so 100 samples padded to 128 give 65. The -1 fill exposes a bin
// left unwritten, since an amplitude is never negative.
std::vector<float> amplitudes(const std::vector<float>& series) {
  std::vector<float> out(static_cast<size_t>(fft_size(static_cast<int>(series.size())) / 2 + 1), -1.0f);
  EXPECT_EQ(fft_Cooley_Tukey(static_cast<int>(series.size()), series.data(), out.data()), 1);
  return out;
}

// The axis array is handed over to the caller, so it is copied before being released with free.
std::vector<float> axis(int count, float dt) {
  int n = 0;
  float* a = nullptr;
  EXPECT_EQ(fft_frequency_axis(count, dt, &n, &a), 1);
  std::vector<float> v(a, a + n);
  free(a);
  return v;
}

}  // namespace

TEST(Spectra, SizesAndAxes) {
  struct Case {
    int count, size;
  } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {100, 128}};
  for (const Case& c : cases) EXPECT_EQ(fft_size(c.count), c.size) << c.count;
  EXPECT_EQ(axis(1, 0.5f), std::vector<float>{0.0f});
  // Three samples pad to 4, so the step is 1 / (4 * 0.5) = 0.5 and the last bin is 1 / (2 dt) = 1.
  EXPECT_EQ(axis(3, 0.5f), (std::vector<float>{0.0f, 0.5f, 1.0f}));  // 1 / (4 dt)
  EXPECT_EQ(axis(8, 1.0f).size(), 5u);
  // Subtracting the mean leaves nothing of a single or constant series, bin 0 included.
  EXPECT_EQ(amplitudes({7.0f}), std::vector<float>{0.0f});
  EXPECT_EQ(amplitudes(std::vector<float>(8, 3.5f)), std::vector<float>(5, 0.0f));
}

TEST(Spectra, AmplitudesAreNotScaled) {
  std::vector<float> a = amplitudes({1, -1, 1, -1});
  ASSERT_EQ(a.size(), 3u);
  EXPECT_NEAR(a[0], 0.0f, 1e-6f);
  EXPECT_NEAR(a[1], 0.0f, 1e-6f);
  EXPECT_NEAR(a[2], 4.0f, 1e-6f);
  a = amplitudes({10, 20, 30, 40});
  // Less the mean 25 the series is -15, -5, 5, 15: bin 1 has both parts of size 20, giving
  // sqrt(800).
  EXPECT_NEAR(a[1], 28.28427f, 1e-4f);
  EXPECT_NEAR(a[2], 20.0f, 1e-4f);
}

TEST(Spectra, AgreesWithANaiveTransform) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  std::vector<float> series(100);
  for (float& v : series) v = u(rng);
  const std::vector<float> got = amplitudes(series);
  const int n = fft_size(100);
  double mean = 0;
  for (float v : series) mean += v;
  mean /= 100.0;
  double largest = 0;
  std::vector<double> want(static_cast<size_t>(n / 2 + 1));
  for (int k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    // The padded terms are zero, so the sum stops at 100 while the angle divides by 128.
    for (int j = 0; j < 100; ++j) {
      const double a = 2.0 * M_PI * k * j / n;
      re += (series[static_cast<size_t>(j)] - mean) * std::cos(a);
      im += (series[static_cast<size_t>(j)] - mean) * std::sin(a);
    }
    want[static_cast<size_t>(k)] = std::sqrt(re * re + im * im);
    largest = std::max(largest, want[static_cast<size_t>(k)]);
  }
  ASSERT_EQ(got.size(), want.size());
  // The tolerance scales with the largest bin, as rounding error in a small bin comes from the
  // whole series.
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-4 * largest) << k;
}
