/*
 * Turns compiled MIB files into the tags and data sources that pages use. CreateTagClasses loads
 * the extension settings, then hands the agent's own file, the extensions' files and the remaining
 * matches in the agent's directory to ProcessMIBFile, in that order. The node constructor and
 * ReadChildren take their bytes from one shared stream, so nodes must be built in exactly the
 * order of the records. CreateClasses then walks the finished tree; the tree is dropped
 * afterwards, while the tags and sources stay until DeleteTagClasses.
 */
#include "mib_node.h"

#include "data_group.h"
#include "data_tags.h"
#include "exceptions.h"
#include "extension_config.h"
#include "host_path.h"
#include "messages.h"
#include "unixdef.h"

#include <strings.h>

std::ifstream MIBNode::mib_file;

namespace {

// Lowest byte first: 10 01 00 00 (hex) gives 0x110, or 272. Each byte is widened to unsigned
// before the shift, because a high byte shifted by 24 would not fit a signed int.
uint32_t word(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The number passed in is a fixed mark for the report, not the line of the call: 121 for a bad
// stream or too deep a tree, 132 for a bad record.
[[noreturn]] void damaged(int line) {
  ExceptionThrow(IDS_MIB_BIN_READ_ERROR, line, "MIBNode", static_cast<file_error *>(nullptr));
}

} // namespace

MIBNode::MIBNode(const MIBNode *parent) : mParent(parent), mDepth(parent ? parent->mDepth + 1 : 0) {
  if (!mib_file.good() || mDepth > kMaxDepth) damaged(121);
  unsigned char header[20];
  mib_file.read(reinterpret_cast<char *>(header), sizeof header);
  if (!mib_file.good()) damaged(132);
  mCount = word(header + 4);
  const uint32_t length = word(header + 8);
  mId = word(header + 16);
  // Both numbers come from the file, so they are checked before the name is resized here and
  // before ReadChildren reserves room for the children.
  if (mCount > kMaxChildren || length > kMaxName) damaged(132);
  mName.resize(length);
  mib_file.read(mName.data(), length);
  if (!mib_file) damaged(132);
  mType = mCount == 0 ? Scalar : Interior;
}

void MIBNode::ReadChildren() {
  mChildren.reserve(mCount);
  for (uint32_t i = 0; i < mCount; ++i) {
    // The constructor consumes the child's own record and ReadChildren its whole subtree, which
    // leaves the stream at the next sibling.
    mChildren.push_back(std::make_unique<MIBNode>(this));
    mChildren.back()->ReadChildren();
  }
  // Children are classified before their parent. A node whose single child has only leaves below
  // it is a table, and this overwrites the type the child had worked out for itself. If the single
  // child is itself a leaf, the node stays Interior.
  if (mChildren.size() == 1) {
    MIBNode &entry = *mChildren[0];
    bool columns = entry.NumChildren() > 0;
    for (const auto &c : entry.mChildren) columns = columns && c->mType == Scalar;
    if (columns) {
      mType = Table;
      entry.mType = Entry;
      for (auto &c : entry.mChildren) c->mType = Column;
    }
  } else if (mChildren.size() >= 2) {
    int scalars = 0;
    bool onlyScalarsAndTables = true;
    for (const auto &c : mChildren) {
      if (c->mType == Scalar) ++scalars;
      else if (c->mType != Table) onlyScalarsAndTables = false;
    }
    // Two scalars and a table make a Group; one scalar and two tables stay Interior, and that
    // scalar gets a tag of its own in CreateClasses.
    mType = onlyScalarsAndTables && scalars >= 2 ? Group : Interior;
  }
}

std::vector<uint32_t> MIBNode::Keybase() const {
  std::vector<uint32_t> path;
  for (const MIBNode *n = this; n != nullptr; n = n->mParent) path.insert(path.begin(), n->mId);
  return path;
}

std::string MIBNode::OID() const {
  std::string out;
  for (uint32_t id : Keybase()) out += (out.empty() ? "" : ".") + std::to_string(id);
  return out;
}

bool MIBNode::DuplicateTag(const std::string &name) { return ZorvanTagAbstract::TagExists(name); }

void MIBNode::CreateClasses(DataGroup *group) const {
  if (mType == Group || mType == Entry) {
    const std::vector<uint32_t> keyBase = Keybase();
    // Taken before the leaves are made, since a new leaf can bring the same name into being.
    const bool exists = DuplicateTag(mName);
    if (mType == Group) {
      std::vector<ZrvLeafTag *> leaves;
      for (const auto &c : mChildren)
        if (c->mType == Scalar && !DuplicateTag(c->mName))
          leaves.push_back(new ZrvLeafTag(c->mName, new MIBMgmtDataItem(c->mId, keyBase, group)));
      // A leaf of the group may have taken the group's own name: the group then gets no tag (a
      // second tag of one name would never be registered, nor ever freed).
      if (!exists && !DuplicateTag(mName)) new ZrvStructTag(mName, leaves, group);
      else if (auto *s = dynamic_cast<ZrvStructTag *>(ZorvanTagAbstract::Tag(mName)))
        for (ZrvLeafTag *l : leaves) s->AddLeaf(l);
    } else {
      std::vector<ZrvTableLeafTag *> columns;
      for (const auto &c : mChildren)
        if (!DuplicateTag(c->mName))
          columns.push_back(new ZrvTableLeafTag(c->mName, new MIBMgmtDataTable(c->mId, keyBase, group)));
      if (!exists && !DuplicateTag(mName)) new ZrvTableTag(mName, columns, group);
      else if (auto *t = dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag(mName)))
        for (ZrvTableLeafTag *c : columns) t->AddLeaf(c);
    }
  } else if (mType == Scalar && mParent != nullptr && mParent->mType != Group && !DuplicateTag(mName)) {
    // The parent's path is passed because the data source appends this node's own number itself.
    new ZrvLeafTag(mName, new MIBMgmtDataItem(mId, mParent->Keybase(), group));
  }
  for (const auto &c : mChildren) c->CreateClasses(group);
}

