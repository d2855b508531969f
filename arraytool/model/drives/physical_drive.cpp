/*
 * Builds a physical drive from a controller's context, answers questions about its state and
 * location, and writes its stamp. The constructor clones the context, takes the cache pointer from
 * the clone and only then reads fields, because field atoms work on that pointer with the drive's
 * port and target. Construction, copying and setContext() finish by aiming the clone's drive part
 * at the object itself, so a copy does not name its source. stamp() relies on the geometry worked
 * out at construction and writes nothing while heads or sectors are zero.
 */
#include "drives/physical_drive.h"
#include "byte_order.h"

#include "model/commands/drive_bitmap.h"
#include "model/commands/drive_blink.h"
#include "drives/one_path_context.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace {

// Monitoring-parameter entries that are off by default.
constexpr int kUnmonitoredByDefault[] = {15, 19, 21, 22, 23, 24, 26, 27, 28, 29, 30,
                                         31, 33, 34, 35, 36, 37, 38, 39, 40, 41};
static_assert(sizeof kUnmonitoredByDefault / sizeof kUnmonitoredByDefault[0] == 21);

// Two trailing spaces bring the prefix to the eight characters compared in the constructor, so a
// longer word with the same first letters does not match.
constexpr char kOwnDrivePrefix[] = "ZORVAN  ";

// A null context, or one without a physical-drive part, makes the cast yield null and is left
// alone.
void pointPartAt(ContextCapsule *context, QPhysicalDrive *drive) {
  if (auto *part = dynamic_cast<PhysicalDriveContext *>(context))
    part->setPhysicalDrive(drive);
}

void putU32(STRUCT &bytes, std::size_t at, std::uint32_t value) { zrv_put_le32(&bytes[at], value); }

} // namespace

// With 512-byte blocks the limit is 2,097,152 blocks. A drive of exactly that size still gets 64 x
// 32 and 1,024 cylinders; one of 1,953,525,168 blocks gets 255 x 63, and its 121,601 cylinders are
// capped. A block size of 0 gives all zeros, which also avoids the division.
QPhysicalDrive::Geometry QPhysicalDrive::geometryFor(std::uint16_t blockSize, std::uint32_t blocks) {
  if (blockSize == 0)
    return {0, 0, 0};
  std::uint32_t blocksPerGiB = (1u << 30) / blockSize;
  Geometry g = blocks > blocksPerGiB ? Geometry{255, 63, 0} : Geometry{64, 32, 0};
  std::uint32_t cylinders = blocks / g.sectors / g.heads;
  g.cylinders = static_cast<std::uint16_t>(std::min<std::uint32_t>(cylinders, 0xFFFF));
  return g;
}

QPhysicalDrive::QPhysicalDrive(const ContextCapsule &context, std::uint8_t port, std::uint8_t target,
                               std::uint16_t controllerKey, bool switchedDrives, bool failed)
    : port_(port), target_(target), controllerKey_(controllerKey), switchedDrives_(switchedDrives) {
  // This has to come first: it sets cache_, which the secondary map and the field reads below
  // depend on.
  adoptContext(context);
  if (failed)
    errors_.addCode(pderror::Failed);

  // The secondary map's members in (port, target) order; the walk stops once it passes this
  // position.
  QDriveBitmap secondary = ControllerDriveBitmap22(cache_);
  secondaryMap_ = [&] {
    for (int bus = 0; bus < secondary.busCount(); ++bus)
      for (int t = 0; t < secondary.drivesPerBus(); ++t) {
        if (!secondary.contains(bus, t))
          continue;
        // For a drive at (1, 4), meeting member (1, 6) or (2, 0) first proves that it is not in
        // the map.
        if (bus > port_ || (bus == port_ && t > target_))
          return false;
        if (bus == port_ && t == target_)
          return true;
      }
    return false;
  }();

  // A failed drive's identify data is not read, so its geometry stays zero and it never counts as
  // an own drive.
  if (!failed) {
    Geometry g = geometryFor(field<pdfield::BlockSize>().get(), field<pdfield::TotalBlocks>().get());
    heads_ = g.heads;
    sectors_ = g.sectors;
    cylinders_ = g.cylinders;
    STRING model = field<pdfield::ModelText>().get();
    ownDrive_ = std::strncmp(model.c_str(), kOwnDrivePrefix, 8) == 0;
  }
  pointPartAt(context_.get(), this);
}

