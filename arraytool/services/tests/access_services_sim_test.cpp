// The selective storage presentation service (22) through svcdrive on the default simulated
// server, whose controllers have no shared storage: the feature reads as absent, and commands
// change nothing.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string User = "S=01234567AAAAxyz";
const std::string Drive0 = "FOCUS=DISC0150-ARY0000-LD0000-";

class AccessServicesSim : public DefaultServerTest {
protected:
  std::vector<std::string> svcdrive(const std::string &script) {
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

} // namespace
