/*
 * Carries out the reads, partial reads and writes of the commands as calls on the QSysInterface
 * they are given. Plain operations come from the macros below; those that remap a status, retry
 * with another key or send only part of their bytes are written out by hand. The handwritten reads
 * that ask the controller fill a scratch buffer and pass it with the final status to storeRead,
 * while the handwritten writes end in setResult. The keyed lists share key_ and generation_
 * between calls: the report fetches the generation that the following manage call sends, so a
 * write has to report first.
 */
#include "model/commands/commands.h"
#include "byte_order.h"

#include "model/commands/boot_records.h"

#include <cstring>
#include <vector>

using Bytes = std::uint8_t *;

// Commands whose operations are plain calls of one place.
#define ZRV_READ(Cls, ...)                                                                                        \
  void Cls::read(QSysInterface &sys, std::uint16_t h) {                                                           \
    standardRead(sys, [&](Bytes b) { return __VA_ARGS__; });                                                       \
  }
// The call arrives as __VA_ARGS__ so that its commas survive, and it is expanded inside the
// lambda, where sys, h, b and the command's own members can be named. The expressions used below
// mention neither off nor len, so the range reaches standardReadPart alone.
#define ZRV_READ_PART(Cls, ...)                                                                                   \
  void Cls::readPart(QSysInterface &sys, std::uint16_t off, std::uint16_t len, std::uint16_t h) {                 \
    standardReadPart(sys, off, len, [&](Bytes b) { return __VA_ARGS__; });                                         \
  }
// The empty body leaves the command's bytes and result exactly as the previous operation left
// them, so a caller cannot take the result as news about this call.
#define ZRV_NO_READ_PART(Cls)                                                                                     \
  void Cls::readPart(QSysInterface &, std::uint16_t, std::uint16_t, std::uint16_t) {}
#define ZRV_NO_WRITE(Cls)                                                                                         \
  void Cls::write(QSysInterface &, std::uint16_t) {}
#define ZRV_NO_READ(Cls)                                                                                          \
  void Cls::read(QSysInterface &, std::uint16_t) {}
// ReadFirst is handed on to guardedWrite. It is false for the commands whose read is empty and for
// the two controller commands with made-up content, the drive order and the surface delay; the
// fixed physical-drive records pass true.
#define ZRV_WRITE(Cls, ReadFirst, ...)                                                                            \
  void Cls::write(QSysInterface &sys, std::uint16_t h) {                                                          \
    guardedWrite(sys, h, ReadFirst, [&](Bytes b) { return __VA_ARGS__; });                                         \
  }
// No length is passed along, so Content has to point at a complete record for the command.
#define ZRV_FIXED(Cls, Content)                                                                                   \
  void Cls::read(QSysInterface &sys, std::uint16_t) { storeFixed(sys, Content); }

