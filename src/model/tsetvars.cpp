#include "model/tsetvars.h"

// No variable table is linked yet: the dataset has no variables.
int tv_highest() { return 0; }
bool tv_exists(int) { return false; }
bool tv_used(int) { return false; }
int tv_origin(int) { return 0; }
int tv_type(int) { return 0; }
int tv_tset(int, int) { return -1; }
void tv_set_tset(int, int, int) {}
