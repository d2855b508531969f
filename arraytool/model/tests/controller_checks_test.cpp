// The configuration gate over a fake controller: the order of its blocking errors and the lock
// statuses; the feature checks of a controller without a family.
#include "drive_fixture.h"

#include "controller/scsi_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

class ControllerChecksTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};

  void SetUp() override {
    FakeDriveController::SetUp();
    controller.makeCurrent();
  }
};

TEST_F(ControllerChecksTest, GateReportsTheFirstBlockingError) {
  QError error;
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 279) << "the default model's lock is free, not held by this station";
  auto controllers = error.controllers();
  EXPECT_EQ(std::set<std::uint16_t>(controllers.begin(), controllers.end()).count(controller.getKey()), 1u)
      << "the error names the controller";

  controller.addError(290);
  controller.addError(298);
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 298) << "298 before 290";
  controller.clearErrors();
  controller.addError(290);
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 290);
  controller.clearErrors();

  fake.on(60, [](FakeCall &) { return IfaceResult(0); }); // the library reports it inactive
  EXPECT_FALSE(controller.canConfigure(error));
  EXPECT_EQ(error.code(), 518) << "a dropped controller before its lock";
}

TEST_F(ControllerChecksTest, LockStatusesAndOddValues) {
  struct Case {
    std::int32_t status, error;
  } cases[] = {{1, 280}, {2, 279}, {3, 278}, {4, 281}, {5, 278}, {-1, 278}};
  for (const Case &c : cases)
    EXPECT_EQ(QScsiController::lockStatusError(c.status), c.error) << c.status;
}

TEST_F(ControllerChecksTest, FeatureChecksOfTheDefaultModel) {
  QError error;
  EXPECT_FALSE(controller.checkVlpSupport(error));
  EXPECT_EQ(error.code(), 1091);
  QError untouched(7);
  EXPECT_TRUE(controller.checkSpareManagementSupport(untouched));
  EXPECT_EQ(untouched.code(), 7) << "a passing check leaves the error alone";
  EXPECT_FALSE(controller.checkReorderSupport(error));
  EXPECT_EQ(error.code(), 1105);
  std::uint16_t count = 9;
  controller.getArrayCount(count);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(controller.hasAnyLogicalDrive());
}

} // namespace

namespace {

// The status errors of a controller without drives, from the cache status word (at 32) and code
// (at 36): a code counts only while bit 0 of the word is clear and bit 1 or 2 is set.
TEST_F(ControllerChecksTest, StatusErrorsFromTheCacheStatus) {
  struct Case {
    std::uint32_t word;
    std::uint16_t code;
    std::set<std::int32_t> errors;
  } cases[] = {
      {0b00010, 17, {267, 261}}, // bit 0 clear, bit 1 set: array memory
      {0b00011, 17, {267}},      // bit 0 set: no cache status error
      {0b00100, 18, {267, 262}},
      {0b00010, 0, {267, 286}},
      {0b00010, 1, {267, 772}}, // the battery warning, once although the batteries are charged
      {0b00010, 99, {267}},     // a code without an error
      {0b11000, 17, {267, 771, 259}},
  };
  for (const Case &c : cases) {
    putLE<std::uint32_t>(cacheStatus, 32, c.word);
    putLE<std::uint16_t>(cacheStatus, 36, c.code);
    controller.cache().discard();
    controller.clearErrors();
    controller.evaluateStatus();
    std::set<std::int32_t> found;
    std::size_t listed = 0;
    for (const QError &e : controller.getStatusErrors()) {
      found.insert(e.code());
      ++listed;
    }
    EXPECT_EQ(found, c.errors) << "word " << c.word << " code " << c.code;
    EXPECT_EQ(listed, c.errors.size()) << "each error listed once";
  }
}

// 269: fail-safe enabled for the controller's slot (first word) while the second word lacks the
// slot's bit; a slot above 31 has no fail-safe bits.
TEST_F(ControllerChecksTest, FailSafeMisconfiguration) {
  struct Case {
    std::uint32_t slot, first, second;
    bool misconfigured;
  } cases[] = {
      {5, 1u << 5, 0, true},
      {5, 1u << 5, 1u << 5, false},
      {5, 0, 0, false},
      {5, 1u << 4, 0, false},
      {40, 0xFFFFFFFFu, 0, false},
  };
  for (const Case &c : cases) {
    fake.on(40, [&c](FakeCall &) { return IfaceResult(c.slot); });
    fake.on(38, [&c](FakeCall &call) {
      std::uint32_t words[2] = {c.first, c.second};
      std::memcpy(call.ptr(1), words, sizeof words);
      return IfaceResult(0);
    });
    EXPECT_EQ(controller.isFailSafeMisconfigured(), c.misconfigured) << c.slot << " " << c.first << " " << c.second;
    controller.clearErrors();
    controller.evaluateStatus();
    EXPECT_EQ(controller.getStatusErrors().containsCode(269), c.misconfigured);
  }
}

} // namespace
