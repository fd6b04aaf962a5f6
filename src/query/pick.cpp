/*
 * Answers client requests that pick a place in the model: a point by its coordinates, an element
 * by its label, or a node by its label or block indices. Each handler reads its request from
 * Isockt, turns client part numbers into slots, searches those parts and sends labels, topology
 * and variable values. Point requests go through locate, which may walk from the element of the
 * previous hit or search from scratch, and which keeps the outcome for next time. Variable values
 * pass through a ValueTable that is filled with undefined entries before the gatherers run.
 * Handlers return -1 for a broken link and 0 after a reply, including one that says nothing was
 * found.
 */
#include "query/pick.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/walk.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "query/query.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

// Builds missing search structures, and all of them when the geometry's time moved on.
void prepare_point_search(int n, const int* list, const char* failure) {
  float now = get_tspan_cur_time(0, 0);
  // With a fixed geometry all structures are built once, while the recorded time is still -1. With
  // a changing geometry they are rebuilt whenever the current time differs from the recorded one.
  // After a failure the time is not recorded, so the next call tries the full build again.
  int full = (Geom_change == 0 && Search_global_time == -1.0f) || (Geom_change != 0 && Search_global_time != now);
  int hints[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
  if (init_plist_search_global(n, list, hints, full) < 0)
    fputs(failure, stdout);
  else if (full)
    Search_global_time = now;
}

// Each point command keeps its own last hit, so a walk in one does not start from an element that
// another command happened to find.
QUERY_HIT Point_info_hit;
QUERY_HIT Point_node_hit;
QUERY_HIT Point_query_hit;

namespace {

constexpr int MEASURED_PART_KIND = 12;
constexpr int NODE_AND_ELEMENT_VARS = 4 | 1;  // location mask: per node, per element
constexpr int IJK_FROM_UNSTRUCTURED = -999;   // "node info" met an unstructured part by i, j, k
constexpr int MAX_ELEMENT_NODES = 20;          // hexa20
constexpr int LAST_FIXED_TYPE = 14;            // hexa20; n-sided rows carry their own count
constexpr int MAX_CELL_SIDES = 6;              // sides of a hexa8 cell

// The first index of values is the component and the second the variable, so the values of one
// variable are not adjacent in memory. Only the first n columns carry meaning, and counts has no
// initial value until undefined_values has run.
struct ValueTable {
  int n = 0;
  int counts[QUERY_MAX_VARS];
  float values[QUERY_MAX_VALS][QUERY_MAX_VARS];
};

// Every variable one undefined value, as the gatherers start.
void undefined_values(ValueTable& t) {
  for (int v = 0; v < t.n; ++v) {
    t.counts[v] = 1;
    for (int k = 0; k < QUERY_MAX_VALS; ++k) t.values[k][v] = Undef_value;
  }
}

void send_values(const ValueTable& t) {
  // With no variables nothing at all is sent, not even an empty array.
  if (t.n == 0) return;
  ccsinn(Isockt, t.counts, t.n);
  for (int v = 0; v < t.n; ++v) {
    // Gathers one column of the table into adjacent floats for sending. A variable with count 4
    // sends values[0][v] to values[3][v] as one array.
    float row[QUERY_MAX_VALS];
    int c = t.counts[v] < 1 || t.counts[v] > QUERY_MAX_VALS ? 1 : t.counts[v];
    for (int k = 0; k < c; ++k) row[k] = t.values[k][v];
    ccsfln(Isockt, row, c);
  }
}

// A received int list: its count (the array carries its own), 0 when it was absent. false when
// the array was longer than cap (drained by the receive).
bool read_list(int announced, int* out, int cap, int* n) {
  *n = 0;
  // A count of 0 means that no array follows on the link, so trying to receive one would swallow
  // the next field of the request.
  if (announced == 0) return true;
  int got = 0;
  if (ccrinn(Isockt, 1, out, cap, &got) < 0) return false;
  *n = got < 0 ? 0 : (got > cap ? cap : got);
  return true;
}

// The variable list of a request: n_vars, then its array when n_vars is nonzero (above_only:
// only when it is above 0). A negative n_vars names no variables.
bool read_vars(ValueTable& t, int* vars, bool above_only) {
  int nv = 0;
  if (ccrint(Isockt, 1, &nv) < 0) return false;
  // With above_only false, an array that follows a negative count is still taken off the link, and
  // its entries are then discarded by setting n to 0. With above_only true, no array is expected
  // after a negative count.
  bool ok = read_list(above_only && nv < 0 ? 0 : nv, vars, QUERY_MAX_VARS, &t.n);
  if (nv < 0) t.n = 0;
  // Has to come after the final value of n, because only that many columns are reset.
  undefined_values(t);
  return ok;
}

bool read_xyz(float xyz[3]) {
  for (int d = 0; d < 3; ++d)
    if (ccrflt(Isockt, 1, &xyz[d]) < 0) return false;
  return true;
}

int element_count(const PART* p, int type) {
  if (type < 0 || type >= DEFINED_TYPES) return 0;
  // A block has cells of one type only, so any other type counts as empty.
  if (p->structure != 0) return type == p->cell_type ? p->ncells : 0;
  return p->ne[type];
}

int element_label(const PART* p, int type, int elem) {
  // Gives 0 both for a part without element labels and for an index outside the part, so callers
  // need no range check of their own for the element.
  return p->eleid[type] && elem >= 0 && elem < element_count(p, type) ? p->eleid[type][elem] : 0;
}

int node_label(const PART* p, int node) { return p->nodeid && node >= 1 && node <= p->nnode ? p->nodeid[node] : 0; }

// A last hit a walk may start from: its part and element still exist, and an unstructured part
// has its neighbour map.
bool usable_hit(const QUERY_HIT& h) {
  // The hit was stored by an earlier command and parts may have changed since, so the slot and the
  // element are checked against the present counts before they are used.
  if (!h.valid || h.part < 0 || h.part >= Numparts || !Parts[h.part]) return false;
  PART* p = Parts[h.part];
  if (h.element < 0 || h.element >= element_count(p, h.type) || !p->coords) return false;
  // A walk steps from an element to its neighbours. Blocks get by without a map, while other parts
  // need it built, and a failed build makes the hit unusable.
  return p->structure != 0 || build_map(p, 0, 0) == 1;
}

// Locates the point in the list, walking from the last hit when allowed; the outcome becomes the
// last hit.
bool locate(QUERY_HIT& h, float x, float y, float z, int n, const int* list, bool walk) {
  int part = -1, elem = -1, type = -1, hints[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
  double weights[QUERY_WEIGHTS] = {}, vec[3] = {};
  int found = 0;
  // Walking leaves out prepare_point_search, so the caller must make sure that the search
  // structures are current. A walk that misses is not followed by a global search; the point
  // counts as not found.
  if (walk && usable_hit(h)) {
    part = h.part;
    elem = h.element;
    type = h.type;
    found = search_from(x, y, z, n, list, &part, 0, &elem, &type, weights, -1, vec, 1, 0, 0);
  } else {
    prepare_point_search(n, list);
    found = search_global(x, y, z, n, list, &part, 0, &elem, &type, weights, -1, vec, hints, 0, 0);
  }
  // The search result is accepted only when the slot it names exists as well. On a miss only valid
  // is cleared, and the other fields keep the old hit, which nothing may use until valid is 1
  // again.
  h.valid = found == 1 && part >= 0 && part < Numparts && Parts[part] ? 1 : 0;
  if (h.valid) {
    h.part = part;
    h.element = elem;
    h.type = type;
    // The weights are stored with the hit because the handlers pass them to get_var_vals after
    // this function has returned.
    for (int k = 0; k < QUERY_WEIGHTS; ++k) h.weights[k] = weights[k];
  }
  return h.valid == 1;
}

// Dataset parts (kind 0) of the client's list in its order, or every one in slot order.
int model_candidates(const int* clients, int nclients, bool listed, int* slots) {
  // Unknown client numbers are dropped, so n may be smaller than nclients. The client's order is
  // kept, and a part listed twice appears twice.
  int n = 0;
  if (listed) {
    for (int c = 0; c < nclients; ++c) {
      int s = part_slot(clients[c]);
      if (s >= 0 && Parts[s]->part_kind == 0) slots[n++] = s;
    }
  } else {
    for (int s = 0; s < Numparts; ++s)
      if (Parts[s] && Parts[s]->part_kind == 0) slots[n++] = s;
  }
  return n;
}

// Volume parts first, each group in its order, so a point on a shared face is the volume's.
void volume_parts_first(int n, int* slots) { put_3D_parts_first(n, slots); }

void build_maps(int n, const int* slots) {
  // Only unstructured parts get a neighbour map. A build that fails here is passed over, since
  // usable_hit tests the map again before a walk.
  for (int k = 0; k < n; ++k)
    if (Parts[slots[k]]->structure == 0) build_map(Parts[slots[k]], 0, 0);
}

// Nearest node (part node number) of the hit's element, 0 when it has no usable nodes.
int hit_nearest_node(const QUERY_HIT& h, float x, float y, float z) {
  const PART* p = Parts[h.part];
  int buffer[MAX_ELEMENT_NODES], count = 0, *nodes = nullptr;
  if (!p->coords || get_element_nodes(h.part, h.type, h.element, buffer, &count, &nodes) != 1) return 0;
  // The count is cut to the fixed number of nodes of the type before the nearest one is looked
  // for.
  if (count > Conmany[h.type]) count = Conmany[h.type];
  int k = nearest_node_of(p->coords, nodes, count, x, y, z);
  return k < 0 ? 0 : nodes[k];
}

void update_for(const char* func) {
  // A failed update is reported, but the command goes on and answers from the results as they are.
  if (update_results() != 0) CX_ERROR(func, "updating results of changed time from client");
}


}  // namespace

// Returns a position in nodes and not a node number, or -1 for an empty list. Of equally near
// nodes the first one wins.
int nearest_node_of(const float* const* coords, const int* nodes, int count, float x, float y, float z) {
  int best = -1;
  float best_d = 0.0f;
  for (int k = 0; k < count; ++k) {
    int n = nodes[k];
    float dx = coords[0][n] - x, dy = coords[1][n] - y, dz = coords[2][n] - z;
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (best < 0 || d < best_d) {
      best = k;
      best_d = d;
    }
  }
  return best;
}

// Nodes are numbered from 1, so 0 can mean none. Note that eps limits the squared distance: with
// eps 0.0001, a node has to lie within 0.01 of the point.
int coinciding_node_of(const float* const* coords, int nnode, float x, float y, float z, float eps) {
  int best = 0;
  float best_d = 0.0f;
  for (int n = 1; n <= nnode; ++n) {
    float dx = coords[0][n] - x, dy = coords[1][n] - y, dz = coords[2][n] - z;
    float d = dx * dx + dy * dy + dz * dz;
    if (best == 0 || d < best_d) {
      best = n;
      best_d = d;
    }
  }
  return best != 0 && best_d < eps ? best : 0;
}

int point_info() {
  // Kept static because of their size. The contents belong to one request and are overwritten by
  // the next.
  static int clients[QUERY_MAX_PARTS], slots[QUERY_MAX_PARTS], vars[QUERY_MAX_VARS];
  static ValueTable table;
  float xyz[3];
  int nclients = 0, np = 0, time_changed = 0, rebuild = 0;
  if (!read_xyz(xyz) || ccrint(Isockt, 1, &np) < 0) return -1;
  // In this mode the z sent by the client is replaced, after it has been read off the link like
  // the other two.
  if (Zomp2d) xyz[2] = Zomp2d_zval;
  bool ok = read_list(np, clients, QUERY_MAX_PARTS, &nclients);
  if (ccrint(Isockt, 1, &time_changed) < 0) return -1;
  if (time_changed) {
    update_for("point_info");
    // The old hit belongs to the geometry of the former time, so it must not serve as the start of
    // a walk.
    Point_info_hit.valid = 0;
  }
  if (ccrint(Isockt, 1, &rebuild) < 0) return -1;
  ok = read_vars(table, vars, false) && ok;
  int n = ok ? model_candidates(clients, nclients, np != 0, slots) : 0;
  if (rebuild) build_maps(n, slots);
  // The search takes the parts in the order given, so this has to come before locate.
  volume_parts_first(n, slots);
  QUERY_HIT& h = Point_info_hit;
  // A request to rebuild also rules out the walk. Clearing the hit here covers the cases in which
  // locate was not called at all.
  if (!ok || n == 0 || !locate(h, xyz[0], xyz[1], xyz[2], n, slots, rebuild == 0)) {
    h.valid = 0;
    ccsint(Isockt, 0);
    return 0;
  }
  const PART* p = Parts[h.part];
  if (table.n > 0)
    get_var_vals(h.part, h.element, h.type, h.weights, NODE_AND_ELEMENT_VARS, table.n, vars, table.counts,
                 table.values);
  ccsint(Isockt, 1);
  ccsint(Isockt, p->gui_part_num);
  ccsint(Isockt, p->structure);
  // Whether the element and node labels are part of the reply depends on the server's label flags,
  // so the client has to read with the same settings in mind.
  if (Element_labels) ccsint(Isockt, element_label(p, h.type, h.element));
  ccsint(Isockt, h.type);
  if (Node_labels) ccsint(Isockt, p->nodeid ? node_label(p, hit_nearest_node(h, xyz[0], xyz[1], xyz[2])) : 0);
  send_values(table);
  return 0;
}

int given_xyz_return_node_id() {
  float xyz[3];
  int mode = 0, element_search = 0, client = -1, want_ijk = 0;
  if (!read_xyz(xyz) || ccrint(Isockt, 1, &mode) < 0 || ccrint(Isockt, 1, &element_search) < 0 ||
      ccrint(Isockt, 1, &client) < 0 || ccrint(Isockt, 1, &want_ijk) < 0)
    return -1;
  int slot = part_slot(client);
  if (slot < 0) {
    ccsint(Isockt, 0);
    return 0;
  }
  PART* p = Parts[slot];
  if (mode == 0) {
    QUERY_HIT& h = Point_node_hit;
    if (element_search == 0) {
      ccsint(Isockt, 0);
      return 0;
    }
    if (p->structure == 0) build_map(p, 0, 0);
    // This command searches a single part, so a hit kept from another part is no starting point.
    if (h.valid && h.part != slot) h.valid = 0;
    bool walk = h.valid && usable_hit(h);
    // Since locate does not prepare the structures when it walks, they are brought up to date
    // here; when it does not walk, it prepares them itself.
    if (walk) prepare_point_search(1, &slot);
    if (!locate(h, xyz[0], xyz[1], xyz[2], 1, &slot, walk)) {
      ccsint(Isockt, 0);
      return 0;
    }
    ccsint(Isockt, 1);
    ccsint(Isockt, element_label(Parts[h.part], h.type, h.element));
    return 0;
  }
  // In the other mode the point has to coincide with a node. A part without coordinates or nodes
  // gives 0, which is reported as not found.
  int node = p->coords && p->nnode > 0 ? coinciding_node_of(p->coords, p->nnode, xyz[0], xyz[1], xyz[2], Machine_Eps) : 0;
  if (node == 0) {
    ccsint(Isockt, 0);
    return 0;
  }
  int ijk[3] = {-1, -1, -1};
  if (want_ijk) part_node_to_ijk(slot, node, &ijk[0], &ijk[1], &ijk[2]);
  ccsint(Isockt, 1);
  ccsint(Isockt, node_label(p, node));
  // Three numbers are sent in every case. They are all -1 when the client did not ask for indices.
  for (int d = 0; d < 3; ++d) ccsint(Isockt, ijk[d]);
  return 0;
}

int given_xyz_return_value() {
  static int slots[QUERY_MAX_PARTS];
  static ValueTable table;
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  int nxyz = 0, var = -1, rebuild = 0, at_node = 0;
  // Anything but exactly three coordinates names no point.
  bool ok = ccrfln(Isockt, 1, xyz, 3, &nxyz) >= 0 && nxyz == 3;
  if (ccrint(Isockt, 1, &var) < 0 || ccrint(Isockt, 1, &rebuild) < 0 || ccrint(Isockt, 1, &at_node) < 0) return -1;
  // The request carries no part list, so all dataset parts are candidates.
  int n = ok ? model_candidates(nullptr, 0, false, slots) : 0;
  if (rebuild) build_maps(n, slots);
  volume_parts_first(n, slots);
  QUERY_HIT& h = Point_query_hit;
  if (!ok || n == 0 || !locate(h, xyz[0], xyz[1], xyz[2], n, slots, rebuild == 0)) {
    h.valid = 0;
    ccsint(Isockt, 0);
    return 0;
  }
  const PART* p = Parts[h.part];
  table.n = 1;
  undefined_values(table);
  int node = at_node ? hit_nearest_node(h, xyz[0], xyz[1], xyz[2]) : 0;
  if (at_node) {
    // With at_node set, the value stored at the element's nearest node is taken instead of the one
    // interpolated at the point. When no node was found, the table keeps its single undefined
    // value.
    if (node > 0) get_node_var_vals(h.part, node, 1, &var, table.counts, table.values);
  } else {
    get_var_vals(h.part, h.element, h.type, h.weights, NODE_AND_ELEMENT_VARS, 1, &var, table.counts, table.values);
  }
  ccsint(Isockt, 1);
  ccsint(Isockt, p->gui_part_num);
  // Missing element labels are sent as -1 here, so that the client can tell them from the 0 that
  // element_label would give.
  ccsint(Isockt, Element_labels && p->eleid[h.type] ? element_label(p, h.type, h.element) : -1);
  if (at_node && Node_labels) {
    float at[3] = {0.0f, 0.0f, 0.0f};
    if (node > 0)
      for (int d = 0; d < 3; ++d) at[d] = p->coords[d][node];
    ccsfln(Isockt, at, 3);
    ccsint(Isockt, node_label(p, node));
    int ijk[3] = {-1, -1, -1};
    if (p->structure != 0) part_node_to_ijk(h.part, node, &ijk[0], &ijk[1], &ijk[2]);
    ccsinn(Isockt, ijk, 3);
  }
  // The shown value: a complex scalar's own value, a vector's components without the magnitude
  // (a complex vector's own ones), a tensor's six components.
  float out[QUERY_MAX_VALS];
  int first = 0, count = 1;
  // The count in the table tells its layout. A count of 4 sends the three components and leaves
  // out the magnitude, so a vector (3, 4, 0) goes as 3, 4, 0 without the 5. A count of 10 sends
  // entries 6 to 8, a count of 3 sends entry 2 alone, and 6 sends all. Any other count sends the
  // first value.
  switch (table.counts[0]) {
    case 3: first = 2; break;
    case 4: count = 3; break;
    case 10: first = 6; count = 3; break;
    case 6: count = 6; break;
    default: break;
  }
  for (int k = 0; k < count; ++k) out[k] = table.values[first + k][0];
  ccsfln(Isockt, out, count);
  return 0;
}

namespace {

// Slots of the client's list in its order (every kind), or every slot.
int any_candidates(const int* clients, int nclients, bool listed, int* slots) {
  // Unlike model_candidates, this keeps derived and measured parts too, since labels are looked up
  // in parts of any kind.
  int n = 0;
  if (listed) {
    for (int c = 0; c < nclients; ++c) {
      int s = part_slot(clients[c]);
      if (s >= 0) slots[n++] = s;
    }
  } else {
    for (int s = 0; s < Numparts; ++s)
      if (Parts[s]) slots[n++] = s;
  }
  return n;
}

// First element with the label in the listed parts (slot order for a block's cells, else type and
// index order). A -1 label marks cells and pieces without one and never matches.
bool find_element(int label, int n, const int* slots, int* slot, int* type, int* elem) {
  if (label == -1) return false;
  for (int k = 0; k < n; ++k) {
    const PART* p = Parts[slots[k]];
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      // Types without labels are passed over, and in a block only its own cell type is looked at.
      if (!p->eleid[t] || (p->structure != 0 && t != p->cell_type)) continue;
      int count = element_count(p, t);
      for (int e = 0; e < count; ++e)
        if (p->eleid[t][e] == label) {
          *slot = slots[k];
          *type = t;
          *elem = e;
          return true;
        }
    }
  }
  return false;
}

void send_element_nodes(int slot, int type, int elem) {
  const PART* p = Parts[slot];
  int buffer[MAX_ELEMENT_NODES], count = 0, *nodes = nullptr;
  if (get_element_nodes(slot, type, elem, buffer, &count, &nodes) != 1 || count < 0) count = 0;
  if (type == Nsided && !p->nodeid) count = 0;
  // An n-sided element carries its own node count, so the fixed limit of the type applies to the
  // others only.
  if (type != Nsided && count > Conmany[type]) count = Conmany[type];
  ccsint(Isockt, count);
  if (count == 0) return;
  int* labels = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(count)));
  if (!labels) {
    CX_FAIL(1, "element_info", "D1CALLOC memory allocation failed.");
    for (int k = 0; k < count; ++k) ccsint(Isockt, 0);
    return;
  }
  for (int k = 0; k < count; ++k) labels[k] = node_label(p, nodes[k]);
  ccsinn(Isockt, labels, count);
  free(labels);
}

