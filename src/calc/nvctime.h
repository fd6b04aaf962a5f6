// Values of variables at other time steps: a small table of value-at-step slots, each naming a
// variable and a step with the file the data format needs open for that step. A value is taken
// from the part's loaded storage when the slot's step is the current one, else from the data
// format's node-value reader, one node or element at a time (nothing of the other step is loaded
// into the parts). The math compiler sets the slots up, the evaluator reads through them and
// they are closed after each evaluation. Command thread only; one table for the whole server.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/part.h"

constexpr int NVC_OK = 0;
constexpr int NVC_ALLOC_FAILED = 1;   // nvc_pointer_init, build_PtoM
constexpr int NVC_NO_FILE = 2;        // nvc_pointer_setup: the step's file does not open
constexpr int NVC_NO_VALUE = 7;       // nvc_pointer_getvalue: the slot cannot give the value
constexpr int NVC_MAX_SLOTS = 4096;   // far above what the compiler's step tables can ask for

// The file of one slot: a stream, or under Cos_blocked the descriptor form (-1 none).
struct NVC_FILE {
  FILE* file;
  int fd;
};

// Per slot (written by nvc_pointer_init and nvc_pointer_setup only).
extern int* Num_array;        // variable number
extern int* Step_array;       // time step
extern NVC_FILE* Fpoints;     // open file of that variable and step
extern int Nvc_initialised;   // the table is set up
extern int Nvc_count;         // slots in the table
extern int Nvc_keep;          // the reader had its shared file open before: leave it open
extern int Nvc_first_open;    // no slot has asked a reader for its shared file yet

// Part node to dataset node number, per part slot (1-based; -1 where the files hold no node);
// built on first need, dropped by nvc_pointer_close.
extern int Nvc_map_built[MAXPART];
extern int32_t* Nvc_node_map[MAXPART];
extern int Nvc_map_len[MAXPART];   // entries of the map, entry 0 included

// n slots, closing a table still set up first; 0 (also for n = 0), or 1 when an allocation fails.
int nvc_pointer_init(int n);
// Fills the slot and opens what the data format needs for a scalar or vector (N3S: every class);
// 0, or 2 when the file does not open.
int nvc_pointer_setup(int slot, int cls, int v, int step);
// Value of component `component` of the slot's variable at the slot's step, at node `index`
// (per-node variable) or element row `index` of `element_type` (per-element variable) of the part
// in part_slot. 0, or 7 when the value cannot be had; *value is 0 whenever none was read.
int nvc_pointer_getvalue(int slot, int part_slot, int index, int element_type, int component, float* value);
// Closes the files by data format (a reader's shared file once), frees the slots and node maps.
void nvc_pointer_close();
// Builds the node map of the part; 0, or 1 when the allocation fails.
int build_PtoM(int part_slot);
