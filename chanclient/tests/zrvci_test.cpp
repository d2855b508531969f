// The channel client against the channel driver and board of the simulated server.
#include "zrvci.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

// Drives the client through its public calls, first with no device or a dummy one, then against a
// simulated driver and board. A sent message stays in the ring until a receive call with a wait
// enters the driver; only then does the board take it and answer. The tests therefore pair a send
// with a waiting receive, and use the gap between them to fill the ring.
constexpr const char *kServer = R"({"zrvci": {}})";

// A board trap message: total length, 0, type 14, 0, then the body.
std::vector<uint8_t> trapMessage(uint16_t total) {
  // total must be at least 8, since the four header words are copied over the start of the body.
  std::vector<uint8_t> m(total, 0xAB);
  uint16_t words[4] = {total, 0, 14, 0};
  std::memcpy(m.data(), words, sizeof words);
  return m;
}

std::string hex(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(ZrvCi, FailuresBeforeAChannelExists) {
  TempRoot root;
  // A non-null start value makes it visible that a failed call clears the handle.
  ZRVCI_HANDLE h = reinterpret_cast<ZRVCI_HANDLE>(1);
  EXPECT_EQ(ZrvCiOpen(nullptr, &h), ZRVCI_KEY_REQUIRED);
  EXPECT_EQ(h, nullptr);
  char name[ZRVCI_NAME_SIZE];
  // The empty root has no device node, so the open fails and the driver is reported as not loaded.
  EXPECT_EQ(ZrvCiCreate(name, &h, 10, 4096, 10, 4096, 0, nullptr), ZRVCI_DRIVER_NOT_LOADED);
  EXPECT_EQ(h, nullptr);
  // A node whose driver never writes the status word: the create fails with the preset 4.
  root.writeFile("/dev/zrvci", "");
  EXPECT_EQ(ZrvCiCreate(name, &h, 10, 4096, 10, 4096, 0, nullptr), ZRVCI_BAD_NAME);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ZrvCiClose(nullptr), 0);
}

TEST(ZrvCi, ErrorTexts) {
  EXPECT_STREQ(ZrvCiErrorText(0), "Successful.");
  EXPECT_STREQ(ZrvCiErrorText(21), "The receive fifo is empty.");
  EXPECT_STREQ(ZrvCiErrorText(39), "An invalid parameter was passed to this routine.");
  EXPECT_STREQ(ZrvCiErrorText(40), "Error code not supported.");
  // 40 is the last entry of the table; larger and negative codes fall back to its text.
  EXPECT_STREQ(ZrvCiErrorText(41), "Error code not supported.");
  EXPECT_STREQ(ZrvCiErrorText(-3), "Error code not supported.");
}

TEST(ZrvCi, DriverRefusesUnsupportedDescriptorCountsAndSizes) {
  TempRoot root;
  SimProcess sim(root.path(), kServer);
  ZRVCI_HANDLE h = nullptr;
  // These limits are answered through the record's status word, and the handle stays null.
  EXPECT_EQ(ZrvCiCreate(nullptr, &h, 5000, 4096, 10, 4096, 0, nullptr), ZRVCI_BAD_DESCRIPTOR_COUNT);
  EXPECT_EQ(ZrvCiCreate(nullptr, &h, 10, 4096, 10, 8192, 0, nullptr), ZRVCI_BAD_DESCRIPTOR_SIZE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ZrvCiOpen("no-such-channel", &h), ZRVCI_BAD_NAME);
}