void send_neighbours(int slot, int type, int elem) {
  PART* p = Parts[slot];
  int types[NSIDED_MAP_ROWS], labels[NSIDED_MAP_ROWS], q = 0;
  if (p->structure != 0) {
    int nb[MAX_CELL_SIDES] = {-1, -1, -1, -1, -1, -1};
    structured_element_neighbors(slot, elem, nb, 0);
    // Bounds the loop by the six entries of nb, whatever number of faces the type table gives.
    // Entries still at -1 mark sides without a neighbour.
    int sides = Facen[type] < MAX_CELL_SIDES ? Facen[type] : MAX_CELL_SIDES;
    for (int s = 0; s < sides; ++s)
      if (nb[s] >= 0) {
        types[q] = type;
        labels[q++] = element_label(p, type, nb[s]);
      }
  } else if (type >= Tri03) {
    int sides = Facen[type];
    bool built;
    if (type == Nsided) {
      built = build_map(p, 0, 1) == 1 && p->nsided_map_built;
      // The map holds a fixed number of side rows; sides beyond them have no entry.
      int nodes = p->ele_con[Nsided] ? p->ele_con[Nsided][elem][0] : 0;
      sides = nodes < NSIDED_MAP_ROWS ? nodes : NSIDED_MAP_ROWS;
    } else {
      built = build_map(p, 0, 0) == 1 && p->map_built;
    }
    // The map is read only when its build succeeded and the type has rows in it. It is indexed by
    // type, side and element, and a negative entry marks a side without a neighbour.
    for (int s = 0; built && p->ele_map_c[type] && s < sides; ++s) {
      int nb = p->ele_map_c[type][s][elem];
      if (nb < 0) continue;
      int nt = p->ele_map_t[type][s][elem];
      types[q] = nt;
      // The neighbour's type comes from the map and is range-checked before it is used as an
      // index; outside the range the label is 0.
      labels[q++] = nt >= 0 && nt < DEFINED_TYPES ? element_label(p, nt, nb) : 0;
    }
  }
  // The count goes first; with no neighbours the two arrays are left out.
  ccsint(Isockt, q);
  if (q == 0) return;
  ccsinn(Isockt, types, q);
  ccsinn(Isockt, labels, q);
}

