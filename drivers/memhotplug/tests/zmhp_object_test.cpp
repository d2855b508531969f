// zmhp.o is freestanding: it calls nothing but its glue.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(ZmhpObject, CallsNothingButItsGlue) {
  const std::set<std::string> glue = {
      "zmhpMalloc", "zmhpFree", "zmhpMapPhys", "zmhpUnMapPhys", "zmhpUsecWait",
      "zmhpGetCurrentTimeInSec", "zmhpGetPageSize", "zmhpHotAdd", "zmhpNotifyHWNewTopOfMemory",
      "zmhpEventHandler", "zmhpPrint", "zmhpBlockIntrThread", "zmhpWakeupIntrProcessThread",
      "zmhp_var_lock", "zmhp_var_unlock", "zmhp_copy_from_user", "zmhp_copy_to_user",
      "zmhpReadReg8", "zmhpReadReg16", "zmhpReadReg32", "zmhpWriteReg8", "zmhpWriteReg16",
      "zmhpWriteReg32", "_GLOBAL_OFFSET_TABLE_"};
  // nm -u lists the symbols the object refers to but does not define, so a call outside the glue,
  // even one the compiler adds such as memcpy, turns up here.
  FILE *p = popen((std::string("nm -u ") + ZMHP_OBJECT).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::set<std::string> undefined;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    // Without a space find_last_of gives npos, and npos + 1 wraps to 0, so the whole line becomes
    // the name.
    std::string sym = s.substr(s.find_last_of(' ') + 1);
    while (!sym.empty() && (sym.back() == '\n' || sym.back() == '\r')) sym.pop_back();
    if (!sym.empty()) undefined.insert(sym);
  }
  // A failed nm would leave the set empty and let the loop below pass without checking anything.
  ASSERT_EQ(pclose(p), 0);
  EXPECT_TRUE(undefined.count("zmhp_var_lock"));
  for (const std::string &sym : undefined) EXPECT_TRUE(glue.count(sym)) << "calls " << sym;
}

} // namespace
