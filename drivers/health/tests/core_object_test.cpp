// The core object is freestanding: it calls nothing but its glue and the ROM-call seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Searching backwards from position 0 can match only at the start, so the first three tests are
// prefix tests, while the last two names must match in full.
bool allowed(const std::string &sym) {
  return sym.rfind("zasmw_", 0) == 0 || sym.rfind("zasmmca_", 0) == 0 ||
         sym.rfind("zasmpent_", 0) == 0 || sym == "zasma_rom_call" ||
         sym == "_GLOBAL_OFFSET_TABLE_";
}

TEST(ZasmObject, CallsNothingButItsGlue) {
  std::string cmd = std::string("nm -u ") + ZASM_OBJECT;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::vector<std::string> undefined, foreign;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    // The name is the last field of the line. With no space, npos + 1 wraps to 0 and the whole
    // line is kept.
    auto pos = s.find_last_of(' ');
    std::string sym = s.substr(pos + 1);
    while (!sym.empty() && (sym.back() == '\n' || sym.back() == '\r')) sym.pop_back();
    if (sym.empty()) continue;
    undefined.push_back(sym);
    if (!allowed(sym)) foreign.push_back(sym);
  }
  ASSERT_EQ(pclose(p), 0);
  // An empty list would let the next check pass without having tested a symbol.
  EXPECT_FALSE(undefined.empty());
  EXPECT_TRUE(foreign.empty()) << "first foreign symbol: " << (foreign.empty() ? "" : foreign[0]);
}

} // namespace
