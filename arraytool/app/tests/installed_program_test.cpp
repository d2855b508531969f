// zrvyelmo as installed: the build's installation tree (program and templates) copied under a
// temporary host root, run through its command line. A capture of the default simulated server,
// applied to the blank server, captures again byte for byte; the script modes' errors keep their
// exit statuses and texts.
#include "app/tests/program_fixture.h"

#include "replicator/tests/default_server_capture.h"
#include "model/tests/sim_fixture.h"
#include "testing/sim_process.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using yelmotest::Environment;
using yelmotest::Outcome;
using yelmotest::ProgramTest;

namespace {

const std::string AlreadyRunning = "The Ostrevo is already running.\nType \"zrvyelmo -stop\" to stop it.\n";

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The error file of one error text.
std::string errorFile(const std::string &text) { return "ZAK Configuration Replication Error\nERROR: " + text + "\n"; }

class InstalledProgram : public ProgramTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
    // The tree's program and templates; the lock files directory keeps the fixture's key files,
    // whose keys are this test's alone.
    namespace fs = std::filesystem;
    const fs::path tree = ZRV_YELMO_TREE;
    ASSERT_TRUE(fs::exists(tree / "bin/zrvyelmo")) << tree;
    for (const char *part : {"bin", "html"})
      fs::copy(tree / part, root / (std::string("/opt/zorvan/yelmo/") + part),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    zrv::testing::makeDirs(work);
  }

  void TearDown() override {
    sim.reset();
    ProgramTest::TearDown();
  }

  void startServer(const std::string &file) {
    sim.reset();
    sim = std::make_unique<zrv::testing::SimProcess>(root.path(), serverText(file));
  }

  // One run of the installed program in the work directory.
  Outcome installed(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {root / "/opt/zorvan/yelmo/bin/zrvyelmo"};
    argv.insert(argv.end(), args.begin(), args.end());
    yelmotest::Started process = start(argv, {{"ZRV_YSKA_RETRY_DELAY_MS", "0"}}, work);
    Outcome outcome;
    EXPECT_TRUE(process.wait(outcome)) << "zrvyelmo did not end";
    return outcome;
  }

  std::string workFile(const std::string &name) const { return work + "/" + name; }

  const std::string work = root / "/work";
  std::unique_ptr<zrv::testing::SimProcess> sim;
};

// -c on the default server writes its configuration; -i applies that file to the blank server
// (the same controllers and drives without arrays); -c there writes the same bytes again, and
// -cli show prints them. Each run takes the single instance and gives it back.
TEST_F(InstalledProgram, CaptureAppliedToTheBlankServerCapturesTheSameFile) {
  ASSERT_NO_FATAL_FAILURE(startServer("default.json"));
  const Outcome capture = installed({"-c", "default.ini"});
  EXPECT_EQ(capture.status, 0);
  EXPECT_EQ(capture.out + capture.err, "");
  const std::string script = readFile(workFile("default.ini"));
  EXPECT_EQ(script, std::string(DefaultServerCapture));
  const Outcome shown = installed({"-cli", "show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, script);

  ASSERT_NO_FATAL_FAILURE(startServer("blank.json"));
  const Outcome before = installed({"-cli", "SHOW"});
  EXPECT_EQ(before.status, 0);
  EXPECT_NE(before.out, script);
  EXPECT_EQ(before.out.find("Array= "), std::string::npos) << before.out;

  const Outcome input = installed({"-i", "default.ini"});
  EXPECT_EQ(input.status, 0);
  EXPECT_EQ(input.out + input.err, "");
  EXPECT_FALSE(std::filesystem::exists(workFile("error.ini"))) << readFile(workFile("error.ini"));

  const Outcome again = installed({"-C", "blank.ini"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(readFile(workFile("blank.ini")), script);
  EXPECT_EQ(installed({"-cli", "Show"}).out, script);

  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 0);
  EXPECT_TRUE(daemons().empty());
}

// Script errors are reported in the error file (-c, -i) or on standard output (-cli), and on
// standard error too; the run ends with 1 for a refused file, script or line and with 2 for a
// controller that fails (here: locked by another host). A run while another instance holds the
// single instance is refused with status 1 and touches nothing. None of them changes the server.
TEST_F(InstalledProgram, ScriptErrorsKeepTheirStatusesAndTexts) {
  ASSERT_NO_FATAL_FAILURE(startServer("default.json"));
  std::ofstream(workFile("bad.ini"), std::ios::binary) << "Action= Configure\nMethod= Custom\n";
  std::ofstream(workFile("priority.ini"), std::ios::binary)
      << "Action= Configure\nMethod= Custom\nController= Slot 1\nRebuildPriority= High\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorText; // the error file's text; empty: standard output holds the report
    std::string out;
    std::string lock = "free"; // the slot-1 controller's lock during the run
  };
  // The lock keeps the image from the request, so the error names no object.
  const std::string locked = "Controller is locked by another machine or user\r\n";
  const std::vector<Case> cases = {
      {{"-i", "missing.ini"}, 1, "Failure opening input file 'missing.ini'", ""},
      {{"-i"}, 1, "Failure opening input file 'zakinput.ini'", ""},
      {{"-c", "no/such/dir.ini"}, 1, "Failure opening capture file 'no/such/dir.ini'", ""},
      {{"-i", "bad.ini"}, 1, "'Controller' command expected", ""},
      {{"-cli", "Action= Configure", "#", "Controller= Slot 7"}, 1, "",
       errorFile("Could not detect Controller 'Slot 7'")},
      {{"-cli", "Action= Configure#Method= Custom#Controller= Slot 1#Size= 100"}, 1, "",
       errorFile("'Size' is not a Controller command")},
      {{"-i", "priority.ini"}, 2, locked, "", "elsewhere"},
      {{"-cli", "Action= Configure#Method= Custom#Controller= Slot 1#RebuildPriority= High"}, 2, "",
       errorFile(locked), "elsewhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ::unlink(workFile("error.ini").c_str());
    sim->ctl("wexa lock 0 " + c.lock);
    const Outcome r = installed(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.errorText.empty()) {
      EXPECT_FALSE(std::filesystem::exists(workFile("error.ini")));
      EXPECT_EQ(r.err, c.out);
    } else {
      EXPECT_EQ(readFile(workFile("error.ini")), errorFile(c.errorText));
      EXPECT_EQ(r.err, errorFile(c.errorText));
    }
  }
  sim->ctl("wexa lock 0 free");

  // Another instance, the installed daemon, holds ZRVZAK_MUTEX: every script mode is refused. (A
  // counter set by this test process would not do: the holder is known by its process id, and a
  // process there that runs another program is not the holder.)
  const Outcome daemon = installed({});
  ASSERT_EQ(daemon.status, 0) << daemon.err;
  ASSERT_EQ(counter("ZRVZAK_MUTEX"), 1);
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-c", "refused.ini"}, {"-i", "bad.ini"}, {"-cli", "show"}}) {
    const Outcome r = installed(args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.out, "") << args.front();
    EXPECT_EQ(r.err, AlreadyRunning) << args.front();
  }
  EXPECT_FALSE(std::filesystem::exists(workFile("refused.ini")));
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 1);
  EXPECT_EQ(installed({"-stop"}).status, 0);
  ASSERT_TRUE(waitForNoDaemon());

  const Outcome after = installed({"-cli", "show"});
  EXPECT_EQ(after.out, std::string(DefaultServerCapture));
}

} // namespace