// Kind 1
ZRV_READ(QCmdIdController, sys.IdentifyController(h, b))
ZRV_NO_READ_PART(QCmdIdController)
ZRV_NO_WRITE(QCmdIdController)
// Kind 2
ZRV_READ(QCmdBlinkDriveTrayLEDs, sys.SenseDriveTrayLEDs(h, b))
ZRV_READ_PART(QCmdBlinkDriveTrayLEDs, sys.SenseDriveTrayLEDs(h, b))
ZRV_WRITE(QCmdBlinkDriveTrayLEDs, true, sys.SetDriveTrayLEDs(h, b))
// Kind 4
ZRV_READ(QCmdSenseSubsystemInfo, sys.SenseSubsystemInfo(h, b))
ZRV_READ_PART(QCmdSenseSubsystemInfo, sys.SenseSubsystemInfo(h, b))
ZRV_NO_WRITE(QCmdSenseSubsystemInfo)
// Kind 5
ZRV_READ(QCmdCtlrParameters, sys.SenseControllerParams(h, b))
ZRV_NO_READ_PART(QCmdCtlrParameters)
ZRV_WRITE(QCmdCtlrParameters, true, sys.SetControllerParams(h, b))
// Kind 6
ZRV_READ(QCmdSenseCacheStatus, sys.SenseCacheStatus(h, b))
ZRV_NO_READ_PART(QCmdSenseCacheStatus)
ZRV_NO_WRITE(QCmdSenseCacheStatus)
// Kind 7
ZRV_NO_READ(QCmdSetCacheConfig)
ZRV_NO_READ_PART(QCmdSetCacheConfig)
ZRV_WRITE(QCmdSetCacheConfig, false, sys.SetCacheConfiguration(h, b))
// Kind 9
ZRV_READ(QCmdSenseRedCtlrParameters, sys.SenseRedControllerParams(h, b))
ZRV_NO_READ_PART(QCmdSenseRedCtlrParameters)
ZRV_NO_WRITE(QCmdSenseRedCtlrParameters)
// Kind 10
ZRV_READ(QCmdSenseExpansionConfiguration, sys.SenseExpansionConfiguration(h, b))
ZRV_NO_READ_PART(QCmdSenseExpansionConfiguration)
ZRV_NO_WRITE(QCmdSenseExpansionConfiguration)
// Kind 11
ZRV_READ(QCmdSenseSurfaceStatus, sys.SenseSurfaceStatus(h, b))
ZRV_NO_READ_PART(QCmdSenseSurfaceStatus)
ZRV_NO_WRITE(QCmdSenseSurfaceStatus)
// Kind 12
ZRV_READ(QCmdNotifyOnEvent, sys.NotifyOnEvent(h, b))
ZRV_NO_READ_PART(QCmdNotifyOnEvent)
ZRV_NO_WRITE(QCmdNotifyOnEvent)
// Kind 15
ZRV_READ(QCmdGetInitiatorList, sys.GetWorldWideNameList(h, b))
ZRV_NO_READ_PART(QCmdGetInitiatorList)
ZRV_NO_WRITE(QCmdGetInitiatorList)
// Kind 20
ZRV_READ(QCmdScsiInquiry, sys.SCSIInquiry(h, b))
ZRV_NO_READ_PART(QCmdScsiInquiry)
ZRV_NO_WRITE(QCmdScsiInquiry)
// Kind 44
ZRV_READ(QCmdSwitchConfiguration, sys.ReadSwitchConfiguration(h, b))
ZRV_NO_READ_PART(QCmdSwitchConfiguration)
ZRV_WRITE(QCmdSwitchConfiguration, true, sys.WriteSwitchConfiguration(h, b))

// Kind 19: the present order, byte i holding i.
void QCmdReorderLogicalDrives::read(QSysInterface &sys, std::uint16_t) {
  std::uint8_t order[Size];
  // The cast keeps i intact only while Size is at most 256; a larger list would wrap and repeat
  // numbers from 0.
  for (int i = 0; i < Size; ++i)
    order[i] = static_cast<std::uint8_t>(i);
  storeFixed(sys, order);
}
ZRV_NO_READ_PART(QCmdReorderLogicalDrives)
ZRV_WRITE(QCmdReorderLogicalDrives, false, sys.ReorderLogicalDrives(h, b))

// Kind 23: zeros with the default delay 31 in the first 16 bits.
void QCmdSetSurfaceDelay::read(QSysInterface &sys, std::uint16_t) {
  // The low byte comes first, so 31, 0 gives 31 + 0 * 256 = 31. The elements without an
  // initializer are set to zero by the language.
  std::uint8_t delay[Size] = {31, 0};
  storeFixed(sys, delay);
}
ZRV_NO_READ_PART(QCmdSetSurfaceDelay)
ZRV_WRITE(QCmdSetSurfaceDelay, false, sys.SetSurfaceDelay(h, b))

// Kind 7 from the cache status.
QCmdSetCacheConfig::QCmdSetCacheConfig(const QCmdSenseCacheStatus &status) : QControllerCommand(Size) {
  // Bytes are taken over only from a status that has been read. The first Size bytes are copied,
  // so the status record must be at least that long.
  if (status.isLoaded()) {
    seek(0);
    writeBytes(status.bytes(), Size);
  }
  // This kind's read is empty and cannot set the flag later, so it is set here whether or not
  // bytes were copied.
  setLoaded(true);
}

// Kind 3: the lock request is 8 bytes, time-out at 0 and lock flag at 4.
void QCmdLockManagement::read(QSysInterface &sys, std::uint16_t) {
  std::uint8_t zeros[Size] = {};
  storeFixed(sys, zeros);
}
ZRV_NO_READ_PART(QCmdLockManagement)

