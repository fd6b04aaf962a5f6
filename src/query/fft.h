// Amplitudes over frequency of sampled series for the queries over time: the series, centred on its
// mean and zero-padded to a power of two, through a radix-2 transform, and the frequencies of
// its amplitudes. Plain computations; no state between calls.
#pragma once

// Smallest power of two not below count (1 for counts below 2).
int fft_size(int count);
// Writes fft_size(count) / 2 + 1 amplitudes (not scaled by the size); 1, or -1 when the work
// array cannot be had (nothing written).
int fft_Cooley_Tukey(int count, const float* series, float* amplitudes);
// Allocates (malloc; the caller frees) and fills the frequencies i / (n dt) of those amplitudes;
// 1, or -1 with *axis null.
int fft_frequency_axis(int count, float dt, int* nfreq, float** axis);