// Smallest and largest block index of a cell's nodes per direction; six 0 off a block.
void cell_ijk_range(int slot, int type, int elem, int range[6]) {
  // The six entries are the smallest and largest i, then j, then k. A cell whose nodes have i
  // values 3 and 4 gives 3 and 4 in the first two.
  for (int d = 0; d < 6; ++d) range[d] = 0;
  if (Parts[slot]->structure == 0) return;
  int nodes[MAX_ELEMENT_NODES];
  if (structured_cell_nodes(slot, type, elem, nodes, 0) == -1) return;
  bool first = true;
  for (int k = 0; k < Conmany[type] && k < MAX_ELEMENT_NODES; ++k) {
    int ijk[3];
    if (part_node_to_ijk(slot, nodes[k], &ijk[0], &ijk[1], &ijk[2]) != 1) continue;
    for (int d = 0; d < 3; ++d) {
      if (first || ijk[d] < range[2 * d]) range[2 * d] = ijk[d];
      if (first || ijk[d] > range[2 * d + 1]) range[2 * d + 1] = ijk[d];
    }
    // Cleared only after a node whose indices were obtained, so the range starts from real indices
    // and not from the zeros set above.
    first = false;
  }
}

// Element labels of "node info", grown 25 at a time; a failed growth keeps what was collected.
struct LabelList {
  int* data = nullptr;
  int count = 0;
  int cap = 0;
  bool failed = false;
  void add(int label) {
    // After one failure nothing more is added, so the error is reported once and the labels
    // already collected remain usable.
    if (failed) return;
    if (count == cap) {
      if (!data) {
        data = static_cast<int*>(calloc(ELEMENT_LIST_STEP, sizeof(int)));
        if (!data) {
          failed = true;
          CX_FAIL(1, "node_show_info", "D1CALLOC memory allocation failed.");
          return;
        }
      } else {
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // valid, and data has to go on pointing to it.
        int* grown = static_cast<int*>(realloc(data, sizeof(int) * static_cast<size_t>(cap + ELEMENT_LIST_STEP)));
        if (!grown) {
          failed = true;
          CX_FAIL(1, "node_show_info-elenumst", "D1REALLOC memory reallocation failed.");
          return;
        }
        data = grown;
      }
      cap += ELEMENT_LIST_STEP;
    }
    data[count++] = label;
  }
  // The list owns its memory and has no copying of its own, so it must be passed by reference; a
  // copy would free the same block twice.
  ~LabelList() { free(data); }
};

