/*
 * Turns a sampled series into amplitudes and builds the matching frequency axis. Both entry points
 * take n from fft_size, so calls with the same count agree on n / 2 + 1 entries. The work array is
 * 1-based: sample k has its real part at 2k + 1 and its imaginary part at 2k + 2.
 */
#include "query/fft.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "server/errors.h"

namespace {

constexpr double TWO_PI = 6.28318530717959;

// In-place radix-2 transform of n complex values at data[1..2n] (positive exponent).
void transform(float* data, int n) {
  const int nsize = 2 * n;
  // Bit-reversal reordering: j is the mirrored position of i, and j > i swaps a pair only once.
  // For n = 4, i = 1, 3, 5, 7 meets j = 1, 5, 3, 7, so only 3 and 5 swap.
  int j = 1;
  for (int i = 1; i < nsize; i += 2) {
    if (j > i) {
      float t = data[j];
      data[j] = data[i];
      data[i] = t;
      t = data[j + 1];
      data[j + 1] = data[i + 1];
      data[i + 1] = t;
    }
    int m = n;
    while (m >= 2 && j > m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  for (int mmax = 2; nsize > mmax;) {
    const int istep = mmax << 1;
    const double theta = TWO_PI / mmax;
    double wtemp = std::sin(0.5 * theta);
    // Equals cos(theta) - 1, in a form that keeps its precision when theta is small.
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int m = 1; m < mmax; m += 2) {
      for (int i = m; i <= nsize; i += istep) {
        const int k = i + mmax;
        const float tempr = static_cast<float>(wr * data[k] - wi * data[k + 1]);
        const float tempi = static_cast<float>(wr * data[k + 1] + wi * data[k]);
        data[k] = data[i] - tempr;
        data[k + 1] = data[i + 1] - tempi;
        data[i] += tempr;
        data[i + 1] += tempi;
      }
      // The old wr is kept because the wi update needs it too.
      wtemp = wr;
      wr = wtemp * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
    mmax = istep;
  }
}

}  // namespace

int fft_size(int count) {
  if (count < 2) return 1;
  int n = 1;
  while (n < count && n < (1 << 30)) n <<= 1;
  return n;
}

int fft_Cooley_Tukey(int count, const float* series, float* amplitudes) {
  const int n = fft_size(count);
  float* data = static_cast<float*>(calloc(static_cast<size_t>(2 * n + 1), sizeof(float)));
  if (!data) {
    CX_FAIL(CXE_MEMORY, " ", D1CALLOC_FAILED);
    return -1;
  }
  // The mean covers the samples alone; the padding stays at zero, which is the mean's level after
  // centring.
  float mean = 0.0f;
  for (int k = 0; k < count; ++k) mean += series[k];
  if (count > 0) mean /= static_cast<float>(count);
  for (int k = 0; k < count && k < n; ++k) data[2 * k + 1] = series[k] - mean;
  transform(data, n);
  // Real input gives a mirrored spectrum, so the entries above n / 2 would only repeat these.
  for (int k = 0; k <= n / 2; ++k) {
    const float re = data[2 * k + 1], im = data[2 * k + 2];
    amplitudes[k] = std::sqrt(re * re + im * im);
  }
  free(data);
  return 1;
}

int fft_frequency_axis(int count, float dt, int* nfreq, float** axis) {
  const int n = fft_size(count);
  *axis = static_cast<float*>(calloc(static_cast<size_t>(2 * n + 1), sizeof(float)));
  if (!*axis) {
    *nfreq = 0;
    CX_FAIL(CXE_MEMORY, " ", D1CALLOC_FAILED);
    return -1;
  }
  *nfreq = static_cast<int>(n * 0.5 + 1);
  // With count 5 and dt 0.5, n is 8 and df 0.25, giving five frequencies from 0 to 1.
  const float df = static_cast<float>(1.0 / (static_cast<double>(n) * dt));
  for (int i = 0; i < *nfreq; ++i) (*axis)[i] = static_cast<float>(i) * df;
  return 1;
}
