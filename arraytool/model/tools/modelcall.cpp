// modelcall: reads every array controller of the host through the storage model and prints what
// it found, one line per controller, array, logical drive, physical drive and tape device.
// A test aid (not installed): the host root comes from ZRV_ROOT like every other program.
//
//   modelcall [--no-lock] [--save] COMMAND [KEY] [ARGS]
//   COMMAND: dump   the controllers' configuration
//            faults the configuration faults of each controller, array and logical drive; a
//                   fault that names drives is written CODE(B:T,...)
//            and the editing commands of modelcall_edits.cpp, which plan a change on a working
//            copy of one controller (KEY required); with --save the copy is saved and re-read.
//            lock KEY EVENT...   lock events on one controller (modelcall_lock.cpp), without the
//                   image lock and without a re-read
// Under a shown controller, "held KEY type T" names the partner that redundancy holds back.
//
// Each controller is copied, its lock acquired as a configuration image does (--no-lock skips
// that), and re-read through a system controller.
#include "controller/system_controller.h"
#include "discovery/discovery_engine.h"
#include "drives/physical_drive.h"
#include "drives/tape_device.h"
#include "faults/fault_list.h"
#include "model/commands/firmware_version.h"
#include "tools/modelcall_edits.h"
#include "tools/modelcall_lock.h"
#include "tools/modelcall_hosts.h"
#include "rules/logical_drive_attribute_map.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "controller/scsi_controller.h"

namespace {

std::string libraryPath() {
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, std::size_t(n)) : std::string("modelcall");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../lib/libYSKA.so";
}

template <class Range> std::string joined(const Range &items) {
  std::string text;
  for (const auto &item : items)
    text += (text.empty() ? "" : ",") + item;
  return text.empty() ? "-" : text;
}

std::string codes(const QErrorList &list) {
  std::vector<std::string> items;
  for (const QError &e : list)
    items.push_back(std::to_string(e.code()));
  return joined(items);
}

std::string position(int bus, int target) { return std::to_string(bus) + ":" + std::to_string(target); }

std::string positions(const QDriveBitmap &map) {
  std::vector<std::string> items;
  for (int bus = 0; bus < map.busCount(); ++bus)
    for (int target = 0; target < map.drivesPerBus(); ++target)
      if (map.contains(bus, target))
        items.push_back(position(bus, target));
  return joined(items);
}

std::string positions(const QContainer<QPhysicalDrive> &drives) {
  std::vector<std::string> items;
  for (std::uint16_t n = 0; n < 64; ++n)
    if (const QPhysicalDrive *drive = drives.get(n))
      items.push_back(position(drive->getPort(), drive->getTarget()));
  return joined(items);
}

// A drive's transfer mode, actual and negotiated width.
struct TransferText : QPhysDrivePropertyReceiver {
  int mode = 0, actual = 0, negotiated = 0;
  void setTransferClass(int value) override { mode = value; }
  void setWideFlag(int value) override { actual = value; }
  void setThirdFlag(int value) override { negotiated = value; }
};

std::string transferAndLocation(const QPhysicalDrive &drive) {
  TransferText transfer;
  drive.getTransferProperties(transfer);
  std::uint8_t box = 0, bay = 0;
  bool known = false;
  drive.getBox(box);
  drive.getBay(bay);
  drive.hasLocation(known);
  return " transfer " + std::to_string(transfer.mode) + " width " + std::to_string(transfer.actual) + "/" +
         std::to_string(transfer.negotiated) + " box " + std::to_string(box) + " bay " + std::to_string(bay) +
         " location " + (known ? "known" : "unknown");
}

// A tape's status and, as far as it reports them, its serial number, product and vendor.
struct TapeText : ITapeDevicePropertyReceiver {
  std::string text;
  void status(int value) override { text += " status " + std::to_string(value); }
  void serialNumber(const std::string &value) override { text += " serial " + value; }
  void productId(const std::string &value) override { text += " product " + value; }
  void vendorId(const std::string &value) override { text += " vendor " + value; }
};

void dump(QSystemController &controller, std::ostream &out) {
  CurrentScope guard(controller);
  QError blocking;
  bool configurable = controller.canConfigure(blocking);
  out << "controller " << controller.getKey() << " slot " << controller.getSlotNumber() << " type "
      << int(controller.getControllerTypeCode()) << " firmware "
      << (currentFirmwareText().empty() ? "-" : currentFirmwareText()) << " errors "
      << codes(controller.getStatusErrors()) << " configurable "
      << (configurable ? std::string("yes") : "no " + std::to_string(blocking.code())) << "\n";
  guard.select(controller);

  auto &arrays = controller.arrays();
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i) {
    QArray *array = arrays.get(arrays.labelAt(i));
    if (!array)
      continue;
    out << "array " << int(array->number()) << " members " << positions(array->physicalDrives()) << " spares "
        << positions(array->spareDrives()) << " capacity " << array->capacity() << " unused "
        << array->unusedSpace() << "\n";
  }
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i) {
    QArray *array = arrays.get(arrays.labelAt(i));
    if (!array)
      continue;
    auto &drives = array->logicalDrives();
    for (std::uint16_t j = 0; j < drives.labelCount(); ++j) {
      QLogicalDrive *ld = drives.get(drives.labelAt(j));
      if (!ld)
        continue;
      out << "ld " << int(ld->getNumber()) << " array " << int(array->number()) << " raid "
          << int(ld->getFaultTolerance()) << " stripe " << ld->getStripeSize() << " size " << ld->getSize()
          << " start " << ld->getStartOffset() << " members " << positions(ld->getDataDrives()) << " spares "
          << positions(ld->getSpareDrives()) << " status "
          << int(ldfield::Status(ld->getNumber(), &controller.cache()).get()) << " errors "
          << codes(ld->errorList()) << "\n";
    }
  }
  for (std::uint16_t n = 0; n < 64; ++n) {
    QPhysicalDrive *drive = controller.physicalDrives().get(n);
    if (!drive)
      continue;
    pdfield::TotalBlocks blocks;
    drive->fillPortKey(blocks);
    const char *role = drive->isArrayMember() ? "member" : drive->isSpare() ? "spare" : "unassigned";
    out << "drive " << position(drive->getPort(), drive->getTarget()) << " blocks " << blocks.get() << " usable "
        << QArray::usableBlocks(*drive) << " geometry " << int(drive->getHeads()) << "/"
        << drive->getSectorsPerTrack() << "/" << drive->getCylinders() << " role " << role << " errors "
        << codes(drive->errorList()) << transferAndLocation(*drive) << "\n";
  }
  for (auto t = controller.getTapeDevicesBegin(); t != controller.getTapeDevicesEnd(); ++t) {
    TapeText properties;
    t->getProperties(properties);
    out << "tape " << position(t->getPort(), t->getTarget()) << " errors -" << properties.text << "\n";
  }
  printHostLines(controller, out);
}

