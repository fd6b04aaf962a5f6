// Shared by the archive-section fuzz targets: a section as its handler saves it, and a restore
// of that section with the fuzz input written over one of its regions (the first input byte
// picks the region, a second byte above 127 also cuts the section after the input), followed by
// a save of what was restored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "memfile.h"

using SectionHandler = int (*)(FILE* file, int mode);

inline std::string saved_section(SectionHandler handler) {
  std::string out;
  FILE* f = tmpfile();
  if (f && handler(f, 0) == 1) {
    long n = ftell(f);
    out.resize(static_cast<size_t>(n));
    rewind(f);
    if (fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  }
  if (f) fclose(f);
  return out;
}

inline void restore_overlaid(SectionHandler handler, const std::string& base, const size_t* regions, size_t nregions,
                             const uint8_t* data, size_t size) {
  if (size < 2 || base.empty() || nregions == 0) return;
  std::string section = base;
  size_t at = regions[data[0] % nregions];
  size_t n = size - 2;
  if (at + n > section.size()) section.resize(at + n);
  section.replace(at, n, reinterpret_cast<const char*>(data + 2), n);
  if (data[1] > 127) section.resize(at + n);
  FILE* f = fuzz_memfile("section", reinterpret_cast<const uint8_t*>(section.data()), section.size());
  if (!f) return;
  if (handler(f, 2) == 1) {
    FILE* out = tmpfile();
    if (out) {
      handler(out, 0);
      fclose(out);
    }
  }
  fclose(f);
}