void QCmdLockManagement::write(QSysInterface &sys, std::uint16_t h) {
  // The request is built from a copy of the held bytes. With no data nothing is sent, and both the
  // result and lockState_ keep their earlier values.
  QBasicBuffer copy = copyOut();
  if (!copy.hasData())
    return;
  // Starting from NoLock means a call that reports success without filling in the word still ends
  // as "no lock".
  std::uint32_t lockWord = NoLock;
  std::int32_t timeout = static_cast<std::int32_t>(zrv_le32(copy.data()));
  int status = static_cast<int>(sys.LockManagement(h, timeout, copy.data()[4], &lockWord));
  // The result has to be stored before the tests below, which take no status argument and judge
  // the command's own state.
  setResult(sys, status);
  if (isFailedWithDetail() || isNotSupported() || isNotPresent() || isStatusTwo() || isEmptyResult())
    lockState_ = NoLock;
  else
    lockState_ = static_cast<int>(lockWord);
}

// Returns the state left by the write. When the write stops early for lack of data, this is the
// state of an earlier call.
int QCmdLockManagement::execute(QSysInterface &sys, std::uint16_t controller) {
  write(sys, controller);
  return lockState_;
}

// Kind 8: not guarded; a one-byte buffer succeeds only through 240 with detail 2.
ZRV_NO_READ(QCmdFlushCache)
ZRV_NO_READ_PART(QCmdFlushCache)
void QCmdFlushCache::write(QSysInterface &sys, std::uint16_t h) {
  // What is sent is argument_, not the buffer's content.
  setResult(sys, static_cast<int>(sys.FlushCache(h, argument_)));
}

// Kind 13: 4 zero bytes; byte 0 is the mode sent.
void QCmdSetBackgroundTaskMode::read(QSysInterface &sys, std::uint16_t) {
  // Nothing is asked of the controller here, so the mode shown after a read is 0 and not the one
  // in force.
  std::uint8_t zeros[Size] = {};
  storeFixed(sys, zeros);
}
ZRV_NO_READ_PART(QCmdSetBackgroundTaskMode)
void QCmdSetBackgroundTaskMode::write(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer copy = copyOut();
  setResult(sys, static_cast<int>(sys.BackgroundActivityControl(h, static_cast<std::int8_t>(copy.data()[0]))));
}

// Kind 14: a missing map (status 4 or 7) reads as an empty one; writes send the non-empty
// entries packed to the front.
void QCmdConnectionNameWWNMapping::read(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer scratch(Size);
  int status = static_cast<int>(sys.ReadServerNameMapping(h, scratch.data(), Size));
  if (status == 4 || status == 7) {
    // The status is cleared before storeRead sees it, so the empty map is stored as a successful
    // read; the memset drops whatever the failed call may have left in the scratch buffer.
    status = 0;
    std::memset(scratch.data(), 0, Size);
  }
  storeRead(sys, scratch, status);
}
ZRV_NO_READ_PART(QCmdConnectionNameWWNMapping)
void QCmdConnectionNameWWNMapping::write(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer copy = copyOut();
  if (!copy.hasData())
    return;
  ConnectionNameWWNEntriesMap in, out;
  std::memcpy(in.bytes, copy.data(), Size);
  // Clearing first leaves zeros in the entries behind the last one kept.
  out.clear();
  // A count above what fits is taken as the room there is.
  int count = in.count() < ConnectionNameWWNEntriesMap::MaxEntries ? in.count() : ConnectionNameWWNEntriesMap::MaxEntries;
  // kept is both the next free place in out and the final count. With the entries A, zero name, C
  // and a count of 3, A goes to place 0, the second is skipped, C goes to place 1, and the count
  // sent is 2. An entry is dropped on its 16-byte name alone, even if its other bytes are set.
  int kept = 0;
  static const std::uint8_t zeroName[16] = {};
  for (int i = 0; i < count; ++i)
    if (std::memcmp(in.entry(i), zeroName, 16) != 0)
      std::memcpy(out.entry(kept++), in.entry(i), ConnectionNameWWNEntriesMap::EntrySize);
  out.setCount(static_cast<std::uint16_t>(kept));
  setResult(sys, static_cast<int>(sys.WriteServerNameMapping(h, out.bytes, Size)));
}

