#include "server/pairstack.h"

#include <cstdio>
#include <cstdlib>

#include "server/errors.h"

ST_BLOCK* St_block = nullptr;

namespace {

ST_BLOCK* new_block(ST_BLOCK* prev) {
  if (cx_alloc_should_fail()) return nullptr;
  ST_BLOCK* b = static_cast<ST_BLOCK*>(calloc(1, sizeof(ST_BLOCK)));
  if (!b) return nullptr;
  b->top = -1;
  b->prev = prev;
  b->next = nullptr;
  return b;
}

}  // namespace

int st_init() {
  // A stack left over from an earlier task is dropped rather than leaked.
  st_free();
  ST_BLOCK* b = new_block(nullptr);
  if (!b) {
    fprintf(stderr, "st_init():  Allocation of stack failed\n");
    return -1;
  }
  St_block = b;
  return 1;
}

int st_expand() {
  if (!St_block) return -1;
  if (!St_block->next) {
    ST_BLOCK* b = new_block(St_block);
    if (!b) {
      fprintf(stderr, "st_expand:  Allocation of stack failed\n");
      return -1;
    }
    St_block->next = b;
  }
  St_block = St_block->next;
  St_block->top = -1;
  return 1;
}

int st_push(int a, int b) {
  if (!St_block) return -1;
  if (St_block->top >= ST_BLOCK_PAIRS - 1 && st_expand() != 1) return -1;
  int i = ++St_block->top;
  St_block->first[i] = a;
  St_block->second[i] = b;
  return 1;
}

int st_pop(int* a, int* b) {
  if (!St_block || St_block->top < 0) return 0;
  int i = St_block->top--;
  *a = St_block->first[i];
  *b = St_block->second[i];
  if (St_block->top < 0 && St_block->prev) {
    St_block = St_block->prev;
    St_block->top = ST_BLOCK_PAIRS - 1;
  }
  return 1;
}

void st_free() {
  if (!St_block) return;
  ST_BLOCK* b = St_block;
  while (b->next) b = b->next;
  while (b) {
    ST_BLOCK* prev = b->prev;
    free(b);
    b = prev;
  }
  St_block = nullptr;
}

void st_print() {
  if (!St_block) return;
  const ST_BLOCK* b = St_block;
  while (b->prev) b = b->prev;
  for (int n = 1; b; b = b->next, ++n) {
    for (int i = 0; i <= b->top; ++i) printf("%4d %4d %4d %4d\n", n, i, b->second[i], b->first[i]);
    printf("=======\n");
  }
}