TEST(ZrvCi, ATrapReachesTheBoardAndItsAnswerComesBack) {
  TempRoot root;
  SimProcess sim(root.path(), kServer);
  ZrvCiInitialize(0);
  EXPECT_EQ(zrvci_initialize_value(), -1);
  char name[ZRVCI_NAME_SIZE];
  // Filled without a terminator, the buffer compares equal below only if the create call
  // overwrites it with a terminated name.
  std::memset(name, 'x', sizeof name);
  ZRVCI_HANDLE h = nullptr;
  ASSERT_EQ(ZrvCiCreate(name, &h, 10, 4096, 10, 4096, 0, nullptr), ZRVCI_SUCCESS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(name), "zrvci-channel-1");

  unsigned char answer[12];
  int status = -1;
  // A null wait pointer means polling: the call answers at once without entering the driver.
  EXPECT_EQ(ZrvCiRecv(h, answer, sizeof answer, &status, nullptr), 0);
  EXPECT_EQ(status, ZRVCI_RECV_EMPTY);
  // The driver gets a copy of this value, so the variable can be passed again below.
  uint32_t wait = 50000;
  EXPECT_EQ(ZrvCiRecv(h, answer, sizeof answer, &status, &wait), 0); // waits once, still nothing
  EXPECT_EQ(status, ZRVCI_RECV_EMPTY);

  auto msg = trapMessage(60);
  // A nonzero wait argument is refused before a descriptor is taken, so nothing is queued.
  EXPECT_EQ(ZrvCiSend(h, msg.data(), 60, &status, 1), 0);
  EXPECT_EQ(status, ZRVCI_POLLING_ONLY);
  EXPECT_EQ(ZrvCiSend(h, msg.data(), 60, &status, 0), 60);
  EXPECT_EQ(status, ZRVCI_SUCCESS);
  // Entries carry lengths in 8-byte units: the 12-byte answer arrives as 16 bytes, cut to 12.
  EXPECT_EQ(ZrvCiRecv(h, answer, sizeof answer, &status, &wait), 12);
  EXPECT_EQ(status, ZRVCI_MESSAGE_TOO_LARGE);
  uint16_t length = 0, type = 0;
  uint32_t result = 1;
  std::memcpy(&length, answer, 2);
  std::memcpy(&type, answer + 4, 2);
  std::memcpy(&result, answer + 8, 4);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(type, 14);
  EXPECT_EQ(result, 0u);
  // The board lists one message only, so the refused send left no trace.
  EXPECT_EQ(sim.ctl("zrvci messages"), hex(msg) + "\n");

  // A buffer of the whole descriptor length takes the answer without cutting.
  sim.ctl("zrvci answer-status 7");
  ZrvCiSend(h, msg.data(), 60, &status, 0);
  // 16 is the 12-byte answer rounded up to 8-byte units.
  unsigned char whole[16];
  EXPECT_EQ(ZrvCiRecv(h, whole, sizeof whole, &status, &wait), 16);
  EXPECT_EQ(status, ZRVCI_SUCCESS);
  std::memcpy(&result, whole + 8, 4);
  EXPECT_EQ(result, 7u);
  ZrvCiClose(h);
}

TEST(ZrvCi, SendCutsLongMessagesAndRunsOutOfDescriptors) {
  TempRoot root;
  SimProcess sim(root.path(), kServer);
  ZRVCI_HANDLE h = nullptr;
  ASSERT_EQ(ZrvCiCreate(nullptr, &h, 10, 4096, 10, 4096, 0, nullptr), ZRVCI_SUCCESS);
  std::vector<uint8_t> big(5000, 0x5A);
  int status = -1;
  // The cut message is still queued and uses up a descriptor.
  EXPECT_EQ(ZrvCiSend(h, big.data(), 5000, &status, 0), 4096);
  EXPECT_EQ(status, ZRVCI_MESSAGE_TOO_LARGE);
  // Nine more sends take the rest of the ten descriptors.
  for (int i = 1; i < 10; ++i) {
    ZrvCiSend(h, big.data(), 100, &status, 0);
    EXPECT_EQ(status, ZRVCI_SUCCESS) << i;
  }
  EXPECT_EQ(ZrvCiSend(h, big.data(), 100, &status, 0), 0); // the board has taken nothing yet
  EXPECT_EQ(status, ZRVCI_SEND_FULL);
  // The length of the wait does not matter here; entering the driver lets the board run.
  uint32_t wait = 1;
  unsigned char buf[16];
  ZrvCiRecv(h, buf, sizeof buf, &status, &wait); // the board reads and frees the descriptors
  EXPECT_EQ(ZrvCiSend(h, big.data(), 100, &status, 0), 100);
  EXPECT_EQ(status, ZRVCI_SUCCESS);
  ZrvCiClose(h);
}

TEST(ZrvCi, OpenJoinsAChannelByNameAndAResetDisconnectsIt) {
  TempRoot root;
  SimProcess sim(root.path(), kServer);
  char name[ZRVCI_NAME_SIZE];
  ZRVCI_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(ZrvCiCreate(name, &a, 4, 256, 4, 256, 0, nullptr), ZRVCI_SUCCESS);
  // The second handle has its own mapping of the same rings, so a message sent through b is
  // answered to a.
  ASSERT_EQ(ZrvCiOpen(name, &b), ZRVCI_SUCCESS);
  auto msg = trapMessage(40);
  int status = -1;
  EXPECT_EQ(ZrvCiSend(b, msg.data(), 40, &status, 0), 40);
  uint32_t wait = 10;
  unsigned char answer[12];
  EXPECT_EQ(ZrvCiRecv(a, answer, sizeof answer, &status, &wait), 12);
  EXPECT_EQ(status, ZRVCI_MESSAGE_TOO_LARGE); // 16 bytes in the descriptor

  sim.ctl("zrvci reset");
  // The reset is seen through both handles and is checked before the queues are touched.
  EXPECT_EQ(ZrvCiSend(a, msg.data(), 40, &status, 0), 0);
  EXPECT_EQ(status, ZRVCI_ADAPTER_RESET);
  EXPECT_EQ(ZrvCiRecv(b, answer, sizeof answer, &status, nullptr), 0);
  EXPECT_EQ(status, ZRVCI_ADAPTER_RESET);
  // A disconnected channel still has to be closed to release its mapping and device descriptor.
  ZrvCiClose(a);
  ZrvCiClose(b);
}

} // namespace