// Kind 16: not guarded; one retry with a zero key when the controller holds another key.
QCmdVlp2Disable::QCmdVlp2Disable() : QControllerCommand(Size) {
  // With an empty read, the constructor is the place where the buffer gets its content. The write
  // below sends only a key and does not use these bytes.
  std::uint8_t zeros[Size] = {};
  seek(0);
  writeBytes(zeros, Size);
}
ZRV_NO_READ(QCmdVlp2Disable)
ZRV_NO_READ_PART(QCmdVlp2Disable)
void QCmdVlp2Disable::write(QSysInterface &sys, std::uint16_t h) {
  int status = static_cast<int>(sys.VLP2Disable(h, key_.data()));
  if (status == 3) {
    // The zero key is a local, so key_ survives the retry, unlike in the keyed lists below, which
    // clear key_ itself. A second status 3 is stored as the result.
    ManagementKey zero{};
    status = static_cast<int>(sys.VLP2Disable(h, zero.data()));
  }
  setResult(sys, status);
}

// Keyed lists (kinds 17, 24, 25).
int QKeyedListCommand::report(QSysInterface &sys, std::uint16_t h, std::uint8_t *scratch) {
  // Fills scratch with the current list and updates generation_ on the way. The preparation is
  // repeated before the retry because the first attempt may have overwritten the count in scratch.
  prepareReport(scratch);
  int status = reportOnce(sys, h, scratch);
  if (status == 3) {
    // Status 3 clears key_ for good, so the retry and a manage call after it both use the zero
    // key.
    zeroKey();
    prepareReport(scratch);
    status = reportOnce(sys, h, scratch);
  }
  // Lists that ask for it also drop the key after any other final failure, so their next report
  // starts from the zero key.
  if (zeroKeyOnFailure() && status != 0)
    zeroKey();
  return status;
}

// The default for a list that has no manage call of its own. writeWithReport sees 255 as a failure
// and leaves key_ alone.
int QKeyedListCommand::manage(QSysInterface &, std::uint16_t, std::uint8_t *) { return 255; }

void QKeyedListCommand::readReport(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer scratch(size());
  int status = report(sys, h, scratch.data());
  // Status 7 is taken as an empty list. The buffer has to be cleared as well, since prepareReport
  // may have put a non-zero count at its front.
  if (status == 7) {
    status = 0;
    std::memset(scratch.data(), 0, static_cast<std::size_t>(size()));
  }
  storeRead(sys, scratch, status);
}

void QKeyedListCommand::writeWithReport(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer own = copyOut();
  if (!own.hasData())
    return;
  // The report goes to its own scratch buffer so that it cannot overwrite the list about to be
  // sent. Its content is thrown away; it is run for its effect on generation_ and key_.
  QBasicBuffer scratch(size());
  int status = report(sys, h, scratch.data());
  // If the report fails, its status stands as the result of the write and the list is not sent.
  setResult(sys, status);
  if (status != 0)
    return;
  status = manage(sys, h, own.data());
  // The manage calls in this file pass managementIdentifierKey() beside the old key. After a
  // success key_ must follow it, or the next call would present the old key first.
  if (status == 0)
    key_ = managementIdentifierKey();
  setResult(sys, status);
}

int QCmdVlp2ACL::reportOnce(QSysInterface &sys, std::uint16_t h, std::uint8_t *scratch) {
  // Byte 0 is the count, passed by address so the call can update it, and the entries start at
  // byte 1.
  return static_cast<int>(sys.VLP2ReportACL(h, key_.data(), scratch, scratch + 1, &generation_));
}
int QCmdVlp2ACL::manage(QSysInterface &sys, std::uint16_t h, std::uint8_t *buffer) {
  // Both keys go out: key_ as the one held so far and tool as the new one. generation_ is the
  // value the preceding report left.
  ManagementKey tool = managementIdentifierKey();
  return static_cast<int>(sys.VLP2ManageACL(h, key_.data(), tool.data(), buffer[0], buffer + 1, generation_));
}
void QCmdVlp2ACL::read(QSysInterface &sys, std::uint16_t h) { readReport(sys, h); }
ZRV_NO_READ_PART(QCmdVlp2ACL)
void QCmdVlp2ACL::write(QSysInterface &sys, std::uint16_t h) { writeWithReport(sys, h); }

