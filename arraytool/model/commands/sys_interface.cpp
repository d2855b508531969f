/*
 * Binds a run-time device library to a host context and forwards calls through the library's
 * function table. Construction runs in a fixed order: a Binding is made, its table is filled from
 * an opened library or from the caller, and only then is the host registered, because registration
 * is itself a call through the table. Each wrapper first asks bound() for the table and tests its
 * own place, so an interface that bound nothing still answers with a fallback value. The table,
 * the library and the host handle sit in the Binding, which assigned copies share and whose
 * destructor undoes the registration.
 */
#include "model/commands/sys_interface.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

// Rows are found by id, not by position, since the ids jump from 5 to 129. The last row must keep
// id 0 because the lookup has no other end test. A new row also means raising the size here and in
// the header's declaration.
const LibraryName kLibraryNames[18] = {
    {1, "yskadll.os1"},    {2, "yskadll.os2"},    {3, "yskadll.os3"},    {4, "yskadll.os4"},
    {5, "yskadll.os5"},    {129, "yskalib.os129"}, {130, "yskalib.os130"}, {131, "yskalib.os131"},
    {132, "yskalib.os132"}, {133, "yskalib.os133"}, {134, "yskalib.os134"}, {135, "yskalib.os135"},
    {136, "yskalib.os136"}, {137, "yskalib.os137"}, {138, "yskalib.os138"}, {139, "yskalib.os139"},
    {140, "libYSKA.so"},   {0, nullptr},
};

// The record is zeroed first, so a short text is followed by zeros. A text that fills its field is
// cut there and has no terminating zero: of 130 characters the first 128 are kept.
HostContextRecord makeHostContextRecord(const QHostContext &host) {
  HostContextRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.wSignature = HOST_CONTEXT_SIGNATURE;
  rec.wVersion = YSKA_VERSION_512;
  rec.dwHostContextId = static_cast<std::uint32_t>(host.getId());
  std::string first = host.getFirstText(), second = host.getSecondText();
  std::memcpy(rec.szHostText1, first.data(), std::min<std::size_t>(first.size(), sizeof rec.szHostText1));
  std::memcpy(rec.szHostText2, second.data(), std::min<std::size_t>(second.size(), sizeof rec.szHostText2));
  return rec;
}

// The opened library, the bound table and the registered host handle, with one owner.
struct QSysInterface::Binding {
  // Separate from library: a file can be open with no usable table, and a table given by the
  // caller is loaded with no library at all.
  bool loaded = false;
  // Value-initialised so that unfilled places are null, which is what the wrappers test for.
  CallTableStorage table{};
  std::uint16_t hostHandle = 0;
  void *library = nullptr;
  std::string file; // what was opened, so that a copy opens the same file

  Binding() = default;
  Binding(const Binding &) = delete;
  Binding &operator=(const Binding &) = delete;
  ~Binding() {
    // Must run before dlclose, since the table's functions live in the library and cannot be
    // called once it is unloaded.
    if (loaded && table.UnRegisterHostContext)
      table.UnRegisterHostContext(hostHandle);
    if (library)
      dlclose(library);
  }

  // Opens a library and binds its table; `announce` prints the loader's message on failure.
  void open(const char *name, bool announce) {
    // Recorded before the attempt, so a copy of an interface whose open failed still knows which
    // file to try again.
    file = name;
    library = dlopen(name, RTLD_LAZY);
    if (!library) {
      const char *why = dlerror();
      // dlerror may return null, and printing a null string with %s is undefined, hence the empty
      // fallback.
      if (announce)
        std::printf("%s\n", why ? why : "");
      return;
    }
    // Without this symbol the interface stays unbound, but the library remains open until the
    // destructor closes it.
    void *sym = dlsym(library, "LoadCallTable");
    if (!sym)
      return;
    auto load = reinterpret_cast<PFN_LoadCallTable>(sym);
    CallTable bound{};
    // The loader fills a local table, and a non-zero answer means it accepted the version. On 0
    // the local is dropped, so the member table stays empty and loaded stays false.
    if (load(CallTableVersion, &bound) != 0) {
      table = bound;
      loaded = true;
    }
  }
};

