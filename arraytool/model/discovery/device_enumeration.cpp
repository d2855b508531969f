/*
 * Walks the devices the library can find and turns each one that fits an identity row into a
 * handle paired with that row's setup. An iterator owns a record and an extractor; `advance` has
 * the extractor probe until a record matches a row, and dereferencing registers the device where
 * needed. Extractors remember their position between calls, so each call resumes after the last
 * hit. All of them start probes from one shared template record, which lives as long as some
 * extractor holds it.
 */
#include "discovery/device_enumeration.h"

#include <cstring>

// ---- the library's record ----

ControllerRecord::ControllerRecord(const CallTable *table) : table_(table) {}

// The copied context at first names the other record's wrappers. Cloning replaces them, as
// otherwise both destructors would delete the same ones.
ControllerRecord::ControllerRecord(const ControllerRecord &other) : context_(other.context_), table_(other.table_) {
  cloneWrappers();
}

ControllerRecord &ControllerRecord::operator=(const ControllerRecord &other) {
  if (this != &other) {
    // Must run before the context and table are overwritten, since deleting needs the old handle,
    // the old cells and the old table.
    releaseWrappers();
    context_ = other.context_;
    table_ = other.table_;
    cloneWrappers();
  }
  return *this;
}

ControllerRecord::~ControllerRecord() { releaseWrappers(); }

// The library keeps the fibre wrappers in 32-bit cells; the library of this system keeps none.
void ControllerRecord::cloneWrappers() {
  // Without a table nothing can be cloned or deleted, so the cells are copied as plain values.
  if (!table_)
    return;
  if (context_.area.fcArray.dwRootWrapper && table_->pCloneFcRootWrapper)
    context_.area.fcArray.dwRootWrapper = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
        table_->pCloneFcRootWrapper(context_.wCtlrHandle,
                                    reinterpret_cast<void *>(std::uintptr_t{context_.area.fcArray.dwRootWrapper}))));
  if (context_.dwFcHostObject && table_->pCloneFcHostContext)
    context_.dwFcHostObject = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(table_->pCloneFcHostContext(
        context_.wCtlrHandle, reinterpret_cast<void *>(std::uintptr_t{context_.dwFcHostObject}))));
}

void ControllerRecord::releaseWrappers() {
  if (!table_)
    return;
  if (context_.area.fcArray.dwRootWrapper && table_->DeleteFcRootWrapper)
    table_->DeleteFcRootWrapper(context_.wCtlrHandle,
                                reinterpret_cast<void *>(std::uintptr_t{context_.area.fcArray.dwRootWrapper}));
  if (context_.dwFcHostObject && table_->DeleteFcHostContext)
    table_->DeleteFcHostContext(context_.wCtlrHandle, reinterpret_cast<void *>(std::uintptr_t{context_.dwFcHostObject}));
}

// ---- the template record shared by all extractors ----

namespace {
struct TemplateRecord {
  std::unique_ptr<ControllerRecord> record;
  unsigned holders = 0;
};
// A function-local static is built on first use, so extractors created during static
// initialisation find it ready.
TemplateRecord &templateRecord() {
  static TemplateRecord t;
  return t;
}

// The count rises even for a null table, because every extractor's destructor releases once. The
// record itself is built by the first holder that brings a table, and later holders share it.
void holdTemplate(const CallTable *table) {
  TemplateRecord &t = templateRecord();
  ++t.holders;
  if (!t.record && table) {
    t.record = std::make_unique<ControllerRecord>(table);
    ControllerContext &c = t.record->context();
    c.wSlot = 0xFF;
    c.dwALPA = 0xFFFFFFFFu;
    c.dwValid = 1;
    c.dwCallTable = 1; // marks a record bound to a call table; the library never reads it
  }
}

void releaseTemplate() {
  TemplateRecord &t = templateRecord();
  // The test for zero keeps the unsigned count from wrapping. The last holder frees the record,
  // and a later extractor builds it anew.
  if (t.holders && --t.holders == 0)
    t.record.reset();
}

// Compares a fixed-width field that need not be terminated with a row's text, ending early when
// both end. With n = 8, a field holding "ABC" and a zero byte equals "ABC", but "ABC" padded with
// spaces fails at index 3, so row texts must carry the same padding.
bool equalText(const std::uint8_t *a, const char *b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // The cast lets bytes above 127 compare equal where char is signed.
    if (static_cast<char>(a[i]) != b[i])
      return false;
    if (a[i] == 0)
      return true;
  }
  return true;
}

