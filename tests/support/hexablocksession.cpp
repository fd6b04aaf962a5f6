/*
 * Wraps a server session around a test: the server's working directory and the generated dataset
 * share one directory, and the checks are EXPECTs, so a failed step does not stop the later ones.
 */
#include "support/hexablocksession.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/geomsession.h"

namespace corvexa_test {

HexaBlockSession::HexaBlockSession(const char* tag) {
  dir = make_temp_dir(tag);
  ServerOptions o;
  o.workdir = dir;
  s = std::make_unique<ServerSession>(o);
  EXPECT_TRUE(s->start());
  GeomModel m;
  m.parts = {hexa_grid_part(m, 1, 2, 2, 2)};
  EXPECT_TRUE(open_case_dataset(*s, dir, m));
  EXPECT_EQ(create_parts(*s, {1}).clients, std::vector<int>{1});
}

HexaBlockSession::~HexaBlockSession() {
  s->command("Exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace corvexa_test