namespace {

// Id 131 gives "yskalib.os131"; id 6 has no row and gives null. Id 0 also gives null, because the
// end row stops the loop before it is compared.
const char *libraryFor(std::int32_t hostId) {
  for (const LibraryName *row = kLibraryNames; row->hostId != 0; ++row)
    if (row->hostId == hostId)
      return row->fileName;
  return nullptr;
}

} // namespace

// The single gate for the wrappers: null unless a table was really bound, even if a library is
// open.
const CallTable *QSysInterface::bound() const { return binding_ && binding_->loaded ? &binding_->table : nullptr; }

// Registration always follows the attempt to bind; an unbound interface gets host handle 0.
static void registerHost(QSysInterface &sys, QHostContext &host) {
  // The record is a local that lives only for this call. The handle that comes back is stored in
  // the binding by the method, so the result can be ignored here.
  HostContextRecord rec = makeHostContextRecord(host);
  (void)sys.RegisterHostContext(&rec);
}

QSysInterface::QSysInterface(QHostContext &host) : host_(&host), binding_(std::make_shared<Binding>()) {
  // With no row for the id nothing is opened or printed, and the interface stays unbound. The host
  // is kept by pointer, so it must outlive this object.
  if (const char *file = libraryFor(host.getId()))
    binding_->open(file, true);
  registerHost(*this, host);
}

QSysInterface::QSysInterface(QHostContext &host, const std::string &libraryPath)
    : host_(&host), binding_(std::make_shared<Binding>()) {
  binding_->open(libraryPath.c_str(), true);
  registerHost(*this, host);
}

QSysInterface::QSysInterface(QHostContext &host, const CallTableStorage &table)
    : host_(&host), binding_(std::make_shared<Binding>()) {
  // The library pointer and the file name stay empty here; the copy constructor recognises a
  // caller's table by the missing library.
  binding_->table = table;
  binding_->loaded = true;
  registerHost(*this, host);
}

// The copy refers to the same host object but gets its own Binding, and so its own registration
// and its own release.
QSysInterface::QSysInterface(const QSysInterface &other) : host_(other.host_), binding_(std::make_shared<Binding>()) {
  if (!other.binding_->library && other.binding_->loaded) {
    // A table handed in by the caller: bind the same table again.
    binding_->table = other.binding_->table;
    binding_->loaded = true;
  } else if (!other.binding_->file.empty()) {
    // Opened silently, because the constructor that first tried this file has already printed any
    // loader message.
    binding_->open(other.binding_->file.c_str(), false);
  }
  registerHost(*this, *host_);
}

QSysInterface &QSysInterface::operator=(const QSysInterface &other) {
  if (this == &other)
    return *this;
  // Copies the other host's contents into the host object this interface refers to; the pointer
  // itself does not change. The caller's own host object is therefore modified by the assignment.
  if (host_ != other.host_)
    *host_ = *other.host_;
  // Drops this side's hold on its old Binding, which unregisters and closes if no other copy
  // shares it. Nothing is registered anew: both sides now use the same handle.
  binding_ = other.binding_;
  return *this;
}

QSysInterface::~QSysInterface() = default;

bool QSysInterface::isLoaded() const { return binding_ && binding_->loaded; }
std::uint16_t QSysInterface::hostHandle() const { return binding_ ? binding_->hostHandle : 0; }
// The pointer leads into the shared Binding and goes stale when its last holder is destroyed or
// assigned another one.
const CallTableStorage *QSysInterface::callTable() const { return isLoaded() ? &binding_->table : nullptr; }

// Plain wrappers: 255 when the table is not bound or the place is empty.
#define ZRV_PLAIN(Name, Params, ...)                                                                               \
  IfaceResult QSysInterface::Name Params {                                                                         \
    const CallTable *t = bound();                                                                                  \
    return t && t->Name ? t->Name(__VA_ARGS__) : 255;                                                              \
  }

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