// Only the first four characters count, so longer texts beginning this way are wildcards as well.
bool isWildcardText(const char *text) { return std::strncmp(text, "FFFF", 4) == 0; }
} // namespace

// ---- extractors ----

YSKADeviceXtor::YSKADeviceXtor(std::uint16_t hostHandle, const IdentityRows &rows, const CallTable *table)
    : hostHandle_(hostHandle), rows_(rows), table_(table) {
  holdTemplate(table);
}

// A copy is a holder of its own, since its destructor will release the template once more.
YSKADeviceXtor::YSKADeviceXtor(const YSKADeviceXtor &other)
    : hostHandle_(other.hostHandle_), rows_(other.rows_), table_(other.table_) {
  holdTemplate(table_);
}

YSKADeviceXtor::~YSKADeviceXtor() { releaseTemplate(); }

// Clears what the previous probe left in the record. The assignment also releases the wrappers the
// record held and clones those of the template.
void YSKADeviceXtor::freshRecord(ControllerRecord &record) const {
  if (templateRecord().record)
    record = *templateRecord().record;
}

// Asks slot after slot up to 15 and yields the first whose identifier appears in a row. Empty
// slots and boards no row names are passed over.
bool YSKAEisaDeviceXtor::extract(ControllerRecord &record, std::uint8_t &row) {
  if (!table_ || !table_->GetEisaId)
    return false;
  while (slot_ <= 15) {
    freshRecord(record);
    // Advanced before the probe, so both a miss and a hit leave the next call at the following
    // slot.
    std::uint8_t slot = slot_++;
    if (table_->GetEisaId(hostHandle_, &record.context(), slot) == 0)
      continue;
    for (std::uint8_t r = 0; r < rowCount(); ++r)
      if (rowAt(r).identifier == record.context().area.local.dwSubsystemId) {
        if (table_->SetupContext)
          table_->SetupContext(hostHandle_, &record.context());
        row = r;
        return true;
      }
  }
  return false;
}

// A row fits in four ways: board identifier and both subsystem words equal; identifier equal with
// both words wild; words equal with the identifier wild; or all three wild in a row that names a
// PCI class. A row with only one wild word gets no special treatment: both words must then equal
// the record's literally.
bool YSKAPciDeviceXtor::matches(const ControllerRecord &record, const DeviceIdentity &row) {
  const std::uint8_t *b = record.bytes();
  std::int16_t vendor, device;
  std::uint32_t id;
  // Copying the bytes out avoids alignment and aliasing trouble with the raw record.
  std::memcpy(&id, b + 40, 4);
  std::memcpy(&vendor, b + 44, 2);
  std::memcpy(&device, b + 46, 2);
  bool sameWords = vendor == row.subsystemVendor && device == row.subsystemDevice;
  bool anyWords = row.subsystemVendor == AnySubsystemWord && row.subsystemDevice == AnySubsystemWord;
  return (sameWords && id == row.boardIdentifier) || (anyWords && id == row.boardIdentifier) ||
         (sameWords && row.boardIdentifier == AnyIdentifier) ||
         (row.pciClass != AnyIdentifier && anyWords && row.boardIdentifier == AnyIdentifier);
}

bool YSKAPciDeviceXtor::probe(ControllerRecord &record, const DeviceIdentity &row) {
  // Indices 0 to 254 are asked, so the cast to one byte below cannot wrap round to 0 and repeat
  // the search.
  if (index_ > 254 || !table_->FindPciIdX)
    return false;
  freshRecord(record);
  return table_->FindPciIdX(hostHandle_, &record.context(), static_cast<std::uint8_t>(index_), row.pciClass,
                            row.boardIdentifier) != 0;
}

