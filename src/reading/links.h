// State and services of modules the reading front and the own geometry readers work with but do
// not own. The globals have weak definitions in links.cpp so that the owning module's definition
// takes over as soon as it is linked in; the functions are weak references, called only when
// present.
#pragma once

#include <cstdio>

constexpr int NAME_BUF_LEN = 255;         // names received from the client fit 254 characters
constexpr int PART_CROSS_ENTRIES = 5000;  // client part numbers 0..4999

extern int BinC;              // storage of the model data files
extern int Binc_set;          // storage already detected
extern int Number_unodes;     // global node count of the model
extern int All_Local;         // case file chose the Vesk variant
extern int Geom_change;       // 0 static, 1 coordinates change, 2 connectivity changes
extern int Part_cross[PART_CROSS_ENTRIES];
extern float EXmin, EXmax, EYmin, EYmax, EZmin, EZmax;
extern char Modl_geom_name[NAME_BUF_LEN];
extern char Meas_geom_name[NAME_BUF_LEN];
extern char Model_match_file[NAME_BUF_LEN];
extern int Kperio;
extern float Pasper[3];
extern int Data_format;
extern int Userd_format;

// Services of other modules (weak: null until their owner is linked).
extern "C++" {
void fix_filename_path(char* name) __attribute__((weak));
int fix_name(const char* tmpl, int step, char* out, int tset, int fset) __attribute__((weak));
int fseek_to_beg_byte_of_tstep_data(FILE* fp, int slot, int measured, int step) __attribute__((weak));
int comment_strings(const char* text, int kind, int index, int mode) __attribute__((weak));
int check_bnd_list(int iblank_value, int boundary_type) __attribute__((weak));
int get_current_tstep(int var, int span, int* step, float* frac) __attribute__((weak));
float get_tspan_cur_time(int slot, int half) __attribute__((weak));
int get_tset_index(int slot, int half) __attribute__((weak));
int readcorvexa_casefile(const char* path) __attribute__((weak));
void read_periodic_match_file() __attribute__((weak));
int al_corvexa_geometry_summary(const char* name, int first, int step) __attribute__((weak));
int userd_geometry_summary(const char* name, int first) __attribute__((weak));
int userd_load_reader(int index) __attribute__((weak));
}

// Resolves a data-file name against the data path in place (unchanged while no data path module
// is linked in).
void geom_resolve_name(char name[NAME_BUF_LEN]);