// The first argument names both the method and the table place, so the two must match. The
// parameter list is parenthesised to pass as one macro argument; what follows is the call's
// arguments in the place's order. The handle h is the caller's and is passed on unchanged, not
// replaced by hostHandle(). Casts from void pointers check nothing, so the caller must supply the
// record type the place expects.
ZRV_PLAIN(IdentifyLogicalDrive, (U16 h, U8 d, void *b), h, d, b)
ZRV_PLAIN(IdentifyController, (U16 h, void *b), h, b)
ZRV_PLAIN(SenseLogDrvStatus, (U16 h, U8 d, void *b), h, d, b)
ZRV_PLAIN(ReadLogDrv, (U16 h, U8 d, U32 k, void *b, U16 n), h, d, k, b, n)
ZRV_PLAIN(WriteLogDrv, (U16 h, U8 d, U32 k, void *b, U16 n), h, d, k, b, n)
ZRV_PLAIN(SenseConfiguration, (U16 h, U8 d, void *b), h, d, b)
ZRV_PLAIN(SetConfiguration, (U16 h, U8 d, void *b), h, d, b)
ZRV_PLAIN(ChangeConfiguration, (U16 h, U8 d, void *b), h, d, b)
ZRV_PLAIN(SetControllerParams, (U16 h, void *b), h, b)
ZRV_PLAIN(SenseControllerParams, (U16 h, void *b), h, b)
ZRV_PLAIN(PassThroughOperation,
          (U16 h, U8 bus, U8 target, U8 lun, void *cdb, U8 cdbLength, void *b, U32 n, U32 direction, void *info), h,
          bus, target, lun, cdb, cdbLength, b, n, direction, info)
ZRV_PLAIN(SetCacheConfiguration, (U16 h, void *b), h, b)
ZRV_PLAIN(SenseCacheStatus, (U16 h, void *b), h, b)
ZRV_PLAIN(FlushCache, (U16 h, U16 v), h, v)
ZRV_PLAIN(NotifyOnEvent, (U16 h, void *p), h, p)
ZRV_PLAIN(CancelEventNotify, (U16 h), h)
ZRV_PLAIN(SenseMnPAttributes, (U16 h, U8 a, U8 b, U8 c, void *p), h, a, b, c, p)
ZRV_PLAIN(SetMnPThresholds, (U16 h, U8 n, void *p), h, n, p)
ZRV_PLAIN(SenseMnPThresholds, (U16 h, U8 n, void *p), h, n, p)
ZRV_PLAIN(SenseMnPViolations, (U16 h, void *p), h, p)
ZRV_PLAIN(ReadPhysicalBlock, (U16 h, U8 bus, U8 tg, U32 k, void *b, U16 n), h, bus, tg, k, b, n)
ZRV_PLAIN(WritePhysicalBlock, (U16 h, U8 bus, U8 tg, U32 k, void *b, U16 n), h, bus, tg, k, b, n)
ZRV_PLAIN(SenseBusParameters, (U16 h, U8 a, U8 b, void *p), h, a, b, p)
ZRV_PLAIN(SenseSubsystemInfo, (U16 h, void *b), h, b)
ZRV_PLAIN(SenseSurfaceStatus, (U16 h, void *b), h, b)
ZRV_PLAIN(SetDriveTrayLEDs, (U16 h, void *b), h, b)
ZRV_PLAIN(SenseDriveTrayLEDs, (U16 h, void *b), h, b)
ZRV_PLAIN(LockManagement, (U16 h, std::int32_t to, U8 f, void *b), h, to, f, b)
ZRV_PLAIN(VendorId, (U16 h, void *b), h, b)
ZRV_PLAIN(ProductId, (U16 h, void *b), h, b)
ZRV_PLAIN(IdentifyPhysicalDrive2, (U16 h, U8 d, void *b), h, d, b)
ZRV_PLAIN(SenseRedControllerParams, (U16 h, void *b), h, b)
ZRV_PLAIN(SetRedControllerParams, (U16 h, void *b), h, b)
ZRV_PLAIN(PassThroughSpecialInquiry, (U16 h, U8 d, void *r, void *s), h, d, static_cast<SPECIAL_INQUIRY_RECORD *>(r),
          static_cast<ESCSIDEVICESTATUS *>(s))
