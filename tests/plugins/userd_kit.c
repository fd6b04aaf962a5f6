/* Test reader plug-in, built into several libraries by compile definitions:
 *   KIT_TYPE_NAME     the type name it registers under (default "kit")
 *   KIT_TWO_FIELDS    the two-file-names flag (default 0)
 *   KIT_NO_NAME       leaves USERD_get_name_of_reader out
 *   KIT_OMIT_<slot>   leaves USERD_<slot> out
 * Every call prints one line on standard output ("USERD set_time_step 2"), so tests can follow
 * what the server asked. Its data set is a small text description of our own (see the writer in
 * tests/support/userdkitwriter.h), named by the first file name the server passes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/userd_api.h"

#ifndef KIT_TYPE_NAME
#define KIT_TYPE_NAME "kit"
#endif
#ifndef KIT_TWO_FIELDS
#define KIT_TWO_FIELDS 0
#endif

#define KIT_MAX_STEPS 64
#define KIT_MAX_FAILS 32
#define KIT_MAX_PARTS 64
#define KIT_MAX_QFILES 8
#define KIT_MAX_QLINES 12
/* Equals the largest count in Kit_per_elem, so the nodes of the biggest element type fit in
   KitElem without a bounds check. */
#define KIT_ELEM_NODES 20
#define KIT_MAX_VARS 8

/* One element of a part. Entries of nodes past the type's own count, or past a short description
   line, stay zero because add_element clears the record first. */
typedef struct {
  int type, id;
  int nodes[KIT_ELEM_NODES];
} KitElem;

/* One model part. It owns el and iblank, both heap blocks released by free_dataset. Of el's elcap
   records the first nel are in use; nib counts the iblank values actually read, which may be fewer
   than the block has nodes. */
typedef struct {
  int id, type;
  char desc[USERD_LINE_LEN];
  KitElem* el;
  int nel, elcap;
  /* Node counts along i, j and k. They start as 1, 1, 1, so a direction left out of the
     description still multiplies correctly. */
  int dims[3];
  float offset;
  int* iblank;
  int nib;
  int ops[USERD_IBLANK_OPS];
} KitPart;

/* One query file. num_lines is the figure the description claims and is passed on unchanged, while
   nlines counts the lines really stored, so a data set can make the two disagree. */
typedef struct {
  char name[USERD_QFILE_NAME_LEN];
  int size;
  char date[USERD_QFILE_DATE_LEN];
  int num_lines;
  int nlines;
  char lines[KIT_MAX_QLINES][USERD_QFILE_LINE_LEN];
} KitQFile;

/* Nodes per element, indexed by type code: type 6 takes 8 nodes, for example. The readers of this
   table index it without a check because add_element has already rejected codes outside 0 to
   USERD_NUM_TYPES - 1. */
static const int Kit_per_elem[USERD_NUM_TYPES] = {1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20};

/* The loaded data set. free_dataset sets it back to all zeros, which is also its state before the
   first load, so anything added here must mean "nothing loaded" when zero. */
static struct {
  int nnodes, nodecap;
  /* node_ids and xyz grow together and share nodecap; node g has its label at node_ids[g] and its
     coordinates at xyz[3 * g] to xyz[3 * g + 2]. */
  int* node_ids;
  float* xyz;
  /* Added to the node coordinates once per time step, which makes the geometry move with Kit.step. */
  float shift[3];
  KitPart parts[KIT_MAX_PARTS];
  int nparts;
  KitQFile qfiles[KIT_MAX_QFILES];
  int nqfiles;
  /* When the flag is set, the value replaces the true count in the server's count query. The
     filling functions still stop at what is stored: with 3 parts and a raw value of 5 the server
     is told 5 but gets 3; with a raw value of 2 it gets 2. */
  int raw_parts, raw_parts_value;
  int raw_nodes, raw_nodes_value;
  /* variables: type 0 constant, 1 scalar, 2 vector; location code; description */
  int nvars;
  int var_type[KIT_MAX_VARS];
  int var_loc[KIT_MAX_VARS];
  char var_desc[KIT_MAX_VARS][USERD_LINE_LEN];
} Geo;

/* Value of plug-in variable var (from 1) at entry e (from 0) at the current step; a vector's
 * component c is (c + 1) times it. */
static float kit_value(int var, long e);

