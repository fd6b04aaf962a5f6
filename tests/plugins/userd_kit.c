/* Test reader plug-in, built into several libraries by compile definitions:
 *   KIT_TYPE_NAME     the type name it registers under (default "kit")
 *   KIT_TWO_FIELDS    the two-file-names flag (default 0)
 *   KIT_NO_NAME       leaves USERD_get_name_of_reader out
 *   KIT_OMIT_<slot>   leaves USERD_<slot> out
 * Every call prints one line on standard output ("USERD set_time_step 2"), so tests can follow
 * what the server asked. Its data set is a small text description of our own (see the writer in
 * tests/support/userdkitdata.h), named by the first file name the server passes. */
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

static void read_description(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char key[64] = "";
    int n = 0;
    if (sscanf(line, "%63s%n", key, &n) != 1) continue;
    const char* rest = line + n;
    if (strcmp(key, "steps") == 0) {
      Kit.steps = atoi(rest);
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
    } else if (strcmp(key, "fail") == 0 && Kit.nfails < KIT_MAX_FAILS) {
      int step = -1;
      if (sscanf(rest, "%47s %d", Kit.fail_slot[Kit.nfails], &step) >= 1) {
        Kit.fail_step[Kit.nfails] = step;
        ++Kit.nfails;
      }
    }
  }
  fclose(f);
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
int32_t USERD_set_filenames(const char* name1, const char* name2, const char* path, int32_t swap_bytes) {
  (void)name2;
  (void)path;
  trace("set_filenames", "swap %d", swap_bytes, 0);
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
  for (int k = 0; k < Kit.steps; ++k) times[k] = Kit.times[k];
  return 1;
}
#endif

#ifndef KIT_OMIT_set_time_step
void USERD_set_time_step(int32_t step) {
  trace("set_time_step", "%d", step, 0);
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
  return 0;
}
#endif

#ifndef KIT_OMIT_get_dataset_query_file_info
int32_t USERD_get_dataset_query_file_info(Z_QFILES* files) {
  (void)files;
  trace("get_dataset_query_file_info", NULL, 0, 0);
  return failing("get_dataset_query_file_info") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_description_lines
int32_t USERD_get_description_lines(int32_t which, int32_t var, char line1[USERD_LINE_LEN],
                                    char line2[USERD_LINE_LEN]) {
  trace("get_description_lines", "%d %d", which, var);
  if (failing("get_description_lines")) return -1;
  snprintf(line1, USERD_LINE_LEN, "%s data set", KIT_TYPE_NAME);
  snprintf(line2, USERD_LINE_LEN, "step %d", Kit.step);
  return 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_model_parts
int32_t USERD_get_number_of_model_parts(void) {
  trace("get_number_of_model_parts", NULL, 0, 0);
  return 0;
}
#endif

#ifndef KIT_OMIT_get_part_build_info
int32_t USERD_get_part_build_info(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN],
                                  int32_t (*num_elems)[USERD_NUM_TYPES], int32_t (*ijk)[3],
                                  int32_t (*iblank_ops)[USERD_IBLANK_OPS]) {
  (void)ids, (void)types, (void)desc, (void)num_elems, (void)ijk, (void)iblank_ops;
  trace("get_part_build_info", NULL, 0, 0);
  return failing("get_part_build_info") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_global_nodes
int32_t USERD_get_number_of_global_nodes(void) {
  trace("get_number_of_global_nodes", NULL, 0, 0);
  return 0;
}
#endif

#ifndef KIT_OMIT_get_global_coords
int32_t USERD_get_global_coords(float (*coords)[3]) {
  (void)coords;
  trace("get_global_coords", NULL, 0, 0);
  return failing("get_global_coords") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_global_node_ids
int32_t USERD_get_global_node_ids(int32_t* ids) {
  (void)ids;
  trace("get_global_node_ids", NULL, 0, 0);
  return failing("get_global_node_ids") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_element_connectivities_for_part
int32_t USERD_get_element_connectivities_for_part(int32_t part, int32_t** conn[USERD_NUM_TYPES]) {
  (void)conn;
  trace("get_element_connectivities_for_part", "%d", part, 0);
  return failing("get_element_connectivities_for_part") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_element_ids_for_part
int32_t USERD_get_element_ids_for_part(int32_t part, int32_t* ids[USERD_NUM_TYPES]) {
  (void)ids;
  trace("get_element_ids_for_part", "%d", part, 0);
  return failing("get_element_ids_for_part") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_block_coords_by_component
int32_t USERD_get_block_coords_by_component(int32_t part, int32_t component, float* coords) {
  (void)coords;
  trace("get_block_coords_by_component", "%d %d", part, component);
  return failing("get_block_coords_by_component") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_block_iblanking
int32_t USERD_get_block_iblanking(int32_t part, int32_t* iblank) {
  (void)iblank;
  trace("get_block_iblanking", "%d", part, 0);
  return failing("get_block_iblanking") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_number_of_variables
int32_t USERD_get_number_of_variables(void) {
  trace("get_number_of_variables", NULL, 0, 0);
  return 0;
}
#endif

#ifndef KIT_OMIT_get_variable_info
int32_t USERD_get_variable_info(char (*desc)[USERD_LINE_LEN], char (*file)[USERD_LINE_LEN], int32_t* types,
                                int32_t* locations) {
  (void)desc, (void)file, (void)types, (void)locations;
  trace("get_variable_info", NULL, 0, 0);
  return failing("get_variable_info") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_constant_value
float USERD_get_constant_value(int32_t var) {
  trace("get_constant_value", "%d", var, 0);
  return (float)var + 0.5f * (float)Kit.step;
}
#endif

#ifndef KIT_OMIT_get_scalar_values
int32_t USERD_get_scalar_values(int32_t var, int32_t part, int32_t type, float* values) {
  (void)values;
  trace("get_scalar_values", "%d %d", var, part * 100 + type);
  return failing("get_scalar_values") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_vector_values
int32_t USERD_get_vector_values(int32_t var, int32_t part, int32_t type, float (*values)[3]) {
  (void)values;
  trace("get_vector_values", "%d %d", var, part * 100 + type);
  return failing("get_vector_values") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_block_scalar_values
int32_t USERD_get_block_scalar_values(int32_t id, int32_t var, float* values) {
  (void)values;
  trace("get_block_scalar_values", "%d %d", id, var);
  return failing("get_block_scalar_values") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_block_vector_values_by_component
int32_t USERD_get_block_vector_values_by_component(int32_t id, int32_t var, int32_t component, float* values) {
  (void)values, (void)component;
  trace("get_block_vector_values_by_component", "%d %d", id, var);
  return failing("get_block_vector_values_by_component") ? -1 : 1;
}
#endif

#ifndef KIT_OMIT_get_variable_value_at_specific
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
int32_t USERD_bkup(FILE* file, int32_t mode) {
  trace("bkup", "%d", mode, 0);
  (void)file;
  return failing("bkup") ? -1 : 1;
}
#endif