// Rows form the outer loop and device indices the inner one, so devices come out in row order.
// Rows without a PCI class are skipped.
bool YSKAPciDeviceXtor::extract(ControllerRecord &record, std::uint8_t &row) {
  if (!table_)
    return false;
  while (row_ < rowCount()) {
    const DeviceIdentity &identity = rowAt(row_);
    if (identity.pciClass != AnyIdentifier) {
      while (probe(record, identity)) {
        // Stepped before the match is tested, so the call after a hit goes on with the next index
        // of the same row instead of finding this device again.
        ++index_;
        if (matches(record, identity)) {
          if (table_->SetupContext)
            table_->SetupContext(hostHandle_, &record.context());
          row = row_;
          return true;
        }
      }
    }
    ++row_;
    // Each row is a separate search and has to start from the first device.
    index_ = 0;
  }
  return false;
}

// The type byte, 8 vendor bytes and 16 product bytes may lie at either of two places. At offset 44
// the vendor starts at 45 and the product at 53; at offset 40 they start at 41 and 49.
bool YSKAFcDeviceXtor::matches(const ControllerRecord &record, const DeviceIdentity &row) {
  const std::uint8_t *b = record.bytes();
  bool anyType = row.deviceType == AnyDeviceType;
  bool wildcard = isWildcardText(row.vendor) && isWildcardText(row.product);
  for (int placement = 0; placement < 2; ++placement) {
    const std::uint8_t *type = b + (placement == 0 ? 44 : 40);
    bool sameType = *type == row.deviceType;
    bool sameText = equalText(type + 1, row.vendor, 8) && equalText(type + 9, row.product, 16);
    if ((sameType || anyType) && sameText)
      return true;
    // Wildcard texts are honoured only with the type byte at offset 44. At offset 40 the texts are
    // compared literally.
    if (placement == 0 && wildcard && (sameType || anyType))
      return true;
  }
  return false;
}

// Asks the adapter's targets in turn until the library reports no more, and keeps that end in
// `more_`, so later calls fail without asking again.
bool YSKAFcDeviceXtor::extract(ControllerRecord &record, std::uint8_t &row) {
  if (!table_ || !table_->GetTarget)
    return false;
  while (more_) {
    freshRecord(record);
    more_ = table_->GetTarget(hostHandle_, hbaHandle_, &record.context(), target_) != 0;
    if (!more_)
      break;
    // The target index is one byte: after index 255 every target has been asked once.
    if (target_ == 255)
      more_ = false;
    else
      ++target_;
    // The first fitting row wins, so a specific row must stand before a wildcard row that would
    // also accept the device.
    for (std::uint8_t r = 0; r < rowCount(); ++r)
      if (matches(record, rowAt(r))) {
        // Only a record without a handle is set up; one that came back with a handle is passed on
        // as it is.
        if (record.context().wCtlrHandle == 0 && table_->SetupContext)
          table_->SetupContext(hostHandle_, &record.context());
        row = r;
        return true;
      }
  }
  return false;
}

// ---- iterators ----

YSKADeviceIterator::YSKADeviceIterator(const DeviceIdentity *first, const DeviceIdentity *last,
                                       const CallTable *table, std::uint16_t hostHandle)
    : hostHandle_(hostHandle), table_(table) {
  // The rows are copied once and shared by copies of the iterator. An empty range leaves the
  // pointer null, which dereferencing checks for.
  if (first != last)
    rows_ = std::make_shared<std::vector<DeviceIdentity>>(first, last);
  record_ = std::make_unique<ControllerRecord>(table);
}

YSKADeviceIterator::YSKADeviceIterator(const YSKADeviceIterator &other)
    : hostHandle_(other.hostHandle_), rows_(other.rows_), table_(other.table_),
      record_(other.record_ ? std::make_unique<ControllerRecord>(*other.record_) : nullptr), row_(other.row_) {}

YSKADeviceIterator::~YSKADeviceIterator() = default;

// Dropping the record marks the end, and further calls then do nothing. Derived constructors make
// the first call themselves, because during the base constructor neither their `fetchNext` nor
// their extractor is available.
void YSKADeviceIterator::advance() {
  if (record_ && !fetchNext(*record_, row_))
    record_.reset();
}

