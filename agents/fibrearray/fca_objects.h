// The fibre-array agent's registry objects: their classes (item tables), the packing of their
// values and the one procedure that creates, compares and writes an object.
//
// Every object lives in `fca_dir` ("fca" under the storage registry root, the frame's working
// directory) as "<class>.<n>[.<n>...]". Its data area holds the values packed in item order,
// aligned to four bytes, then one 32-bit mark word: bit 0 of the mark says that the rebuild poll in
// progress produced the object again.
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_OBJECTS_H
#define ZRV_AGENTS_FIBREARRAY_FCA_OBJECTS_H

#include "fca_list.h"

#include "zrvagent/registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fca {

struct FcaItem {
  const char *name;
  uint16_t length;
  uint8_t type;   // ZRV_ITEM_*
  uint8_t access; // ZRV_ACCESS_RD, or ZRV_ACCESS_RDWR for the three blink times
};

struct FcaClass {
  const char *word; // class word: the object file name's first part
  const FcaItem *items;
  int count;
  int data_size; // values, alignment and the mark word
};

// The classes of the fibre-array and storage-system families.
extern const FcaClass kMiscClass, kHostClass, kArrayClass, kAccelClass, kLogClass, kSnapshotClass, kRsrcVolClass,
    kPhyClass, kThresholdClass, kSpareClass, kChassisClass, kIoSlotClass, kPwrBayClass, kFanClass, kTempClass,
    kBackplaneClass, kFibreAttachClass, kScsiAttachClass;

// The item numbers of the three writable blink times.
constexpr int kPhyBlinkItem = 47, kLogBlinkItem = 13, kArrayBlinkItem = 12;

// "fca/<word>.<n>..." for the class and its instance numbers.
std::string objectPath(const FcaClass &cls, std::initializer_list<int> numbers);

// A value block of one object: the values packed in item order. Each value is given in item
// order; a text is cut to its item less one byte; an octets value records its own length.
class FcaValues {
public:
  explicit FcaValues(const FcaClass &cls);
  FcaValues &i32(int32_t value);
  // A value the model holds as 255 (8-bit) reads -1.
  FcaValues &byte(uint8_t value) { return i32(value == kNotAvailable ? -1 : value); }
  FcaValues &text(const std::string &value);
  FcaValues &octets(const void *bytes, int length);
  // Leaves the next item at zero with length 0.
  FcaValues &skip();
  // Bytes of the block beyond the items (the misc object's poll period).
  FcaValues &raw(size_t offset, const void *bytes, size_t length);

  const std::vector<uint8_t> &data() const { return data_; }
  const std::vector<uint16_t> &lengths() const { return lengths_; }
  int filled() const { return item_; }

private:
  uint8_t *next(int type);
  const FcaClass &cls_;
  std::vector<uint8_t> data_;
  std::vector<uint16_t> lengths_;
  int item_ = 0;
  size_t offset_ = 0;
};

// Creates the object of `path` when it is not on the agent's queue, marks it seen during a
// rebuild poll, and writes it when values are given and they differ from the object's data (all
// but the mark word) or every object is to be written. 0, or -1 when it could not be created or
// written.
int fca_update_object(const std::string &path, const FcaValues *values, const FcaClass &cls);

// After a rebuild: objects not produced again leave the queue, their files are unlinked; the marks
// of the others are cleared.
void fca_sweep_objects();

// The set handler of the three blink times (item 47 of phy, 13 of log, 12 of array).
int fca_blink_set(int phase, obj *object, item_info *item, const void *value, int length);

} // namespace fca

#endif
