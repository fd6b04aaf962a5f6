// The comparative query: another case's variable sampled at the nodes of this case's parts, by
// this server itself (link -1) or by a peer server over a server-to-server link.
#pragma once

// Handler of "compute comp query".
int comparative_query();

// Position code of list entry `index` among the existing parts first..last of one request: 3 for
// a single part, 1 for the first, 2 for the last, 0 between.
int compq_position(int index, int first, int last);
// Link -1 (this server) or a peer position whose link is open.
bool compq_link_usable(int link);
// Samples the other variable into v's per-node storage on every listed part that exists; a link
// that is no longer usable leaves the values undefined. 1 when a part
// was visited, 0 when none exists.
int compq_sample_parts(int v, int other, int link, int n, const int* ids);
