// Puts logical-drive focus texts into the order of the drives' numbers, so that pages list the
// drives of a controller in number order whatever order its arrays were walked in.
//
// Each text is parsed as a focus; its array id names the controller's array and its logical-drive
// id the array's logical drive, whose number byte is the sort key. The first text of a number wins
// (a repeated text, or a second text naming the same drive, comes out once). A text that names no
// array or logical drive of the controller is left out. The controller is made current for the
// lookups and the previously current controller is current again afterwards.
#ifndef ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_FOCUS_SORTER_H
#define ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_FOCUS_SORTER_H

#include "services/service_values.h"

#include <cstdint>
#include <map>
#include <string>

class QScsiController;

namespace Service {

class LogicalDriveFocusSorter {
public:
  using const_iterator = TextList::const_iterator;

  LogicalDriveFocusSorter(QScsiController &controller, TextList::const_iterator first, TextList::const_iterator last);
  LogicalDriveFocusSorter(QScsiController &controller, const TextList &texts)
      : LogicalDriveFocusSorter(controller, texts.begin(), texts.end()) {}
  virtual ~LogicalDriveFocusSorter() = default;

  bool isValid() const { return true; }
  const_iterator begin() const { return sorted_.begin(); }
  const_iterator end() const { return sorted_.end(); }
  const TextList &sorted() const { return sorted_; }

private:
  std::map<std::uint8_t, std::string> byNumber_;
  TextList sorted_;
};

// The texts in logical-drive number order (a sorter's output).
TextList sortLogicalDriveFoci(QScsiController &controller, const TextList &texts);

} // namespace Service

#endif
