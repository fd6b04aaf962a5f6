// Peer-server links: the table of open server-to-server connections and their dispatcher.
#pragma once

extern int* Csockt;      // connection indices of the peer links; -1 marks a retired link
extern int Csockt_cnt;

// Serves one command from the peer link `index`; -1 when the link failed.
int servertoserver_cmd(int index);
