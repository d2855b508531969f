// The script replicator end to end: each run is one qtrdrive process (one replicator mode, as the
// array tool's command-line modes run it) against a simulated server of its own, with the real
// dialog controller, services, pages, device-access library, information manager stand-in and
// array plug-in underneath. Scripts, captures and error files lie in a work directory.
#include "replicator/tests/default_server_capture.h"
#include "model/tests/sim_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The text of a server file with only its first `controllers` array controllers (0: all) and,
// when `blank`, without logical drives, on the array controllers and on the storage systems behind
// them: the same hardware as a server fresh from the factory.
std::string serverShape(const std::string &file, bool blank, std::size_t controllers = 0) {
  nlohmann::json server = nlohmann::json::parse(serverText(file));
  if (server.contains("wexa")) {
    nlohmann::json &list = server["wexa"]["controllers"];
    if (controllers != 0 && list.size() > controllers)
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(controllers), list.end());
    if (blank)
      for (nlohmann::json &controller : list) {
        controller["logical_drives"] = nlohmann::json::array();
        if (controller.contains("storage_systems"))
          for (nlohmann::json &box : controller["storage_systems"])
            box["logical_drives"] = nlohmann::json::array();
      }
  }
  // Boxes on an Emulex adapter's fabric.
  if (blank && server.contains("emulex"))
    for (nlohmann::json &board : server["emulex"]["boards"])
      for (nlohmann::json &port : board["ports"])
        if (port.contains("storage_system") && port["storage_system"].is_object())
          port["storage_system"]["logical_drives"] = nlohmann::json::array();
  return server.dump();
}

// One simulated server with its work directory for script files.
class Server {
public:
  // The server file's own text.
  struct Text {
    std::string value;
  };
  explicit Server(const std::string &file) : Server(Text{serverText(file)}) {}
  explicit Server(const Text &text) : sim_(root_.path(), text.value), work_(root_.path() + "/work") {
    ::mkdir(work_.c_str(), 0755);
  }

  const std::string &work() const { return work_; }
  std::string ctl(const std::string &command) { return sim_.ctl(command); }
  std::string file(const std::string &name) const { return work_ + "/" + name; }
  void write(const std::string &name, const std::string &text) const { std::ofstream(file(name), std::ios::binary) << text; }
  std::string read(const std::string &name) const { return readFile(file(name)); }

  // One qtrdrive process; its exit status and standard output.
  ModelcallRun qtrdrive(const std::string &args) const {
    return runCommand("ZRV_ROOT='" + root_.path() + "' ZRV_YSKA_RETRY_DELAY_MS=0 '" ZRV_BIN_DIR "/qtrdrive' '" +
                      work_ + "' " + args + " 2>>'" + work_ + "/stderr'");
  }
  // Captures to a file of the work directory and returns it.
  std::string capture(const std::string &name = "zakcapt.ini") const {
    EXPECT_EQ(qtrdrive("capture " + name).status, 0);
    return read(name);
  }
  // Applies the text as the input file; the error file's content afterwards (empty: none).
  std::string apply(const std::string &script) const {
    ::unlink(file("error.ini").c_str());
    write("zakinput.ini", script);
    EXPECT_EQ(qtrdrive("input").status, 0);
    return exists(file("error.ini")) ? read("error.ini") : std::string();
  }

private:
  zrv::testing::TempRoot root_;
  zrv::testing::SimProcess sim_;
  std::string work_;
};

// The error file of one error text.
std::string errorFile(const std::string &text) { return "ZAK Configuration Replication Error\nERROR: " + text + "\n"; }
// The error text of a request's error: the message and the references of the objects it names.
std::string requestError(const std::string &message, const std::vector<std::string> &levels) {
  std::string text = message + "\r\n";
  for (const std::string &level : levels)
    text += level + "\r\n";
  return text;
}