/* Settings and state kept outside Geo, so free_dataset leaves them alone. The initial values
   describe one step at time 0 with no failures. The step member is what the server last set, and
   both the generated values and the failure switches depend on it. */
static struct {
  int steps;
  float times[KIT_MAX_STEPS];
  int geometry_change;
  int node_labels;
  int element_labels;
  int step;
  int nfails;
  char fail_slot[KIT_MAX_FAILS][48];
  int fail_step[KIT_MAX_FAILS]; /* -1: every step */
} Kit = {1, {0.0f}, 0, 0, 0, 0, 0, {{0}}, {0}};

/* Prints one call record, with up to two integers. A format that uses just one number, or none, is
   fine, since printf ignores surplus arguments. The flush pushes the line out before the entry
   point does its work, so it is not lost if the process dies later. */
static void trace(const char* slot, const char* fmt, int a, int b) {
  printf("USERD %s", slot);
  if (fmt) {
    printf(" ");
    printf(fmt, a, b);
  }
  printf("\n");
  fflush(stdout);
}

/* A failure switch of the description for this entry point at the current step. */
static int failing(const char* slot) {
  for (int k = 0; k < Kit.nfails; ++k)
    if (strcmp(Kit.fail_slot[k], slot) == 0 && (Kit.fail_step[k] < 0 || Kit.fail_step[k] == Kit.step)) return 1;
  return 0;
}

/* Appends one node, ignoring a line that lacks any of its four numbers. */
static void add_node(const char* rest) {
  int id = 0;
  float x = 0, y = 0, z = 0;
  if (sscanf(rest, "%d %f %f %f", &id, &x, &y, &z) != 4) return;
  if (Geo.nnodes == Geo.nodecap) {
    /* Capacity runs 64, 128, 256 and so on. */
    int cap = Geo.nodecap ? 2 * Geo.nodecap : 64;
    int* ids = (int*)realloc(Geo.node_ids, sizeof(int) * (size_t)cap);
    if (!ids) return;
    /* Stored at once, because realloc may already have released the old block. nodecap is raised
       after both arrays have grown, so if the second realloc fails the old capacity still holds
       for both. */
    Geo.node_ids = ids;
    float* xyz = (float*)realloc(Geo.xyz, sizeof(float) * 3 * (size_t)cap);
    if (!xyz) return;
    Geo.xyz = xyz;
    Geo.nodecap = cap;
  }
  Geo.node_ids[Geo.nnodes] = id;
  Geo.xyz[3 * Geo.nnodes] = x;
  Geo.xyz[3 * Geo.nnodes + 1] = y;
  Geo.xyz[3 * Geo.nnodes + 2] = z;
  ++Geo.nnodes;
}

/* Appends an element to the part, keeping the order of the description. The type check here is
   what lets other functions use the type as an array index. */
static void add_element(KitPart* p, const char* rest) {
  int type = 0, id = 0, n = 0;
  /* %n is not counted in sscanf's result, so 2 means both numbers were read; n is then the offset
     where the node list starts. */
  if (sscanf(rest, "%d %d%n", &type, &id, &n) < 2 || type < 0 || type >= USERD_NUM_TYPES) return;
  if (p->nel == p->elcap) {
    int cap = p->elcap ? 2 * p->elcap : 16;
    KitElem* el = (KitElem*)realloc(p->el, sizeof(KitElem) * (size_t)cap);
    if (!el) return;
    p->el = el;
    p->elcap = cap;
  }
  KitElem* e = &p->el[p->nel++];
  memset(e, 0, sizeof *e);
  e->type = type;
  e->id = id;
  const char* q = rest + n;
  for (int k = 0; k < Kit_per_elem[type]; ++k) {
    char* end = NULL;
    long v = strtol(q, &end, 10);
    /* strtol leaves end at its start when no number follows, so a short list ends here and the
       remaining nodes stay zero. */
    if (end == q) break;
    e->nodes[k] = (int)v;
    q = end;
  }
}

/* Reads up to cap integers and stops early at the first text that is not a number. Entries of out
   beyond those read are not touched, so the caller must have set them beforehand. count may be
   NULL. */
static void read_ints(const char* rest, int* out, int cap, int* count) {
  char* p = (char*)rest;
  int n = 0;
  for (; n < cap; ++n) {
    char* end = NULL;
    long v = strtol(p, &end, 10);
    if (end == p) break;
    out[n] = (int)v;
    p = end;
  }
  if (count) *count = n;
}