ZRV_PLAIN(SenseExpansionConfiguration, (U16 h, void *b), h, b)
ZRV_PLAIN(BackgroundActivityControl, (U16 h, std::int8_t f), h, f)
ZRV_PLAIN(ReportACL, (U16 h, U8 d, U8 *k, U8 *c, void *e, U8 *f), h, d, k, c, static_cast<ACL_ENTRY *>(e), f)
ZRV_PLAIN(ManageACL, (U16 h, U8 d, U8 *k, U8 *nk, U8 c, void *e, std::int8_t m), h, d, k, nk, c,
          static_cast<const ACL_ENTRY *>(e), m)
ZRV_PLAIN(ReadServerNameMapping, (U16 h, void *b, U32 n), h, b, n)
ZRV_PLAIN(WriteServerNameMapping, (U16 h, void *b, U32 n), h, b, n)
ZRV_PLAIN(GetWorldWideNameList, (U16 h, void *l), h, l)
ZRV_PLAIN(BMICReadLogDrv, (U16 h, U8 d, U32 k, void *b, U16 n), h, d, k, b, n)
ZRV_PLAIN(BMICWriteLogDrv, (U16 h, U8 d, U32 k, void *b, U16 n), h, d, k, b, n)
ZRV_PLAIN(RescanSCSIBus, (U16 h), h)
ZRV_PLAIN(VLP2ReportACL, (U16 h, U8 *k, U8 *c, void *e, U32 *s), h, k, c, static_cast<VLP2_ACLENTRY *>(e), s)
ZRV_PLAIN(VLP2ManageACL, (U16 h, U8 *k, U8 *nk, U8 c, void *e, U32 v), h, k, nk, c,
          static_cast<const VLP2_ACLENTRY *>(e), v)
ZRV_PLAIN(VLP2Disable, (U16 h, U8 *k), h, k)
ZRV_PLAIN(FlashFirmware, (U16 h, void *p, U32 n), h, p, n)
ZRV_PLAIN(ReadSwitchConfiguration, (U16 h, void *r), h, r)
ZRV_PLAIN(WriteSwitchConfiguration, (U16 h, void *r), h, r)
ZRV_PLAIN(ReorderLogicalDrives, (U16 h, void *b), h, b)
ZRV_PLAIN(ReadLogDrvInfo, (U16 h, U8 d, void *r), h, d, r)
ZRV_PLAIN(SCSIInquiry, (U16 h, void *r), h, static_cast<SCSI_INQUIRY_RECORD *>(r))
ZRV_PLAIN(SetSurfaceDelay, (U16 h, void *b), h, b)
ZRV_PLAIN(ReportHostModes, (U16 h, U8 *k, U32 *c, void *e, U32 *s), h, k, c, static_cast<HOST_MODE_ENTRY *>(e), s)
ZRV_PLAIN(ReportHostAttributes, (U16 h, U8 *k, U32 *c, void *e, U32 *s), h, k, c,
          static_cast<HOST_MODE_ATTRIBUTE *>(e), s)
ZRV_PLAIN(MaintainHostAttributes, (U16 h, U8 *k, U8 *nk, U32 c, void *e, U32 v), h, k, nk, c,
          static_cast<const HOST_MODE_ATTRIBUTE *>(e), v)
ZRV_PLAIN(ManageOSRegistration, (U16 h, U8 d, std::int32_t op), h, d, op)

#undef ZRV_PLAIN

std::uint16_t QSysInterface::RegisterHostContext(HostContextRecord *record) {
  const CallTable *t = bound();
  if (!t || !t->RegisterHostContext)
    return 0;
  // Stored in the Binding so that every sharing copy sees the handle and the destructor can
  // unregister it.
  binding_->hostHandle = t->RegisterHostContext(record);
  return binding_->hostHandle;
}

