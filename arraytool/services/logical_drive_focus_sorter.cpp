/*
 * Orders focus texts by the number of the drive each one names. The constructor does all the work:
 * it resolves each text through the controller's arrays, files it in a map under the drive's
 * number, and then copies the map out in ascending order.
 */
#include "services/logical_drive_focus_sorter.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/commands/glue.h"

namespace Service {

namespace {
// A focus id that can name a container place (absent ids are -1).
bool inRange(std::int32_t id) { return id >= 0 && id <= 0xFFFF; }
} // namespace

LogicalDriveFocusSorter::LogicalDriveFocusSorter(QScsiController &controller, TextList::const_iterator first,
                                                 TextList::const_iterator last) {
  for (auto text = first; text != last; ++text) {
    const Glue::Focus focus(*text);
    // Checked before the casts, because an absent id of -1 would become 65535 and be looked up as
    // a real label.
    if (!inRange(focus.arrayId()) || !inRange(focus.logicalDriveId()))
      continue;
    QArray *array = controller.arrays().get(static_cast<std::uint16_t>(focus.arrayId()));
    if (!array)
      continue;
    const QLogicalDrive *drive = array->logicalDrives().get(static_cast<std::uint16_t>(focus.logicalDriveId()));
    if (!drive)
      continue;
    byNumber_.emplace(drive->getNumber(), *text); // the first text of a number stays
  }
  // Texts for drives 3, 1 and 3 come out as the one for 1 and the first one for 3.
  for (const auto &[number, text] : byNumber_)
    sorted_.push_back(text);
}

TextList sortLogicalDriveFoci(QScsiController &controller, const TextList &texts) {
  return LogicalDriveFocusSorter(controller, texts).sorted();
}

} // namespace Service
