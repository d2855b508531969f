// The drive rules and drive-set edits that the array services (creation, expansion, deletion)
// share, with the controller they act on made current by the caller (failed and unassigned drives
// are the capability tests'):
// - capacity: the 32-bit block count of the drive's identify data (offset 4), as 64 bits;
// - smallest data drive of an array: the least capacity of its data drives, 4294967295 for an
//   array without data drives; a drive fits the array when its capacity is at least that.
// Drive-set edits put copies of the controller's own drives into an array and end with the common
// tail: the array's drives given its path, its configuration rebuilt, then the controller's drive
// and array state refreshed (member and spare flags recomputed).
#ifndef ZRV_ARRAYTOOL_SERVICES_ARRAY_DRIVE_RULES_H
#define ZRV_ARRAYTOOL_SERVICES_ARRAY_DRIVE_RULES_H

#include "services/service_base.h"
#include "services/service_values.h"

#include <cstdint>
#include <string>

class ContextCapsule;
class QArray;
class QPhysicalDrive;
class QScsiController;

namespace Service::ArrayRules {

constexpr std::uint64_t NoDataDrive = 4294967295u;

// The controller and the array (null when absent) of a service's focus context.
struct Subjects {
  QScsiController *controller = nullptr;
  QArray *array = nullptr;
};
Subjects subjectsOf(const ContextCapsule *context);

// What an array service keeps: its focus context (owned) and the context's controller and array.
class ArrayServiceSubjects {
public:
  explicit ArrayServiceSubjects(ContextPtr context);
  ~ArrayServiceSubjects();
  // The signature is intact, a controller is held and valid, and so is the array when one is held
  // (or must be).
  bool holdsValid(bool needsArray) const;
  // The array's focus text when one is held, else the controller's.
  std::string subjectText() const;

protected:
  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  QArray *array_ = nullptr;
};

std::uint64_t capacity(const QPhysicalDrive &drive);
std::uint64_t smallestDataDrive(QArray &array);
inline bool fits(std::uint64_t capacity, std::uint64_t smallest) { return capacity >= smallest; }

// The focus text of a model object's path ("" without one).
std::string textOf(const ContextCapsule *context);
std::string textOf(const QPhysicalDrive &drive);
// The texts of the drives of a container, in drive-number order.
template <class Container> TextList textsOf(Container &drives) {
  TextList texts;
  for (QPhysicalDrive &drive : drives)
    texts.push_back(textOf(drive));
  return texts;
}

// The controller's physical drive that a focus text names by its drive id; null when the text
// names none or the controller has no such drive.
QPhysicalDrive *namedDrive(QScsiController &controller, const std::string &focusText);

// Edits of the array's drive sets by drive number (a number the controller does not hold changes
// nothing). They do not run the common tail.
void insertDataDrive(QScsiController &controller, QArray &array, std::uint16_t number);
void removeDataDrive(QArray &array, std::uint16_t number);
void addSpare(QScsiController &controller, QArray &array, std::uint16_t number);
void removeSpare(QArray &array, std::uint16_t number);
void commonTail(QScsiController &controller, QArray &array);

} // namespace Service::ArrayRules

#endif
