#include "server/server.h"

// Placeholder until the process shell lands.
int server_main(int, char**) { return 1; }
