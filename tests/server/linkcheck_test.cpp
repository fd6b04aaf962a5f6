// The tables that reach other subsystems name real functions: every command row and every archive
// section row has its handler, and an exported handler is the very function its row names (a row
// pointing at a neighbour's handler would send one command's replies for another).
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "archive/archive.h"
#include "server/dispatch.h"

namespace {

constexpr int MIN_NAMED_HANDLERS = 200;  // handlers outside the dispatcher's own file

// The plain name of the exported function at addr ("" when addr is no exported symbol's start).
std::string exported_name(const void* addr) {
  Dl_info info{};
  if (dladdr(addr, &info) == 0 || info.dli_sname == nullptr || info.dli_saddr != addr) return "";
  int status = 0;
  char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : info.dli_sname;
  free(plain);
  return name.substr(0, name.find('('));
}

TEST(LinkCheck, EveryCommandRowNamesItsHandler) {
  int named = 0;
  for (int i = 0; i < Command_count; ++i) {
    const CommandEntry* e = command_entry(i);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->handler, nullptr) << e->literal;
    ASSERT_NE(e->handler_name, nullptr) << e->literal;
    EXPECT_GT(strlen(e->handler_name), 0u) << e->literal;
    std::string found = exported_name(reinterpret_cast<const void*>(e->handler));
    if (found.empty()) continue;  // the dispatcher's own small handlers are not exported
    EXPECT_EQ(found, e->handler_name) << e->literal;
    ++named;
  }
  EXPECT_GE(named, MIN_NAMED_HANDLERS);
}

TEST(LinkCheck, EverySectionRowNamesItsHandler) {
  std::set<BkupHandler> seen;
  for (int k = 0; k < BKUP_SECTIONS; ++k) {
    const BkupRow& row = Bkup_tbl[k];
    ASSERT_NE(row.handler, nullptr) << row.name;
    EXPECT_TRUE(seen.insert(row.handler).second) << row.name << " shares another section's handler";
    // Each section's handler is named after the section: "main_data" is main_bkup's.
    std::string section = row.name;
    std::string stem = section.substr(0, section.rfind("_data"));
    std::string found = exported_name(reinterpret_cast<const void*>(row.handler));
    ASSERT_FALSE(found.empty()) << row.name;
    EXPECT_EQ(found, stem + "_bkup") << row.name;
  }
  EXPECT_EQ(Bkup_tbl[BKUP_SECTIONS].handler, nullptr) << "the end row";
}

}  // namespace
