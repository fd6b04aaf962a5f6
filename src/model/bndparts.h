// Boundary types of iblanked blocks and the unstructured boundary parts made from them.
#pragma once

#include <cstdio>

#include "model/part.h"

inline constexpr int BND_NAME_LEN = 16;   // 15 characters and the NUL, zero padded
inline constexpr int BND_GROW = 100;      // entries added when the list grows
inline constexpr int BND_PART_KIND = 22;  // derived-part kind of a boundary part

extern int N_Bnd;                         // boundary types registered
extern int Bnd_alloc;                     // entries of both arrays
extern char (*Bnd_list)[BND_NAME_LEN];    // names
extern int* Bnd_map;                      // iblank value of each boundary type

int check_bnd_list(int value);
// The readers' form, which also names the boundary type; the type is the value itself.
int check_bnd_list(int value, int boundary_type);
void init_bnd_list();
int get_bnd_list();
int bnd_it();
int make_bnd_iblanked_part(int count, const int* parts, int id, int index);
int make_single_bnd_iblanked_part(PART* source, int sslot, PART* target, int tslot, int value, int pass);
int new_iblanked_elements(PART* target, PART* source, int tslot, int sslot, int ncells, int cell_type, int value,
                          int pass);
int merge_iblanked_part(PART* scratch, PART* target, int pass);
void hash_set_bnd(int size);
void prepare_for_hash(int n, const int nodes[4], int key[3]);

// The archive section "block_data": mode 0 writes, 2 reads; 1 or -1.
int block_bkup(FILE* file, int mode);
// "update struct parts": new ijk ranges for structured parts.
int update_structured_parts();
int update_block_conn_by_format(int count, int* parts, int step, int* imin, int* imax, int* istep, int* jmin,
                                int* jmax, int* jstep, int* kmin, int* kmax, int* kstep);
