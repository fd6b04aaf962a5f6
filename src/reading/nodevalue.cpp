#include "reading/nodevalue.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/part.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "ownformat/geomstream.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/measured.h"
#include "reading/textline.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

const char* const FN_GET = "get_corvexa6_node_value";
constexpr int DESC_PREP_MODE = 2;         // the description line is read and not stored
constexpr int64_t DESC_RECORD = 80;       // binary description record
constexpr int DESC_LINE_MAX = 1024;       // ASCII description line read to its end

float combine(int type, const float* v, float wx, float wy, float wz) {
  if (type == SCALAR) return v[0];
  if (type != VECTOR) return 0.0f;
  if (wx == 0.0f && wy == 0.0f && wz == 0.0f) return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return wx * v[0] + wy * v[1] + wz * v[2];
}

FILE* open_step(int var, int step, int measured, int imag) {
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  if (!info || !info->fname[0]) return nullptr;
  char name[FILENAME_BUF];
  return fvar_open_step(info->fname, step, measured, var, name);
}

bool has_slot(const VFLPART& row, int slot, int step) {
  return row.deloff && slot >= 0 && slot < DEFINED_TYPES1 && row.deloff->a[slot] && step < row.deloff->n[slot] &&
         row.deloff->a[slot][step] != 0;
}

}  // namespace

FILE* open_var_file_zomp(int var, int step, int imag) { return open_step(var, step, 0, imag ? 1 : 0); }

FILE* open_var_file_meas(int var, int step) { return open_step(var, step, 1, 0); }

float get_corvexa6_node_value(int part, int elem_type, int node, int var, int measured, int imag, float wx, float wy,
                              float wz, int step, FILE* file) {
  Cx_err = 0;
  const FVAR* v = vars_record(var);
  FVIN* info = assign_fvar_info_ptr(var, measured, imag);
  PART* p = part >= 0 && part < MAXPART1 ? Parts[part] : nullptr;
  if (!file || !v || !info || !p) {
    CX_FAIL(CXE_CONDITION, FN_GET, "accessing invalid option");
    return 0.0f;
  }
  const int c = fvar_values_per_value(v->type);
  if (c == TENSOR_SYMM_6 || c < 1) return 0.0f;
  int whole = 0;
  // the index rows are sized as the loader sizes them before its first index pass
  if (calloc_vf_lparts(info) != 0) return 0.0f;
  if (prepcorvexa_fvar(file, var, measured, 0, imag, step, &whole, DESC_PREP_MODE) != 0) return 0.0f;
  if (step < 0 || step >= info->vf_nbegoff) return 0.0f;
  const int storage = measured ? MbinC : BinC;
  const bool per_node = v->vref == PER_NODE;

  const VFLPART* row = nullptr;
  int slot = -1;
  const bool block = p->structure != 0 || p->file_block != 0;
  for (uint32_t r = 0; info->vf_lparts && r < info->vf_nlparts; ++r) {
    const VFLPART& cand = info->vf_lparts[r];
    // every row the index pass wrote is in the file, whether or not a load has sized it yet
    if (cand.fpart != p->file_lab_num) continue;
    slot = block ? p->cell_type : (per_node && All_Local) ? VF_COORD_SLOT : elem_type;
    // a row without a section of the slot at the step counts as no row
    if (has_slot(cand, slot, step)) row = &cand;
    break;
  }
  int64_t offset = info->vf_begoff[step];
  int count = 0;
  bool by_comp = false;
  if (row) {
    offset += row->deloff->a[slot][step];
    if (fvar_row_section_count(var, row, slot, &count, &by_comp) != 0) return 0.0f;
  } else if (info->vf_flags & VF_ALL_NODES) {
    count = measured ? Number_mnodes : Number_unodes;
  } else {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Finding file's data section containing lnn(%d)", node);
    CX_FAIL(CXE_UNDEF_TERM, FN_GET, Cx_err_msg);
    return 0.0f;
  }
  // nodes are numbered from 1, element rows from 0
  const int pos = per_node || !row ? node - 1 : node;
  float val[TENSOR_SYMM_6] = {};
  if (!by_comp) {
    if (readcorvexa_fvar_node_value(file, storage, offset, pos, -1, c, count, val, measured) != 0) return 0.0f;
  } else {
    for (int k = 0; k < c; ++k)
      if (readcorvexa_fvar_node_value(file, storage, offset, pos, k, c, count, &val[k], measured) != 0) return 0.0f;
  }
  return combine(v->type, val, wx, wy, wz);
}

float get_zomp_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file) {
  (void)step;  // the open file is the step's
  const FVAR* v = vars_record(var);
  if (!v || !file || node < 1) return 0.0f;
  const int c = fvar_values_per_value(v->type);
  if (c != 1 && c != 3) return 0.0f;
  if (BinC == STORAGE_FORTRAN_BINARY && Cos_blocked) return 0.0f;
  int64_t start = 0;
  if (Data_format != DF_MOVIE) {
    if (BinC == STORAGE_ASCII) {
      if (cx_fseek(file, 0, SEEK_SET) != 0) return 0.0f;
      char line[DESC_LINE_MAX];
      do {
        if (!fgets(line, sizeof line, file)) return 0.0f;
      } while (!strchr(line, '\n'));
      start = cx_ftell(file);
    } else {
      start = DESC_RECORD + (BinC == STORAGE_FORTRAN_BINARY ? GEOM_FORTRAN_FRAME : 0);
    }
  }
  float val[3] = {};
  const int saved = Cx_err;
  const bool quiet_ok = readcorvexa_fvar_node_value(file, BinC, start, node - 1, -1, c, Number_unodes, val, 0) == 0;
  Cx_err = saved;
  if (!quiet_ok) return 0.0f;
  return combine(v->type, val, wx, wy, wz);
}
