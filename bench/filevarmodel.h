// Shared by the benchmarks that load a per-node scalar file variable in-process: one part in
// slot 0 (client number 1) of `nodes` nodes mapped one to one onto the file's nodes, time set 1
// of `steps` steps at times 0, 1, ..., and the variable on it reading C-binary files of the
// name template `fname` under `dir`.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/varfile.h"
#include "server/flags.h"

// The variable's slot, or -1.
inline int setup_file_var_model(const std::string& dir, int nodes, int steps, const char* fname) {
  snprintf(Data_path, sizeof Data_path, "%s", dir.c_str());
  Data_format = DF_CASE;
  All_Local = 0;
  BinC = STORAGE_C_BINARY;
  SwapBytes = 1;
  Number_unodes = nodes;
  Numparts_available = 1;
  Pbuild = static_cast<PBUILD*>(calloc(2, sizeof(PBUILD)));
  Pbuild[1].label = 1;
  if (alloc_init_tsets(1, TSET_GIVEN) != 0 || alloc_sim_times(1, steps) != 0) return -1;
  TSET* ts = Tym.set[1];
  for (int s = 0; s < steps; ++s) ts->sim_times[s] = static_cast<float>(s);
  ts->n_steps = steps;
  ts->fname_beg = 0;
  ts->fname_inc = 1;
  const int var = vars_assign_unused(0, 0);
  if (var < 0 || vars_info_alloc_init(var, 0, 0, 0) != 1) return -1;
  FVAR* v = Vars[var];
  v->used = 1;
  v->origin = VORIG_MODEL;
  v->type = SCALAR;
  v->vref = PER_NODE;
  v->modl.tset = 1;
  snprintf(v->modl.r->fname, VFIN_FNAME_LEN, "%s", fname);
  set_tspan_cur_step(var, 0, 0.0f);
  if (parts_alloc(0) != 1) return -1;
  Numparts = 1;
  Part_cross[1] = 0;
  PART* p = Parts[0];
  p->gui_part_num = 1;
  p->file_lab_num = 1;
  p->nnode = nodes;
  if (inpart_alloc(0, FNODE_MAP, 0, nodes + 1, 0, 1) != 1) return -1;
  for (int i = 1; i <= nodes; ++i) p->fnode_map[i] = i;
  p->node_map_flag = 1;
  return var;
}