// Both copy operations go through this list, so a new field must be added here or copies lose it.
// errorHolder_ is not copied and keeps pointing at this object's own errors_. The cache pointer is
// shared, while the context is cloned.
void QPhysicalDrive::copyFrom(const QPhysicalDrive &other) {
  errors_ = other.errors_;
  port_ = other.port_;
  target_ = other.target_;
  heads_ = other.heads_;
  sectors_ = other.sectors_;
  cylinders_ = other.cylinders_;
  ownDrive_ = other.ownDrive_;
  secondaryMap_ = other.secondaryMap_;
  arrayMember_ = other.arrayMember_;
  spare_ = other.spare_;
  spareInUse_ = other.spareInUse_;
  controllerKey_ = other.controllerKey_;
  cache_ = other.cache_;
  switchedDrives_ = other.switchedDrives_;
  context_.reset(other.context_ ? other.context_->clone() : nullptr);
  pointPartAt(context_.get(), this);
}

QPhysicalDrive::QPhysicalDrive(const QPhysicalDrive &other)
    : QSignature(other), QPortDevice(other), ContextReceiver<QScsiController>(other), ContextReceiver<QArray>(other) {
  copyFrom(other);
}

QPhysicalDrive &QPhysicalDrive::operator=(const QPhysicalDrive &other) {
  // Without this test, self-assignment would destroy the context before copyFrom() could clone it.
  if (this != &other) {
    QSignature::operator=(other);
    context_.reset();
    copyFrom(other);
  }
  return *this;
}

QPhysicalDrive::~QPhysicalDrive() {
  context_.reset();
  cache_ = nullptr;
}

// The cache pointer comes from the clone and is null when there is no cache part. The clone's
// drive part is not redirected here; callers do that with pointPartAt().
void QPhysicalDrive::adoptContext(const ContextCapsule &context) {
  context_.reset(context.clone());
  auto *part = dynamic_cast<CacheContext *>(context_.get());
  cache_ = part ? part->cache() : nullptr;
}

void QPhysicalDrive::setContext(const ContextCapsule &context) {
  adoptContext(context);
  pointPartAt(context_.get(), this);
}

// The focus is taken by value, so adding the drive number leaves the caller's focus unchanged.
void QPhysicalDrive::reportErrors(QError focus) {
  focus.addPhysicalDrive(getNumber());
  errors_.addFocus(focus);
}

// The in-use flag blocks selection only when the drive is not marked as a spare itself.
bool QPhysicalDrive::isSelectable() const {
  return QSignature::isValid() && cache_ && cache_->isValid() && (!spareInUse_ || spare_);
}

std::unique_ptr<ContextCapsule> QPhysicalDrive::getPath() const {
  return std::unique_ptr<ContextCapsule>(context_ ? context_->clone() : nullptr);
}

// The first match wins, from the highest class down: with neither class 5 nor class 4 set, a byte
// of 0x48 gives class 2, although its 0x08 bit alone would give 1.
void QPhysicalDrive::getTransferProperties(QPhysDrivePropertyReceiver &receiver) const {
  std::uint8_t bits103 = field<pdfield::TransferBits>().get();
  int transferClass = 0;
  if (field<pdfield::TransferClass5>().get())
    transferClass = 5;
  else if (field<pdfield::TransferClass4>().get())
    transferClass = 4;
  else if (bits103 & 0x80)
    transferClass = 3;
  else if (bits103 & 0x40)
    transferClass = 2;
  else if (bits103 & 0x08)
    transferClass = 1;
  receiver.setTransferClass(transferClass);
  receiver.setWideFlag((field<pdfield::WidthBits>().get() & 0x60) ? 1 : 0);
  receiver.setThirdFlag(field<pdfield::ThirdTransferBit>().get() ? 1 : 0);
}

// Box numbers from 32 up become 255, the value hasLocation() takes as no box.
std::uint8_t QPhysicalDrive::readBox() const {
  std::uint8_t box = field<pdfield::Box>().get();
  return box < 32 ? box : 255;
}

void QPhysicalDrive::getBay(std::uint8_t &out) const { out = field<pdfield::Bay>().get(); }