// More than a read: a device without a handle is registered with the library here. An empty device
// does not always mean the end, since a type 13 row without its daughter board gives one in the
// middle of a walk.
YSKADevice YSKADeviceIterator::operator*() {
  if (atEnd() || !rows_ || row_ >= rows_->size())
    return YSKADevice();
  ControllerContext &c = record_->context();
  std::uint16_t handle = c.wCtlrHandle;
  if (handle == 0 && table_ && table_->RegisterCtlrContext) {
    // Signature and version are filled in before the context is handed to the library.
    c.wSignature = CONTROLLER_CONTEXT_SIGNATURE;
    c.wVersion = 0x200;
    handle = table_->RegisterCtlrContext(&c);
  }
  // Looked up after registration, so that the daughter board test below asks with the new handle
  // and not with 0.
  const DeviceIdentity &row = (*rows_)[row_];
  // A row of device type 13 stands for a controller with a fibre daughter board only.
  if (row.deviceType == 13 &&
      !(table_ && table_->isWEXAFCDaughterBoardInstalled && table_->isWEXAFCDaughterBoardInstalled(handle)))
    return YSKADevice();
  return YSKADevice(handle, row.setup);
}

YSKALocalDeviceIterator::YSKALocalDeviceIterator() : xtor_(std::make_unique<YSKANullDeviceXtor>()) {}

YSKALocalDeviceIterator::YSKALocalDeviceIterator(const DeviceIdentity *first, const DeviceIdentity *last,
                                                 const CallTable *table, std::uint16_t hostHandle)
    : YSKADeviceIterator(first, last, table, hostHandle),
      xtor_(std::make_unique<YSKAEisaDeviceXtor>(hostHandle, rows_, table)) {
  advance();
}

// The extractor is cloned because it holds the position; each copy then advances on its own.
YSKALocalDeviceIterator::YSKALocalDeviceIterator(const YSKALocalDeviceIterator &other)
    : YSKADeviceIterator(other), switchedToPci_(other.switchedToPci_), xtor_(other.xtor_->clone()) {}

YSKALocalDeviceIterator::~YSKALocalDeviceIterator() = default;

// Walks the EISA slots first and the PCI devices after them as one sequence. The flag makes the
// change happen once, so the end of the PCI search ends the iteration.
bool YSKALocalDeviceIterator::fetchNext(ControllerRecord &record, std::uint8_t &row) {
  if (xtor_->extract(record, row))
    return true;
  if (switchedToPci_)
    return false;
  // The new extractor is built before the old one is destroyed, so the template's holder count
  // does not fall to zero in between.
  xtor_ = std::make_unique<YSKAPciDeviceXtor>(hostHandle_, rows_, table_);
  switchedToPci_ = true;
  return xtor_->extract(record, row);
}

YSKARemoteDeviceIterator::YSKARemoteDeviceIterator() : xtor_(std::make_unique<YSKANullDeviceXtor>()) {}

YSKARemoteDeviceIterator::YSKARemoteDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first,
                                                   const DeviceIdentity *last, const CallTable *table,
                                                   std::uint16_t hostHandle)
    : YSKADeviceIterator(first, last, table, hostHandle) {
  // The adapter handle is kept only if the library accepts it as a host; otherwise no target is
  // asked.
  if (table && table->MakeHost && table->MakeHost(hostHandle, hbaHandle) != 0)
    hbaHandle_ = hbaHandle;
  if (hbaHandle_ != 0)
    xtor_ = std::make_unique<YSKAFcDeviceXtor>(hostHandle, rows_, table, hbaHandle_);
  else
    xtor_ = std::make_unique<YSKANullDeviceXtor>();
  advance();
}

YSKARemoteDeviceIterator::YSKARemoteDeviceIterator(const YSKARemoteDeviceIterator &other)
    : YSKADeviceIterator(other), xtor_(other.xtor_->clone()), hbaHandle_(other.hbaHandle_) {}

YSKARemoteDeviceIterator::~YSKARemoteDeviceIterator() = default;

