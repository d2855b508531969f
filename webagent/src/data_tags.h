// The tags that carry MIB data into pages: a leaf tag for a scalar, a table leaf tag for a column,
// a structure tag for a group of scalars and a table tag for a table. Leaf tags own their data
// source; structure and table tags hold their leaves, which are registered tags of their own.
#ifndef ZRV_WEBAGENT_DATA_TAGS_H
#define ZRV_WEBAGENT_DATA_TAGS_H

#include <memory>
#include <vector>

#include "mgmt_data.h"
#include "tags.h"

class ZrvLeafTagAbstract : public ZorvanTagAbstract {
public:
  ZrvLeafTagAbstract(const std::string &name, MgmtDataAbstract *data) : ZorvanTagAbstract(name), mData(data) {}
  void Security(DataGroup *group) override { mData->Group(group); }
  bool SetValue(const std::string &value, const std::string &row, const std::string &type) override {
    return mData->SetValue(value, row, type);
  }
  bool Write() const override { return mData->Write(); }
  bool IsDataValid() const override { return mData->IsDataValid(); }
  void Invalidate() override { mData->Invalidate(); }
  MgmtDataAbstract *Data() const { return mData.get(); }

protected:
  // The access number: 1 readable, 2 writable.
  int AccessNumber() const { return (mData->Read() ? 1 : 0) | (mData->Write() ? 2 : 0); }

  std::unique_ptr<MgmtDataAbstract> mData;
};

class ZrvLeafTag : public ZrvLeafTagAbstract {
public:
  using ZrvLeafTagAbstract::ZrvLeafTagAbstract;
  void Emit(std::ostream &out, TagType mode) const override;
  virtual std::string Value() const { return mData->Value(""); }
};

class ZrvTableLeafTag : public ZrvLeafTagAbstract {
public:
  using ZrvLeafTagAbstract::ZrvLeafTagAbstract;
  void Emit(std::ostream &out, TagType mode) const override;
  std::string GetValue(const std::string &row) override { return mData->GetValue(row); }
  std::string Value(const std::string &row) const { return mData->Value(row); }
  size_t ValueCount() const;
  std::string RowIndex(unsigned row) const;

private:
  const MgmtDataTableAbstract &Table() const;
};

// A group of scalars (Leaf = ZrvLeafTag) or a table (Leaf = ZrvTableLeafTag).
template <class Leaf> class ZrvCompositeTag : public ZorvanTagAbstract {
public:
  ZrvCompositeTag(const std::string &name, std::vector<Leaf *> leaves, DataGroup *group)
      : ZorvanTagAbstract(name), mLeaves(std::move(leaves)), mGroup(group) {}
  void Security(DataGroup *group) override {
    mGroup = group;
    for (Leaf *l : mLeaves) l->Security(group);
  }
  bool IsDataValid() const override {
    for (Leaf *l : mLeaves)
      if (!l->IsDataValid()) return false;
    return true;
  }
  void Invalidate() override {
    for (Leaf *l : mLeaves) l->Invalidate();
  }
  void AddLeaf(Leaf *leaf) { mLeaves.push_back(leaf); }
  const std::vector<Leaf *> &Leaves() const { return mLeaves; }

protected:
  int AccessNumber() const;

  std::vector<Leaf *> mLeaves;
  DataGroup *mGroup;
};

class ZrvStructTag : public ZrvCompositeTag<ZrvLeafTag> {
public:
  using ZrvCompositeTag::ZrvCompositeTag;
  void Emit(std::ostream &out, TagType mode) const override;
};

class ZrvTableTag : public ZrvCompositeTag<ZrvTableLeafTag> {
public:
  using ZrvCompositeTag::ZrvCompositeTag;
  void Emit(std::ostream &out, TagType mode) const override;
};

#endif
