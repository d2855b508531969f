// The `lspci` of the simulated server: prints the PCI functions that zrvsim wrote under the host
// root (ZRV_ROOT), the way lspci prints them: with -x the head line of each function followed by
// its configuration bytes 0-63, without it the head lines only.
#include "host_path.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  bool hex = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-x") == 0)
      hex = true;
    else {
      std::fprintf(stderr, "lspci: this stand-in knows only -x\n");
      return 2;
    }
  }
  std::ifstream in(zrv::hostPath("/run/zrvsim/lspci-x"));
  if (!in) {
    std::fprintf(stderr, "lspci: no simulated server under ZRV_ROOT\n");
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    bool head = line.size() > 7 && line[2] == ':' && line[5] == '.';
    if (hex || head) std::printf("%s\n", line.c_str());
  }
  return 0;
}