// The result is false unless drives are switched, the box number is usable, the bus data marks
// that box and the bay is not 255. The box test precedes the BoxLocated read because the box
// number selects what that atom reads.
void QPhysicalDrive::hasLocation(bool &out) const {
  out = false;
  if (!switchedDrives_)
    return;
  std::uint8_t box = readBox();
  if (box == 255)
    return;
  out = pdfield::BoxLocated(port_, box, cache_).get() != 0;
  if (out && field<pdfield::Bay>().get() == 255)
    out = false;
}

void QPhysicalDrive::blink(std::uint32_t duration) const {
  if (!hasNoErrors())
    return;
  DriveBlinkRequest request(cache_);
  request.addDrive(port_, target_);
  request.start(duration);
}

bool QPhysicalDrive::isMonitoredByDefault(int index) {
  return std::find(std::begin(kUnmonitoredByDefault), std::end(kUnmonitoredByDefault), index) ==
         std::end(kUnmonitoredByDefault);
}

// Each entry takes two bytes with its flags in the second, so entry 15 has its flags in byte 31.
// Bit 0x20 is cleared everywhere and 0x80 follows the default: 0x20 becomes 0x80 in entry 0, and
// 0xA0 becomes 0x00 in entry 15. Starting from the current block keeps the other bits.
void QPhysicalDrive::resetMonitoringParameters() {
  auto atom = field<pdfield::MonitoringParameters>();
  STRUCT parameters = atom.get();
  for (int i = 0; i < MonitoringEntries; ++i) {
    std::uint8_t &flags = parameters[2 * i + 1];
    flags = static_cast<std::uint8_t>(flags & ~0x20);
    flags = static_cast<std::uint8_t>(isMonitoredByDefault(i) ? flags | 0x80 : flags & ~0x80);
  }
  atom.write(parameters);
}

void QPhysicalDrive::stamp() {
  // A drive without a cache has nothing to stamp through.
  if (!hasFailed() && cache_) {
    std::uint32_t reserved = field<pdfield::ReservedBlocks>().get();
    if (reserved != 0 && sectors_ != 0 && heads_ != 0) {
      // The initialisation runs only while the stamp byte reads 0. The parameters are reset before
      // they are sent, as the send call takes no data of its own.
      if (ownDrive_ && field<pdfield::StampByte>().get() == 0) {
        std::uint8_t index = makePhysicalDriveIndex(port_, target_, cache_);
        cache_->sendFactoryInit(port_, target_, index);
        resetMonitoringParameters();
        cache_->sendMnPParameters(port_, target_, index);
      }
      std::uint32_t s = sectors_, h = heads_;
      // Rounds the reserved blocks up to whole tracks, then to whole cylinders. With 32 sectors,
      // 64 heads and 2,100 reserved blocks that is 66 tracks, so n is 2 and the partition gets
      // 4,096 - 32 = 4,064 blocks.
      std::uint32_t n = ((reserved + s - 1) / s + h - 1) / h;
      STRUCT table(64);
      std::size_t e = 32; // the third entry
      table[e + 1] = 1;
      table[e + 2] = 1;
      table[e + 4] = 0x12;
      table[e + 5] = static_cast<std::uint8_t>(h - 1);
      // The last cylinder has ten bits here: bits 8 and 9 share this byte with the sector number,
      // and the low eight follow. Cylinder 300 with 32 sectors gives 0x60 and 0x2C.
      table[e + 6] = static_cast<std::uint8_t>((((n - 1) >> 2) & 0xC0) | (s & 0x3F));
      table[e + 7] = static_cast<std::uint8_t>((n - 1) & 0xFF);
      putU32(table, e + 8, s);
      putU32(table, e + 12, s * n * h - s);
      field<pdfield::PartitionTable>().write(table);
      cache_->sendPhysicalDriveMBR(port_, target_);
      // The boot record goes to block S, the partition's first block. When the controller
      // reserves no more than S blocks, block S holds array data: it is left alone.
      if (s < reserved)
        cache_->sendPhysicalDriveBR(port_, target_, static_cast<std::uint16_t>(s));
      else
        syslog(LOG_WARNING, "drive %u:%u: boot record not written: block %u lies beyond the %u reserved blocks",
               unsigned(port_), unsigned(target_), unsigned(s), unsigned(reserved));
    }
  }
  // This applies to any drive without a cache, including one that has already failed.
  if (!cache_)
    errors_.addCode(pderror::StampFailed);
}
