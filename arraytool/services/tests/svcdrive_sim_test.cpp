// Requests through svcdrive against the default simulated server, with the real device-access
// library, information manager stand-in and array plug-in below the storage model: images made
// and locked per user, stamps, overrides, the save service's commands and reads, the exit marker.
#include "model/tests/sim_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Cookie values whose characters 8-11 are the users AAAA and BBBB.
const std::string A = "S=01234567AAAAxyz";
// Differs from A in those four characters alone, so two requests that differ only in the cookie
// differ only in their user.
const std::string B = "S=01234567BBBBxyz";
// The discovery ids of the default server's two array controllers (their handles): slot 1, slot 3.
const std::string Slot1 = "FOCUS=DISC0150-";
const std::string Slot3 = "FOCUS=DISC0151-";

// Returns all that the command wrote to standard output, read until end of file; the exit status
// from pclose is dropped. If the pipe cannot be opened the result is empty, so a caller notices a
// failed start only through missing lines.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return out;
  char buffer[4096];
  // Appends exactly the n bytes read, so a short block needs no terminator; a count of 0 ends the
  // loop.
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Splits at newlines without adding an entry for a final one: "a\nb\n" gives a and b, and so does
// "a\nb". A blank line in the middle stays as an empty string and counts towards the sizes the
// tests assert.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    found.push_back(text.substr(start, end - start));
    // When the last line has no newline, end is the text's size, so start passes it and the loop
    // stops.
    start = end + 1;
  }
  return found;
}

// Each svcdrive call is a process of its own, so images, owners and tags last for one script,
// while the simulated server and its host root stay up for the whole test.
class SvcdriveSim : public DefaultServerTest {
protected:
  // Runs one svcdrive process on the script; its output lines (stderr apart).
  std::vector<std::string> svcdrive(const std::string &script, const std::string &environment = "") {
    const std::string input = root.path() + "/script.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the process below reads it.
    std::ofstream(input) << script;
    // The environment text goes unquoted into the shell command, among the assignments before the
    // program name. It must therefore be in the form NAME=value, and the caller quotes any
    // character that the shell would act on.
    return lines(run("ZRV_ROOT='" + root.path() + "' " + environment + " '" ZRV_BIN_DIR "/svcdrive' < '" + input +
                     "' 2>'" + root.path() + "/svcdrive.err'"));
  }
  std::string yska(const std::string &args) {
    return run("ZRV_ROOT='" + root.path() + "' LD_LIBRARY_PATH='" ZRV_LIB_DIR "' '" ZRV_BIN_DIR "/yskacall' " + args +
               " 2>&1");
  }
  std::string modelcall(const std::string &args) {
    return run("ZRV_ROOT='" + root.path() + "' '" ZRV_BIN_DIR "/modelcall' " + args + " 2>&1");
  }
};

