// net-snmp's own files in a test program: its persistent directory (where the library makes its
// certificate index each time it reads its configuration, and where snmptrapd and the tools keep
// what they save) lies in a scratch root that lives as long as the test program, between tests and
// for every net-snmp program a test starts without naming one.
//
// A process keeps the persistent directory it was given when it first started net-snmp: in a test
// program, the host root of the test that started the library first (the peer managers' code takes
// it under ZRV_ROOT), or a root named in SNMP_PERSISTENT_DIR for the snmpd a test started. Once that
// test's root is gone, later tests would make the directory there again, a tree in /tmp with no
// owner mark that no guard removes. So before and after each test the directory is pointed back
// at the program's own root; a test that starts the library in its host root keeps it there while
// the root lives.
//
// Every program that links the SNMP test support gets this (the library's link options name the
// symbol below, so that the linker takes this file even where nothing else refers to it).
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/library/default_store.h>

#include <cstdlib>
#include <memory>

extern "C" {
extern const int zrv_snmptest_net_snmp_files;
const int zrv_snmptest_net_snmp_files = 1;
}

namespace {

class NetSnmpFilesInTheProgramsRoot : public ::testing::EmptyTestEventListener {
public:
  void OnTestStart(const ::testing::TestInfo &) override { pointAtTheProgramsRoot(); }
  void OnTestEnd(const ::testing::TestInfo &) override { pointAtTheProgramsRoot(); }
  void OnTestProgramEnd(const ::testing::UnitTest &) override { root_.reset(); }

private:
  void pointAtTheProgramsRoot() {
    if (!root_) {
      root_ = std::make_unique<zrv::testing::TempRoot>(zrv::testing::TempRoot::HostRoot::LeftAsItIs);
      directory_ = root_->path() + "/var/lib/net-snmp";
      zrv::testing::makeDirs(directory_);
    }
    ::setenv("SNMP_PERSISTENT_DIR", directory_.c_str(), 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, directory_.c_str());
  }

  std::unique_ptr<zrv::testing::TempRoot> root_;
  std::string directory_;
};

[[maybe_unused]] const bool netSnmpFilesListened = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new NetSnmpFilesInTheProgramsRoot);
  return true;
}();

} // namespace