/* Copies the rest of a description line, without leading spaces, up to its line end. A backslash
   followed by n in the text becomes a real line break, which lets a one-line entry hold several
   lines. Text that is too long is cut. */
static void copy_text(char* dst, size_t cap, const char* rest) {
  while (*rest == ' ') ++rest;
  size_t o = 0;
  /* Clearing the whole field both terminates the text and lets the entry points copy it with a
     fixed-size memcpy. */
  memset(dst, 0, cap);
  for (const char* c = rest; *c && *c != '\n' && o + 1 < cap; ++c) {
    if (c[0] == '\\' && c[1] == 'n') {
      dst[o++] = '\n';
      ++c;
    } else {
      dst[o++] = *c;
    }
  }
}

/* The data set is freed when the library is unloaded, so the server's leak check sees none. */
static void free_dataset(void) {
  /* This must run before the memset, which wipes the pointers and the part count. Afterwards
     everything is null or zero, so a second call, such as the one at unload after a reload, frees
     nothing twice. */
  for (int p = 0; p < Geo.nparts; ++p) {
    free(Geo.parts[p].el);
    free(Geo.parts[p].iblank);
  }
  free(Geo.node_ids);
  free(Geo.xyz);
  memset(&Geo, 0, sizeof Geo);
}

/* The destructor attribute makes the loader run this when the library is closed or the process
   exits, with no call from the server. */
__attribute__((destructor)) static void kit_unload(void) { free_dataset(); }

/* Reads the data set line by line: a key word, then its values. Order matters, as desc, elem,
   block, ops and iblank apply to the part opened last, and qdate and qline to the last qfile.
   Blank lines and unknown keys are skipped. */
