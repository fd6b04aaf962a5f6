// Case dataset writer: the file-size limit every saved file keeps to.
#pragma once

// Largest file the writer produces, in MB (10^6 bytes): what a 4-byte signed file position
// reaches. Set at start-up.
extern float Max_fsize_mb;

// Start-up: sets Max_fsize_mb to 2^31 / 10^6.
void set_max_file_size_limit();

// "max_file_size": sends Max_fsize_mb.
int send_max_file_size();
