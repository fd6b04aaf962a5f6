/*
 * Triangulates one planar outline at a time by ear clipping, over a fixed array whose records are
 * linked into a ring. BeginPolygon clears the state, AddVertex chains the corners in order, and
 * EndPolygon closes the ring, finds normal, projection and winding, then writes connectivity rows
 * into the part. Polygon and output target live in file-level variables, so two polygons cannot be
 * built side by side. An error met while adding makes EndPolygon refuse the polygon; BeginPolygon
 * clears it.
 */
#include "ownformat/tessellator.h"

#include <cmath>
#include <cstdio>

#include "model/part.h"
#include "ownformat/geom.h"

int Num_tri_produced = 0;
int Tot_tri_produced = 0;

namespace {

enum Projection { PROJ_XY, PROJ_YZ, PROJ_XZ };

struct Vertex {
  int id;
  double x, y, z;
  double u, v;
  int next, prev;
};

// The polygon being built: records are taken in order from the start of the store.
Vertex Store[MAX_TESS_VERT];
unsigned Count = 0;
int First = -1;
int Last = -1;
// Also set by the two-vertex and co-linear cases, although those still write triangles. While it
// is set AddVertex ignores its points.
bool Error_state = false;
double Normal[3] = {0, 0, 0};
Projection Proj = PROJ_XY;
bool Ccw = true;

// Output target of the polygon being closed.
PART* Out_part = nullptr;
int Out_first_row = 0;
int Out_rows = 0;         // rows the part holds (capacity), checked before every write
int Out_id_rows = 0;      // element labels the part holds
PART* Cached_part = nullptr;
int Cached_slot = -1;

void say(const char* msg) {
  fputs(msg, stdout);
  fflush(stdout);
}

// Rows of tria3 (and labels) the part has room for; 0 when it is not a part of the slot table.
int tria3_rows(PART* part, int* id_rows) {
  *id_rows = 0;
  if (!part || !part->ele_con[Tri03]) return 0;
  // The cached slot counts only while the table still holds this same pointer there. A part that
  // is not found leaves -1, which the caller sees as room for 0 rows.
  if (Cached_part != part || Cached_slot < 0 || Parts[Cached_slot] != part) {
    Cached_part = part;
    Cached_slot = -1;
    for (int s = 0; s < MAXPART1; ++s)
      if (Parts[s] == part) {
        Cached_slot = s;
        break;
      }
  }
  if (Cached_slot < 0 || !Palloc[Cached_slot]) return 0;
  if (part->eleid[Tri03]) *id_rows = Palloc[Cached_slot]->eleid[Tri03];
  return Palloc[Cached_slot]->ele_con[Tri03];
}

void write_triangle(int a, int b, int c) {
  // The row follows the count of triangles written. With first row 10 and room for 12, triangles
  // go to rows 10 and 11; a third is dropped uncounted, and so is what follows.
  int row = Out_first_row + Num_tri_produced;
  if (row < 0 || row >= Out_rows) return;
  int32_t* r = Out_part->ele_con[Tri03][row];
  r[0] = Store[a].id;
  r[1] = Store[b].id;
  r[2] = Store[c].id;
  // Out_id_rows is 0 when the part has no label array, so this test also keeps the null pointer
  // from being used.
  if (Element_labels != 0 && Ignore_element == 0 && row < Out_id_rows) Out_part->eleid[Tri03][row] = -1;
  ++Num_tri_produced;
  ++Tot_tri_produced;
}

double cross2(double au, double av, double bu, double bv) { return au * bv - av * bu; }

// cross(b - a, c - a) in the projection.
double cross3(int a, int b, int c) {
  return cross2(Store[b].u - Store[a].u, Store[b].v - Store[a].v, Store[c].u - Store[a].u, Store[c].v - Store[a].v);
}

// Crosses the first edge with later vertices until one product has a component above TESS_TOL. At
// a concave corner the result may point against the outline's winding, which is why orient() finds
// the winding separately.
bool find_normal() {
  const Vertex& p0 = Store[First];
  const Vertex& p1 = Store[p0.next];
  double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
  for (int k = p1.next; k != First; k = Store[k].next) {
    double bx = Store[k].x - p0.x, by = Store[k].y - p0.y, bz = Store[k].z - p0.z;
    double n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    if (std::fabs(n[0]) > TESS_TOL || std::fabs(n[1]) > TESS_TOL || std::fabs(n[2]) > TESS_TOL) {
      Normal[0] = n[0];
      Normal[1] = n[1];
      Normal[2] = n[2];
      return true;
    }
  }
  return false;
}

void project() {
  double a = std::fabs(Normal[0]), b = std::fabs(Normal[1]), c = std::fabs(Normal[2]);
  // Drops the axis with the largest normal component, so the projected outline cannot collapse to
  // a line. A normal of (3, 1, 2) gives PROJ_YZ, and (0, 0, 5) gives PROJ_XY.
  if (b < a)
    Proj = c < a ? PROJ_YZ : PROJ_XY;
  else
    Proj = c < b ? PROJ_XZ : PROJ_XY;
  int k = First;
  do {
    Vertex& p = Store[k];
    switch (Proj) {
      case PROJ_XY: p.u = p.x; p.v = p.y; break;
      case PROJ_YZ: p.u = p.y; p.v = p.z; break;
      case PROJ_XZ: p.u = p.x; p.v = p.z; break;
    }
    k = p.next;
  } while (k != First);
}

void orient() {
  double s = 0;
  int p0 = First;
  // Sums twice the signed area of the fan from First; concave parts subtract themselves. A unit
  // square walked counter-clockwise gives 1 + 1 = 2, so Ccw is true.
  for (int k = Store[p0].next; Store[k].next != First; k = Store[k].next) s += cross3(p0, k, Store[k].next);
  Ccw = s >= 0;
}

bool is_ear(int v, int m, int w) {
  double c = cross3(v, m, w);
  if (c >= -TESS_TOL && c <= TESS_TOL) return true;  // flat: always cut
  if (Ccw ? c < -TESS_TOL : c > TESS_TOL) return false;  // reflex
  for (int p = Store[w].next; p != v; p = Store[p].next) {
    const Vertex& q = Store[p];
    double l1 = cross2(q.u - Store[v].u, q.v - Store[v].v, Store[w].u - Store[v].u, Store[w].v - Store[v].v);
    double l2 = cross2(q.u - Store[m].u, q.v - Store[m].v, Store[v].u - Store[m].u, Store[v].v - Store[m].v);
    double l3 = cross2(q.u - Store[w].u, q.v - Store[w].v, Store[m].u - Store[w].u, Store[m].v - Store[w].v);
    // A point on an edge, or within the tolerance outside it, counts as inside and blocks the ear.
    bool inside = Ccw ? (l1 > -TESS_TOL && l2 > -TESS_TOL && l3 > -TESS_TOL)
                      : (l1 < TESS_TOL && l2 < TESS_TOL && l3 < TESS_TOL);
    if (inside) return false;
  }
  return true;
}

// Needs the closed ring, as both neighbours are written. The record stays in the store, so ids and
// coordinates remain readable.
void unlink_vertex(int m) {
  int before = Store[m].prev, after = Store[m].next;
  Store[before].next = after;
  Store[after].prev = before;
  if (m == First) First = after;
  if (m == Last) Last = before;
  --Count;
}

// Triangles (first, m, w) with m the first vertex's successor, down to the last one.
void cut_fan() {
  // Needs at least three vertices. Five give two triangles in the loop and a third after it.
  while (Count > 3) {
    int m = Store[First].next;
    write_triangle(First, m, Store[m].next);
    unlink_vertex(m);
  }
  int m = Store[First].next;
  write_triangle(First, m, Store[m].next);
}

void clip_ears() {
  while (Count > 3) {
    int v = First;
    unsigned tried = 0;
    bool found = false;
    while (tried < Count) {
      int m = Store[v].next, w = Store[m].next;
      if (is_ear(v, m, w)) {
        write_triangle(v, m, w);
        unlink_vertex(m);
        found = true;
        break;
      }
      v = m;
      ++tried;
    }
    // a full pass around the ring without an ear: the rest goes as a fan
    if (!found) break;
  }
  cut_fan();
}

void reset_store() {
  Count = 0;
  First = Last = -1;
}

}  // namespace

