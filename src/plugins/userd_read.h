// The plug-in folder: the reader plug-in layer, from finding the libraries to parts, variables,
// time changes and the archive section.
//
// Reader plug-in registry: finds the plug-in libraries at start-up (the library search path, the
// CORVEXA7_READER directory, then the installation directory), registers each type name once,
// loads the one the client selects and closes them all at shut-down. The rest of the plug-in layer
// reaches a plug-in only through userd_selected().
#pragma once

#include <cstdio>

#include "plugins/userd_api.h"

inline constexpr int USERD_PATH_LEN = 255;     // library path field
inline constexpr int USERD_GROW = 5;           // records added at a time
inline constexpr int USERD_SLOTS = 30;
inline constexpr int USERD_NAME_SENT = 20;     // name field sent to the client

struct USERD_READER {
  void* handle;  // the open library while loaded, null while only registered
  char path[USERD_PATH_LEN];
  char name[USERD_NAME_LEN];
  int two_fields;
  decltype(&USERD_get_number_of_model_parts) get_number_of_model_parts;
  decltype(&USERD_get_number_of_global_nodes) get_number_of_global_nodes;
  decltype(&USERD_get_global_coords) get_global_coords;
  decltype(&USERD_get_global_node_ids) get_global_node_ids;
  decltype(&USERD_get_element_connectivities_for_part) get_element_connectivities_for_part;
  decltype(&USERD_get_element_ids_for_part) get_element_ids_for_part;
  decltype(&USERD_get_scalar_values) get_scalar_values;
  decltype(&USERD_get_vector_values) get_vector_values;
  decltype(&USERD_get_part_build_info) get_part_build_info;
  decltype(&USERD_get_block_coords_by_component) get_block_coords_by_component;
  decltype(&USERD_get_block_iblanking) get_block_iblanking;
  decltype(&USERD_get_block_scalar_values) get_block_scalar_values;
  decltype(&USERD_get_block_vector_values_by_component) get_block_vector_values_by_component;
  decltype(&USERD_get_name_of_reader) get_name_of_reader;
  decltype(&USERD_set_filenames) set_filenames;
  decltype(&USERD_get_number_of_files_in_dataset) get_number_of_files_in_dataset;
  decltype(&USERD_get_dataset_query_file_info) get_dataset_query_file_info;
  decltype(&USERD_get_changing_geometry_status) get_changing_geometry_status;
  decltype(&USERD_get_node_label_status) get_node_label_status;
  decltype(&USERD_get_element_label_status) get_element_label_status;
  decltype(&USERD_get_number_of_time_steps) get_number_of_time_steps;
  decltype(&USERD_set_time_step) set_time_step;
  decltype(&USERD_get_solution_times) get_solution_times;
  decltype(&USERD_get_description_lines) get_description_lines;
  decltype(&USERD_get_number_of_variables) get_number_of_variables;
  decltype(&USERD_get_variable_info) get_variable_info;
  decltype(&USERD_get_constant_value) get_constant_value;
  decltype(&USERD_get_variable_value_at_specific) get_variable_value_at_specific;
  decltype(&USERD_stop_part_building) stop_part_building;
  decltype(&USERD_bkup) bkup;
};

extern USERD_READER* readers;   // grown by registration; records are never removed
extern int nreaders;            // records in use

void userd_init_readers();
int userd_add_reader_dir(const char* dir);
int userd_add_reader(const char* path);
// Stores the address of `symbol` in the function slot at `slot`: 1 found, 0 missing (reported);
// with no library the slot is cleared and 1 given.
int userd_get_proc_addr(void* lib, void* slot, const char* symbol);
int userd_load_reader(int index);
void userd_close_readers();
int userd_find_reader(const char* name);
int userd_reader_name(int index, char* name, int* two_fields);
// Calls set_time_step(step) of every loaded plug-in.
void userd_tell_readers_step(int step);
// The plug-in the client selected, when Userd_format names a loaded one; null otherwise.
USERD_READER* userd_selected();

int send_userd_reader_names();   // "get userd reader"
int send_userd_format();         // "get userd index"
// The archive section "userd_data": mode 0 writes, 2 reads; 1 or -1.
int userd_bkup(FILE* file, int mode);