// The 129 is the count that reportOnce sends. The reported count replaces it in the same bytes,
// which is why it is set anew before each attempt.
void QCmdReportHostModes::prepareReport(std::uint8_t *scratch) { zrv_put_le32(scratch, 129); }
int QCmdReportHostModes::reportOnce(QSysInterface &sys, std::uint16_t h, std::uint8_t *scratch) {
  // The count travels through a local integer because the buffer keeps it in a fixed byte order;
  // the entries begin behind it at byte 4. It is written back whatever the status.
  std::uint32_t count = zrv_le32(scratch);
  int status = static_cast<int>(sys.ReportHostModes(h, key_.data(), &count, scratch + 4, &generation_));
  zrv_put_le32(scratch, count);
  return status;
}
void QCmdReportHostModes::read(QSysInterface &sys, std::uint16_t h) { readReport(sys, h); }
ZRV_NO_READ_PART(QCmdReportHostModes)
ZRV_NO_WRITE(QCmdReportHostModes)

void QCmdHostAttributes::prepareReport(std::uint8_t *scratch) { zrv_put_le32(scratch, 127); }
int QCmdHostAttributes::reportOnce(QSysInterface &sys, std::uint16_t h, std::uint8_t *scratch) {
  // Same layout as the host modes: a 32-bit count at 0 and entries from byte 4, here with 127 sent
  // as the count.
  std::uint32_t count = zrv_le32(scratch);
  int status = static_cast<int>(sys.ReportHostAttributes(h, key_.data(), &count, scratch + 4, &generation_));
  zrv_put_le32(scratch, count);
  return status;
}
int QCmdHostAttributes::manage(QSysInterface &sys, std::uint16_t h, std::uint8_t *buffer) {
  ManagementKey tool = managementIdentifierKey();
  return static_cast<int>(
      sys.MaintainHostAttributes(h, key_.data(), tool.data(), zrv_le32(buffer), buffer + 4, generation_));
}
void QCmdHostAttributes::read(QSysInterface &sys, std::uint16_t h) { readReport(sys, h); }
ZRV_NO_READ_PART(QCmdHostAttributes)
void QCmdHostAttributes::write(QSysInterface &sys, std::uint16_t h) { writeWithReport(sys, h); }

// Kind 18.
QCmdFlashFirmware::QCmdFlashFirmware(const void *image, int length) : QControllerCommand(length) {
  seek(0);
  // A null image or a length that is not positive copies nothing. The write sends size() as the
  // image length, so the buffer must be exactly as long as the image.
  if (image && length > 0)
    writeBytes(image, length);
}
ZRV_NO_READ(QCmdFlashFirmware)
ZRV_NO_READ_PART(QCmdFlashFirmware)
ZRV_WRITE(QCmdFlashFirmware, false, sys.FlashFirmware(h, b, static_cast<std::uint32_t>(size())))

// ---- logical-drive commands ----

ZRV_READ(QCmdIdLogDrv, sys.IdentifyLogicalDrive(h, getDrive(), b))
ZRV_NO_READ_PART(QCmdIdLogDrv)
ZRV_NO_WRITE(QCmdIdLogDrv)

ZRV_READ(QCmdSenseLogDrvStatus, sys.SenseLogDrvStatus(h, getDrive(), b))
ZRV_READ_PART(QCmdSenseLogDrvStatus, sys.SenseLogDrvStatus(h, getDrive(), b))
ZRV_NO_WRITE(QCmdSenseLogDrvStatus)

void QCmdLogDrvConfig::read(QSysInterface &sys, std::uint16_t h) {
  standardRead(sys, [&](Bytes b) { return sys.SenseConfiguration(h, getDrive(), b); });
}
ZRV_WRITE(QCmdChangeLogDrvConfig, true, sys.ChangeConfiguration(h, getDrive(), b))
ZRV_WRITE(QCmdSetLogDrvConfig, true, sys.SetConfiguration(h, getDrive(), b))

void QCmdLogDrvInfo::read(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer scratch(Size);
  int status = static_cast<int>(sys.ReadLogDrvInfo(h, getDrive(), scratch.data()));
  // Status 5 counts as success, and the record is stored as the call left it, without clearing.
  // The partial read below does not have this exception.
  if (status == 5)
    status = 0;
  storeRead(sys, scratch, status);
}
ZRV_READ_PART(QCmdLogDrvInfo, sys.ReadLogDrvInfo(h, getDrive(), b))
ZRV_NO_WRITE(QCmdLogDrvInfo)

