#include "glue.h"

#include <algorithm>

namespace {
std::vector<Glue::LIFOReleaseable *> &releaseList() {
  static std::vector<Glue::LIFOReleaseable *> list;
  return list;
}
} // namespace

namespace Glue {
LIFOReleaseable::LIFOReleaseable() { releaseList().push_back(this); }

LIFOReleaseable::~LIFOReleaseable() {
  auto &list = releaseList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void LIFOReleaseable::releaseAll() {
  auto &list = releaseList();
  while (!list.empty())
    delete list.back(); // the destructor takes it out of the list
}
} // namespace Glue
