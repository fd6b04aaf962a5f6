// What the time modules read and write of the variable table: a variable's use, origin and type,
// and the time set of each of its sections (side 0 model, 1 measured).
#pragma once

constexpr int VAR_ORIGIN_COMPUTED = 1;
constexpr int VAR_ORIGIN_MODEL = 2;
constexpr int VAR_ORIGIN_MEAS = 4;
constexpr int VAR_TYPE_CONSTANT = -1;

int tv_highest();                          // highest slot of the table; 0 without a table
bool tv_exists(int v);                     // slot v holds a record
bool tv_used(int v);
int tv_origin(int v);
int tv_type(int v);
int tv_tset(int v, int side);              // -1 when v holds no record
void tv_set_tset(int v, int side, int id);