// Block access to a logical drive: SCSI first, the BMIC form when that fails.
static IfaceResult readBlock(QSysInterface &sys, std::uint16_t h, std::uint8_t drive, std::uint32_t block, Bytes b) {
  // Reads 512 bytes, so b must have room for them. The second call's status replaces the first
  // one, so callers cannot tell why the first form failed.
  IfaceResult status = sys.ReadLogDrv(h, drive, block, b, 512);
  if (status != 0)
    status = sys.BMICReadLogDrv(h, drive, block, b, 512);
  return status;
}
static IfaceResult writeBlock(QSysInterface &sys, std::uint16_t h, std::uint8_t drive, std::uint32_t block, Bytes b) {
  // As with reads, any non-zero status leads to a second attempt, which sends the same 512 bytes
  // to the same block.
  IfaceResult status = sys.WriteLogDrv(h, drive, block, b, 512);
  if (status != 0)
    status = sys.BMICWriteLogDrv(h, drive, block, b, 512);
  return status;
}

void QCmdLogDrvMBR::read(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer scratch(Size);
  // The status seen here is that of the last form tried: if the first call gives 4 and the second
  // gives 7, the block reads as empty. The partial read makes no such exception for 7.
  int status = static_cast<int>(readBlock(sys, h, getDrive(), 0, scratch.data()));
  if (status == 7) {
    // A drive that is not there reads as an empty block 0.
    status = 0;
    std::memset(scratch.data(), 0, Size);
  }
  storeRead(sys, scratch, status);
}
ZRV_READ_PART(QCmdLogDrvMBR, readBlock(sys, h, getDrive(), 0, b))
ZRV_WRITE(QCmdLogDrvMBR, true, writeBlock(sys, h, getDrive(), 0, b))

ZRV_READ(QCmdLogicalDriveSector, readBlock(sys, h, getDrive(), block_, b))
ZRV_READ_PART(QCmdLogicalDriveSector, readBlock(sys, h, getDrive(), block_, b))
ZRV_WRITE(QCmdLogicalDriveSector, true, writeBlock(sys, h, getDrive(), block_, b))

// Kind 32: byte 0 count, 64 entries of 17 bytes from byte 1, flag byte at 1089.
int QCmdACL::reportOnce(QSysInterface &sys, std::uint16_t h, std::uint8_t *scratch) {
  // The library writes only the entries it reports: an empty list must still read as a record.
  std::memset(scratch, 0, Size);
  // The 64 goes in as the count and is replaced by the reported one. The flag's place follows from
  // the layout: 1 + 64 * 17 = 1089.
  scratch[0] = 64;
  return static_cast<int>(sys.ReportACL(h, getDrive(), key_.data(), scratch, scratch + 1, scratch + 1089));
}

void QCmdACL::read(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer scratch(Size);
  int status = reportOnce(sys, h, scratch.data());
  if (status == 3) {
    // Clears the held key itself, so later calls on this command start with the zero key too.
    // reportOnce resets the whole buffer, so the retry again begins with a count of 64.
    zeroKey();
    status = reportOnce(sys, h, scratch.data());
  }
  // Status 5 stands for an empty list. Without the clearing, the 64 set by reportOnce could remain
  // and read as 64 entries of zeros.
  if (status == 5) {
    status = 0;
    std::memset(scratch.data(), 0, Size);
  }
  storeRead(sys, scratch, status);
}
ZRV_NO_READ_PART(QCmdACL)
void QCmdACL::write(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer copy = copyOut();
  if (!copy.hasData())
    return;
  Bytes b = copy.data();
  // Unlike the keyed lists, this write makes no report first and sends no generation; the held key
  // is tried as it is.
  ManagementKey tool = managementIdentifierKey();
  int status = static_cast<int>(
      sys.ManageACL(h, getDrive(), key_.data(), tool.data(), b[0], b + 1, static_cast<std::int8_t>(b[1089])));
  if (status == 3) {
    // The retry repeats the request with a local zero key. key_ changes only on success, when it
    // becomes the tool's key; if both attempts fail, it keeps its value for the next write.
    ManagementKey zero{};
    status = static_cast<int>(
        sys.ManageACL(h, getDrive(), zero.data(), tool.data(), b[0], b + 1, static_cast<std::int8_t>(b[1089])));
  }
  if (status == 0)
    key_ = tool;
  setResult(sys, status);
}

