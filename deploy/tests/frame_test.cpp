// The sub-service frame on its own: switches, the pending list and a handler that finds no request.
#include "run_command.h"
#include "subservice_frame.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

using namespace zrv::deploy;

// Ignores registration answers and requests, so the tests can call the frame's methods directly,
// without running its main.
class Program : public SubService {
public:
  explicit Program(bool security = false) { profile_.securityTraces = security; }
  const Profile &profile() const override { return profile_; }
  void registrationAnswer(Frame &, const RegistrationRecord &, int32_t) override {}
  void serve(Frame &, uint32_t) override {}

private:
  Profile profile_{"root\n", "unload\n", "/dev/r", "/dev/w", "r\n", "w\n", "NAME", "TAG",
                   {}, {}, {}};
};

// A first byte of zero means a packet without data: packet(2201, -1) has DataLength 0, while
// packet(2001, 7, 'a') has DataLength 1 and 'a' as its one byte.
Packet packet(uint32_t opCode, int32_t sequence, unsigned char firstByte = 0) {
  Packet p;
  p.header.opCode = opCode;
  p.header.LocalSequenceNumber = sequence;
  p.header.DataLength = firstByte ? 1 : 0;
  p.data[0] = firstByte;
  return p;
}

// Switches match whatever their case, with or without leading dashes, and "--INPUTFILEX" still
// counts as inputfile, while its argument "In.TXT" keeps its case. okToRun turns true when an mg
// switch is read and stays true if a later argument fails.
TEST(FrameSwitches, CaseAndPrefixRules) {
  struct Case {
    std::vector<std::string> args;
    int result;
    bool silent, okToRun, inputFile;
    std::string inputFileName, message;
  } cases[] = {
      {{"-MG", "--silent"}, 0, true, true, false, "", ""},
      {{"Silent", "mg"}, 0, true, true, false, "", ""},
      {{"--whatever"}, 0, false, false, false, "", ""},
      {{"--INPUTFILEX", "In.TXT", "-MG"}, 0, false, true, true, "In.TXT", ""},
      {{"-MG", "--inputfile"}, -1, false, true, false, "",
       "\nInvalid inputfile parameter...No filename provided.\n"},
      // A bad file argument ends the parse: the switch after it is never read.
      {{"--inputfile", std::string(1024, 'f'), "-MG"}, -1, false, false, false, "",
       "\n" + std::string(1024, 'f') + " is an invalid filename.\n"},
      {{"-view", "a", "--VIEW", "b"}, -1, false, false, false, "",
       "\nInvalid view parameter...Multiple view options, only one allowed.\n"},
      {{"-view"}, -1, false, false, false, "", "\nInvalid view parameter...No package name provided.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Program program;
    Frame frame(program);
    std::vector<std::string> strings{"prog"};
    strings.insert(strings.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    // The pointers are taken only once strings is complete: a growing vector moves its elements,
    // and argv would point at the old storage.
    for (auto &s : strings) argv.push_back(s.data());
    ::testing::internal::CaptureStdout();
    int result = frame.checkCommandLineParameters(static_cast<int>(argv.size()), argv.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(frame.options().silent.load(), c.silent);
    EXPECT_EQ(frame.options().okToRun.load(), c.okToRun);
    EXPECT_EQ(frame.options().inputFileFound.load(), c.inputFile);
    EXPECT_EQ(frame.options().inputFileName, c.inputFileName);
    EXPECT_EQ(out, c.message);
    // A failed parse also sets the frame exiting; an unknown switch such as "--whatever" does not.
    EXPECT_EQ(frame.exiting(), c.result != 0);
  }
  Program program;
  Frame frame(program);
  char prog[] = "prog", view[] = "-VIEW", e100[] = "e100";
  char *argv[] = {prog, view, e100};
  EXPECT_EQ(frame.checkCommandLineParameters(3, argv), 0);
  // A single view option is accepted, and its package name is kept with a dash added: "e100"
  // becomes "e100-".
  EXPECT_EQ(frame.options().packageName, "e100-");
}

TEST(FramePendingList, SequenceAndOpCodeMatches) {
  Program program;
  Frame frame(program);
  ASSERT_EQ(frame.enqueue(packet(2001, 7, 'a')), 0);
  ASSERT_EQ(frame.enqueue(packet(3001, 8, 'b')), 0);
  ASSERT_EQ(frame.enqueue(packet(3001, 9, 'c')), 0);
  // Sequence -1 is refused by dequeue, so this packet can be taken by its code only.
  ASSERT_EQ(frame.enqueue(packet(2201, -1)), 0);

  Packet out = packet(0, 0, 'z');
  EXPECT_EQ(frame.dequeue(out, -1), VRK_NO_SEQUENCE);  // the list is not touched
  EXPECT_EQ(frame.dequeue(out, 42), VRK_NO_PENDING_REPLY);
  EXPECT_EQ(frame.dequeueByOpCode(out, 5301), VRK_OPCODE_NOT_SUPPORTED);

  // Two requests of one code come out in arrival order; the unclaimed answer stays behind.
  ASSERT_EQ(frame.dequeueByOpCode(out, 3001), 0);
  EXPECT_EQ(out.header.LocalSequenceNumber, 8);
  EXPECT_EQ(out.data[0], 'b');
  ASSERT_EQ(frame.dequeueByOpCode(out, 3001), 0);
  EXPECT_EQ(out.header.LocalSequenceNumber, 9);
  ASSERT_EQ(frame.dequeue(out, 7), 0);
  EXPECT_EQ(out.header.opCode, 2001u);
  EXPECT_EQ(out.data[0], 'a');
  // A packet without data hands back an empty buffer.
  ASSERT_EQ(frame.dequeueByOpCode(out, 2201), 0);
  EXPECT_EQ(out.header.DataLength, 0);
  // Before this call out held 'a' from sequence 7, so the zero shows that old data does not
  // survive the taking of an empty packet.
  EXPECT_EQ(out.data[0], 0);
  EXPECT_EQ(frame.dequeue(out, 7), VRK_NO_PENDING_REPLY);
}

// The separator is placed between the two halves of the message, so the first row breaks the line
// after the comma and the second does not.
TEST(FramePendingList, HandlerWithoutARequestSaysSo) {
  struct Case {
    uint32_t opCode;
    const char *separator;
    std::string message;
  } cases[] = {
      {3003, ",\n",
       "We received a call to handle a packet for opCode VRK_IS_PRECONFIGURATION_REQUIRED,\n"
       "yet no incoming packet was available.\n"},
      {5302, ", ",
       "We received a call to handle a packet for opCode VRK_DEBIAN_RPM_INSTALL, yet no incoming "
       "packet was available.\n"},
  };
  for (const auto &c : cases) {
    Program program(c.opCode == 5302);
    Frame frame(program);
    // The list holds a packet of the next code, 3004 or 5303, so takeRequest must miss by code and
    // not merely find an empty list.
    frame.enqueue(packet(c.opCode + 1, 1));
    Packet out;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(frame.takeRequest(out, c.opCode, c.separator));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
  }
}

TEST(FrameCommands, AnExplicitEnvironmentIsTheCommandsWholeEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    int status;
    std::string output;
  } cases[] = {
      {{"PATH=/usr/bin:/bin", "ZRVX=given"}, 0, "given|\n"},
      {{"PATH=/nonexistent"}, 127, ""},  // the program is looked for on that PATH only
  };
  ::setenv("ZRVY", "process", 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.environment[0]);
    CommandIo io;
    io.captureStdout = true;
    // The row's list replaces the process environment: ZRVY is set in this process, yet it expands
    // to nothing and the first row prints "given|".
    io.environment = &c.environment;
    // The result is a raw wait status, so WIFEXITED has to hold before WEXITSTATUS means anything.
    int status = runCommand({"sh", "-c", "echo \"$ZRVX|$ZRVY\""}, &io);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(io.output, c.output);
  }
  ::unsetenv("ZRVY");
}

}  // namespace
