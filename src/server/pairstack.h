// Last-in first-out stack of (int, int) pairs of any depth, in linked blocks of 8 pairs. One
// instance, main thread only: st_init, pushes and pops, st_free. Blocks beyond the current one
// are kept, so a stack that shrinks and grows again allocates nothing.
#pragma once

constexpr int ST_BLOCK_PAIRS = 8;

struct ST_BLOCK {
  int top;  // -1 when empty, at most 7
  int first[ST_BLOCK_PAIRS];
  int second[ST_BLOCK_PAIRS];
  ST_BLOCK* prev;
  ST_BLOCK* next;
};
extern ST_BLOCK* St_block;  // block holding the top of the stack

int st_init();               // 1, or -1 when memory failed
int st_push(int a, int b);   // 1, or -1 when a new block cannot be made (stack unchanged)
int st_pop(int* a, int* b);  // 1 with the top pair, 0 when empty
int st_expand();             // moves to the next block, making it when missing: 1 or -1
void st_free();
void st_print();
