// The selective storage presentation service (22) through svcdrive: on the default simulated
// server, whose controllers have no shared storage, the feature reads as absent and commands
// change nothing; on the shared-storage server a grant to a logical drive of the Glissom box is
// saved to the controller and read back by a fresh process.
#include "model/tests/sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string User = "S=01234567AAAAxyz";
const std::string Drive0 = "FOCUS=DISC0150-ARY0000-LD0000-";

std::vector<std::string> svcdrive(const zrv::testing::TempRoot &root, const std::string &script) {
    const std::string input = root.path() + "/script.txt";
    std::ofstream(input) << script;
    const std::string command = "ZRV_ROOT='" + root.path() + "' '" ZRV_BIN_DIR "/svcdrive' < '" + input + "' 2>'" +
                                root.path() + "/svcdrive.err'";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
      pclose(pipe);
    }
    return linesStartingWith(out, "");
}

class AccessServicesSim : public DefaultServerTest {
protected:
  std::vector<std::string> svcdrive(const std::string &script) { return ::svcdrive(root, script); }
};

std::string sharedStorageServer() {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/shared-storage.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Glissom box behind the slot-1 controller is discovered as DISC0152- (first-version access
// lists with a switch; two initiators logged in).
class SharedStorageServicesSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), sharedStorageServer()};
};

TEST_F(AccessServicesSim, NoAccessControlOnTheDefaultServer) {
  const auto out = svcdrive("post 22 " + User + " " + Drive0 + "&ADD_ACCESS_FOR=20000A1122334401\n"
                            "get 22 HAS_VLP\n"
                            "get 22 VLP_STATE\n"
                            "get 22 HBA_WW_IDS\n"
                            "get 22 VLP_LDRIVE_CHOICES\n"
                            "get 22 STATUS\n"
                            "get 22 FOCUS\n");
  const std::vector<std::string> expected = {
      "error 0 \"\"",
      "HAS_VLP = NO",
      "VLP_STATE = NONE",
      "HBA_WW_IDS = ",
      "VLP_LDRIVE_CHOICES = ",
      "STATUS = OFFLINE",
      "FOCUS = \"CTR0001-ARY0000-LD0000-\"",
  };
  EXPECT_EQ(out, expected);
}

TEST_F(SharedStorageServicesSim, AGrantIsSavedAndReadBackByAFreshProcess) {
  const std::string glissomDrive = "FOCUS=DISC0152-ARY0000-LD0000-";
  auto out = svcdrive(root, "post 22 " + User + " " + glissomDrive +
                                "&ADD_ACCESS_FOR=20000A112233440F&VLP_STATE=ENABLE\n"
                                "get 22 HAS_VLPV1\n"
                                "post 14 " + User + " FOCUS=DISC0152-&TAG=$TAG&SAVE=DEFAULT\n");
  // Switching access control on takes access away from every host not listed: a warning (1096),
  // which does not fail the request as the dialog runs it; the edit stands and is saved.
  const std::vector<std::string> first = {"error 0 \"\"", "HAS_VLPV1 = YES", "error 0 \"\""};
  EXPECT_EQ(out, first);
  out = svcdrive(root, "post 0 " + User + " " + glissomDrive + "\n"
                       "get 22 HBA_WW_IDS_WITH_ACCESS\n"
                       "get 22 VLP_STATE\n"
                       "get 22 HAS_REMOVED_ACCESS\n"
                       "get 22 HBA_WW_IDS\n");
  const std::vector<std::string> second = {
      "error 0 \"\"",
      "HBA_WW_IDS_WITH_ACCESS = \"20000A112233440F\"",
      "VLP_STATE = ENABLE",
      "HAS_REMOVED_ACCESS = NO",
      "HBA_WW_IDS = \"2000000A11223344\" \"2000000A11223355\" \"20000A112233440F\"",
  };
  EXPECT_EQ(out, second);
}

} // namespace
