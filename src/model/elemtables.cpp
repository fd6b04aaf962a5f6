/*
 * Finds element-type codes by exact, case-sensitive name and defines the n-sided switch.
 */
#include "model/elemtables.h"

#include <cstring>

int Do_nsided = 1;

int elem_type_from_name(const char* name) {
  if (!name) return -1;
  for (const CANBE& c : Canbe)
    if (strcmp(c.name, name) == 0) return c.type;
  return -1;
}