TEST_F(SvcdriveSim, UsersStampsAndOverride) {
  // The times taken before and after the run bracket the stamp, which svcdrive reads from the
  // clock in between.
  const std::time_t before = std::time(nullptr);
  auto out = svcdrive("post 0 " + A + " " + Slot1 + "\n"
                      "get 12 TAG\n"
                      "post 0 " + B + " " + Slot1 + "\n"
                      "post 0 " + B + " " + Slot1 + "&IMAGE_OVERRIDE=DEFAULT\n"
                      "get 12 TAG\n"
                      "get 20 FOCUS\n"
                      "get 14 FOCUS\n"
                      "post 0 " + B + " " + Slot1 + "&TAG=$TAG\n"
                      "get 12 TAG\n"
                      "post 0 " + A + " " + Slot1 + "&TAG=$TAG\n"
                      "post 0 " + B + " " + Slot1 + "&TAG=1065000000_3\n"
                      "post 0 " + B + " " + Slot1 + "&TAG=$LAST\n"
                      "post 0 " + B + " " + Slot1 + "&TAG=$LAST\n");
  const std::time_t after = std::time(nullptr);
  // Each of the 13 script lines answers with one line, so out[i] belongs to script line i. The
  // count is asserted first because all later checks index into the list.
  ASSERT_EQ(out.size(), 13u) << run("cat '" + root.path() + "/svcdrive.err'");
  EXPECT_EQ(out[0], "error 0 \"\"");
  // The first stamping request of the owner stamps the image: now, count 1.
  ASSERT_EQ(out[1].rfind("TAG = \"", 0), 0u) << out[1];
  // The text before the number, TAG = and the opening quote, is 7 characters long, and stol stops
  // at the underscore, leaving the seconds.
  const long stamp = std::stol(out[1].substr(7));
  EXPECT_GE(stamp, long(before));
  EXPECT_LE(stamp, long(after) + 1);
  // The closing quote is part of the comparison, so a count such as 10 or 12 would not pass for 1.
  EXPECT_EQ(out[1].substr(out[1].find('_')), "_1\"");
  EXPECT_EQ(out[2], "error 2564 \"\"") << "A owns the image";
  EXPECT_EQ(out[3], "error 0 \"\"") << "B's override takes it";
  EXPECT_EQ(out[4].substr(out[4].find('_')), "_1\"") << "stamped anew for B";
  // The comparison is strict although the whole script may run within one second, so a stamp that
  // merely repeated the current second would fail.
  EXPECT_GT(std::stol(out[4].substr(7)), stamp) << "a later first stamp than the one before the override";
  EXPECT_EQ(out[5], "FOCUS = \"\" (error 2562)") << "service 20 has no read side";
  EXPECT_EQ(out[6], "FOCUS = \"CTR0001-\"");
  EXPECT_EQ(out[7], "error 0 \"\"");
  EXPECT_EQ(out[8].substr(out[8].find('_')), "_2\"") << "each stamping request moves the stamp on";
  // A sends the image's tag and is refused all the same: here ownership decides, not the stamp. In
  // the next check B owns the image but sends a foreign stamp and gets the other code, 2563.
  EXPECT_EQ(out[9], "error 2564 \"\"") << "now A is refused";
  EXPECT_EQ(out[10], "error 2563 \"\"") << "a page built from another stamp";
  EXPECT_EQ(out[11], "error 0 \"\"") << "the stamp of B's last page";
  EXPECT_EQ(out[12], "error 2563 \"\"") << "the same form posted again";
}

// The other scripts open with a DISC id, which can be resolved with no image made yet. This one
// opens with a CTR id as the first request of a new process.
TEST_F(SvcdriveSim, ControllerIdBeforeAnyImageIsUnknown) {
  auto out = svcdrive("post 0 " + A + " FOCUS=CTR0007-\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "error 518 \"\"");
}

TEST_F(SvcdriveSim, SaveServiceCommandsAndReads) {
  // Every post after the first carries the tag, since the first one has already made and stamped
  // the image. The two refused commands come before the valid save, which shows that they do not
  // block it.
  auto out = svcdrive("post 0 " + A + " " + Slot1 + "\n"
                      "post 14 " + A + " " + Slot1 + "&TAG=$TAG&FOO=1\n"
                      "post 14 " + A + " " + Slot1 + "&TAG=$TAG&SAVE=\n"
                      "post 14 " + A + " " + Slot1 + "&TAG=$TAG&SAVE=DEFAULT\n"
                      "get 14 IS_SAVE_POSSIBLE\n"
                      "get 14 86\n"
                      "get 14 131\n"
                      "get 14 HAS_DEFINED_LDRIVES\n"
                      "get 14 NO_SUCH_KEY\n");
  ASSERT_EQ(out.size(), 9u) << run("cat '" + root.path() + "/svcdrive.err'");
  EXPECT_EQ(out[0], "error 0 \"\"");
  EXPECT_EQ(out[1], "error 2561 \"\"") << "FOO is no command of the save service";
  EXPECT_EQ(out[2], "error 2561 \"\"") << "SAVE takes no text";
  EXPECT_EQ(out[3], "error 0 \"\"");
  EXPECT_EQ(out[4], "IS_SAVE_POSSIBLE = NO") << "the save wrote everything";
  EXPECT_EQ(out[5], "86 = YES") << "HAS_DEFINED_LDRIVES, a key without a dictionary name";
  // Key 131 is asked for by number but printed by name, whereas 86 above comes back as the bare
  // number because the dictionary has no name for it.
  EXPECT_EQ(out[6], "IS_SAVE_POSSIBLE = NO");
  EXPECT_EQ(out[7], "HAS_DEFINED_LDRIVES = YES") << "the service's own name of the key";
  EXPECT_EQ(out[8], "unknown key: NO_SUCH_KEY") << "never an empty value";
}

