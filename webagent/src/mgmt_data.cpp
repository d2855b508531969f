/*
 * Gives page tags their values over SNMP. Value checks the data group's read right, then Refresh
 * calls AcquireData unless the state says the kept data still hold; a scalar keeps one string, a
 * table walks its column into two parallel vectors of values and row indexes. Sets check the write
 * right and go straight to the agent without touching the kept data. The caching switch is one
 * static shared by all sources.
 */
#include "mgmt_data.h"

#include "daemon.h"
#include "data_group.h"
#include "messages.h"
#include "snmp_session.h"

#include <algorithm>
#include <cstdlib>

bool MgmtDataAbstract::mCacheData = true;

namespace {

// Runs `use` on an SNMP object made for the identifier.
template <class F> auto withObject(const std::vector<uint32_t> &oid, F use) {
  // AsnObjectIdentifier takes a writable pointer, so a local copy is handed over; it lives until
  // `use` has returned.
  std::vector<uint32_t> ids = oid;
  AsnObjectIdentifier id{static_cast<uint32_t>(ids.size()), ids.data()};
  SNMPObject object(id);
  return use(object);
}

} // namespace

bool MgmtDataAbstract::Read() const { return mGroup != nullptr && mGroup->Read(); }
bool MgmtDataAbstract::Write() const { return mGroup != nullptr && mGroup->Write(); }

void MgmtDataAbstract::Refresh() {
  if (mState != 0) return;
  AcquireData();
  // With caching off or a time-out of 0 the state stays 0, so the next Value call fetches again;
  // for a table that means a whole new walk per cell, unless DataIsValid is called.
  if (mCacheData && inputflag_CacheTimeout != 0) mState = 1;
}

MIBMgmtDataAbstract::MIBMgmtDataAbstract(uint32_t subId, const std::vector<uint32_t> &keyBase, DataGroup *group)
    : MgmtDataTableAbstract(group), mOid(keyBase) {
  mOid.push_back(subId);
  mOid.push_back(0);
}

MIBMgmtDataItem::MIBMgmtDataItem(uint32_t subId, const std::vector<uint32_t> &keyBase, DataGroup *group)
    : MIBMgmtDataAbstract(subId, keyBase, group), mValue(GetInternationalString(IDS_NO_DATA)) {}

std::string MIBMgmtDataItem::Value(const std::string &) {
  if (!Read()) return "";
  Refresh();
  return mValue;
}

void MIBMgmtDataItem::AcquireData() {
  if (mOid.empty()) return;
  mValue = withObject(mOid, [](SNMPObject &o) {
    o.Get();
    return o.Value();
  });
}

bool MIBMgmtDataItem::SetValue(const std::string &value, const std::string &, const std::string &type) {
  if (mOid.empty() || !Write()) return false;
  return withObject(mOid, [&](SNMPObject &o) { return o.Set(value, type); });
}

std::string MIBMgmtDataTable::Value(const std::string &index) {
  if (!Read()) return "";
  Refresh();
  for (size_t i = 0; i < mIndexes.size(); ++i)
    if (mIndexes[i] == index) return mValues[i];
  return "";
}

void MIBMgmtDataTable::AcquireData() {
  mValues.clear();
  mIndexes.clear();
  if (mOid.empty()) return;
  // The final 0 is dropped so that the walk starts at the column itself: 1.3.6.2.0 becomes
  // 1.3.6.2.
  std::vector<uint32_t> column(mOid.begin(), mOid.end() - 1);
  withObject(column, [&](SNMPObject &o) {
    std::vector<uint32_t> last;
    std::string previous;
    while (mIndexes.size() < kMaxRows && o.GetNext()) {
      const vb &b = o.Binding();
      std::vector<uint32_t> now(b.name.ids, b.name.ids + b.name.idLength);
      mValues.push_back(o.Value());
      mIndexes.push_back(o.Index());
      // A walk goes on only while every answer lies after the one before it.
      if (o.Index() == previous || (!last.empty() && !std::lexicographical_compare(last.begin(), last.end(),
                                                                                    now.begin(), now.end())))
        break;
      previous = o.Index();
      last = now;
    }
    return 0;
  });
}

// Puts the row index in place of the final 0: column 1.3.6.2.0 with index "4.7" gives 1.3.6.2.4.7.
// An empty index gives the bare column, and a piece without leading digits counts as 0.
std::vector<uint32_t> MIBMgmtDataTable::Instance(const std::string &index) const {
  std::vector<uint32_t> oid(mOid.begin(), mOid.end() - 1);
  for (size_t from = 0; from < index.size();) {
    size_t dot = index.find('.', from);
    std::string piece = index.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    oid.push_back(static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10)));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return oid;
}

// Asks the agent for one row directly, past the kept rows, and depends on the write right rather
// than the read right.
std::string MIBMgmtDataTable::GetValue(const std::string &index) {
  if (mOid.empty() || !Write()) return "";
  return withObject(Instance(index), [](SNMPObject &o) {
    o.Get();
    return o.Value();
  });
}

bool MIBMgmtDataTable::SetValue(const std::string &value, const std::string &index, const std::string &type) {
  if (mOid.empty() || !Write()) return false;
  return withObject(Instance(index), [&](SNMPObject &o) { return o.Set(value, type); });
}