static void read_description(const char* path) {
  FILE* f = fopen(path, "r");
  /* Leaving before anything is freed keeps the previous data set when the file cannot be opened. */
  if (!f) return;
  char line[1 << 16];
  KitPart* part = NULL;
  KitQFile* qf = NULL;
  /* a new data set replaces the old one */
  free_dataset();
  /* The failure switches live in Kit, which free_dataset does not clear, so they are dropped here;
     otherwise those of the old data set would stay active. */
  Kit.nfails = 0;
  while (fgets(line, sizeof line, f)) {
    char key[64] = "";
    int n = 0;
    if (sscanf(line, "%63s%n", key, &n) != 1) continue;
    const char* rest = line + n;
    if (strcmp(key, "steps") == 0) {
      Kit.steps = atoi(rest);
      /* times has KIT_MAX_STEPS entries, and USERD_get_solution_times copies Kit.steps of them. */
      if (Kit.steps > KIT_MAX_STEPS) Kit.steps = KIT_MAX_STEPS;
    } else if (strcmp(key, "times") == 0) {
      char* p = (char*)rest;
      for (int k = 0; k < KIT_MAX_STEPS; ++k) {
        char* end = NULL;
        float t = strtof(p, &end);
        if (end == p) break;
        Kit.times[k] = t;
        p = end;
      }
    } else if (strcmp(key, "geometry_change") == 0) {
      Kit.geometry_change = atoi(rest);
    } else if (strcmp(key, "node_labels") == 0) {
      Kit.node_labels = atoi(rest);
    } else if (strcmp(key, "element_labels") == 0) {
      Kit.element_labels = atoi(rest);
    } else if (strcmp(key, "shift") == 0) {
      sscanf(rest, "%f %f %f", &Geo.shift[0], &Geo.shift[1], &Geo.shift[2]);
    } else if (strcmp(key, "node") == 0) {
      add_node(rest);
    } else if (strcmp(key, "part") == 0 && Geo.nparts < KIT_MAX_PARTS) {
      /* Geo.parts is a fixed array, so this pointer stays valid while more parts are added. */
      part = &Geo.parts[Geo.nparts++];
      memset(part, 0, sizeof *part);
      part->dims[0] = part->dims[1] = part->dims[2] = 1;
      sscanf(rest, "%d %d", &part->id, &part->type);
    } else if (strcmp(key, "desc") == 0 && part) {
      copy_text(part->desc, sizeof part->desc, rest);
    } else if (strcmp(key, "elem") == 0 && part) {
      add_element(part, rest);
    } else if (strcmp(key, "block") == 0 && part) {
      /* Values missing from the line keep their defaults: "block 4 3" gives 4 by 3 by 1 nodes with
         offset 0. */
      sscanf(rest, "%d %d %d %f", &part->dims[0], &part->dims[1], &part->dims[2], &part->offset);
    } else if (strcmp(key, "ops") == 0 && part) {
      read_ints(rest, part->ops, USERD_IBLANK_OPS, NULL);
    } else if (strcmp(key, "iblank") == 0 && part) {
      /* The size comes from dims, so the block line has to come before the iblank line. Sizes of
         zero or less, or of 2^24 and above, are ignored, which also keeps the cast to int exact. */
      long n = (long)part->dims[0] * part->dims[1] * part->dims[2];
      if (n > 0 && n < (1L << 24)) {
        /* A repeated iblank line for the same part replaces the earlier one without leaking it. */
        free(part->iblank);
        part->iblank = (int*)calloc((size_t)n, sizeof(int));
        if (part->iblank) read_ints(rest, part->iblank, (int)n, &part->nib);
      }
    } else if (strcmp(key, "qfile") == 0 && Geo.nqfiles < KIT_MAX_QFILES) {
      qf = &Geo.qfiles[Geo.nqfiles++];
      memset(qf, 0, sizeof *qf);
      int n = 0;
      if (sscanf(rest, "%d %d%n", &qf->size, &qf->num_lines, &n) >= 2) copy_text(qf->name, sizeof qf->name, rest + n);
    } else if (strcmp(key, "qdate") == 0 && qf) {
      copy_text(qf->date, sizeof qf->date, rest);
    } else if (strcmp(key, "qline") == 0 && qf && qf->nlines < KIT_MAX_QLINES) {
      copy_text(qf->lines[qf->nlines++], USERD_QFILE_LINE_LEN, rest);
    } else if (strcmp(key, "var") == 0 && Geo.nvars < KIT_MAX_VARS) {
      int n = 0;
      /* nvars goes up after both numbers have been read, so the next var line overwrites a slot
         left half filled. */
      if (sscanf(rest, "%d %d%n", &Geo.var_type[Geo.nvars], &Geo.var_loc[Geo.nvars], &n) >= 2) {
        copy_text(Geo.var_desc[Geo.nvars], USERD_LINE_LEN, rest + n);
        ++Geo.nvars;
      }
    } else if (strcmp(key, "raw_parts") == 0) {
      Geo.raw_parts = 1;
      Geo.raw_parts_value = atoi(rest);
    } else if (strcmp(key, "raw_nodes") == 0) {
      Geo.raw_nodes = 1;
      Geo.raw_nodes_value = atoi(rest);
    } else if (strcmp(key, "fail") == 0 && Kit.nfails < KIT_MAX_FAILS) {
      int step = -1;
      /* The width 47 leaves room for the terminator in the 48-byte slot name. A missing step
         number leaves step at -1, meaning every step. */
      if (sscanf(rest, "%47s %d", Kit.fail_slot[Kit.nfails], &step) >= 1) {
        Kit.fail_step[Kit.nfails] = step;
        ++Kit.nfails;
      }
    }
  }
  fclose(f);
}

/* Variable, step and entry all show in the number, so a test can tell which ones were used:
   variable 2, entry 3, step 1 gives 2000 + 3 + 100 = 2103. */
static float kit_value(int var, long e) { return (float)(1000 * var + e + 100 * Kit.step); }

/* Finds a part by the id from the description, not by its position, and returns NULL for an
   unknown id. The variable value functions look parts up this way, while the connectivity and
   block geometry functions take a position counted from 1. */
static const KitPart* kit_part(int id) {
  for (int p = 0; p < Geo.nparts; ++p)
    if (Geo.parts[p].id == id) return &Geo.parts[p];
  return NULL;
}

/* Values of a block: one per file node, or per cell for a per-element variable. */
static long kit_block_size(int id, int var) {
  const KitPart* p = kit_part(id);
  if (!p) return 0;
  if (var >= 1 && var <= Geo.nvars && Geo.var_loc[var - 1] == 1) {
    long n = 1;
    /* A direction with a single node layer counts as one cell, not zero; otherwise a flat block
       would have no cells at all. */
    for (int d = 0; d < 3; ++d) n *= p->dims[d] > 1 ? p->dims[d] - 1 : 1;
    return n;
  }
  return (long)p->dims[0] * p->dims[1] * p->dims[2];
}