// Both controllers have one owner at a time. A's second request names slot 3 but carries the tag
// of slot 1's image, and that tag is what lets slot 1 go.
TEST_F(SvcdriveSim, MovingToAnotherControllerReleasesThePreviousImage) {
  auto out = svcdrive("post 0 " + A + " " + Slot1 + "\n"
                      "post 0 " + A + " " + Slot3 + "&TAG=$TAG\n"
                      "post 0 " + B + " " + Slot1 + "\n"
                      "post 0 " + B + " " + Slot3 + "\n"
                      "post 0 " + A + " " + Slot1 + "&TAG=0_0\n");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "error 0 \"\"");
  EXPECT_EQ(out[1], "error 0 \"\"");
  EXPECT_EQ(out[2], "error 0 \"\"") << "A's page carried the tag of slot 1's image: A let it go";
  EXPECT_EQ(out[3], "error 2564 \"\"") << "A owns slot 3";
  // B took slot 1 in the third request, so A cannot return to it. The tag 0_0 does not turn the
  // answer into 2563.
  EXPECT_EQ(out[4], "error 2564 \"\"");
}

// The slot-1 controller as a family that flashes drive-tray lights (the default server's families
// do not): a request's image flashes every drive of the focused controller for 900 (sent as 9000)
// while its owner holds it; leaving the process stops the lights.
class SvcdriveBlinkSim : public ::testing::Test {
protected:
  // Changes only the first match, so the slot-1 controller has to be the first one with this id in
  // the server description. If the text were no longer there, replace would throw on npos and the
  // fixture would fail at once.
  static std::string blinkingServer() {
    std::string server = defaultServer();
    const std::string from = "\"subsystem_id\": \"0x409A\"";
    server.replace(server.find(from), from.size(), "\"subsystem_id\": \"0x4050\"");
    return server;
  }
  // Must be declared before blinkSim, which is constructed from its path; on destruction the
  // process goes first, while the root object still exists.
  zrv::testing::TempRoot blinkRoot;
  zrv::testing::SimProcess blinkSim{blinkRoot.path(), blinkingServer()};

