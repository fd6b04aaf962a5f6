/* Interface between the server and a reader plug-in: a shared library named "libuserd-<type>.so"
 * exporting the entry points below, each named "USERD_" and its slot name. Plug-ins are written in
 * C against this header alone. Every array is 0-based unless its comment says otherwise; a result
 * of -1 is a failure unless said otherwise. */
#ifndef CORVEXA_USERD_API_H
#define CORVEXA_USERD_API_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USERD_NAME_LEN 21        /* type name: 20 characters and the NUL */
#define USERD_LINE_LEN 80        /* description and file-name lines */
#define USERD_NUM_TYPES 15       /* element types point .. hexa20 */
#define USERD_IBLANK_OPS 6
#define USERD_QFILE_NAME_LEN 256
#define USERD_QFILE_DATE_LEN 40
#define USERD_QFILE_LINES 10     /* description lines of one dataset file, at most */
#define USERD_QFILE_LINE_LEN 255

/* One dataset file as the plug-in describes it; f_desc is allocated by the server. */
typedef struct Z_QFILES {
  char name[USERD_QFILE_NAME_LEN];
  int32_t size;
  char date[USERD_QFILE_DATE_LEN];
  int32_t num_lines;
  char (*f_desc)[USERD_QFILE_LINE_LEN];
} Z_QFILES;

/* Part types of the build information. */
#define USERD_UNSTRUCTURED 0
#define USERD_BLOCK 1
#define USERD_IBLANKED_BLOCK 2

/* Variable types of the variable information. */
#define USERD_CONSTANT 0
#define USERD_SCALAR 1
#define USERD_VECTOR 2

int32_t USERD_get_number_of_model_parts(void);
/* Negative: failure. */
int32_t USERD_get_number_of_global_nodes(void);
int32_t USERD_get_global_coords(float (*coords)[3]);
int32_t USERD_get_global_node_ids(int32_t* ids);
/* conn[t] holds one row of node entries per element of type t of build row `part` (from 1):
 * node ids when ids are given, else global node numbers from 1. */
int32_t USERD_get_element_connectivities_for_part(int32_t part, int32_t** conn[USERD_NUM_TYPES]);
int32_t USERD_get_element_ids_for_part(int32_t part, int32_t* ids[USERD_NUM_TYPES]);
/* part 0: every global node (type 0); else a part id and an element type. */
int32_t USERD_get_scalar_values(int32_t var, int32_t part, int32_t type, float* values);
int32_t USERD_get_vector_values(int32_t var, int32_t part, int32_t type, float (*values)[3]);
int32_t USERD_get_part_build_info(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN],
                                  int32_t (*num_elems)[USERD_NUM_TYPES], int32_t (*ijk)[3],
                                  int32_t (*iblank_ops)[USERD_IBLANK_OPS]);
int32_t USERD_get_block_coords_by_component(int32_t part, int32_t component, float* coords);
int32_t USERD_get_block_iblanking(int32_t part, int32_t* iblank);
int32_t USERD_get_block_scalar_values(int32_t id, int32_t var, float* values);
int32_t USERD_get_block_vector_values_by_component(int32_t id, int32_t var, int32_t component, float* values);
/* Writes the type name (at most 20 characters) and whether the plug-in takes two file names. */
int32_t USERD_get_name_of_reader(char name[USERD_NAME_LEN], int32_t* two_fields);
/* Resolved file names (the second may be empty), the data path and the byte-swap setting. */
int32_t USERD_set_filenames(const char* name1, const char* name2, const char* path, int32_t swap_bytes);
int32_t USERD_get_number_of_files_in_dataset(void);
int32_t USERD_get_dataset_query_file_info(Z_QFILES* files);
/* 0 nothing, 1 coordinates, 2 connectivity changes over time. */
int32_t USERD_get_changing_geometry_status(void);
int32_t USERD_get_node_label_status(void);
int32_t USERD_get_element_label_status(void);
/* 0 or less: one step. */
int32_t USERD_get_number_of_time_steps(void);
/* Step from 0; -1 at shut-down. */
void USERD_set_time_step(int32_t step);
int32_t USERD_get_solution_times(float* times);
/* which 0 (geometry, var 0: -1 failure) or 1 (variable var, 1 success). */
int32_t USERD_get_description_lines(int32_t which, int32_t var, char line1[USERD_LINE_LEN],
                                    char line2[USERD_LINE_LEN]);
int32_t USERD_get_number_of_variables(void);
int32_t USERD_get_variable_info(char (*desc)[USERD_LINE_LEN], char (*file)[USERD_LINE_LEN], int32_t* types,
                                int32_t* locations);
float USERD_get_constant_value(int32_t var);
/* Value of var at a node (type 0) or an element of a type, in build row `part`, at a step; 1 success. */
int32_t USERD_get_variable_value_at_specific(int32_t var, int32_t index, int32_t part, int32_t type,
                                             int32_t step, float values[3]);
void USERD_stop_part_building(void);
/* mode 0 saves into the open archive, 1 restores; must read what it wrote. */
int32_t USERD_bkup(FILE* file, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
