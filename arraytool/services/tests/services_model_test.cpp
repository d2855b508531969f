// The framework over a real model: the key-to-context converter and the error converter on a
// controller with one array of three members (drives 0-2) holding logical drives 0 and 1.
#include "services/controller_image.h"
#include "services/service_factory.h"
#include "services/error_converter.h"
#include "services/image_source.h"
#include "services/type_conversion.h"

#include "model/commands/data_atoms.h"

#include "model/commands/error.h"
#include "model/tests/loaded_controller_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An image context whose working controller is the fixture's.
struct ImageContext : ContextCapsule, Service::ImageControllerSource {
  // Not owned. A clone copies the pointer, so all copies of the context refer to the same
  // controller.
  QScsiController *working = nullptr;
  ImageContext *clone() const override { return new ImageContext(*this); }
  QScsiController *workingController() const override { return working; }
};

// Adds an image context to the loaded controller, and two helpers that run a focus or an error
// through its converter.
class ServicesOnModel : public LoadedControllerTest {
protected:
  ImageContext image;
  void SetUp() override {
    LoadedControllerTest::SetUp();
    // Set before a test calls path(), because the converter takes its controller from this image.
    image.working = &controller;
    // Drive 9 is a spare of array 0 and no member of it.
    controller.physicalDrives().insert(QPhysicalDrive(own, 0, 9, 7, false, false));
    QArray *array = controller.arrays().get(0);
    // The controller and the array each hold their own object for drive 9, so a test can tell by
    // address which of the two a lookup returned.
    array->spareDrives().insert(QPhysicalDrive(own, 0, 9, 7, false, false));
    array->setContext(own);
  }
  // Uses a new converter for each focus, so no part of an earlier path can remain. The visit hands
  // over the parts of the focus, and result() then gives up the finished path.
  std::unique_ptr<OnePathContext> path(const char *focus) {
    KeyToPathContextConverter converter(image);
    EXPECT_TRUE(converter.isValid());
    Glue::Focus(focus).visit(converter);
    return converter.result();
  }
  // Returns the texts in the order the converter produces them, and checks on the way that each
  // resulting error keeps the code of its source.
  std::vector<std::string> convert(const QError &error) {
    Service::TypeConversion::ErrorConverter converter(controller, error);
    std::vector<std::string> texts;
    for (const Glue::JError &e : converter) {
      EXPECT_EQ(e.code(), error.code());
      texts.push_back(e.text());
    }
    return texts;
  }
};

TEST_F(ServicesOnModel, FocusBecomesThePathUnderTheWorkingController) {
  QArray *array = controller.arrays().get(0);
  ASSERT_NE(array, nullptr);

  auto ld = path("CTR0005-ARY0000-LD0001-");
  EXPECT_EQ(ld->controller(), &controller); // whatever id the focus names
  EXPECT_EQ(ld->array(), array);
  EXPECT_EQ(ld->getLogicalDrive(), array->logicalDrives().get(1));

  // Logical drives are looked up only through an array, so a focus that names none leaves the
  // drive null although the controller has a logical drive 1.
  auto noArray = path("CTR0000-LD0001-");
  EXPECT_EQ(noArray->array(), nullptr);
  EXPECT_EQ(noArray->getLogicalDrive(), nullptr);

  // With an array in the focus the drive comes from that array, and without one it comes from the
  // controller's own list.
  auto member = path("CTR0000-ARY0000-PHY0001-");
  EXPECT_EQ(member->getPhysicalDrive(), array->physicalDrives().get(1));
  auto loose = path("CTR0000-PHY0002-");
  EXPECT_EQ(loose->getPhysicalDrive(), controller.physicalDrives().get(2));
  // Drive 9 is no member of the array, so it is found only because the spares are searched as
  // well.
  EXPECT_EQ(path("CTR0000-ARY0000-PHY0009-")->getPhysicalDrive(), array->spareDrives().get(9));
  EXPECT_EQ(path("CTR0000-ARY0000-PHY0007-")->getPhysicalDrive(), nullptr);
  // There is no array 3, so the logical drive below it stays null instead of being taken from
  // another array.
  EXPECT_EQ(path("CTR0000-ARY0003-LD0000-")->getLogicalDrive(), nullptr);

  auto tape = path("CTR0000-TAPE0003-SWTH0001-");
  EXPECT_EQ(tape->getTapeDevice(), nullptr);
  EXPECT_EQ(tape->getSwitch(), nullptr);

  auto empty = path("");
  EXPECT_EQ(empty->controller(), &controller);
  EXPECT_EQ(empty->array(), nullptr);

  // The focus-path converter of the factory does the same.
  auto converted = Service::focusPathContext(image, Glue::Focus("ARY0000-LD0000-"));
  // The converter returns the general context type, so the cast also proves that a path context
  // was built.
  auto *parts = dynamic_cast<OnePathContext *>(converted.get());
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->getLogicalDrive(), array->logicalDrives().get(0));

  // A source that is no image context finds nothing.
  OnePathContext plain;
  // OnePathContext does not implement ImageControllerSource, so there is no working controller to
  // search. Visiting still works and yields a path whose drive is null.
  KeyToPathContextConverter none(plain);
  EXPECT_FALSE(none.isValid());
  Glue::Focus("ARY0000-PHY0001-").visit(none);
  EXPECT_EQ(none.result()->getPhysicalDrive(), nullptr);
}