bool YSKARemoteDeviceIterator::fetchNext(ControllerRecord &record, std::uint8_t &row) {
  return xtor_->extract(record, row);
}

YSKARemoteNewDeviceIterator::YSKARemoteNewDeviceIterator() : xtor_(std::make_unique<YSKANullDeviceXtor>()) {}

// Prepares everything but fetches nothing, so a derived class can make the first fetch under its
// own rule.
YSKARemoteNewDeviceIterator::YSKARemoteNewDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first,
                                                         const DeviceIdentity *last, const CallTable *table,
                                                         std::uint16_t hostHandle, NoAdvance)
    : YSKADeviceIterator(first, last, table, hostHandle) {
  if (table && table->MakeHost && table->MakeHost(hostHandle, hbaHandle) != 0)
    hbaHandle_ = hbaHandle;
  if (hasHost())
    xtor_ = std::make_unique<YSKAFcDeviceXtor>(hostHandle, rows_, table, hbaHandle_);
  else
    xtor_ = std::make_unique<YSKANullDeviceXtor>();
}

YSKARemoteNewDeviceIterator::YSKARemoteNewDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first,
                                                         const DeviceIdentity *last, const CallTable *table,
                                                         std::uint16_t hostHandle)
    : YSKARemoteNewDeviceIterator(hbaHandle, first, last, table, hostHandle, NoAdvance{}) {
  advance();
}

YSKARemoteNewDeviceIterator::YSKARemoteNewDeviceIterator(const YSKARemoteNewDeviceIterator &other)
    : YSKADeviceIterator(other), xtor_(other.xtor_->clone()), hbaHandle_(other.hbaHandle_) {}

YSKARemoteNewDeviceIterator::~YSKARemoteNewDeviceIterator() = default;

// Passes over targets that already have a handle, leaving those still to be registered.
bool YSKARemoteNewDeviceIterator::fetchNext(ControllerRecord &record, std::uint8_t &row) {
  while (xtor_->extract(record, row))
    if (record.context().wCtlrHandle == 0)
      return true;
  return false;
}

// Fetches here and not in the base constructor, where the base rule would run and skip relogged
// devices before this class could see them.
YSKARemoteNewAndReloggedDeviceIterator::YSKARemoteNewAndReloggedDeviceIterator(std::uint16_t hbaHandle,
                                                                               const DeviceIdentity *first,
                                                                               const DeviceIdentity *last,
                                                                               const CallTable *table,
                                                                               std::uint16_t hostHandle)
    : YSKARemoteNewDeviceIterator(hbaHandle, first, last, table, hostHandle, NoAdvance{}) {
  advance();
}

// Yields targets without a handle and known ones whose four bytes at offset 128 are not zero;
// known targets with zero there are skipped.
bool YSKARemoteNewAndReloggedDeviceIterator::fetchNext(ControllerRecord &record, std::uint8_t &row) {
  while (xtor_->extract(record, row)) {
    std::uint32_t relogged = 0;
    std::memcpy(&relogged, record.bytes() + 128, 4);
    if (record.context().wCtlrHandle == 0)
      return true;
    if (relogged != 0) {
      // Told to the library before the device is yielded. The record keeps its handle, so
      // dereferencing returns that one and does not register the device again.
      if (table_ && table_->DropHandled)
        table_->DropHandled(record.context().wCtlrHandle);
      return true;
    }
  }
  return false;
}

QInactiveDevicesIterator::QInactiveDevicesIterator(const CallTable *table)
    : current_(std::make_unique<ControllerRecord>(table)), next_(std::make_unique<ControllerRecord>(table)),
      table_(table) {
  // The library's walk is started before the first `advance` asks it for a device.
  if (table_ && table_->StartInactiveDeviceIteration)
    table_->StartInactiveDeviceIteration();
  advance();
}

// The library's place takes no record and so reports no inactive device: the iteration ends at once.
void QInactiveDevicesIterator::advance() {
  if (!current_ || !next_)
    return;
  *current_ = *next_;
  if (table_ && table_->GetNextInactiveDevice)
    table_->GetNextInactiveDevice();
  hasDevice_ = false;
}