void BeginPolygon() {
  reset_store();
  Error_state = false;
  Normal[0] = Normal[1] = Normal[2] = 0;
  Proj = PROJ_XY;
  Ccw = true;
  Num_tri_produced = 0;
}

void AddVertex(const double point[3], int id) {
  if (Error_state) return;
  if (Count > 0) {
    const Vertex& l = Store[Last];
    if (std::fabs(point[0] - l.x) < TESS_TOL && std::fabs(point[1] - l.y) < TESS_TOL &&
        std::fabs(point[2] - l.z) < TESS_TOL) {
      say("Tesselation Warning: Coincident vertex removed from Polygon\n");
      return;
    }
    // Tested after the coincidence check, so a repeated point does not fail a polygon whose store
    // is just full.
    if (Count >= static_cast<unsigned>(MAX_TESS_VERT)) {
      printf("Tesselation ERROR: # of Polygon vertices exceeds MAX_TESS_VERT of: %d\n", MAX_TESS_VERT);
      fflush(stdout);
      Error_state = true;
      return;
    }
  }
  int k = static_cast<int>(Count);
  Vertex& p = Store[k];
  p.id = id;
  p.x = point[0];
  p.y = point[1];
  p.z = point[2];
  p.u = p.v = 0;
  p.next = -1;
  p.prev = Last;
  if (Count == 0)
    First = k;
  else
    Store[Last].next = k;
  Last = k;
  ++Count;
}

void EndPolygon(PART* part, int first_row) {
  Out_part = part;
  Out_first_row = first_row;
  Out_rows = tria3_rows(part, &Out_id_rows);
  if (Error_state || Count < 2) {
    say("Tesselation ERROR: No vertices loaded for Polygon\n");
    Error_state = true;
    reset_store();
    return;
  }
  Num_tri_produced = 0;
  if (Count == 2) {
    say("Tesselation Warning: Degenerate triangle built from 2 noded poly\n");
    Error_state = true;
    // Repeats the last id to fill the third corner.
    write_triangle(First, Last, Last);
    reset_store();
    return;
  }
  Store[Last].next = First;
  Store[First].prev = Last;
  if (!find_normal()) {
    say("Tesselation Warning: Polygon vertices all co-linear\n");
    Error_state = true;
    // Without a normal there is no projection to test ears in; the fan needs just the links.
    cut_fan();
    reset_store();
    return;
  }
  // The order matters: project() reads Normal, orient() needs the projected u and v, and the ear
  // test needs Ccw.
  project();
  orient();
  clip_ears();
  reset_store();
}
