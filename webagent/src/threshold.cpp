/*
 * Keeps alarm rows in an SNMP table, a warning and a critical row per file system, and creates,
 * changes or removes them cell by cell. Each cell is a request of its own, so the status cell
 * brackets the work: Index claims a row and Create makes it valid last, while Modify opens a row
 * for change and then makes it valid again. DiskSpaceThreshold walks the file system table, looks
 * for its rows with Exists and picks between Create, Modify and Delete. Those three refuse to work
 * unless mAccess is set.
 */
#include "threshold.h"

#include "snmp_session.h"
#include "tags.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// ent = 1.3.6.1.4.1.52807
const Oid kNextIndex = {1, 3, 6, 1, 4, 1, 52807, 10, 2, 2, 1, 0};
// A cell is named by this entry, the column and the row: the threshold of row 5 is the entry
// followed by 7.5.
const Oid kAlarmEntry = {1, 3, 6, 1, 4, 1, 52807, 10, 2, 2, 2, 1};
const Oid kFileSysEntry = {1, 3, 6, 1, 4, 1, 52807, 11, 2, 4, 1, 1};

enum : uint32_t {
  kColIndex = 1, kColInterval = 2, kColVariable = 3, kColSampleType = 4, kColStartup = 6, kColThreshold = 7,
  kColRearm = 8, kColPermanence = 9, kColOwner = 10, kColStatus = 11, kColSeverity = 12, kColDescription = 13
};
// Values written to the status column: claim and then valid for a new row, change and then valid
// for an existing one, delete to drop it.
enum : int32_t { kStatusValid = 1, kStatusClaim = 2, kStatusDelete = 4, kStatusChange = 5 };
constexpr int32_t kWarningSeverity = 4, kCriticalSeverity = 6, kDiskSampleType = 4;
// The most rows one walk of a table column reads.
constexpr int kMaxWalkRows = 65536;

Oid column(const Oid &entry, uint32_t col) {
  Oid id = entry;
  id.push_back(col);
  return id;
}

// Borrows the vector's storage: usable only while the vector lives and is not resized, and never
// to be freed. The cast is there because the struct has no const pointer.
AsnObjectIdentifier view(const Oid &id) { return {static_cast<uint32_t>(id.size()), const_cast<uint32_t *>(id.data())}; }

// The bytes of an octet value without its trailing zero bytes.
std::string text(const vb &b) {
  // Callers check for an octet type first, as the union's string member means nothing for other
  // types.
  std::string t(reinterpret_cast<const char *>(b.value.string.stream), b.value.string.length);
  while (!t.empty() && t.back() == '\0') t.pop_back();
  return t;
}

} // namespace

// Read from the environment on each call. Trailing characters, as in "12x", or a negative number
// fall back to 1000; 0 is accepted and means no pause.
long ThresholdIndexWaitMs() {
  const char *v = std::getenv("ZRV_WEBAGENT_INDEX_WAIT_MS");
  char *end = nullptr;
  long ms = v ? std::strtol(v, &end, 10) : 1000;
  return v && (*end != '\0' || ms < 0) ? 1000 : ms;
}

// The upper limit keeps the cast to int in range. A number outside 0 to 1000000, or one with
// trailing characters, gives 10.
int ThresholdIndexWaits() {
  const char *v = std::getenv("ZRV_WEBAGENT_INDEX_WAITS");
  char *end = nullptr;
  long waits = v ? std::strtol(v, &end, 10) : 10;
  return v && (*end != '\0' || waits < 0 || waits > 1000000) ? 10 : static_cast<int>(waits);
}

Binding::Binding(const Oid &id) {
  AsnObjectIdentifier source = view(id);
  SnmpUtilOidCpy(&mVb.name, &source);
  mVb.type = ASN_TYPE_NULL;
}

// Saves the name before the free and copies it back, since only the value is to go. The caller
// must then set the type together with the new value.
void Binding::ClearValue() {
  Oid name = Name();
  SnmpUtilVarBindFree(&mVb);
  AsnObjectIdentifier n = view(name);
  SnmpUtilOidCpy(&mVb.name, &n);
}

