// Test helpers: a temporary host root whose registry root of the selected build is the working
// directory, and a writer of registry objects with typed items.
#ifndef AGENTLIB_TESTS_REGISTRY_FIXTURE_H
#define AGENTLIB_TESTS_REGISTRY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/temp_root.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/registry.h"

namespace agentlib_test {

// A fresh ZRV_ROOT, the build selected, its registry root created and made the working directory.
class RegistryRoot {
public:
  explicit RegistryRoot(int build) {
    zrv_select_agent_build(build);
    reg_ = root_.path() + zrv_registry_root_path();
    zrv::testing::makeDirs(reg_);
    char buf[4096];
    saved_ = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(reg_.c_str()), 0);
  }
  ~RegistryRoot() {
    (void)chdir(saved_.c_str());
    zrv_select_agent_build(ZRV_BUILD_NONE);
  }
  const std::string &registry() const { return reg_; }
  const zrv::testing::TempRoot &root() const { return root_; }

private:
  zrv::testing::TempRoot root_;
  std::string reg_;
  std::string saved_;
};

// One item of a test object.
struct Item {
  std::string name;
  int type;
  int64_t number = 0;       // numeric types
  std::string bytes;        // STRING / OID text, RAW / IP bytes
  int maxLength = 0;        // 0: 4 for numbers, bytes + 1 for texts, bytes for raw
  int access = ZRV_ACCESS_RD;
  int state = ZRV_STATE_ENABLED;
};

inline Item num(const std::string &name, int64_t v, int type = ZRV_ITEM_SIGNED) { return {name, type, v, {}}; }
inline Item str(const std::string &name, const std::string &v, int type = ZRV_ITEM_STRING) {
  return {name, type, 0, v};
}

// Creates the object (no queue), writes it with log_data and frees it.
inline void writeObject(const std::string &path, const std::vector<Item> &items, uint32_t key = 1) {
  std::vector<int> sizes;
  int data = 0;
  for (const auto &it : items) {
    int len = it.maxLength;
    if (!len)
      len = (it.type == ZRV_ITEM_STRING || it.type == ZRV_ITEM_OID) ? static_cast<int>(it.bytes.size()) + 1
            : (it.type == ZRV_ITEM_RAW || it.type == ZRV_ITEM_IPADDR) ? static_cast<int>(it.bytes.size())
                                                                       : 4;
    sizes.push_back(len);
    data += len;
  }
  obj *o = create_obj(nullptr, key, path.c_str(), 1, data, static_cast<int>(items.size()));
  ASSERT_NE(o, nullptr) << path;
  char *v = obj_data(o);
  for (size_t i = 0; i < items.size(); ++i) {
    const Item &it = items[i];
    init_info(get_id(), &obj_items(o)[i], it.name.c_str(), sizes[i], it.type, it.access, it.state, v, nullptr);
    if (it.type == ZRV_ITEM_RAW || it.type == ZRV_ITEM_IPADDR || it.type == ZRV_ITEM_STRING || it.type == ZRV_ITEM_OID)
      std::memcpy(v, it.bytes.data(), it.bytes.size());
    else {
      uint32_t w = static_cast<uint32_t>(it.number);
      std::memcpy(v, &w, 4);
    }
    v += sizes[i];
  }
  ASSERT_EQ(log_data(o), 0);
  std::free(o);
}

} // namespace agentlib_test

#endif
