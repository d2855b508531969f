// The client routines against the scripted information manager: the controller list with its
// targets, the size words, the refused class and the status texts.
#include "fake_infomgr.h"
#include "infomgr_client.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the client routines against the scripted information manager and checks the lists they
// build, the requests they send and the texts they print. A ClientTest case scripts
// fakeim::state(), calls the client, then reads its results or the call log. SetUp() clears the
// shared fake, and TearDown() fails a case that leaves a handle open, so error paths are checked
// for leaks without code of their own. The status table needs no fake.
class ClientTest : public ::testing::Test {
protected:
  void SetUp() override { fakeim::reset(); }
  void TearDown() override { EXPECT_TRUE(fakeim::state().open.empty()) << "handles left open"; }
};

fakeim::Controller controller(uint16_t slot, uint16_t vendor, int targets) {
  fakeim::Controller c;
  c.info.wSlotNumber = slot;
  c.info.wPciVendorId = vendor;
  c.info.wPciDeviceId = 0xB060;
  c.info.dwPciSubsystemId = 0x409A0E11;
  c.targets = targets;
  return c;
}

TEST_F(ClientTest, ClassWithoutControllersLeavesTheFirstNodeEmpty) {
  ctlr_node first;
  EXPECT_EQ(build_host_ctlr_list(&first, IMC_CLASS_ARRAY), 0);
  // The caller owns the first node, so an empty list still has one; index -1 marks it and keeps it
  // out of the count.
  EXPECT_EQ(first.index, -1);
  EXPECT_EQ(first.next, nullptr);
  EXPECT_EQ(count_ctlr_nodes(&first), 0);
  EXPECT_EQ(count_ctlr_nodes(nullptr), 0);
}

TEST_F(ClientTest, ControllersWithThreeAndZeroTargets) {
  fakeim::state().array = {controller(3, 0x0E11, 3), controller(0, 0x1234, 0)};
  ctlr_node first;
  ASSERT_EQ(build_host_ctlr_list(&first, IMC_CLASS_ARRAY), 0);
  EXPECT_EQ(count_ctlr_nodes(&first), 2);
  EXPECT_EQ(first.slot_number, 3);
  EXPECT_EQ(first.pci_vendor_id, 0x0E11);
  EXPECT_EQ(first.pci_device_id, 0xB060);
  EXPECT_EQ(first.pci_subsystem_id, 0x409A0E11u);
  EXPECT_EQ(first.position, 0);
  std::vector<int> targets;
  for (target_node *t = first.targets; t; t = t->next) targets.push_back(t->index);
  // The fake refuses target index 3, which ends the list after 0, 1 and 2.
  EXPECT_EQ(targets, (std::vector<int>{0, 1, 2}));
  ASSERT_NE(first.next, nullptr);
  EXPECT_EQ(first.next->index, 1);
  EXPECT_EQ(first.next->slot_number, 0);
  EXPECT_EQ(first.next->targets, nullptr);
  // Every information request carries the size word 84.
  for (const std::string &c : fakeim::state().calls) {
    // A prefix test: rfind() from position 0 can match only at the start.
    if (c.rfind("info", 0) == 0) {
      EXPECT_EQ(c, "info 1 84");
    }
  }
  free_ctlr_list(&first);
  // The first node is a local variable, so freeing the list resets it instead of deleting it.
  EXPECT_EQ(first.index, -1);
}

TEST_F(ClientTest, FailedHostInformationClosesEverything) {
  fakeim::state().array = {controller(1, 0x0E11, 1)};
  // The failure comes after the root and the controller were opened, so TearDown() proves that
  // both were closed.
  fakeim::state().array[0].failOpen = true;
  ctlr_node first;
  EXPECT_EQ(build_host_ctlr_list(&first, IMC_CLASS_ARRAY), -1);
}

TEST_F(ClientTest, RootThatCannotOpenIsAFailureWithItsText) {
  fakeim::state().rootsFail = true;
  ctlr_node first;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(build_host_ctlr_list(&first, IMC_CLASS_FIBRE), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Open of Parent Object failed. \nERROR: Not Present\n");
}

TEST_F(ClientTest, SizeWordsByInformationType) {
  fakeim::state().array = {controller(1, 0x0E11, 0)};
  IM_HANDLE root = 0, ctl = 0;
  ASSERT_EQ(open_or_enum_object(nullptr, IMC_CLASS_ARRAY, &root, 0), 0);
  ASSERT_EQ(open_or_enum_object(&root, IM_RELATION_CONTROLLERS, &ctl, 0), 0);
  uint8_t buffer[128];
  // The statuses are ignored: the fake refuses types 2 and 5, but logs the size word before it
  // does.
  for (uint32_t type : {1u, 2u, 5u}) get_object_info(ctl, type, buffer);
  auto &calls = fakeim::state().calls;
  // Only the last three entries count; opening the root and the controller logged two before them.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"info 1 84", "info 2 20", "info 5 0"}));
  infomgr_close(ctl);
  infomgr_close(root);
}

TEST_F(ClientTest, OnlyClassesOneAndTwoAreOpened) {
  IM_HANDLE h = 0;
  EXPECT_EQ(open_or_enum_object(nullptr, 4, &h, 0), -1);
  // The fake logs even a class it refuses, so an empty log shows that the client itself turned
  // class 4 away.
  EXPECT_TRUE(fakeim::state().calls.empty());
}

TEST(StatusText, Table) {
  // Texts are compared byte for byte, spelling and spacing included; status 5 stands for codes
  // without a text.
  struct Case {
    IM_STATUS status;
    const char *printed;
  } cases[] = {
      {1, "ERROR: Buffer size too small\n"},
      {3, "ERROR: No More Objects\n"},
      {0x80000005u, "ERROR: Invalid Paramater\n"},
      {0x80000007u, "ERROR: Not Present\n"},
      {0x8000000Au, "ERROR: Insufficient Rights\n"},
      {5, "ERROR: Error 0x5 not defined!                               This should not be seen\n"},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    print_infomgr_status(c.status);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << std::hex << c.status;
  }
}

} // namespace
