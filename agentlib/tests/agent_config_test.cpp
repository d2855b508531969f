// The agents' configuration file: mail commands and the link's base port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_root.h"
#include "zrvagent/agent_config.h"

namespace {

// The parser keeps its command queue and the port it has read in globals, so both ends of a test
// reset them: the constructor drops what an earlier test left, the destructor what this one read.
struct ConfigRoot {
  zrv::testing::TempRoot root;
  ConfigRoot() { zrv_reset_agent_config(); }
  ~ConfigRoot() { zrv_reset_agent_config(); }
  void write(const std::string &text) { root.writeFile(ZRV_ZMA_CONF, text); }
};

// Walks the queue from its head in file order until peek_Q returns null, checking on the way that
// each entry is an enabled ':' command.
std::vector<std::string> commands() {
  std::vector<std::string> out;
  qnode *cursor = command_Q;
  while (void *e = peek_Q(&command_Q, &cursor, Q_PEEK_FORWARD)) {
    auto *c = static_cast<zma_command *>(e);
    EXPECT_EQ(c->kind, ':');
    EXPECT_EQ(c->enabled, 1);
    out.push_back(c->text);
  }
  return out;
}

TEST(AgentConfig, TrapemailLines) {
  ConfigRoot cfg;
  // The keyword matches in any case and after leading blanks or tabs, but only as a whole word, so
  // "trapemails" adds nothing. A bare "trapemail" adds no command and is warned about.
  cfg.write("# comment\n"
            "\n"
            "   TrapEmail   /bin/mail -s 'KQ Agent Trap Alert' root\n"
            "trapemails /bin/never\n"
            "trapemail\n"
            "\ttrapemail\tlogger -t zma\n"
            "zmaXSocketBase 30000\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_config(ZRV_ZMA_CONF), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(commands(), (std::vector<std::string>{"/bin/mail -s 'KQ Agent Trap Alert' root", "logger -t zma"}));
  EXPECT_NE(log.find("Warning: empty \"trapemail\" line found in Agents configuration file /opt/zorvan/zma.conf\n"),
            std::string::npos);
  EXPECT_EQ(log.find("No trapemail command"), std::string::npos);
}

TEST(AgentConfig, MissingFileOrNoCommands) {
  ConfigRoot cfg;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_config(ZRV_ZMA_CONF), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: can not open KQ Lumara Management Agents configuration file /opt/zorvan/zma.conf\n"),
            std::string::npos);
  cfg.write("zmaXSocketBase 1\n# trapemail x\n");
  testing::internal::CaptureStderr();
  // A file without commands still parses with 0 and only warns; the commented-out trapemail does
  // not count.
  EXPECT_EQ(parse_stmt(ZRV_ZMA_CONF), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: No trapemail command was found"), std::string::npos);
  EXPECT_TRUE(commands().empty());
}

TEST(AgentConfig, LongLinesAreReadInPieces) {
  ConfigRoot cfg;
  // 127 characters, then the rest of the line read as a new one.
  std::string first = "trapemail " + std::string(117, 'a');
  // "trapemail " is 10 characters and the run of a's 117, so the 127-character piece ends exactly
  // at the last a. The remainder starts with blanks and parses as a second command.
  cfg.write(first + "   trapemail second\n");
  testing::internal::CaptureStderr();
  parse_stmt(ZRV_ZMA_CONF);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(commands(), (std::vector<std::string>{std::string(117, 'a'), "second"}));
}

TEST(AgentConfig, SocketBase) {
  struct Case {
    const char *file;
    int port;
  } cases[] = {{"zmaXSocketBase 30000\n", 30000},
               {"  ZMAXSOCKETBASE   4000\nzmaXSocketBase 5000\n", 4000},
               {"trapemail x\n", 25375},
               {nullptr, 25375},
               {"zmaXSocketBase 70000\n", 25375}};
  for (const auto &c : cases) {
    // A new root for each case resets the cached port; without that, every case would answer
    // 30000.
    ConfigRoot cfg;
    if (c.file)
      cfg.write(c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(return_socket_number(), c.port) << (c.file ? c.file : "(no file)");
    testing::internal::GetCapturedStderr();
  }
  ConfigRoot cfg;
  cfg.write("zmaXSocketBase 30000\n");
  EXPECT_EQ(return_socket_number(), 30000);
  cfg.write("zmaXSocketBase 31000\n");
  EXPECT_EQ(return_socket_number(), 30000); // read once, then cached
}

} // namespace