void Binding::Integer(int32_t value) {
  ClearValue();
  mVb.type = ASN_TYPE_INTEGER;
  mVb.value.number = value;
}

void Binding::Identifier(const Oid &value) {
  ClearValue();
  mVb.type = ASN_TYPE_OBJECTIDENTIFIER;
  // One spare element, so an empty identifier still asks for a non-zero size. If the allocation
  // fails, the length becomes 0 beside the null pointer.
  auto *ids = static_cast<uint32_t *>(std::calloc(value.size() + 1, sizeof(uint32_t)));
  if (ids != nullptr && !value.empty()) std::memcpy(ids, value.data(), value.size() * sizeof(uint32_t));
  mVb.value.object = {ids ? static_cast<uint32_t>(value.size()) : 0, ids};
}

void Binding::Octets(const std::string &bytes) {
  ClearValue();
  mVb.type = ASN_TYPE_OCTETSTRING;
  auto *copy = static_cast<unsigned char *>(std::malloc(bytes.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
  }
  // The last member, 1, makes the binding the owner of the octets; the length leaves out the
  // terminator.
  mVb.value.string = {copy, copy ? static_cast<uint32_t>(bytes.size()) : 0, 1};
}

const char *const Threshold::sThresholdOwner = "Lumara Web Agent";
const char *const Threshold::sThresholdTag = "zrvMeAlarmStatus";
// The start value is neither a row that can be claimed nor the -1 that a failed Index stores.
int32_t Threshold::LastIndex = -2;

Threshold::Threshold(SNMPSession *session) : mSession(session) {
  // TagExists comes first because Tag answers an unregistered name with the unknown tag. Without
  // the tag, mAccess keeps its initial value.
  if (ZorvanTagAbstract::TagExists(sThresholdTag)) mAccess = ZorvanTagAbstract::Tag(sThresholdTag)->Write();
}

Oid Threshold::Cell(uint32_t col, int32_t row) {
  Oid id = column(kAlarmEntry, col);
  id.push_back(static_cast<uint32_t>(row));
  return id;
}

// For a GET or GETNEXT the whole binding is replaced by the answer, name included, and GetNext
// reads the row it reached from that name. A SET leaves the binding alone. Any non-zero status is
// a failure, and the binding is then unchanged.
bool Threshold::Request(Binding &binding, int type) {
  if (mSession == nullptr) return false;
  RFC1157VarBindList list{};
  list.len = 1;
  list.list = static_cast<vb *>(std::calloc(1, sizeof(vb)));
  if (list.list == nullptr) return false;
  bool ok = SnmpUtilVarBindCpy(&list.list[0], &binding.Vb());
  if (ok && type != SNMP_REQ_SET) {
    // An answer replaces the value: the request carries none.
    SnmpUtilVarBindFree(&list.list[0]);
    AsnObjectIdentifier name = binding.Vb().name;
    ok = SnmpUtilOidCpy(&list.list[0].name, &name);
    list.list[0].type = ASN_TYPE_NULL;
  }
  int status = 0, index = 0;
  ok = ok && SnmpMgrRequest(mSession->Session(), type, &list, &status, &index) && status == 0;
  if (ok && type != SNMP_REQ_SET) {
    vb copy{};
    ok = SnmpUtilVarBindCpy(&copy, &list.list[0]);
    if (ok) {
      SnmpUtilVarBindFree(&binding.Vb());
      binding.Vb() = copy;
    } else {
      SnmpUtilVarBindFree(&copy);
    }
  }
  SnmpUtilVarBindListFree(&list);
  return ok;
}

// A failed request leaves out as it was. An answer of type NULL is stored in out but still
// reported as false.
bool Threshold::Get(const Oid &id, Binding &out) {
  Binding request(id);
  if (!Request(request, SNMP_REQ_GET)) return false;
  SnmpUtilVarBindFree(&out.Vb());
  SnmpUtilVarBindCpy(&out.Vb(), &request.Vb());
  return out.Vb().type != ASN_TYPE_NULL;
}

bool Threshold::GetNext(const Oid &id, Binding &out) {
  Binding request(id);
  if (!Request(request, SNMP_REQ_GETNEXT)) return false;
  const Oid answer = request.Name();
  // The answer may differ from id only in its last part. Starting from a column of 13 parts, the
  // first row has 14 and its first 13 must match; from that row on, the next row has 14 again. An
  // answer in the next column differs earlier and ends the walk.
  if (answer.empty() || answer.size() - 1 > id.size() || !std::equal(answer.begin(), answer.end() - 1, id.begin()))
    return false;
  SnmpUtilVarBindFree(&out.Vb());
  SnmpUtilVarBindCpy(&out.Vb(), &request.Vb());
  return true;
}

bool Threshold::Set(const Oid &id, int32_t number) {
  Binding b(id);
  b.Integer(number);
  return Request(b, SNMP_REQ_SET);
}

bool Threshold::Set(const Oid &id, const Oid &value) {
  Binding b(id);
  b.Identifier(value);
  return Request(b, SNMP_REQ_SET);
}

bool Threshold::Set(const Oid &id, const std::string &value) {
  Binding b(id);
  // The added zero byte is sent as part of the value, so "abc" goes out as 4 octets. The text
  // comparison in IsEqual strips trailing zeros, so the value still matches when read back.
  b.Octets(value + std::string(1, '\0'));
  return Request(b, SNMP_REQ_SET);
}

// A failed read or another type counts as not equal. The type is checked before the union member
// is read, in all three overloads.
bool Threshold::IsEqual(const Oid &id, int32_t number) {
  Binding b(id);
  return Get(id, b) && b.Vb().type == ASN_TYPE_INTEGER && b.Vb().value.number == number;
}

bool Threshold::IsEqual(const Oid &id, const std::string &value) {
  Binding b(id);
  return Get(id, b) && b.Vb().type == ASN_TYPE_OCTETSTRING && text(b.Vb()) == value;
}

bool Threshold::IsEqual(const Oid &id, const Oid &value) {
  Binding b(id);
  if (!Get(id, b) || b.Vb().type != ASN_TYPE_OBJECTIDENTIFIER) return false;
  AsnObjectIdentifier v = view(value);
  return SnmpUtilOidCmp(&b.Vb().value.object, &v) == 0;
}

// Claims a row and returns its number, or -1. An unreadable answer, a number of 0 or less and a
// refused claim each use up one of three tries. Meeting the row taken last uses up a wait instead:
// with 10 waits of 1000 ms, the eleventh meeting gives up after about ten seconds.
int32_t Threshold::Index() {
  int32_t result = -1;
  const long waitMs = ThresholdIndexWaitMs();
  const int maxWaits = ThresholdIndexWaits();
  int waits = 0;
  for (int tries = 0; tries < 3;) {
    Binding next(kNextIndex);
    if (!Get(kNextIndex, next) || next.Vb().type != ASN_TYPE_INTEGER) {
      ++tries;
      continue;
    }
    const int32_t candidate = next.Vb().value.number;
    if (candidate == LastIndex) {
      // The agent has not moved on from the row taken last: wait for it, a bounded number of times.
      if (++waits > maxWaits) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      continue;
    }
    // The claim is itself a SET, so the row counts as taken only if the agent accepts it.
    if (candidate > 0 && Set(Cell(kColStatus, candidate), kStatusClaim)) {
      result = candidate;
      break;
    }
    ++tries;
  }
  // A failure stores -1 as well, so the next call may claim a row number that this one waited on.
  LastIndex = result;
  return result;
}

// Moves after to the next row of the column and sets index to its last part; both stay unchanged
// on false. Callers start with the column itself, which sorts before its rows. Requiring each name
// to sort later than the one before keeps an agent that repeats itself from looping the walk.
bool Threshold::NextRow(const Oid &col, Oid &after, int32_t &index) {
  Binding b(after);
  if (!GetNext(after, b)) return false;
  const Oid name = b.Name();
  // A walk goes on only while it stays in the column and every answer lies after the one before.
  if (name.size() != col.size() + 1 || !std::equal(col.begin(), col.end(), name.begin()) ||
      !std::lexicographical_compare(after.begin(), after.end(), name.begin(), name.end()))
    return false;
  after = name;
  index = static_cast<int32_t>(name.back());
  return true;
}

// Finds the first valid row with this owner, variable, sample type and severity, and sets row only
// then. The threshold is not compared, so a row is found whatever its level, and severity alone
// tells a warning row from a critical one. The cells are read one by one, and the first mismatch
// saves the remaining requests.
bool Threshold::Exists(const Oid &variable, int32_t sampleType, int32_t severity, int32_t &row) {
  const Oid col = column(kAlarmEntry, kColIndex);
  Oid at = col;
  int32_t index = 0;
  for (int rows = 0; rows < kMaxWalkRows && NextRow(col, at, index); ++rows) {
    if (IsEqual(Cell(kColStatus, index), kStatusValid) && IsEqual(Cell(kColOwner, index), std::string(sThresholdOwner)) &&
        IsEqual(Cell(kColVariable, index), variable) && IsEqual(Cell(kColSampleType, index), sampleType) &&
        IsEqual(Cell(kColSeverity, index), severity)) {
      row = index;
      return true;
    }
  }
  return false;
}

bool Threshold::Create(const Oid &variable, const std::string &description, int32_t threshold, int32_t rearm,
                       int32_t interval, int32_t sampleType, int32_t startup, int32_t severity, int32_t permanence) {
  if (!mAccess) return false;
  // Claiming comes before any other cell is written, as the claim supplies the row number the
  // cells are named by.
  const int32_t row = Index();
  if (row == -1) return false;
  // Every cell must be set before the row is made valid: a row missing one is deleted again.
  const bool done = Set(Cell(kColInterval, row), interval) && Set(Cell(kColVariable, row), variable) &&
                    Set(Cell(kColSampleType, row), sampleType) && Set(Cell(kColStartup, row), startup) &&
                    Set(Cell(kColThreshold, row), threshold) && Set(Cell(kColRearm, row), rearm) &&
                    Set(Cell(kColPermanence, row), permanence) &&
                    Set(Cell(kColOwner, row), std::string(sThresholdOwner)) &&
                    Set(Cell(kColSeverity, row), severity) && Set(Cell(kColDescription, row), description);
  if (done) return Set(Cell(kColStatus, row), kStatusValid);
  Set(Cell(kColStatus, row), kStatusDelete);
  return false;
}

// An interval of 0 or less leaves the row's interval alone. The first failed cell stops the later
// ones, but cells already written keep their new values.
bool Threshold::Modify(int32_t row, int32_t threshold, int32_t rearm, int32_t interval) {
  if (!mAccess) return false;
  // A row that cannot be opened for change is left as it is, and the change has failed.
  if (!Set(Cell(kColStatus, row), kStatusChange)) return false;
  bool ok = Set(Cell(kColRearm, row), rearm);
  ok = ok && Set(Cell(kColThreshold, row), threshold);
  if (ok && interval > 0) ok = Set(Cell(kColInterval, row), interval);
  // Sent even after a failed cell, so the row does not stay open for change; its own outcome does
  // not alter the result.
  Set(Cell(kColStatus, row), kStatusValid);
  return ok;
}

bool Threshold::Delete(int32_t row) {
  if (!mAccess) return false;
  // Zeroes both levels first. The result is ignored on purpose: only the delete request below
  // decides success.
  Modify(row, 0, 0, 0);
  return Set(Cell(kColStatus, row), kStatusDelete);
}

// Calls one for each row number in the first column and stops at the first false. The result is
// that of the last call, so a table without rows gives false.
template <class F> bool DiskSpaceThreshold::ForEachFileSystem(F one) {
  const Oid col = column(kFileSysEntry, 1);
  Oid at = col;
  int32_t index = 0;
  bool result = false;
  for (int rows = 0; rows < kMaxWalkRows && NextRow(col, at, index); ++rows) {
    result = one(index);
    if (!result) break;
  }
  return result;
}

// A file system of -1 means all of them. The critical level may be at most 99 and must normally
// lie at least 3 above the warning: 90 allows warnings up to 87. With critical at 2, critical - 3
// wraps to 4294967295 and no warning exceeds it.
bool DiskSpaceThreshold::Set(long fileSystem, uint32_t warning, uint32_t critical, uint32_t warningRearm,
                             uint32_t criticalRearm, uint32_t interval) {
  if (!mAccess) return false;
  // Unsigned: a critical percentage below 3 lets any warning pass (0/0 removes both rows).
  if (critical > 99 || warning > critical - 3) return false;
  // A rearm level of 0, or one too close, becomes the level less 2: a warning of 80 rearms at 78.
  if (warningRearm == 0 || warningRearm > warning - 2) warningRearm = warning - 2;
  if (criticalRearm == 0 || criticalRearm > critical - 2) criticalRearm = critical - 2;
  if (interval == 0 || interval > 604800) interval = 300;
  if (fileSystem == -1)
    return ForEachFileSystem([&](int32_t d) { return SetOne(d, warning, critical, warningRearm, criticalRearm, interval); });
  return SetOne(static_cast<int32_t>(fileSystem), warning, critical, warningRearm, criticalRearm, interval);
}

// Handles the warning row and then the critical row. An existing row is modified or deleted, a
// missing one is created, and a missing row whose level is below MIN_THRESHOLD already counts as
// done.
bool DiskSpaceThreshold::SetOne(int32_t d, uint32_t warning, uint32_t critical, uint32_t warningRearm,
                                uint32_t criticalRearm, uint32_t interval) {
  Oid variable = column(kFileSysEntry, 5);
  variable.push_back(static_cast<uint32_t>(d));
  std::string description;
  bool described = false;
  // Reads the description at most once, and only if a row has to be created, which saves a request
  // when both rows exist.
  auto describe = [&] {
    if (!described) description = GetDescription(d);
    described = true;
    return description;
  };
  const auto i32 = [](uint32_t v) { return static_cast<int32_t>(v); };
  int32_t row = 0;
  bool warningDone, criticalDone;
  if (Exists(variable, kDiskSampleType, kWarningSeverity, row))
    warningDone = warning >= MIN_THRESHOLD ? Modify(row, i32(warning), i32(warningRearm), i32(interval)) : Delete(row);
  else
    warningDone = warning < MIN_THRESHOLD || Create(variable, describe(), i32(warning), i32(warningRearm), i32(interval),
                                                    kDiskSampleType, 1, kWarningSeverity, 2);
  if (Exists(variable, kDiskSampleType, kCriticalSeverity, row))
    criticalDone = warning >= MIN_THRESHOLD || critical >= MIN_THRESHOLD
                       ? Modify(row, i32(critical), i32(criticalRearm), i32(interval))
                       : Delete(row);
  else
    criticalDone = critical < MIN_THRESHOLD || Create(variable, describe(), i32(critical), i32(criticalRearm),
                                                      i32(interval), kDiskSampleType, 1, kCriticalSeverity, 2);
  // Both rows have been attempted by now, so a failed warning row does not keep the critical one
  // from being updated.
  return warningDone && criticalDone;
}

std::string DiskSpaceThreshold::GetDescription(int32_t d) {
  Oid id = column(kFileSysEntry, 2);
  id.push_back(static_cast<uint32_t>(d));
  Binding b(id);
  // A value of "/var" gives "/var disk space". A failed read gives the bare suffix, so row
  // creation still goes ahead.
  if (Get(id, b) && b.Vb().type == ASN_TYPE_OCTETSTRING) return text(b.Vb()) + " disk space";
  return " disk space";
}

bool DiskSpaceThreshold::Remove(long fileSystem) {
  if (!mAccess) return false;
  if (fileSystem == -1) return ForEachFileSystem([&](int32_t d) { return RemoveOne(d); });
  return RemoveOne(static_cast<int32_t>(fileSystem));
}

// A severity without a row counts as removed, so repeating the call succeeds. Each Delete uses the
// row number that the Exists just before it filled in, and the critical row is tried even if the
// warning row could not be deleted.
bool DiskSpaceThreshold::RemoveOne(int32_t d) {
  Oid variable = column(kFileSysEntry, 5);
  variable.push_back(static_cast<uint32_t>(d));
  int32_t row = 0;
  const bool warningDone = !Exists(variable, kDiskSampleType, kWarningSeverity, row) || Delete(row);
  const bool criticalDone = !Exists(variable, kDiskSampleType, kCriticalSeverity, row) || Delete(row);
  return warningDone && criticalDone;
}
