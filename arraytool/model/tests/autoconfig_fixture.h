// The automatic configuration's tests over the fake controller: a controller without a family
// whose RAID tables (the offered one and the model one) a test chooses, drives of given sizes at
// any port, and arrays from the aspect fixture.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_AUTOCONFIG_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_AUTOCONFIG_FIXTURE_H

#include "aspect_fixture.h"

#include "families/local_controllers.h"
#include "families/raid_table.h"
#include "raid/raid.h"

#include <initializer_list>
#include <memory>
#include <vector>

// A RAID table of exactly the given level codes (standard stripe sizes; ZPR's row for code 5),
// with RAID 5's default stripe size set when `raid5Default` is not 0.
inline ControllerRaidTable *raidTableOf(const std::vector<int> &codes, std::uint16_t raid5Default = 0) {
  auto *table = new ControllerRaidTable;
  for (int code : {0, 1, 2, 3}) {
    std::unique_ptr<Raid> level(createRaid(code));
    bool wanted = false;
    for (int c : codes)
      wanted = wanted || c == code;
    if (!wanted)
      table->removeRaid(*level);
  }
  for (int c : codes)
    if (c == 5) {
      std::unique_ptr<Raid> zpr(createRaid(5));
      table->addRaid(*zpr, kZprRaidTableRow.sizes, kZprRaidTableRow.count, kZprRaidTableRow.defaultSize);
    }
  if (raid5Default && table->supportsRaid(3)) {
    std::unique_ptr<Raid> raid5(createRaid(3));
    table->setDefaultStripeSize(*raid5, raid5Default);
  }
  return table;
}

// Offers the levels of `offered` (getRaidTable: what new logical drives may use, and every level
// but ZPR is supported through it) and carries the model table `model` (createRaidTable: stripe
// sizes, and ZPR support).
class TableBehaviour : public QDefaultController {
public:
  TableBehaviour(std::vector<int> offered, std::vector<int> model, std::uint16_t raid5Default = 0)
      : offered_(std::move(offered)), model_(std::move(model)), raid5Default_(raid5Default) {}
  ControllerRaidTable *createRaidTable() const override { return raidTableOf(model_, raid5Default_); }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const override {
    return std::unique_ptr<ControllerRaidTable>(raidTableOf(offered_, raid5Default_));
  }
  QAbstractController *clone() const override { return new TableBehaviour(*this); }

private:
  std::vector<int> offered_, model_;
  std::uint16_t raid5Default_;
};

class AutoConfigTest : public AspectTest {
protected:
  // A drive at (port, target) of `blocks` blocks.
  void addDriveAt(int port, int target, std::uint32_t blocks = 100000, bool failed = false) {
    physicalDrive(128 + port * 16 + target, 512, blocks, "X");
    controller.physicalDrives().insert(
        QPhysicalDrive(own, std::uint8_t(port), std::uint8_t(target), 7, false, failed));
  }
  // `count` drives of `blocks` blocks at port 0, targets 0 up.
  void addDrives(int count, std::uint32_t blocks = 100000) {
    for (int t = 0; t < count; ++t)
      addDrive(t, blocks);
  }
  void useTables(std::vector<int> offered, std::vector<int> model, std::uint16_t raid5Default = 0) {
    controller.setBehaviour(TableBehaviour(std::move(offered), std::move(model), raid5Default));
  }
};

#endif