// Kind 35: not guarded. A failed deregistration counts as done unless the drive's information
// record still shows it registered (16-bit value 1 at byte 24); an unreadable record keeps the
// failure.
QCmdManageOSRegistration::QCmdManageOSRegistration(std::uint8_t drive) : QLogicalDriveCommand(Size, drive) {
  // The read is empty, so the buffer gets its zeros here. The write sends operation_ and not these
  // bytes.
  std::uint8_t zeros[Size] = {};
  seek(0);
  writeBytes(zeros, Size);
}
ZRV_NO_READ(QCmdManageOSRegistration)
ZRV_NO_READ_PART(QCmdManageOSRegistration)
void QCmdManageOSRegistration::write(QSysInterface &sys, std::uint16_t h) {
  int status = static_cast<int>(sys.ManageOSRegistration(h, getDrive(), operation_));
  // The extra read is made only for a failed operation 1; other operations keep their status. With
  // bytes 24 and 25 at 1, 0 the value is 1 and the failure stays; with 0, 0 it is 0 and the status
  // becomes 0.
  if (operation_ == 1 && status != 0) {
    std::uint8_t record[26] = {};
    if (sys.ReadLogDrvInfo(h, getDrive(), record) == 0 && (record[24] | record[25] << 8) != 1)
      status = 0;
  }
  setResult(sys, status);
}

// ---- physical-drive, non-disk and bus commands ----

void QCmdIdPhysicalDrive::read(QSysInterface &sys, std::uint16_t h) {
  QBasicBuffer scratch(Size);
  int status = static_cast<int>(sys.IdentifyPhysicalDrive2(h, getNumber(), scratch.data()));
  // Status 7 is stored as a success, with the record as the call left it.
  if (status == 7)
    status = 0;
  storeRead(sys, scratch, status);
}
ZRV_NO_READ_PART(QCmdIdPhysicalDrive)
ZRV_NO_WRITE(QCmdIdPhysicalDrive)

ZRV_READ(QCmdMnPAttributes, sys.SenseMnPAttributes(h, getNumber(), 1, 3, b))
ZRV_NO_READ_PART(QCmdMnPAttributes)
ZRV_NO_WRITE(QCmdMnPAttributes)

ZRV_READ(QCmdMnPParameters, sys.GetMnPParameters(h, getNumber(), b))
ZRV_NO_READ_PART(QCmdMnPParameters)
ZRV_WRITE(QCmdMnPParameters, true, sys.SetMnPParameters(h, getNumber(), b))

// Fixed records: readPart fills the whole record again, whatever range it is given.
ZRV_FIXED(QCmdPhysDrvFactoryInit, factoryInitNotice().data())
void QCmdPhysDrvFactoryInit::readPart(QSysInterface &sys, std::uint16_t, std::uint16_t, std::uint16_t h) {
  read(sys, h);
}
ZRV_WRITE(QCmdPhysDrvFactoryInit, true, sys.SenseMnPAttributes(h, getNumber(), 0, 128, b))

ZRV_FIXED(QCmdPhysDrvMBR, masterBootRecord().data())
void QCmdPhysDrvMBR::readPart(QSysInterface &sys, std::uint16_t, std::uint16_t, std::uint16_t h) { read(sys, h); }
// The target is block 0 of the drive at this bus and target, and 512 bytes are sent, so the record
// must be at least that long.
ZRV_WRITE(QCmdPhysDrvMBR, true, sys.WritePhysicalBlock(h, getBus(), getTarget(), 0, b, 512))

ZRV_FIXED(QCmdPhysDrvBR, systemBootRecord().data())
void QCmdPhysDrvBR::readPart(QSysInterface &sys, std::uint16_t, std::uint16_t, std::uint16_t h) { read(sys, h); }
// Here the block comes from block_, so the same fixed record can be placed elsewhere than at block
// 0.
ZRV_WRITE(QCmdPhysDrvBR, true, sys.WritePhysicalBlock(h, bus_, target_, block_, b, 512))

ZRV_READ(QCmdPassThroughSpecialInquiry, sys.PassThroughSpecialInquiry(h, getNumber(), b, b + 116))
ZRV_NO_READ_PART(QCmdPassThroughSpecialInquiry)
ZRV_NO_WRITE(QCmdPassThroughSpecialInquiry)

// The second address byte is part of the address only; the place gets 0 there.
ZRV_READ(QCmdSenseBusParameters, sys.SenseBusParameters(h, getBus(), 0, b))
ZRV_NO_READ_PART(QCmdSenseBusParameters)
ZRV_NO_WRITE(QCmdSenseBusParameters)
