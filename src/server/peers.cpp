#include "server/peers.h"

int* Csockt = nullptr;
int Csockt_cnt = 0;
