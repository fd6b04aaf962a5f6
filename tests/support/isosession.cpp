/*
 * This is the client's half of two exchanges: one writes an isosurface request, the other fetches
 * a part's geometry and then its variable values. The order of the sends and receives is the
 * protocol, so a value added, dropped or moved shifts the meaning of all that follows.
 */
#include "isosession.h"

#include "geomsession.h"

namespace corvexa_test {

void send_isosurf(ServerSession& s, int kind, int var, float level, const std::vector<int>& parents, int part) {
  s.command("isosurf");
  s.send_int(kind);
  s.send_int(var);
  s.send_float(1.0f);
  s.send_float(0.0f);
  s.send_float(0.0f);
  s.send_float(level);
  s.send_int(0);  // rectangular
  s.send_floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  s.send_int(static_cast<int>(parents.size()));
  s.send_ints(parents);
  s.send_int(part);
}

SurfaceDownload download_surface(ServerSession& s, int part) {
  SurfaceDownload g;
  Download d = loadp_many(s, {part}, {3});
  if (d.parts.size() != 1) return g;
  const PartGeometry& p = d.parts[0];
  for (const std::vector<float>* row : {&p.x, &p.y, &p.z}) g.xyz.insert(g.xyz.end(), row->begin(), row->end());
  g.polys = p.polygons();
  s.command("load results");
  s.send_int(part);
  // Any answer but 1 ends the download with the geometry filled in and no values.
  if (s.recv_int() != 1) return g;
  s.send_int(3);
  // Scalars first, then vectors; an imaginary half is read and left out.
  for (int kind = 0; kind < 2 && s.ok(); ++kind) {
    const int n = s.recv_int();
    for (int i = 0; i < n && s.ok(); ++i) {
      // A braced list is evaluated left to right, so the two header ints are stored in the order
      // they arrive.
      g.values.push_back({static_cast<float>(s.recv_int()), static_cast<float>(s.recv_int())});
      const int cpx = s.recv_int();
      const std::vector<float> re = kind ? s.recv_vectors() : s.recv_floats();
      g.values.back().insert(g.values.back().end(), re.begin(), re.end());
      if (cpx) kind ? s.recv_vectors() : s.recv_floats();
    }
  }
  return g;
}

}  // namespace corvexa_test