void QSysInterface::UnRegisterHostContext() {
  const CallTable *t = bound();
  if (t && t->UnRegisterHostContext)
    t->UnRegisterHostContext(binding_->hostHandle);
}

bool QSysInterface::GetErrorResultCode(std::uint16_t &code) {
  const CallTable *t = bound();
  if (!t || !t->GetErrorResultCode)
    return false;
  // True says only that a code was fetched, not that it means success. On false the caller's
  // variable is left untouched.
  code = t->GetErrorResultCode();
  return true;
}

// Passes the registered host handle, unlike the plain wrappers, which take one from the caller. It
// reads binding_ without a test, so callers check bound() first.
bool QSysInterface::callFlag(PFN_GetBootDriveSettings place, void *arg) {
  return place && place(binding_->hostHandle, arg) != 0;
}

#define ZRV_FLAG(Name)                                                                                             \
  bool QSysInterface::Name(void *a) {                                                                              \
    const CallTable *t = bound();                                                                                  \
    return t && callFlag(t->Name, a);                                                                              \
  }
// False covers three cases the caller cannot tell apart: no table, an empty place, and a call that
// answered 0.
ZRV_FLAG(GetBootDriveSettings)
ZRV_FLAG(SetBootDriveSettings)
ZRV_FLAG(GetLocaleSettings)
ZRV_FLAG(GetPrimaryOS)
ZRV_FLAG(GetSystemId)
ZRV_FLAG(GetSystemRomDate)
ZRV_FLAG(GetFailSafeSettings)
ZRV_FLAG(GetControllerOrder)
#undef ZRV_FLAG

IfaceResult QSysInterface::GetMnPParameters(U16 h, U8 d, void *b) {
  const CallTable *t = bound();
  // Reading and writing share one place; the third argument selects which, 0 here and 1 in
  // SetMnPParameters.
  return t && t->ManageMnPParameters ? t->ManageMnPParameters(h, d, 0, b) : 255;
}

IfaceResult QSysInterface::SetMnPParameters(U16 h, U8 d, void *b) {
  const CallTable *t = bound();
  return t && t->ManageMnPParameters ? t->ManageMnPParameters(h, d, 1, b) : 255;
}

IfaceResult QSysInterface::GetWorldWideName(U16 h, char *buf, int length) {
  // Cleared first so that the buffer reads as an empty string when the call cannot be made. The
  // length bounds only this clearing and is not passed on, so the buffer must hold whatever the
  // place writes.
  if (buf && length > 0)
    std::memset(buf, 0, static_cast<std::size_t>(length));
  const CallTable *t = bound();
  return t && t->GetWorldWideName ? t->GetWorldWideName(h, buf) : 255;
}

std::uint16_t QSysInterface::DeviceSlot(U16 h) {
  const CallTable *t = bound();
  // The fallback is 0, not 255, here and in the three queries that follow, so an unbound interface
  // looks the same as a real answer of 0.
  return t && t->DeviceSlot ? static_cast<std::uint16_t>(t->DeviceSlot(h)) : 0;
}

IfaceResult QSysInterface::DeviceBus(U16 h) {
  const CallTable *t = bound();
  return t && t->DeviceBus ? t->DeviceBus(h) : 0;
}

IfaceResult QSysInterface::DeviceALPA(U16 h) {
  const CallTable *t = bound();
  return t && t->DeviceALPA ? t->DeviceALPA(h) : 0;
}

IfaceResult QSysInterface::SubsystemID(U16 h) {
  const CallTable *t = bound();
  return t && t->SubsystemID ? t->SubsystemID(h) : 0;
}

bool QSysInterface::isActive(U16 h) {
  const CallTable *t = bound();
  // This place answers 0 for active, the reverse of the flag wrappers. The test for a bound place
  // keeps an unbound interface from counting as active.
  return t && t->isActive && t->isActive(h) == 0;
}

bool QSysInterface::RescanSystem() {
  const CallTable *t = bound();
  // Here non-zero means success, and no handle is passed.
  return t && t->RescanSystem && t->RescanSystem() != 0;
}
