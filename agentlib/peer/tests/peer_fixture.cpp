/*
 * Builds a small registry on disk for a peer manager to serve. Each object is created in memory,
 * its data bytes are filled, its items are described over those bytes, and log_data then writes it
 * out. Object names are relative paths, so the process stays in the registry directory meanwhile.
 */
#include "peer_fixture.h"

#include "zrvagent/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zrv::peertest {

void writeRegistry(const std::string &root) {
  std::string dir = root + "/var/spool/zorvan/foundation/registry";
  run({"mkdir", "-p", dir});
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  register_mbox(getpid());
  // 8 data bytes for 2 items: poll frequency at offset 0, trap flags at 4.
  obj *misc = create_obj(nullptr, 1, "host/misc", 0, 8, 2);
  ASSERT_NE(misc, nullptr);
  int32_t poll = 30, flags = 5;
  std::memcpy(obj_data(misc), &poll, 4);
  std::memcpy(obj_data(misc) + 4, &flags, 4);
  init_info(get_id(), obj_item(misc, 0), "zrvHoOsCommonPollFreq", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RDWR,
            ZRV_STATE_ENABLED, obj_data(misc), nullptr);
  init_info(get_id(), obj_item(misc, 1), "zrvHoTrapFlags", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
            obj_data(misc) + 4, nullptr);
  ASSERT_EQ(log_data(misc), 0);
  // 40 bytes: the name has 0 to 31, the role 32 to 39, so 7 characters and a terminator.
  obj *info = create_obj(nullptr, 2, "host/info", 0, 40, 2);
  ASSERT_NE(info, nullptr);
  std::strcpy(obj_data(info), "testhost");
  std::strcpy(obj_data(info) + 32, "role");
  init_info(get_id(), obj_item(info, 0), "zrvHoName", 32, ZRV_ITEM_STRING, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
            obj_data(info), nullptr);
  init_info(get_id(), obj_item(info, 1), "zrvHoSystemRole", 8, ZRV_ITEM_STRING, ZRV_ACCESS_RDWR, ZRV_STATE_ENABLED,
            obj_data(info) + 32, nullptr);
  ASSERT_EQ(log_data(info), 0);
  // The suffix 3 is the table instance, which ends its items' OIDs in a trap.
  obj *fs = create_obj(nullptr, 3, "host/filesys.3", 0, 36, 2);
  ASSERT_NE(fs, nullptr);
  std::strcpy(obj_data(fs), "/home");
  int32_t used = 42;
  std::memcpy(obj_data(fs) + 32, &used, 4);
  init_info(get_id(), obj_item(fs, 0), "zrvHoFileSysDesc", 32, ZRV_ITEM_STRING, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
            obj_data(fs), nullptr);
  init_info(get_id(), obj_item(fs, 1), "zrvHoFileSysSpaceUsed", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
            obj_data(fs) + 32, nullptr);
  ASSERT_EQ(log_data(fs), 0);
  std::free(misc);
  std::free(info);
  std::free(fs);
  ASSERT_EQ(chdir(cwd), 0);
}

} // namespace zrv::peertest
