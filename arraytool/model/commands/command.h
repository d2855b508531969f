// Controller commands.
//
// A command is its own copy-on-write buffer. `read` fills it from the controller, `readPart`
// refreshes a byte range, `write` sends it; after each call `setResult` records the status (and,
// for 240, the library's last-error word as detail) and sets the loaded flag to the success rule:
// status 0 with a buffer that holds data, or status 240 with detail 2.
#ifndef ZRV_ARRAYTOOL_MODEL_COMMAND_H
#define ZRV_ARRAYTOOL_MODEL_COMMAND_H

#include "model/commands/cow_buffer.h"
#include "model/commands/sys_interface.h"

#include <cstdint>

class QCommand : public QCOWBuffer {
public:
  explicit QCommand(int size) : QCOWBuffer(size) {}
  QCommand(const QCommand &) = default;
  QCommand &operator=(const QCommand &other) {
    if (this != &other) {
      QCOWBuffer::operator=(other);
      status_ = other.status_;
      detail_ = other.detail_;
    }
    return *this;
  }
  ~QCommand() override = default;

  virtual int kind() const = 0;
  virtual void read(QSysInterface &sys, std::uint16_t controller) = 0;
  virtual void readPart(QSysInterface &sys, std::uint16_t offset, std::uint16_t length, std::uint16_t controller) = 0;
  virtual void write(QSysInterface &sys, std::uint16_t controller) = 0;

  void setResult(QSysInterface &sys, const int &status);
  int status() const { return status_; }
  std::uint16_t detail() const { return detail_; }

  bool succeeded() const;
  bool isNotPresent() const { return status_ == 1; }
  bool isFailedWithDetail() const { return status_ == 240; }
  bool isHardFailure() const { return status_ == 240 && detail_ != 2; }
  bool isNotSupported() const { return status_ == 255; }
  bool isStatusTwo() const { return status_ == 2; }
  bool isEmptyResult() const { return status_ == 0 && !hasData(); }
  bool hasOtherFailure() const;

  static bool isRangeController(int kind) { return kind >= 1 && kind < 26; }
  static bool isRangeLogicalDrive(int kind) { return kind >= 26 && kind < 36; }
  static bool isRangePhysicalDrive(int kind) { return kind >= 36 && kind < 42; }
  static bool isRangeNonDiskDevice(int kind) { return kind == 42; }
  static bool isRangeBus(int kind) { return kind == 43; }

protected:
  // The shapes shared by the catalogue. `call` fills a scratch buffer and answers the status.
  template <class Call> void standardRead(QSysInterface &sys, Call &&call) {
    QBasicBuffer scratch(size());
    int status = static_cast<int>(call(scratch.data()));
    storeRead(sys, scratch, status);
  }
  template <class Call>
  void standardReadPart(QSysInterface &sys, std::uint16_t offset, std::uint16_t length, Call &&call) {
    QBasicBuffer scratch(size());
    int status = static_cast<int>(call(scratch.data()));
    storeReadPart(sys, scratch, offset, length, status);
  }
  // Guarded write: when `readFirst` and not loaded, the command's own read comes first; the whole
  // buffer is copied out (all 0xDD when not loaded) and sent only when the copy holds data.
  template <class Call> void guardedWrite(QSysInterface &sys, std::uint16_t controller, bool readFirst, Call &&call) {
    if (readFirst && !isLoaded())
      read(sys, controller);
    QBasicBuffer copy = copyOut();
    if (!copy.hasData())
      return;
    int status = static_cast<int>(call(copy.data()));
    setResult(sys, status);
  }

  void storeRead(QSysInterface &sys, const QBasicBuffer &scratch, int status);
  void storeReadPart(QSysInterface &sys, const QBasicBuffer &scratch, std::uint16_t offset, std::uint16_t length,
                     int status);
  // The whole buffer as the `>>` reader gives it (fill bytes when not loaded).
  QBasicBuffer copyOut();
  // Makes the buffer hold exactly `bytes` (size() of them) and records status 0 (fixed contents).
  void storeFixed(QSysInterface &sys, const std::uint8_t *bytes);

private:
  int status_ = 0;
  std::uint16_t detail_ = 0;
};

#endif
