// Index pass and section reads over arbitrary bytes as one step of an own variable file, in
// each storage and layout, against a fixed part list (an unstructured part, a block, a Vesk
// part with its node count).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr int kRows = 3;

int setup() {
  // Part rows start at 1, hence one row more than kRows below; row 0 stays zeroed.
  Numparts_available = kRows;
  Pbuild = static_cast<PBUILD*>(calloc(kRows + 1, sizeof(PBUILD)));
  Pbuild[1].label = 1;
  Pbuild[1].kind = PBUILD_UNSTRUCTURED;
  Pbuild[1].count[3] = 5;   // tria3
  Pbuild[1].count[13] = 4;  // hexa8
  Pbuild[1].count[15] = 2;  // nsided
  Pbuild[1].vesk_nnodes = 7;
  Pbuild[2].label = 2;
  Pbuild[2].kind = PBUILD_BLOCK;
  Pbuild[2].count[0] = 3;
  Pbuild[2].count[1] = 2;
  Pbuild[2].count[2] = 2;
  Pbuild[3].label = 3;
  Pbuild[3].kind = PBUILD_UNSTRUCTURED;
  Pbuild[3].count[5] = 3;   // quad4
  // Differs from the 7 nodes of part 1, so mixing up the global and the per-part count changes the
  // section size.
  Number_unodes = 6;
  int v = vars_assign_unused(0, 0);
  if (v < 0 || vars_info_alloc_init(v, 0, 0, 0) != 1) return -1;
  Vars[v]->used = 1;
  Vars[v]->origin = VORIG_MODEL;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The part list and the variable are made once and kept; if setup fails, every input is skipped.
  static const int var = setup();
  if (var < 0 || size < 2) return 0;
  // first byte: storage, layout, location, type, byte order
  const uint8_t c = data[0];
  // The storage uses the whole byte, so it overlaps the other fields: 0x54 gives storage 0,
  // All_Local on, no swap, VECTOR and PER_ELEM.
  BinC = c % 3;
  All_Local = (c >> 2) & 1;
  SwapBytes = (c >> 3) & 1;
  static const int types[3] = {SCALAR, VECTOR, TENSOR};
  Vars[var]->type = types[((c >> 4) & 3) % 3];
  Vars[var]->vref = (c >> 6) & 1 ? PER_ELEM : PER_NODE;
  Data_format = DF_CASE;
  FVIN* info = Vars[var]->modl.r;
  vinfo_alloc_init(&info, 0);
  if (calloc_vf_lparts(info) != 0) return 0;
  if (!info->vf_begoff) {
    info->vf_begoff = static_cast<int32_t*>(calloc(1, sizeof(int32_t)));
    info->vf_nbegoff = 1;
  }
  snprintf(info->fname, sizeof info->fname, "%s", "fuzz.var");
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  // Byte 0 holds the settings, so the step starts at byte 1 both for the stream and in the
  // recorded offset.
  fseek(f, 1, SEEK_SET);
  info->vf_begoff[0] = 1;
  Cx_err = 0;
  int together = 0;
  if (readcorvexa_fvar_sect_ptrs(f, var, 0, 0, 0, 0, &together) == 0) {
    const int comps = fvar_values_per_value(Vars[var]->type);
    std::vector<float> buf;
    for (uint32_t r = 0; r < info->vf_nlparts; ++r) {
      const VFLPART* row = &info->vf_lparts[r];
      for (int slot = 0; slot < DEFINED_TYPES1; ++slot) {
        // An offset of 0 marks a section that is not there; no data can start there, as that byte
        // holds the settings.
        if (!row->deloff || !row->deloff->a[slot] || row->deloff->a[slot][0] == 0) continue;
        int n = 0;
        for (int p = 1; p <= kRows; ++p)
          if (Pbuild[p].label == row->fpart) n = slot == VF_COORD_SLOT ? Pbuild[p].vesk_nnodes : 12;
        buf.assign(static_cast<size_t>(n + 1) * static_cast<size_t>(comps), 0.0f);
        // With All_Local each component is read by its own call, 0 to comps - 1; otherwise a
        // single call with -1 reads them together.
        for (int k = All_Local ? 0 : -1; k < (All_Local ? comps : 0); ++k) {
          Cx_err = 0;
          readcorvexa_fvar_sect(f, var, 0, 0, k, n, buf.data(), slot, 0, 0.0f, row);
        }
      }
    }
    // Values for all nodes belong to no part, so they are read with slot -1 and no row, into room
    // for 7 values of comps floats.
    if (info->vf_flags & VF_ALL_NODES) {
      buf.assign(static_cast<size_t>(Number_unodes + 1) * static_cast<size_t>(comps), 0.0f);
      Cx_err = 0;
      readcorvexa_fvar_sect(f, var, 0, 0, -1, Number_unodes, buf.data(), -1, 0, 0.0f, nullptr);
    }
  }
  fclose(f);
  Cx_err = 0;
  return 0;
}
