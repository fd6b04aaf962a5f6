// Label and shrink downloads of one part: node ids at the nodes of the part's representation
// (optionally at the corners of elements shrunk toward their centres), element ids at element
// centres, and the element centres the client shrinks each drawn polygon toward. Positions are
// computed on the fly from the part's arrays; nothing is kept between commands.
#pragma once

inline constexpr int LABEL_CHUNK = 1000;         // label entries per chunk
inline constexpr double SHRINK_THRESHOLD = 0.2;  // node labels shrink above this factor

// Handler of "get node labels".
int download_node_labels();
// Handler of "get elem labels".
int download_elem_labels();
// Handler of "shrink".
int shrink();