// A fault list as codes, each followed by the drives it names: 1026(0:4,1:0).
std::string faultText(const QErrorList &list) {
  std::vector<std::string> items;
  for (const QError &e : list) {
    std::string item = std::to_string(e.code());
    if (e.hasPhysicalDrives()) {
      std::vector<std::string> drives;
      for (std::uint16_t n : e.physicalDrives())
        drives.push_back(position(n / 16, n % 16));
      item += "(" + joined(drives) + ")";
    }
    items.push_back(item);
  }
  return joined(items);
}

void faults(QSystemController &controller, std::ostream &out) {
  CurrentScope guard(controller);
  out << "controller " << controller.getKey() << " faults " << faultText(FaultList(controller).list()) << "\n";
  guard.select(controller);
  auto &arrays = controller.arrays();
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i)
    if (QArray *array = arrays.get(arrays.labelAt(i)))
      out << "array " << int(array->number()) << " faults " << faultText(FaultList(*array).list()) << "\n";
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i) {
    QArray *array = arrays.get(arrays.labelAt(i));
    if (!array)
      continue;
    auto &drives = array->logicalDrives();
    for (std::uint16_t j = 0; j < drives.labelCount(); ++j)
      if (QLogicalDrive *ld = drives.get(drives.labelAt(j)))
        out << "ld " << int(ld->getNumber()) << " faults " << faultText(FaultList(*ld).list()) << "\n";
  }
}

int usage() {
  std::cerr << "usage: modelcall [--no-lock] [--save] COMMAND [KEY] [ARGS]\n"
               "commands: dump, faults, lock" << editCommandNames() << "\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  bool lock = true, save = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--no-lock")
      lock = false;
    else if (word == "--save")
      save = true;
    else
      words.push_back(word);
  }
  if (words.empty())
    return usage();
  const std::string command = words[0];
  const EditCommand *edit = findEditCommand(command);
  if (command != "dump" && command != "faults" && command != "lock" && !edit)
    return usage();
  if (command == "lock" && words.size() < 3)
    return usage();
  if (edit && (words.size() > 2 + edit->arguments || words.size() + edit->optional < 2 + edit->arguments))
    return usage();
  long key = -1;
  if (words.size() > 1) {
    char *end = nullptr;
    key = std::strtol(words[1].c_str(), &end, 10);
    if (words[1].empty() || *end != 0 || key < 0) {
      std::cerr << "modelcall: no controller with key " << words[1] << "\n";
      return 1;
    }
  }

  DiscoveryEngineImpl engine(libraryPath());
  engine.discoverAll();
  bool found = false;
  for (const auto &[handle, held] : engine.controllers()) {
    QScsiController copy(held);
    if (key >= 0 && copy.getKey() != std::uint16_t(key))
      continue;
    found = true;
    if (command == "lock")
      return runLockCommand(copy, std::vector<std::string>(words.begin() + 2, words.end()), std::cout);
    if (lock)
      copy.acquireLock();
    QSystemController controller(copy);
    controller.reread();
    // The re-read starts a fresh status list; the pairing's mark belongs to discovery.
    if (held.getStatusErrors().containsCode(RedundantStatusCodeTable[0]))
      controller.addRedundantStatus(0);
    if (edit) {
      // Plan on a working copy, as a configuration image would; the re-read controller stays as
      // read until the copy is saved.
      QSystemController working(controller);
      std::vector<std::string> arguments(words.begin() + 2, words.end());
      int status = edit->run(working, arguments, std::cout);
      if (status == 0 && save)
        status = saveAndReread(working, controller, std::cout);
      return status;
    }
    if (command == "faults")
      faults(controller, std::cout);
    else
      dump(controller, std::cout);
    if (command == "dump" && engine.isRedundantPartner(held)) {
      QScsiController partner = engine.getRedundantPartner(held);
      std::cout << "held " << partner.getKey() << " type " << int(partner.getControllerTypeCode()) << "\n";
    }
  }
  if (key >= 0 && !found) {
    std::cerr << "modelcall: no controller with key " << key << "\n";
    return 1;
  }
  return 0;
}
