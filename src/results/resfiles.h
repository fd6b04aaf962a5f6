// Client commands that hand a results file or the case file's time section to the reader of the
// current data format ("read casefile" itself lives with the reading front).
#pragma once

int read_rfile();             // "read result"
int reread_casefile_time();   // "reload case time"
