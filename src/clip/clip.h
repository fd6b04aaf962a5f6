// Builders of the sampled and selected clips, for the surface clip builder and the realtime clip
// command: grid (tool 1), line (tool 2) and box (tool 15).
#pragma once

#include "clip/box.h"
#include "clip/grid.h"
#include "clip/lineclip.h"
