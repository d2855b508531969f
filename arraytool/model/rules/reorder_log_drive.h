// Renumbering of a controller's logical drives: exchange the numbers of two positions, close the
// gaps that deleted drives left, or go back to the present numbering. `apply` stores the 32-byte
// order record (byte i = the present number of the drive that is to carry number i, a permutation
// of 0-31) as the data of the controller's cached reorder command, which the save of the edited
// configuration sends.
//
// The object is valid while its controller is and while the controller's logical drives, walked
// array by array in ascending numbers, are the ones it recorded at its last refresh.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_REORDER_LOG_DRIVE_H
#define ZRV_ARRAYTOOL_MODEL_RULES_REORDER_LOG_DRIVE_H

#include <array>
#include <cstdint>
#include <vector>

class QScsiController;

class ReorderLogDrive {
public:
  static constexpr int Positions = 32;
  // One position: the drive that is to take this position's number, and whether one does.
  struct Entry {
    std::uint16_t number;
    std::uint8_t present;
  };

  explicit ReorderLogDrive(QScsiController &controller);
  virtual ~ReorderLogDrive() = default;
  virtual bool isValid() const;

  // The identity of the controller's present numbering.
  void refresh();
  void reset() { refresh(); }
  // Exchanges two positions; a position outside 0-31 leaves the table unchanged.
  void swap(int from, int to);
  // Numbers the drives consecutively from 0 in the ascending order of their present numbers.
  void compact();
  // Writes the order record into the controller's cached reorder command.
  void apply();

  // The order record the table gives (byte i = low byte of entry i's number).
  std::array<std::uint8_t, Positions> record() const;
  const Entry &entry(int position) const { return table_[static_cast<std::size_t>(position)]; }
  const std::vector<std::uint16_t> &numbers() const { return numbers_; }

private:
  std::vector<std::uint16_t> walkNumbers() const;

  QScsiController *controller_;
  std::array<Entry, Positions> table_{};
  std::vector<std::uint16_t> numbers_;
};

#endif
