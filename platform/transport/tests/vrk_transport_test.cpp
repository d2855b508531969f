/*
 * Checks how values are packed into a byte buffer and unpacked again, and how framed packets
 * travel through a named pipe. The pipe tests work in a temporary root with its own /dev; those
 * that pass packets send and receive through one handle, so no second process is needed. Test data
 * is built with Items. Malformed frames are written straight to the pipe's descriptor, past the
 * sender's own checks.
 */
#include "vrk_manager.h"
#include "vrk_transport.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>
#include <chrono>
#include <thread>

namespace {

using zrv::testing::TempRoot;
using zrv::vrk::ItemReader;
using zrv::vrk::Items;

TEST(VrkTokens, RoundTripOfEveryLetter) {
  std::vector<unsigned char> buf(VRK_MAX_DATA, 0);
  int n = Tokenize(buf.data(), "%U%L%B%C%X%S", 0xDEADBEEFu, -5, 1, -3, 0xAB, "hello");
  // The result is the number of bytes written; "hello" takes 6 with its terminator, which makes 17
  // in all.
  ASSERT_EQ(n, 4 + 4 + 1 + 1 + 1 + 6);
  // A second call appended after the first decodes as one stream.
  int m = Tokenize(buf.data() + n, "%U%U%S", 208u, 1u, "");
  ASSERT_EQ(m, 9);
  uint32_t u = 0, t = 0, l = 0;
  int32_t s = 0;
  unsigned char b = 0, x = 0;
  signed char c = 0;
  char str[VRK_MAX_DATA], empty[VRK_MAX_DATA];
  int off = DeTokenize(buf.data(), "%U%L%B%C%X%S", &u, &s, &b, &c, &x, str);
  EXPECT_EQ(off, n);
  EXPECT_EQ(u, 0xDEADBEEFu);
  EXPECT_EQ(s, -5);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, -3);
  EXPECT_EQ(x, 0xAB);
  EXPECT_STREQ(str, "hello");
  // Both the offset passed in and the one returned count from the start of the buffer: decoding
  // starts at 17 and ends at 17 + 9 = 26.
  EXPECT_EQ(DeTokenizeWithOffset(buf.data(), "%U%U%S", off, &t, &l, empty), n + m);
  EXPECT_EQ(t, 208u);
  EXPECT_EQ(l, 1u);
  EXPECT_STREQ(empty, "");
}

TEST(VrkTokens, ReadsAndWritesStayInsideTheBuffer) {
  std::vector<unsigned char> buf(VRK_MAX_DATA, 'a');  // no terminator anywhere
  char out[VRK_MAX_DATA];
  EXPECT_EQ(DeTokenize(buf.data(), "%S", out), -1);
  uint32_t v;
  EXPECT_EQ(DeTokenizeWithOffset(buf.data(), "%U", VRK_MAX_DATA - 2, &v), -1);
  EXPECT_EQ(DeTokenizeWithOffset(buf.data(), "%U", VRK_MAX_DATA + 1, &v), -1);
  // The characters alone fill the buffer, so the terminator is the one byte that no longer fits.
  std::string big(VRK_MAX_DATA, 'b');
  EXPECT_EQ(Tokenize(buf.data(), "%S", big.c_str()), -1);
  EXPECT_EQ(Tokenize(buf.data(), "%Q", 1), -1);
  // The test reader refuses items that run past the data it was given.
  ItemReader r(Items().u32(7).bytes());
  EXPECT_EQ(r.u32Item(), 7u);
  EXPECT_TRUE(r.ok());
  // The first item used up all 12 bytes of data, so there is nothing left for this read.
  r.u32Item();
  EXPECT_FALSE(r.ok());
}