struct NodeHit {
  int slot = -1;
  int node = 0;
  // Tells how to read ijk: 0 for nothing, 1 for a node label followed by two -1, and 3 for the
  // three block indices.
  int ijk_kind = 0;
  int ijk[3] = {0, 0, 0};
};

bool cell_uses(const int* nodes, int count, int node) {
  for (int k = 0; k < count; ++k)
    if (nodes[k] == node) return true;
  return false;
}

// Searches one part for the node; by_label with label, else by block indices.
bool node_in_part(int slot, bool by_label, int label, const int ijk[3], bool* met_unstructured, NodeHit& hit,
                  LabelList& elements) {
  const PART* p = Parts[slot];
  if (p->part_kind == MEASURED_PART_KIND) {
    // Measured parts are searched by label alone and contribute no elements to the list.
    if (!by_label || !p->nodeid) return false;
    for (int n = 1; n <= p->nnode; ++n)
      if (p->nodeid[n] == label) {
        hit.slot = slot;
        hit.node = n;
        return true;
      }
    return false;
  }
  if (p->structure == 0) {
    if (!by_label) {
      *met_unstructured = true;
      return false;
    }
    if (!p->nodeid) return false;
    bool found = false;
    for (int t = 0; t <= LAST_FIXED_TYPE; ++t) {
      if (!p->ele_con[t]) continue;
      // The scan goes through the connectivity and does not stop at the first match, because the
      // labels of all the elements that use the node are wanted. The node itself is taken from the
      // first match.
      for (int e = 0; e < p->ne[t]; ++e) {
        const int* row = p->ele_con[t][e];
        for (int k = 0; k < Conmany[t]; ++k) {
          int n = row[k];
          // The range test has to precede the label test, since it protects the index into nodeid.
          if (n < 1 || n > p->nnode || p->nodeid[n] != label) continue;
          if (!found) {
            found = true;
            hit.slot = slot;
            hit.node = n;
          }
          if (Element_labels) {
            int el = p->eleid[t] ? p->eleid[t][e] : 0;
            elements.add(el == -1 ? 0 : el);
          }
        }
      }
    }
    return found;
  }
  int cell_type = p->cell_type, nodes[MAX_ELEMENT_NODES];
  int per_cell = cell_type >= 0 && cell_type < DEFINED_TYPES ? Conmany[cell_type] : 0;
  if (per_cell > MAX_ELEMENT_NODES) per_cell = MAX_ELEMENT_NODES;
  if (!by_label) {
    int node = ijk_to_part_node(slot, ijk[0], ijk[1], ijk[2]);
    if (node < 1) return false;
    // Indices that name a node are not enough: it is accepted only when some cell of the block
    // uses it.
    for (int c = 0; c < p->ncells; ++c) {
      if (structured_cell_nodes(slot, cell_type, c, nodes, 0) == -1 || !cell_uses(nodes, per_cell, node)) continue;
      hit.slot = slot;
      hit.node = node;
      if (Node_labels == 1 || (Node_labels == 2 && Ignore_node == 0)) {
        // The client already knows the indices it asked with, so the node's label is returned in
        // their place.
        hit.ijk_kind = 1;
        hit.ijk[0] = node_label(p, node);
        hit.ijk[1] = hit.ijk[2] = -1;
      }
      return true;
    }
    return false;
  }
  if (!p->nodeid) return false;
  for (int c = 0; c < p->ncells; ++c) {
    if (structured_cell_nodes(slot, cell_type, c, nodes, 0) == -1) continue;
    for (int k = 0; k < per_cell; ++k) {
      if (node_label(p, nodes[k]) != label || nodes[k] < 1) continue;
      hit.slot = slot;
      hit.node = nodes[k];
      // The reverse case: the client gave the label and gets the block indices, or kind 0 when
      // they cannot be worked out.
      hit.ijk_kind = part_node_to_ijk(slot, nodes[k], &hit.ijk[0], &hit.ijk[1], &hit.ijk[2]) == 1 ? 3 : 0;
      return true;
    }
  }
  return false;
}

}  // namespace