void MIBNode::ProcessMIBFile(const std::string &directory, const std::string &file) {
  DataGroup *group = DataGroup::Group(GetSystemInfoString(IDS_CONFIG_DEFAULT));
  mib_file.clear();
  mib_file.open(zrv::hostPath(directory + file), std::ios::binary);
  if (!mib_file.is_open()) {
    mib_file.clear();
    return;
  }
  try {
    MIBNode root(nullptr);
    root.ReadChildren();
    root.CreateClasses(group);
  } catch (...) {
    // The stream is shared, so it must be closed here too, or the next file could not be opened on
    // it.
    mib_file.close();
    throw;
  }
  mib_file.close();
}

void MIBNode::CreateTagClasses(const std::string &base) {
  if (unknown == nullptr) unknown = new UnknownTag;
  const std::string agentDirectory = base + "/" + GetSystemInfoString(IDS_ISAPI_SUBDIR) + "/";
  ExtensionConfig::LoadConfigFiles(agentDirectory);
  DataGroup loader(agentDirectory);
  const std::string own = GetSystemInfoString(IDS_ZORVAN_MIB_BIN);
  ProcessMIBFile(agentDirectory, own);
  for (const ExtensionConfig *e : ExtensionConfig::List())
    if (!e->CompiledMib().empty()) ProcessMIBFile(ExtensionConfig::FilePath(), e->CompiledMib());
  _finddata_t found{};
  FindHandle h = _findfirst((agentDirectory + GetSystemInfoString(IDS_MIB_BIN)).c_str(), &found);
  if (h != -1) {
    // _findfirst has already delivered one match, hence the test at the end. The agent's own file
    // is skipped, having been processed first.
    do
      if (strcasecmp(found.name, own.c_str()) != 0) ProcessMIBFile(agentDirectory, found.name);
    while (_findnext(h, &found) == 0);
    _findclose(h);
  }
  loader.Update();
}

void MIBNode::DeleteTagClasses() {
  // Tags go before groups because the data sources behind them hold plain pointers to their
  // groups.
  ZorvanTagAbstract::DeleteAllTags();
  DataGroup::DeleteAllGroups();
  ExtensionConfig::DeleteConfigData();
}
