/*
 * Puts the outcome of a controller call into a command, first the bytes and then the status,
 * because status 0 counts as success only when the buffer already holds data.
 */
#include "model/commands/command.h"

void QCommand::setResult(QSysInterface &sys, const int &status) {
  status_ = status;
  detail_ = 0;
  // The detail was reset to 0 above, so a 240 whose word cannot be fetched counts as a hard
  // failure.
  if (status_ == 240) {
    std::uint16_t word = 0;
    if (sys.GetErrorResultCode(word))
      detail_ = word;
  }
  setLoaded(succeeded());
}

bool QCommand::succeeded() const { return (status_ == 0 && hasData()) || (status_ == 240 && detail_ == 2); }

bool QCommand::hasOtherFailure() const {
  if (succeeded())
    return false;
  return !(status_ == 240 || status_ == 1 || status_ == 2 || status_ == 255 || isEmptyResult());
}

void QCommand::storeRead(QSysInterface &sys, const QBasicBuffer &scratch, int status) {
  seek(0);
  *this << scratch;
  setResult(sys, status);
}

void QCommand::storeReadPart(QSysInterface &sys, const QBasicBuffer &scratch, std::uint16_t offset,
                             std::uint16_t length, int status) {
  // A range that leaves the buffer is cut at its end; an offset past the end changes no byte.
  if (offset < size()) {
    // With size 512, offset 500 and length 40 the room is 12, so 12 bytes are stored.
    std::uint16_t room = static_cast<std::uint16_t>(size() - offset);
    seek(offset);
    *this << scratch.slice(offset, length < room ? length : room);
  }
  setResult(sys, status);
}

QBasicBuffer QCommand::copyOut() {
  QBasicBuffer copy(size());
  seek(0);
  *this >> copy;
  return copy;
}

void QCommand::storeFixed(QSysInterface &sys, const std::uint8_t *bytes) {
  seek(0);
  writeBytes(bytes, size());
  setResult(sys, 0);
}