int element_info() {
  static int clients[QUERY_MAX_PARTS], slots[QUERY_MAX_PARTS], vars[QUERY_MAX_VARS];
  static ValueTable table;
  int label = 0, np = 0, nclients = 0, time_changed = 0;
  if (ccrint(Isockt, 1, &label) < 0 || ccrint(Isockt, 1, &np) < 0) return -1;
  bool ok = read_list(np, clients, QUERY_MAX_PARTS, &nclients);
  if (ccrint(Isockt, 1, &time_changed) < 0) return -1;
  if (time_changed) update_for("element_info");
  ok = read_vars(table, vars, false) && ok;
  int n = ok ? any_candidates(clients, nclients, np != 0, slots) : 0;
  int slot = -1, type = -1, elem = -1;
  if (!find_element(label, n, slots, &slot, &type, &elem)) {
    // A miss is answered with -1 and not 0, because the first number of a successful reply is the
    // element type, which may itself be 0.
    ccsint(Isockt, -1);
    return 0;
  }
  const PART* p = Parts[slot];
  ccsint(Isockt, type);
  ccsint(Isockt, p->gui_part_num);
  ccsint(Isockt, p->structure);
  // The node list is part of the reply only when node labels are switched on, whereas the
  // neighbours and the index range always follow.
  if (Node_labels) send_element_nodes(slot, type, elem);
  send_neighbours(slot, type, elem);
  int range[6];
  cell_ijk_range(slot, type, elem, range);
  ccsinn(Isockt, range, 6);
  if (table.n > 0) get_elem_var_vals(slot, elem, type, table.n, vars, table.counts, table.values);
  send_values(table);
  return 0;
}