TEST_F(ServicesOnModel, ErrorConverterNamesTheMostSpecificObjects) {
  QError drives(271);
  // Added as 2 and then 0 but expected as 0 and then 2, so the results follow the drive numbers
  // and not the order of the calls.
  drives.addPhysicalDrive(2);
  drives.addPhysicalDrive(0);
  const auto loose = convert(drives);
  ASSERT_EQ(loose.size(), 2u);
  EXPECT_NE(loose[0].find("PHY0000-"), std::string::npos);
  EXPECT_NE(loose[1].find("PHY0002-"), std::string::npos);
  EXPECT_EQ(loose[0].find("ARY"), std::string::npos) << loose[0]; // the controller-level drive

  QError inArray(271);
  inArray.addPhysicalDrive(1);
  inArray.addArray(0);
  inArray.addLogicalDrive(0);
  const auto through = convert(inArray);
  // Physical drives come before logical drives, and those come before arrays. Only the first kind
  // that leads to an object gives results.
  ASSERT_EQ(through.size(), 1u); // drives only, though logical drives and arrays are named too
  EXPECT_NE(through[0].find("ARY0000-PHY0001-"), std::string::npos) << through[0];

  QError spare(270);
  spare.addPhysicalDrive(9);
  spare.addArray(0);
  const auto spareTexts = convert(spare);
  ASSERT_EQ(spareTexts.size(), 1u);
  // The array's spares count as its drives here, so the text names the array as well.
  EXPECT_NE(spareTexts[0].find("ARY0000-PHY0009-"), std::string::npos) << spareTexts[0];
  QError notInArray(270);
  notInArray.addPhysicalDrive(2);
  notInArray.addArray(1); // no such array: the controller-level drive
  ASSERT_EQ(convert(notInArray).size(), 1u);
  EXPECT_EQ(convert(notInArray)[0].find("ARY"), std::string::npos);

  QError logical(272);
  logical.addLogicalDrive(1);
  logical.addLogicalDrive(9); // held by no array: skipped
  logical.addArray(0);
  const auto lds = convert(logical);
  // Drive 1 is found in array 0 and drive 9 in none, which leaves one result. The array is not
  // reported separately because a logical drive was found.
  ASSERT_EQ(lds.size(), 1u);
  EXPECT_NE(lds[0].find("ARY0000-LD0001-"), std::string::npos) << lds[0];

  QError orphan(272);
  orphan.addLogicalDrive(9);
  orphan.addArray(0);
  const auto arrays = convert(orphan);
  // The only logical drive named does not exist, so the converter falls back to the array.
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_NE(arrays[0].find("ARY0000-"), std::string::npos);
  EXPECT_EQ(arrays[0].find("LD"), std::string::npos);

  QError controllers(514);
  controllers.addController(3);
  controllers.addController(7);
  // Two controller numbers still give one error, since the converter works on the one controller
  // it was given.
  EXPECT_EQ(convert(controllers).size(), 1u);

  QError nothing(777);
  // An error that names no object still gives one entry with an empty text, so its code is not
  // lost.
  EXPECT_EQ(convert(nothing), std::vector<std::string>{""});

  QError missingDrive(271);
  missingDrive.addPhysicalDrive(40);
  // A drive that cannot be found ends the same way as no drive at all.
  EXPECT_EQ(convert(missingDrive), std::vector<std::string>{""});
}

TEST_F(ServicesOnModel, AtomConversionsReadTheCurrentController) {
  using namespace Service::TypeConversion;
  // The atoms below read fixed offsets of this reply: byte 8 set to 1 gives DISABLE, and the
  // 32-bit value 6 at offset 32 gives 166.
  cacheStatus[8] = 1;
  putLE<std::uint32_t>(cacheStatus, 32, 6);
  putLE<std::uint8_t>(cacheStatus, 0, 0);
  // The atoms take no controller argument and read from the current one, so it has to be selected
  // first.
  controller.makeCurrent();
  controller.cache().discard(); // read the changed replies anew
  EXPECT_EQ(toEnableChoice(QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 8>()), Option::DISABLE);
  EXPECT_EQ(toCacheStateChoice(QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 32>()), 166);
  using Rebuild = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 14>;
  for (const auto &[byte, choice] : {std::pair{118, 55}, std::pair{128, 55}, std::pair{64, 77}, std::pair{100, 0}}) {
    // The value is written through one temporary atom and read through another, so both must reach
    // the same data of the current controller. Bytes 118 and 128 give the same choice, and 100 has
    // none.
    Rebuild().write(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(toPriorityChoice(Rebuild()), choice) << byte;
  }
}

TEST_F(ServicesOnModel, SlotTextRestoresTheCurrentController) {
  QScsiController other{sys, 151, caps};
  // Makes a different controller current, so the test can see whether slotText() puts it back
  // after reading from the one passed in.
  other.makeCurrent();
  const std::string text = Service::TypeConversion::slotText(controller);
  EXPECT_EQ(QScsiController::current(), &other);
  // A controller without a family reports no slot number.
  EXPECT_EQ(text, controller.behaviour().hasSlotNumber() ? std::to_string(controller.getSlotNumber()) : "");
}

} // namespace