TEST(VrkTransport, SendsAndReceivesAPacket) {
  TempRoot root;
  mkdir((root / "/dev").c_str(), 0755);
  int h = OpenVRKTransport("/dev/zrvtest_pipe");
  ASSERT_GE(h, 0);
  struct stat st;
  ASSERT_EQ(stat((root / "/dev/zrvtest_pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  VRK_HEADER_PACKET in{}, out{};
  EXPECT_EQ(ReceiveVRKDataAsyncRaw(h, &in, nullptr, "T"), VRK_TRANSPORT_NOTHING);
  auto data = Items().str("text").bytes();
  out = {1, h, 7, -1, 2001, -106, static_cast<int32_t>(data.size()), nullptr};
  ASSERT_EQ(SendVRKDataRaw(&out, data.data(), "T"), 0);
  // The 0xFF fill gives the check behind the data its meaning: a buffer that started as zeros
  // would pass without being cleared.
  std::vector<unsigned char> buf(VRK_MAX_DATA, 0xFF);
  ASSERT_EQ(ReceiveVRKDataAsyncRaw(h, &in, buf.data(), "T"), 0);
  EXPECT_EQ(in.LocalSequenceNumber, 7);
  EXPECT_EQ(in.opCode, 2001u);
  EXPECT_EQ(in.ReturnCode, -106);
  ASSERT_EQ(in.DataLength, static_cast<int32_t>(data.size()));
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
  EXPECT_EQ(buf[data.size()], 0);  // the rest of the buffer is cleared

  out.DataLength = VRK_MAX_DATA + 1;
  EXPECT_EQ(SendVRKDataRaw(&out, buf.data(), "T"), VRK_TRANSPORT_BAD_ARGUMENT);
  // The length is valid again, so the handle is what the next call has to refuse.
  out.DataLength = 0;
  out.DestHandle = 63;
  EXPECT_EQ(SendVRKDataRaw(&out, nullptr, "T"), VRK_TRANSPORT_BAD_HANDLE);
  CloseVRKTransport(h);
}

TEST(VrkTransport, RefusesMalformedFrames) {
  TempRoot root;
  mkdir((root / "/dev").c_str(), 0755);
  int h = OpenVRKTransport("/dev/zrvtest_pipe");
  ASSERT_GE(h, 0);
  int fd = VRKTransportDescriptor(h);
  struct Case {
    const char *what;
    std::vector<unsigned char> bytes;
  };
  // Builds a bare header of eight 32-bit words, 32 bytes, with the magic first and the data length
  // last; 0xFFFFFF96 is -106 as an unsigned word.
  auto frame = [](uint32_t magic, int32_t length) {
    std::vector<unsigned char> b = Items().word(magic).word(0).word(0).word(0).word(0xFFFFFFFF)
                                       .word(2001).word(0xFFFFFF96).word(uint32_t(length)).bytes();
    return b;
  };
  const Case cases[] = {
      {"bad magic", frame(0x12345678, 0)},
      {"length over the limit", frame(0x314B5256, VRK_MAX_DATA + 1)},
      {"negative length", frame(0x314B5256, -1)},
      {"short header", {0x56, 0x52}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    VRK_HEADER_PACKET in{};
    std::vector<unsigned char> buf(VRK_MAX_DATA);
    EXPECT_EQ(ReceiveVRKDataAsyncRaw(h, &in, buf.data(), "T"), VRK_TRANSPORT_BAD_PACKET);
    // The refused bytes must be gone from the pipe; left there, they would be taken for the start
    // of the next packet.
    EXPECT_EQ(ReceiveVRKDataAsyncRaw(h, &in, buf.data(), "T"), VRK_TRANSPORT_NOTHING);
  }
  CloseVRKTransport(h);
}

TEST(VrkTransport, FramesOnAFullPipeAreNeverTorn) {
  // The pipe is filled to one page short of full with frames of `fill` bytes; then a frame of
  // `last` bytes is sent. Room is counted in pages by the pipe, in bytes by the room check.
  struct Case {
    const char *what;
    size_t fill, last;
    bool readerCatchesUp;
    int sendResult;
  } cases[] = {
      {"too little room: refused before any byte is written", 4096, 8032, false,
       VRK_TRANSPORT_SEND_FAILED},
      {"room in bytes but not in pages: finished once the reader catches up", 4000, 5032, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    mkdir((root / "/dev").c_str(), 0755);
    int h = OpenVRKTransport("/dev/zrvtest_pipe");
    ASSERT_GE(h, 0);
    // A pipe of 65536 bytes has 16 pages, and 15 get a frame. Frames of 4096 leave 4096 bytes, too
    // few for 8032. Frames of 4000 leave 65536 - 60000 = 5536 bytes, enough for 5032 by count, yet
    // the one free page holds only 4096 of them.
    int pages = fcntl(VRKTransportDescriptor(h), F_GETPIPE_SZ) / 4096;
    ASSERT_GE(pages, 2);
    // The sizes in the table include the 32-byte header.
    std::vector<unsigned char> data(c.fill - 32, 'd');
    VRK_HEADER_PACKET out{0, h, 0, -1, 2001, -106, static_cast<int32_t>(data.size()), nullptr};
    for (int i = 0; i < pages - 1; ++i, ++out.LocalSequenceNumber)
      ASSERT_EQ(SendVRKDataRaw(&out, data.data(), "T"), 0) << i;
    size_t expected = c.sendResult == 0 ? size_t(pages) : size_t(pages - 1);
    std::vector<int> seen;  // sequence numbers read back, -1 for a refused (torn) frame
    auto readBack = [&] {
      std::vector<unsigned char> buf(VRK_MAX_DATA);
      for (int i = 0; i < 6000 && seen.size() < expected; ++i) { // at most 30 s
        VRK_HEADER_PACKET in{};
        int r = ReceiveVRKDataAsyncRaw(h, &in, buf.data(), "T");
        if (r == 0) seen.push_back(in.LocalSequenceNumber);
        if (r == VRK_TRANSPORT_BAD_PACKET) seen.push_back(-1);
        if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    std::thread reader;
    if (c.readerCatchesUp)
      reader = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // beyond a first wait
        readBack();
      });
    data.assign(c.last - 32, 'e');
    out.DataLength = static_cast<int32_t>(data.size());
    // This must not be an ASSERT: returning here would destroy a reader thread that is still
    // joinable, which ends the whole program.
    EXPECT_EQ(SendVRKDataRaw(&out, data.data(), "T"), c.sendResult);
    if (reader.joinable())
      reader.join();
    else
      readBack();
    std::vector<int> whole;
    // Frames are numbered from 0 in the order sent, so a lost, torn or reordered one changes the
    // list.
    for (size_t i = 0; i < expected; ++i) whole.push_back(static_cast<int>(i));
    EXPECT_EQ(seen, whole);
    VRK_HEADER_PACKET in{};
    std::vector<unsigned char> buf(VRK_MAX_DATA);
    EXPECT_EQ(ReceiveVRKDataAsyncRaw(h, &in, buf.data(), "T"), VRK_TRANSPORT_NOTHING);
    CloseVRKTransport(h);
  }
}

TEST(VrkTransport, RefusesPipesOthersCanReach) {
  TempRoot root;
  mkdir((root / "/dev").c_str(), 0755);
  mkfifo((root / "/dev/open_pipe").c_str(), 0600);
  // The umask can take rights away from the mode given to mkfifo, so the open rights are set with
  // chmod.
  chmod((root / "/dev/open_pipe").c_str(), 0666);
  root.writeFile("/dev/plain_file", "x", 0600);
  symlink((root / "/dev/target").c_str(), (root / "/dev/link").c_str());
  mkfifo((root / "/dev/target").c_str(), 0600);
  mkfifo((root / "/dev/foreign").c_str(), 0600);
  // Giving a file to another user needs privilege; without it the test stops here.
  ASSERT_EQ(chown((root / "/dev/foreign").c_str(), 65534, 65534), 0);
  for (const char *p : {"/dev/open_pipe", "/dev/plain_file", "/dev/link", "/dev/foreign"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(OpenVRKTransport(p), VRK_TRANSPORT_REFUSED);
  }
  // The link's target opens under its own name, so the link was refused for being a link and not
  // for where it leads.
  int h = OpenVRKTransport("/dev/target");
  EXPECT_GE(h, 0);
  CloseVRKTransport(h);
}

}  // namespace