int node_show_info() {
  static int clients[QUERY_MAX_PARTS], slots[QUERY_MAX_PARTS], vars[QUERY_MAX_VARS];
  static ValueTable table;
  int by_label = 0, label = 0, ijk[3] = {0, 0, 0}, nijk = 0, np = 0, nclients = 0, time_changed = 0;
  if (ccrint(Isockt, 1, &by_label) < 0) return -1;
  bool ok = true;
  if (by_label) {
    if (ccrint(Isockt, 1, &label) < 0) return -1;
  } else {
    // Anything but exactly three indices names no node.
    ok = ccrinn(Isockt, 1, ijk, 3, &nijk) >= 0 && nijk == 3;
  }
  if (ccrint(Isockt, 1, &np) < 0) return -1;
  ok = read_list(np, clients, QUERY_MAX_PARTS, &nclients) && ok;
  if (ccrint(Isockt, 1, &time_changed) < 0) return -1;
  if (time_changed) update_for("node_show_info");
  // Unlike the other two requests with a variable list, this one has no array on the link after a
  // negative count.
  ok = read_vars(table, vars, true) && ok;
  int n = ok ? any_candidates(clients, nclients, np != 0, slots) : 0;
  bool met_unstructured = false, found = false;
  NodeHit hit;
  LabelList elements;
  // The first part that holds the node ends the search, so the element labels come from that part
  // alone.
  for (int k = 0; k < n && !found; ++k)
    found = node_in_part(slots[k], by_label != 0, label, ijk, &met_unstructured, hit, elements);
  // Goes out before the status, and also when a block later in the list did hold the node.
  if (met_unstructured) ccsint(Isockt, IJK_FROM_UNSTRUCTURED);
  const PART* p = found ? Parts[hit.slot] : nullptr;
  if (!p || !p->coords) {
    ccsint(Isockt, 0);
    return 0;
  }
  ccsint(Isockt, 1);
  for (int d = 0; d < 3; ++d) ccsflt(Isockt, p->coords[d][hit.node]);
  ccsint(Isockt, p->gui_part_num);
  ccsint(Isockt, p->structure);
  ccsint(Isockt, hit.ijk_kind);
  if (hit.ijk_kind != 0) ccsinn(Isockt, hit.ijk, 3);
  if (Element_labels) {
    // The count is sent even when it is 0, which is the case for nodes of blocks and measured
    // parts; only the array is then left out.
    ccsint(Isockt, elements.count);
    if (elements.count > 0) ccsinn(Isockt, elements.data, elements.count);
  }
  if (table.n > 0) get_node_var_vals(hit.slot, hit.node, table.n, vars, table.counts, table.values);
  send_values(table);
  return 0;
}