  // The LED record of the slot-1 controller (handle 150) as the controller holds it.
  std::vector<unsigned> leds() {
    std::string out = run("ZRV_ROOT='" + blinkRoot.path() + "' LD_LIBRARY_PATH='" ZRV_LIB_DIR "' '" ZRV_BIN_DIR
                          "/yskacall' SenseDriveTrayLEDs 150 out:512 2>&1");
    std::string hex;
    bool inBuffer = false;
    // Joins the hex digits of the first output buffer: a line starting with buf1 opens it, lines
    // indented by two spaces continue it and any other line closes it. For example "buf1 2823"
    // followed by "  0000" gives 28230000.
    for (const std::string &line : lines(out)) {
      if (line.rfind("buf1 ", 0) == 0) {
        inBuffer = true;
        hex += line.substr(5);
      } else if (inBuffer && line.rfind("  ", 0) == 0) {
        hex += line.substr(2);
      } else {
        inBuffer = false;
      }
    }
    std::vector<unsigned> bytes;
    // Two digits make a byte, so 2823 becomes 0x28, 0x23. The bound i + 1 leaves out a single
    // digit at the end instead of reading past it.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(unsigned(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // Counts the drives set to flash: the record holds one byte per drive in the 256 bytes from
  // offset 8, and only the value 1 counts. The full record therefore needs 264 bytes, which the
  // test asserts first.
  static int lit(const std::vector<unsigned> &record) {
    int count = 0;
    for (std::size_t i = 8; i < record.size() && i < 8 + 256; ++i)
      count += record[i] == 1;
    return count;
  }
};

// The lights are on only while svcdrive lives, so the test keeps its standard input open, reads
// the record from another process, then closes the input and reads it again.
TEST_F(SvcdriveBlinkSim, FocusedControllerFlashesItsDrives) {
  const std::string output = blinkRoot.path() + "/svcdrive.out";
  // A popen stream works in one direction only; it is used for input here, so the answers go to a
  // file that the test polls.
  FILE *in = popen(("ZRV_ROOT='" + blinkRoot.path() + "' '" ZRV_BIN_DIR "/svcdrive' > '" + output + "' 2>&1").c_str(), "w");
  ASSERT_NE(in, nullptr);
  std::fputs(("post 0 " + A + " " + Slot1 + "\n").c_str(), in);
  // Without the flush the request would wait in this process's buffer until pclose, and the loop
  // below would time out.
  std::fflush(in);
  std::string answer;
  // Polls up to 1200 times at 50 ms, about 60 seconds, and stops once a whole line has arrived.
  for (int i = 0; i < 1200 && answer.find('\n') == std::string::npos; ++i) {
    usleep(50000);
    std::ifstream file(output);
    // With NUL as the delimiter getline takes the whole file, newlines included, so the loop can
    // look for the end of the line.
    std::getline(file, answer, '\0');
  }
  EXPECT_EQ(answer, "error 0 \"\"\n");
  const std::vector<unsigned> held = leds();
  // Closes svcdrive's input and waits for it to exit, so the second record is read after its
  // shutdown. The first one has to be taken before this call.
  pclose(in);
  const std::vector<unsigned> after = leds();

  ASSERT_GE(held.size(), 264u);
  // The first four bytes are the duration, lowest byte first: 0x28 and 0x23 give 0x2328, which is
  // 9000.
  EXPECT_EQ(held[0] | held[1] << 8 | held[2] << 16 | held[3] << 24, 9000u);
  // Every drive of the controller, as another process counts them.
  std::string dump = run("ZRV_ROOT='" + blinkRoot.path() + "' '" ZRV_BIN_DIR "/modelcall' dump 2>&1");
  int drives = 0;
  bool slotOne = false;
  // A drive line belongs to the last controller line above it, so the flag is set anew at each
  // controller and only drives below slot 1 are counted.
  for (const std::string &line : lines(dump)) {
    if (line.rfind("controller ", 0) == 0)
      slotOne = line.find(" slot 1 ") != std::string::npos;
    else if (slotOne && line.rfind("drive ", 0) == 0)
      ++drives;
  }
  // Without this check, zero drives and zero lights would match below and prove nothing.
  EXPECT_GT(drives, 0);
  EXPECT_EQ(lit(held), drives);
  ASSERT_GE(after.size(), 264u);
  EXPECT_EQ(lit(after), 0) << "shutdown stops the lights";
}

TEST_F(SvcdriveSim, ExitMarkerWithoutShell) {
  const std::string post = "post 20 " + A + " " + Slot1 + "&EXIT_CLIENT_SESSION=DEFAULT\n";
  struct stat st {};
  svcdrive(post);
  // Also shows that the file is not there beforehand, so the one found after the next run was made
  // by that run.
  EXPECT_NE(::stat((root.path() + "/zx").c_str(), &st), 0) << "unset: no marker";

  auto out = svcdrive(post, "KESTRIN_YELMO_EXIT_MARKER_FILE=/zx");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "error 0 \"\"");
  ASSERT_EQ(::stat((root.path() + "/zx").c_str(), &st), 0) << "the marker lies at the top of the host root";
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_LE(std::abs(std::difftime(st.st_mtime, std::time(nullptr))), 60.0);

  // The image command that ends the session writes the same marker.
  svcdrive("post 0 " + A + " " + Slot1 + "&IMAGE_EXIT_CLIENT_SESSION=DEFAULT\n", "KESTRIN_YELMO_EXIT_MARKER_FILE=/zy");
  EXPECT_EQ(::stat((root.path() + "/zy").c_str(), &st), 0);

  // A value that a shell would split or run is only a file name.
  svcdrive(post, "KESTRIN_YELMO_EXIT_MARKER_FILE='/m;touch " + root.path() + "/ran'");
  svcdrive(post, "KESTRIN_YELMO_EXIT_MARKER_FILE='/n$(touch " + root.path() + "/ran2)'");
  EXPECT_NE(::stat((root.path() + "/ran").c_str(), &st), 0);
  EXPECT_NE(::stat((root.path() + "/ran2").c_str(), &st), 0);
}

} // namespace
