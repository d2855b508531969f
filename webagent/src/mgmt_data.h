// Tag data sources: each holds the identifier of one MIB scalar or table column, fetches its value
// or the column's rows through the process-wide SNMP session when a page first needs them, keeps
// them until they are invalidated and sets a value when a form is posted. Its data group decides
// whether it may be read or set at all.
#ifndef ZRV_WEBAGENT_MGMT_DATA_H
#define ZRV_WEBAGENT_MGMT_DATA_H

#include <cstdint>
#include <string>
#include <vector>

class DataGroup;

class MgmtDataAbstract {
public:
  explicit MgmtDataAbstract(DataGroup *group) : mGroup(group) {}
  virtual ~MgmtDataAbstract() = default;
  MgmtDataAbstract(const MgmtDataAbstract &) = delete;
  MgmtDataAbstract &operator=(const MgmtDataAbstract &) = delete;

  virtual std::string Value(const std::string &index) = 0;
  virtual std::string GetValue(const std::string &) { return ""; }
  virtual bool SetValue(const std::string &, const std::string &, const std::string &) { return false; }
  virtual void Group(DataGroup *group) { mGroup = group; }
  virtual bool Read() const;
  virtual bool Write() const;
  virtual bool IsDataValid() const { return mState == 1; }
  virtual void Invalidate() { mState = 0; }
  virtual void AcquireData() = 0;

  static void CacheData(bool on) { mCacheData = on; }
  static bool CacheData() { return mCacheData; }

protected:
  // Fetches when the data are stale; they count as valid only while caching is on and the
  // cache time-out option is not 0.
  void Refresh();

  int mState = 0;
  DataGroup *mGroup;

private:
  static bool mCacheData;
};

class MgmtDataTableAbstract : public MgmtDataAbstract {
public:
  using MgmtDataAbstract::MgmtDataAbstract;
  virtual size_t ValueCount() const { return mIndexes.size(); }
  virtual std::string RowIndex(unsigned row) const { return row < mIndexes.size() ? mIndexes[row] : std::string(); }

protected:
  std::vector<std::string> mValues;
  std::vector<std::string> mIndexes;
};

class MIBMgmtDataAbstract : public MgmtDataTableAbstract {
public:
  // The identifier is the key base, the sub-identifier and a final 0.
  MIBMgmtDataAbstract(uint32_t subId, const std::vector<uint32_t> &keyBase, DataGroup *group);
  const std::vector<uint32_t> &Oid() const { return mOid; }

protected:
  std::vector<uint32_t> mOid;
};

class MIBMgmtDataItem : public MIBMgmtDataAbstract {
public:
  MIBMgmtDataItem(uint32_t subId, const std::vector<uint32_t> &keyBase, DataGroup *group);
  std::string Value(const std::string &index) override;
  bool SetValue(const std::string &value, const std::string &index, const std::string &type) override;
  void AcquireData() override;
  size_t ValueCount() const override { return 0; }
  std::string RowIndex(unsigned) const override { return ""; }

private:
  std::string mValue;
};

class MIBMgmtDataTable : public MIBMgmtDataAbstract {
public:
  using MIBMgmtDataAbstract::MIBMgmtDataAbstract;
  std::string Value(const std::string &index) override;
  std::string GetValue(const std::string &index) override;
  bool SetValue(const std::string &value, const std::string &index, const std::string &type) override;
  void AcquireData() override;
  void DataIsValid() { mState = 1; }

  // The most rows one walk takes.
  static constexpr size_t kMaxRows = 100000;

private:
  std::vector<uint32_t> Instance(const std::string &index) const;
};

#endif
