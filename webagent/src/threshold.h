// Disk-space thresholds: rows of the alarm table (ent.10.2.2.2.1) on the local SNMP agent, which
// samples the watched variable and raises the alarms; the web agent only writes the rows.
//
// Threshold reads, finds, creates, changes and deletes alarm rows through the page's session;
// DiskSpaceThreshold applies the disk-space rules on top of it: per file system a warning row
// (severity 4) and a critical row (severity 6) watching the file system's used-space percentage
// (ent.11.2.4.1.1.5.<file system>). Only rows owned by "Lumara Web Agent" are ever changed.
#ifndef ZRV_WEBAGENT_THRESHOLD_H
#define ZRV_WEBAGENT_THRESHOLD_H

#include <cstdint>
#include <string>
#include <vector>

#include "snmp_api.h"

class SNMPSession;

// An identifier as its sub-identifiers.
using Oid = std::vector<uint32_t>;

// One variable binding that owns its identifier and value.
class Binding {
public:
  explicit Binding(const Oid &id);
  ~Binding() { SnmpUtilVarBindFree(&mVb); }
  Binding(const Binding &) = delete;
  Binding &operator=(const Binding &) = delete;
  vb &Vb() { return mVb; }
  const vb &Vb() const { return mVb; }
  Oid Name() const { return Oid(mVb.name.ids, mVb.name.ids + mVb.name.idLength); }
  void Integer(int32_t value);
  void Identifier(const Oid &value);
  void Octets(const std::string &bytes);

private:
  // Frees the value and keeps the identifier.
  void ClearValue();
  vb mVb{};
};

class Threshold {
public:
  // The access flag starts as the write right of the alarm-status tag's data group (false when no
  // such tag is registered).
  explicit Threshold(SNMPSession *session);
  virtual ~Threshold() = default;

  bool Access() const { return mAccess; }
  void Access(bool access) { mAccess = access; }

  bool Get(const Oid &id, Binding &out);
  // Succeeds only when the answer's identifier agrees with the request's in all but its last
  // sub-identifier (the answer stays in the same column).
  bool GetNext(const Oid &id, Binding &out);
  bool Set(const Oid &id, int32_t number);
  bool Set(const Oid &id, const Oid &value);
  // An OCTET STRING of the text's characters and one zero byte.
  bool Set(const Oid &id, const std::string &text);
  bool Request(Binding &binding, int type);

  bool IsEqual(const Oid &id, int32_t number);
  // The whole stored text (trailing zero bytes aside) must equal the text.
  bool IsEqual(const Oid &id, const std::string &text);
  bool IsEqual(const Oid &id, const Oid &value);

  // A new row index claimed at the agent, or -1.
  int32_t Index();
  bool Exists(const Oid &variable, int32_t sampleType, int32_t severity, int32_t &row);
  bool Create(const Oid &variable, const std::string &description, int32_t threshold, int32_t rearm,
              int32_t interval, int32_t sampleType, int32_t startup, int32_t severity, int32_t permanence);
  bool Modify(int32_t row, int32_t threshold, int32_t rearm, int32_t interval);
  bool Delete(int32_t row);

  static const char *const sThresholdOwner;
  static const char *const sThresholdTag;
  static int32_t LastIndex;

  // The identifier of column `column` of alarm row `row`.
  static Oid Cell(uint32_t column, int32_t row);
  // The walk of a table column: the next row of `column` (a column identifier or one of its
  // cells) that lies after `after`, with its index; false at the end of the column. Answers that do
  // not lie after the previous one end the walk.
  bool NextRow(const Oid &column, Oid &after, int32_t &index);

protected:
  SNMPSession *mSession;
  bool mAccess = false;
};

class DiskSpaceThreshold : public Threshold {
public:
  using Threshold::Threshold;
  // The smallest percentage that keeps a row.
  static constexpr uint32_t MIN_THRESHOLD = 6;

  // File system -1 stands for every file system of the file-system table.
  bool Set(long fileSystem, uint32_t warning, uint32_t critical, uint32_t warningRearm, uint32_t criticalRearm,
           uint32_t interval);
  bool Remove(long fileSystem);
  std::string GetDescription(int32_t fileSystem);

private:
  bool SetOne(int32_t fileSystem, uint32_t warning, uint32_t critical, uint32_t warningRearm, uint32_t criticalRearm,
              uint32_t interval);
  bool RemoveOne(int32_t fileSystem);
  // Calls `one` for every file system of the table, stopping at the first failure; the result of
  // the last one handled (false for an empty table).
  template <class F> bool ForEachFileSystem(F one);
};

// Settings of the row-index wait: its period in milliseconds (ZRV_WEBAGENT_INDEX_WAIT_MS, 1000)
// and how many waits are allowed before Index gives up with -1 (ZRV_WEBAGENT_INDEX_WAITS, 10).
long ThresholdIndexWaitMs();
int ThresholdIndexWaits();

#endif