// The default server's capture: every controller in discovery order with the server file's values
// (drives named by box and bay, where the drive has a box address), the head before the first only.
TEST(ReplicatorSim, CaptureOfTheDefaultServer) {
  Server server("default.json");
  EXPECT_EQ(server.capture(), std::string(DefaultServerCapture));
  EXPECT_FALSE(exists(server.file("error.ini")));
  // The capture file is created readable by all (0664 less the umask).
  struct stat st {};
  ASSERT_EQ(::stat(server.file("zakcapt.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0444, 0444u);
  // The default name, and the same script on standard output.
  EXPECT_EQ(server.qtrdrive("capture").status, 0);
  EXPECT_EQ(server.read("zakcapt.ini"), std::string(DefaultServerCapture));
  EXPECT_EQ(server.qtrdrive("show").out, std::string(DefaultServerCapture));
}

// A pulled member stays in its array's drive list; it no longer answers identify, so it is named
// by port (counted from 1) and SCSI id rather than by an empty box and bay (0:0).
TEST(ReplicatorSim, APulledMemberIsNamedByPortAndId) {
  Server server("default.json");
  server.ctl("wexa pull 0 0 1");
  const std::string captured = server.capture();
  EXPECT_NE(captured.find("\nDrive= 0:1,1:1,0:3\n"), std::string::npos) << captured;
  EXPECT_EQ(captured.find("0:0"), std::string::npos) << captured;
}

// The blank server holds the same controllers and drives, no arrays, and other settings (a
// controller without arrays shows both priorities low).
TEST(ReplicatorSim, RoundTripThroughTheBlankServer) {
  Server source("default.json");
  Server blank("blank.json");
  const std::string script = source.capture();
  const std::string before = blank.capture();
  EXPECT_NE(before, script);
  EXPECT_NE(before.find("RebuildPriority= Low\nExpandPriority= Low\nSurfaceScanDelay= 12\n"), std::string::npos);
  EXPECT_EQ(before.find("Array= "), std::string::npos);

  EXPECT_EQ(blank.apply(script), "");
  EXPECT_EQ(blank.capture(), script);
}

// A capture applies to a blank twin of its server (the same hardware without logical drives) and
// captures again the same script: on the default server with a cache ratio that a controller offers
// only once it has logical drives (so the script's ratio is applied after its logical drives), on
// the shared-storage server (whose storage-system controllers report no world-wide name and are
// named by serial number, as is fabric.json's box without a world-wide name of its own) and on two
// of the eight controllers of wexa-8x64-32ld.json (each as it is there, 64 drives and 32 logical
// drives; all eight take four times as long).
TEST(ReplicatorSim, CaptureAppliedToABlankTwinCapturesTheSameScript) {
  struct Case {
    const char *file;
    std::size_t controllers;
    std::string setup; // a script applied to the source first
    std::string expected; // a piece of the capture
  };
  const Case cases[] = {
      {"default.json", 0, "Action= Configure\nMethod= Custom\nController= ALL\nReadCache= 25\nWriteCache= 75\n",
       "Controller= Slot 3\nReadCache= 25\nWriteCache= 75\n"},
      {"shared-storage.json", 0, "", "Controller= SerialNumber GC25A0000102\n"},
      {"fabric.json", 0, "", "Controller= SerialNumber FBX-C1\n"},
      {"wexa-8x64-32ld.json", 2, "", "LogicalDrive= 32\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Server source(Server::Text{serverShape(c.file, false, c.controllers)});
    if (!c.setup.empty()) {
      EXPECT_EQ(source.apply(c.setup), "");
    }
    const std::string script = source.capture();
    EXPECT_NE(script.find(c.expected), std::string::npos) << script;
    EXPECT_EQ(script.find("Controller= WWN \n"), std::string::npos);

    Server twin(Server::Text{serverShape(c.file, true, c.controllers)});
    EXPECT_EQ(twin.capture().find("Array= "), std::string::npos);
    EXPECT_EQ(twin.apply(script), "");
    EXPECT_EQ(twin.capture(), script);
  }
}

// Method Auto on a controller without logical drives plans it with the RAID level and the spare
// the script asks for; an explicit "OnlineSpare= No" leaves no spare also where the level takes one
// by default (the spare line is applied before the RAID line).
TEST(ReplicatorSim, MethodAutoOnABlankController) {
  struct Case {
    std::string lines;
    std::string arrayA; // the first array of slot 1 afterwards
  };
  const std::string raid1 = "Drive= 0:1,0:2,0:3,0:4\nOnlineSpare= ";
  const Case cases[] = {
      {"RAID= 1\nOnlineSpare= No\n", raid1 + "No\n"},
      {"RAID= 1\nOnlineSpare= Yes\n", raid1 + "0:5\n"},
      {"RAID= 1\n", raid1 + "0:5\n"},
      {"RAID= 5\nOnlineSpare= No\n", "Drive= 0:1,0:2,0:3,0:4,0:5\nOnlineSpare= No\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    Server server("blank.json");
    EXPECT_EQ(server.apply("Action= Configure\nMethod= Auto\nController= Slot 1\n" + c.lines), "");
    const std::string captured = server.capture();
    const std::size_t at = captured.find("Array= A\n");
    ASSERT_NE(at, std::string::npos) << captured;
    EXPECT_EQ(captured.substr(at + 9, c.arrayA.size()), c.arrayA) << captured;
    const std::string level = c.lines.substr(0, c.lines.find('\n'));
    EXPECT_EQ(captured.find(level, at), captured.find("LogicalDrive= 1\n", at) + 16) << captured;
  }
}

// Applying a capture to the server it came from: the array exists already (Action Configure); the
// error names the controller and the array, and nothing is saved.
TEST(ReplicatorSim, ApplyingAgainChangesNothing) {
  Server server("default.json");
  const std::string script = server.capture();
  EXPECT_EQ(server.apply(script),
            errorFile(requestError("New Array ID already exists", {"Controller: Slot 1", "Array: A"})));
  EXPECT_EQ(server.capture(), script);
}

// Every error of the script's structure and of its controller references, with its exact text:
// each stops before any request, so none changes the server.
TEST(ReplicatorSim, StructureAndReferenceErrors) {
  Server server("default.json");
  const std::string before = server.capture();
  const std::string head = "Action= Configure\nMethod= Custom\n";
  const std::string slot1 = head + "Controller= Slot 1\n";
  struct Case {
    std::string script;
    std::string text;
  };
  const Case cases[] = {
      {"", "'Action' command expected"},
      {"Method= Custom\nController= Slot 1\n", "'Action' command expected"},
      {head, "'Controller' command expected"},
      {"Action= Configure\n", "'Controller' command expected"},
      {head + "Array= A\n", "'Controller' command expected"},
      {slot1 + "Colour= Blue\n", "'Colour' is not a supported command"},
      {slot1 + "Array= A\nDrive= 0:1\nDrive= 0:2\n", "More than one 'Drive' command cannot exist in the same section"},
      {slot1 + "RebuildPriority= Low\nReadCache= 50\nrebuildpriority= High\n",
       "More than one 'rebuildpriority' command cannot exist in the same section"},
      {slot1 + "Size= 100\n", "'Size' is not a Controller command"},
      {slot1 + "Action= Configure\n", "'Action' is not a Controller command"},
      {slot1 + "Array= A\nSize= 100\n", "'Size' is not an Array command"},
      {slot1 + "Array= A\nLogicalDrive= 3\nDrive= 0:5\n", "'Drive' is not a Logical Drive command"},
      // The first block's fault is reported before a later block's unknown keyword.
      {slot1 + "Size= 100\nArray= A\nColour= Blue\n", "'Size' is not a Controller command"},
      {head + "Controller= Slot 7\n", "Could not detect Controller 'Slot 7'"},
      {head + "Controller= wwn 5000\n", "Could not detect Controller 'wwn 5000'"},
      {head + "Controller= SerialNumberP1\n", "Could not detect Controller 'SerialNumberP1'"},
      {head + "Controller= Slot 01\n", "Could not detect Controller 'Slot 01'"},
      {head + "Controller= Board 1\n", "Controller 'Board 1' is invalid"},
      {head + "Controller= Slot 1\nController= Box 2\n", "Controller 'Box 2' is invalid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(server.apply(c.script), errorFile(c.text));
  }
  EXPECT_EQ(server.capture(), before);
}

// Lines the script application service refuses, with the references of the objects concerned; a
// failed line leaves its controller unsaved (earlier good lines included) and later controllers
// untouched.
TEST(ReplicatorSim, LineErrorsLeaveTheControllerUnsaved) {
  Server server("default.json");
  const std::string before = server.capture();
  const std::string slot1 = "Action= Configure\nMethod= Custom\nController= Slot 1\n";
  const std::vector<std::string> onSlot1 = {"Controller: Slot 1"};
  struct Case {
    std::string script;
    std::string text;
  };
  const Case cases[] = {
      {"Action= Rebuild\nController= Slot 1\n", requestError("Invalid Action", onSlot1)},
      {"Action= Configure\nMethod= Manual\nController= Slot 1\n", requestError("Invalid Method", onSlot1)},
      {slot1 + "RebuildPriority= Fast\n", requestError("Invalid Rebuild Priority", onSlot1)},
      {slot1 + "ExpandPriority= Fast\n", requestError("Invalid Expand Priority", onSlot1)},
      {slot1 + "ReadCache= 10\nWriteCache= 10\n", requestError("Invalid Read Cache/Write Cache Ratio", onSlot1)},
      {slot1 + "WriteCache= 0\nReadCache= 356\n", requestError("Invalid Read Cache/Write Cache Ratio", onSlot1)},
      {slot1 + "Array= C\nDrive= 0:5\n",
       requestError("New Array ID does not match the next available Array ID", onSlot1)},
      {"Action= Reconfigure\nMethod= Custom\nController= Slot 1\nArray= A\nDrive= 0:1,0:2\n",
       requestError("Cannot remove Physical Drives from existing array", {"Controller: Slot 1", "Array: A"})},
      {slot1 + "SurfaceScanDelay= 0\n", requestError("Invalid Surface Scan Delay", onSlot1)},
      {slot1 + "SurfaceScanDelay= 31\n", requestError("Invalid Surface Scan Delay", onSlot1)},
      {slot1 + "SurfaceScanDelay= 05\n", requestError("Invalid Surface Scan Delay", onSlot1)},
      {slot1 + "SurfaceScanDelay= +5\n", requestError("Invalid Surface Scan Delay", onSlot1)},
      {slot1 + "RebuildPriority= High\nSurfaceScanDelay= 31\n", requestError("Invalid Surface Scan Delay", onSlot1)},
      {slot1 + "SurfaceScanDelay= 31\nController= Slot 3\nRebuildPriority= High\n",
       requestError("Invalid Surface Scan Delay", onSlot1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(server.apply(c.script), errorFile(c.text));
  }
  EXPECT_EQ(server.capture(), before);

  // Controllers are saved one by one: Slot 1 goes first and stays saved when Slot 3 fails.
  EXPECT_EQ(server.apply(slot1 + "RebuildPriority= High\nController= Slot 3\nSurfaceScanDelay= 31\n"),
            errorFile(requestError("Invalid Surface Scan Delay", {"Controller: Slot 3"})));
  const std::string after = server.capture();
  EXPECT_EQ(after.substr(0, after.find("Controller= Slot 3")).find("RebuildPriority= High"),
            before.substr(0, before.find("Controller= Slot 3")).find("RebuildPriority= Medium"));
  EXPECT_EQ(after.substr(after.find("Controller= Slot 3")), before.substr(before.find("Controller= Slot 3")));
}

// Lines that apply without error: one cache share alone changes nothing; a delay of 30 and a new
// priority are saved; a reference in another case and without its blank matches; of two blocks for
// one controller only the first is applied; ALL applies the first block to every controller.
TEST(ReplicatorSim, ControllerLinesAndReferences) {
  Server server("default.json");
  const std::string before = server.capture();
  const std::string head = "Action= Configure\nMethod= Custom\n";
  EXPECT_EQ(server.apply(head + "Controller= Slot 1\nReadCache= 75\n"), "");
  EXPECT_EQ(server.capture(), before);

  EXPECT_EQ(server.apply(head + "controller=slot1\nSurfaceScanDelay= 30\nRebuildPriority= High\n"
                                "Controller= SLOT 1\nRebuildPriority= Low\n"),
            "");
  std::string expected = before;
  expected.replace(expected.find("RebuildPriority= Medium\nExpandPriority= Low\nSurfaceScanDelay= 3"),
                   std::string("RebuildPriority= Medium\nExpandPriority= Low\nSurfaceScanDelay= 3").size(),
                   "RebuildPriority= High\nExpandPriority= Low\nSurfaceScanDelay= 30");
  EXPECT_EQ(server.capture(), expected);

  EXPECT_EQ(server.apply(head + "Controller= Slot 3\nRebuildPriority= Medium\nController= ALL\nRebuildPriority= Low\n"),
            "");
  const std::string after = server.capture();
  const std::size_t first = after.find("RebuildPriority= Medium\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(after.find("RebuildPriority= Medium\n", first + 1), std::string::npos);
  EXPECT_EQ(after.find("RebuildPriority= Low"), std::string::npos);
}

// Size Max takes the maximum, and so does a size up to 8 MB above it; 9 MB above is refused.
TEST(ReplicatorSim, SizeMaxAndSizesJustAboveTheMaximum) {
  const std::string create = "Action= Configure\nMethod= Custom\nController= Slot 1\nArray= A\nDrive= 0:1,0:2,0:3\n"
                             "OnlineSpare= No\nLogicalDrive= 1\nRAID= 0\nSize= ";
  std::string size;
  {
    Server server("blank.json");
    EXPECT_EQ(server.apply(create + "Max\n"), "");
    const std::string captured = server.capture();
    const std::size_t at = captured.find("Size= ");
    ASSERT_NE(at, std::string::npos);
    size = captured.substr(at + 6, captured.find('\n', at) - at - 6);
  }
  const unsigned long maximum = std::stoul(size);
  ASSERT_GT(maximum, 0u);
  {
    Server server("blank.json");
    EXPECT_EQ(server.apply(create + std::to_string(maximum + 8) + "\n"), "");
    EXPECT_NE(server.capture().find("Size= " + size + "\n"), std::string::npos);
  }
  {
    Server server("blank.json");
    const std::string before = server.capture();
    EXPECT_EQ(server.apply(create + std::to_string(maximum + 9) + "\n"),
              errorFile(requestError("Invalid Size", {"Controller: Slot 1", "Array: A", "Logical Drive: 1"})));
    EXPECT_EQ(server.capture(), before);
  }
}

// Files that cannot be opened, and a script given as one text with "#" between its lines, whose
// error goes to the stream (standard output) instead of the error file.
TEST(ReplicatorSim, FilesAndStreams) {
  Server server("default.json");
  EXPECT_EQ(server.qtrdrive("input missing.ini").status, 0);
  EXPECT_EQ(server.read("error.ini"), errorFile("Failure opening input file 'missing.ini'"));
  EXPECT_EQ(server.qtrdrive("capture no/such/dir.ini").status, 0);
  EXPECT_EQ(server.read("error.ini"), errorFile("Failure opening capture file 'no/such/dir.ini'"));

  EXPECT_EQ(server.qtrdrive("script 'Action= Configure#Controller= Slot 7#Controller= Slot 9'").out,
            errorFile("Could not detect Controller 'Slot 7'"));
}

// A controller of 4 ports with 16 drives each: the capture names drives up to the last target of
// the last port.
TEST(ReplicatorSim, SixteenDrivesPerPort) {
  Server server("wexa-1x64-32ld.json");
  const std::string captured = server.capture();
  EXPECT_NE(captured.find("LogicalDrive= 32\n"), std::string::npos);
  EXPECT_NE(captured.find("4:15"), std::string::npos) << captured.substr(0, 600);
}

} // namespace
