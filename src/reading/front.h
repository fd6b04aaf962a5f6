// Reading front: the client's choice of data format and its geometry request, and the part
// list sent back to the client.
#pragma once

constexpr int STEP_UNDEFINED = -99999;   // answer of the time layer for an undefined step
constexpr int ATTACH_POLL_LIMIT = 3600;  // one-second polls before the attach wait gives up

extern int Data_format;     // written by "set data type" and the archive restore
extern int Userd_format;    // plug-in index of data format 11
extern int Attach_waited;   // the attach wait has run once in this process

// Sends the summary status and, on success, the part-building list (capped at label 4999).
int send_geom_summary(const char* name, int first, int model_step);
// Current step of the model geometry span, or STEP_UNDEFINED.
int current_model_step();
// Rows counted over labels 1..L that have one: unstructured and structured.
void count_pbuild_rows(int L, int* unstructured, int* structured);
// Sends the counts, the label map 0..L and rows; in_label_order picks label order over file order.
int send_pbuild_list(int L, bool in_label_order);
// The attach wait: polls for "attach_ready" in the working directory, then removes it.
// 0 once the file was there, -1 after giving up.
int wait_for_attach_ready(int poll_limit);

int set_data_type();
int read_geom();
int refresh_part_build_info();
int read_casefile();