/* Values of one section: every global node (part 0, type 0), or a part's elements of a type. */
static long kit_section_size(int part, int type) {
  if (part == 0 && type == 0) return Geo.nnodes;
  const KitPart* p = kit_part(part);
  long n = 0;
  for (int e = 0; p && e < p->nel; ++e)
    if (p->el[e].type == type) ++n;
  return n;
}

#ifndef KIT_NO_NAME
int32_t USERD_get_name_of_reader(char name[USERD_NAME_LEN], int32_t* two_fields) {
  trace("get_name_of_reader", NULL, 0, 0);
  strncpy(name, KIT_TYPE_NAME, USERD_NAME_LEN);  /* a 20-character name fills the field */
  *two_fields = KIT_TWO_FIELDS;
  return 1;
}
#endif

#ifndef KIT_OMIT_set_filenames
/* Prints its own line because trace takes integers and not strings. The result is 1 even if the
   description could not be opened. */
int32_t USERD_set_filenames(const char* name1, const char* name2, const char* path, int32_t swap_bytes) {
  printf("USERD set_filenames swap %d [%s] [%s] [%s]\n", swap_bytes, name1, name2, path);
  fflush(stdout);
  /* The switches tested here belong to the data set loaded before, since the new description has
     not been read yet. The first call therefore cannot fail this way. */
  if (failing("set_filenames")) return -1;
  read_description(name1);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_time_steps
int32_t USERD_get_number_of_time_steps(void) {
  trace("get_number_of_time_steps", NULL, 0, 0);
  return failing("get_number_of_time_steps") ? -1 : Kit.steps;
}
#endif

#ifndef KIT_OMIT_get_solution_times
int32_t USERD_get_solution_times(float* times) {
  trace("get_solution_times", NULL, 0, 0);
  if (failing("get_solution_times")) return -1;
  /* The caller's array must have room for as many entries as USERD_get_number_of_time_steps
     reports. */
  for (int k = 0; k < Kit.steps; ++k) times[k] = Kit.times[k];
  return 1;
}
#endif

#ifndef KIT_OMIT_set_time_step
void USERD_set_time_step(int32_t step) {
  trace("set_time_step", "%d", step, 0);
  /* Later calls for coordinates, values and descriptions use this step, so the server has to set
     it before asking for them. It is stored after the trace and is not checked against Kit.steps. */
  Kit.step = step;
}
#endif

#ifndef KIT_OMIT_get_changing_geometry_status
int32_t USERD_get_changing_geometry_status(void) {
  trace("get_changing_geometry_status", NULL, 0, 0);
  return Kit.geometry_change;
}
#endif

#ifndef KIT_OMIT_get_node_label_status
int32_t USERD_get_node_label_status(void) {
  trace("get_node_label_status", NULL, 0, 0);
  return Kit.node_labels;
}
#endif

#ifndef KIT_OMIT_get_element_label_status
int32_t USERD_get_element_label_status(void) {
  trace("get_element_label_status", NULL, 0, 0);
  return Kit.element_labels;
}
#endif

#ifndef KIT_OMIT_get_number_of_files_in_dataset
int32_t USERD_get_number_of_files_in_dataset(void) {
  trace("get_number_of_files_in_dataset", NULL, 0, 0);
  return Geo.nqfiles;
}
#endif

#ifndef KIT_OMIT_get_dataset_query_file_info
/* The caller provides one entry per file counted by USERD_get_number_of_files_in_dataset. */
int32_t USERD_get_dataset_query_file_info(Z_QFILES* files) {
  trace("get_dataset_query_file_info", NULL, 0, 0);
  if (failing("get_dataset_query_file_info")) return -1;
  for (int q = 0; q < Geo.nqfiles; ++q) {
    const KitQFile* k = &Geo.qfiles[q];
    memcpy(files[q].name, k->name, USERD_QFILE_NAME_LEN);
    files[q].size = k->size;
    memcpy(files[q].date, k->date, USERD_QFILE_DATE_LEN);
    files[q].num_lines = k->num_lines;
    /* the server gives room for ten lines */
    for (int l = 0; l < k->nlines && l < USERD_QFILE_LINES; ++l)
      memcpy(files[q].f_desc[l], k->lines[l], USERD_QFILE_LINE_LEN);
  }
  return 1;
}
#endif

#ifndef KIT_OMIT_get_description_lines
/* A which of 1 describes variable var; other values describe the data set, and var is then
   ignored. */
int32_t USERD_get_description_lines(int32_t which, int32_t var, char line1[USERD_LINE_LEN],
                                    char line2[USERD_LINE_LEN]) {
  trace("get_description_lines", "%d %d", which, var);
  if (failing("get_description_lines")) return -1;
  if (which == 1) {
    snprintf(line1, USERD_LINE_LEN, "kit variable %d at step %d", var, Kit.step);
    line2[0] = '\0';
    return 1;
  }
  snprintf(line1, USERD_LINE_LEN, "%s data set", KIT_TYPE_NAME);
  snprintf(line2, USERD_LINE_LEN, "step %d", Kit.step);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_model_parts
int32_t USERD_get_number_of_model_parts(void) {
  trace("get_number_of_model_parts", NULL, 0, 0);
  if (failing("get_number_of_model_parts")) return -1;
  return Geo.raw_parts ? Geo.raw_parts_value : Geo.nparts;
}
#endif

#ifndef KIT_OMIT_get_part_build_info
int32_t USERD_get_part_build_info(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN],
                                  int32_t (*num_elems)[USERD_NUM_TYPES], int32_t (*ijk)[3],
                                  int32_t (*iblank_ops)[USERD_IBLANK_OPS]) {
  trace("get_part_build_info", NULL, 0, 0);
  if (failing("get_part_build_info")) return -1;
  /* Takes the smaller of the raw count and the stored count, so the loop neither exceeds the
     number announced to the server nor reads past the stored parts. */
  int n = Geo.raw_parts && Geo.raw_parts_value < Geo.nparts ? Geo.raw_parts_value : Geo.nparts;
  for (int p = 0; p < n; ++p) {
    const KitPart* k = &Geo.parts[p];
    ids[p] = k->id;
    types[p] = k->type;
    memcpy(desc[p], k->desc, USERD_LINE_LEN);
    for (int t = 0; t < USERD_NUM_TYPES; ++t) num_elems[p][t] = 0;
    for (int e = 0; e < k->nel; ++e) ++num_elems[p][k->el[e].type];
    /* Type 0 parts report 0, 0, 0 in place of the 1, 1, 1 that dims holds by default. */
    for (int d = 0; d < 3; ++d) ijk[p][d] = k->type ? k->dims[d] : 0;
    for (int o = 0; o < USERD_IBLANK_OPS; ++o) iblank_ops[p][o] = k->ops[o];
  }
  return 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_global_nodes
int32_t USERD_get_number_of_global_nodes(void) {
  trace("get_number_of_global_nodes", NULL, 0, 0);
  return Geo.raw_nodes ? Geo.raw_nodes_value : Geo.nnodes;
}
#endif

#ifndef KIT_OMIT_get_global_coords
int32_t USERD_get_global_coords(float (*coords)[3]) {
  trace("get_global_coords", "%d", Kit.step, 0);
  if (failing("get_global_coords")) return -1;
  int n = Geo.raw_nodes && Geo.raw_nodes_value < Geo.nnodes ? Geo.raw_nodes_value : Geo.nnodes;
  /* With x = 1 and an x shift of 0.5, the node is reported at 1 + 2 * 0.5 = 2 at step 2. The
     stored coordinates are not changed, so steps can be visited in any order. */
  for (int g = 0; g < n; ++g)
    for (int c = 0; c < 3; ++c) coords[g][c] = Geo.xyz[3 * g + c] + (float)Kit.step * Geo.shift[c];
  return 1;
}
#endif

#ifndef KIT_OMIT_get_global_node_ids
int32_t USERD_get_global_node_ids(int32_t* ids) {
  trace("get_global_node_ids", NULL, 0, 0);
  if (failing("get_global_node_ids")) return -1;
  int n = Geo.raw_nodes && Geo.raw_nodes_value < Geo.nnodes ? Geo.raw_nodes_value : Geo.nnodes;
  for (int g = 0; g < n; ++g) ids[g] = Geo.node_ids[g];
  return 1;
}
#endif

#ifndef KIT_OMIT_get_element_connectivities_for_part
int32_t USERD_get_element_connectivities_for_part(int32_t part, int32_t** conn[USERD_NUM_TYPES]) {
  trace("get_element_connectivities_for_part", "%d", part, 0);
  if (failing("get_element_connectivities_for_part") || part < 1 || part > Geo.nparts) return -1;
  const KitPart* k = &Geo.parts[part - 1];
  /* Next free row for each type. Elements of mixed types keep their description order within their
     own type, and USERD_get_element_ids_for_part counts the same way, so row r of a type is the
     same element in both. */
  int filled[USERD_NUM_TYPES] = {0};
  for (int e = 0; e < k->nel; ++e) {
    int t = k->el[e].type;
    /* A type present in the part needs an array from the caller. Elements handled before this
       point have already been written when the call fails. */
    if (!conn[t]) return -1;
    int32_t* row = conn[t][filled[t]++];
    for (int v = 0; v < Kit_per_elem[t]; ++v) row[v] = k->el[e].nodes[v];
  }
  return 1;
}
#endif

#ifndef KIT_OMIT_get_element_ids_for_part
int32_t USERD_get_element_ids_for_part(int32_t part, int32_t* ids[USERD_NUM_TYPES]) {
  trace("get_element_ids_for_part", "%d", part, 0);
  if (failing("get_element_ids_for_part") || part < 1 || part > Geo.nparts) return -1;
  const KitPart* k = &Geo.parts[part - 1];
  int filled[USERD_NUM_TYPES] = {0};
  for (int e = 0; e < k->nel; ++e) {
    int t = k->el[e].type;
    if (!ids[t]) return -1;
    ids[t][filled[t]++] = k->el[e].id;
  }
  return 1;
}
#endif

#ifndef KIT_OMIT_get_block_coords_by_component
/* Fills one coordinate of a regular grid, component 0 being x, 1 y and any other z. Spacing is 1,
   2 and 3, and x alone moves with the step and the part's offset: i = 3, step 2, offset 10 gives 3
   + 1 + 10 = 14. */
int32_t USERD_get_block_coords_by_component(int32_t part, int32_t component, float* coords) {
  trace("get_block_coords_by_component", "%d %d", part, component);
  if (failing("get_block_coords_by_component") || part < 1 || part > Geo.nparts) return -1;
  const KitPart* k = &Geo.parts[part - 1];
  const int* d = k->dims;
  for (int kk = 0; kk < d[2]; ++kk)
    for (int j = 0; j < d[1]; ++j)
      for (int i = 0; i < d[0]; ++i) {
        float v = component == 0 ? (float)i + 0.5f * (float)Kit.step + k->offset
                  : component == 1 ? 2.0f * (float)j
                                   : 3.0f * (float)kk;
        /* i runs fastest, then j, then kk. In a block of 4 by 3 by 2, node i = 1, j = 2, kk = 1
           goes to (3 * 1 + 2) * 4 + 1 = 21. */
        coords[((long)d[1] * kk + j) * d[0] + i] = v;
      }
  return 1;
}
#endif

#ifndef KIT_OMIT_get_block_iblanking
int32_t USERD_get_block_iblanking(int32_t part, int32_t* iblank) {
  trace("get_block_iblanking", "%d", part, 0);
  if (failing("get_block_iblanking") || part < 1 || part > Geo.nparts) return -1;
  const KitPart* k = &Geo.parts[part - 1];
  long n = (long)k->dims[0] * k->dims[1] * k->dims[2];
  /* Nodes without a value in the description get 1, including the case of no iblank line, where
     nib is 0 and the null pointer is never read. */
  for (long f = 0; f < n; ++f) iblank[f] = f < k->nib ? k->iblank[f] : 1;
  return 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_variables
int32_t USERD_get_number_of_variables(void) {
  trace("get_number_of_variables", NULL, 0, 0);
  return Geo.nvars;
}
#endif

#ifndef KIT_OMIT_get_variable_info
int32_t USERD_get_variable_info(char (*desc)[USERD_LINE_LEN], char (*file)[USERD_LINE_LEN], int32_t* types,
                                int32_t* locations) {
  trace("get_variable_info", NULL, 0, 0);
  if (failing("get_variable_info")) return -1;
  for (int v = 0; v < Geo.nvars; ++v) {
    memcpy(desc[v], Geo.var_desc[v], USERD_LINE_LEN);
    snprintf(file[v], USERD_LINE_LEN, "kit_var_%d", v + 1);
    types[v] = Geo.var_type[v];
    locations[v] = Geo.var_loc[v];
  }
  return 1;
}
#endif

#ifndef KIT_OMIT_get_constant_value
/* Variable 2 at step 3 gives 2 + 1.5 = 3.5. The return value is the constant itself, so there is
   no status to report and a fail line for this entry point has no effect. */
float USERD_get_constant_value(int32_t var) {
  trace("get_constant_value", "%d", var, 0);
  return (float)var + 0.5f * (float)Kit.step;
}
#endif

#ifndef KIT_OMIT_get_scalar_values
int32_t USERD_get_scalar_values(int32_t var, int32_t part, int32_t type, float* values) {
  /* Part and type are packed into one number because trace takes two integers: part 2, type 6
     prints as 206. */
  trace("get_scalar_values", "%d %d", var, part * 100 + type);
  if (failing("get_scalar_values")) return -1;
  long n = kit_section_size(part, type);
  for (long e = 0; e < n; ++e) values[e] = kit_value(var, e);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_vector_values
int32_t USERD_get_vector_values(int32_t var, int32_t part, int32_t type, float (*values)[3]) {
  trace("get_vector_values", "%d %d", var, part * 100 + type);
  if (failing("get_vector_values")) return -1;
  long n = kit_section_size(part, type);
  for (long e = 0; e < n; ++e)
    for (int c = 0; c < 3; ++c) values[e][c] = (float)(c + 1) * kit_value(var, e);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_block_scalar_values
int32_t USERD_get_block_scalar_values(int32_t id, int32_t var, float* values) {
  trace("get_block_scalar_values", "%d %d", id, var);
  if (failing("get_block_scalar_values")) return -1;
  long n = kit_block_size(id, var);
  for (long e = 0; e < n; ++e) values[e] = kit_value(var, e);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_block_vector_values_by_component
/* component counts from 0, so component 2 returns three times the scalar value, the same factor as
   values[e][2] in USERD_get_vector_values. The trace line leaves the component out. */
int32_t USERD_get_block_vector_values_by_component(int32_t id, int32_t var, int32_t component, float* values) {
  trace("get_block_vector_values_by_component", "%d %d", id, var);
  if (failing("get_block_vector_values_by_component")) return -1;
  long n = kit_block_size(id, var);
  for (long e = 0; e < n; ++e) values[e] = (float)(component + 1) * kit_value(var, e);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_variable_value_at_specific
/* The answer echoes the arguments: variable 2, index 7, step 3 gives 9, 3, 0. It uses the step
   passed in, not Kit.step, although the failure switch still goes by Kit.step. */
int32_t USERD_get_variable_value_at_specific(int32_t var, int32_t index, int32_t part, int32_t type,
                                             int32_t step, float values[3]) {
  (void)part, (void)type;
  trace("get_variable_value_at_specific", "%d %d", var, index);
  if (failing("get_variable_value_at_specific")) return -1;
  values[0] = (float)(var + index);
  values[1] = (float)step;
  values[2] = 0.0f;
  return 1;
}
#endif

#ifndef KIT_OMIT_stop_part_building
void USERD_stop_part_building(void) { trace("stop_part_building", NULL, 0, 0); }
#endif

#ifndef KIT_OMIT_bkup
/* The kit's own archive data: one fixed 8-byte record. */
static const char Kit_bkup_record[8] = {'k', 'i', 't', 'd', 'a', 't', 'a', '\0'};

/* Mode 0 writes the record at the file's current position; other modes read the same 8 bytes back
   and compare them. A short write, a short read or a different record gives -1. The data set
   itself is not archived. */
int32_t USERD_bkup(FILE* file, int32_t mode) {
  trace("bkup", "%d", mode, 0);
  if (failing("bkup")) return -1;
  if (mode == 0) return fwrite(Kit_bkup_record, 1, sizeof Kit_bkup_record, file) == sizeof Kit_bkup_record ? 1 : -1;
  char got[sizeof Kit_bkup_record];
  if (fread(got, 1, sizeof got, file) != sizeof got) return -1;
  return memcmp(got, Kit_bkup_record, sizeof got) == 0 ? 1 : -1;
}
#endif
