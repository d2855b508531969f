// Compiled MIB files: the preorder node records of one MIB subtree (children at 4, name length at
// 8, sub-identifier at 16, name at 20; little-endian 32-bit numbers). Each file becomes a
// temporary tree whose nodes are classified (scalar, group of scalars, table, entry, column) and
// turned into data sources and tags; the first file to define a name wins.
#ifndef ZRV_WEBAGENT_MIB_NODE_H
#define ZRV_WEBAGENT_MIB_NODE_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class DataGroup;

class MIBNode {
public:
  enum NodeType { Interior = 0, Scalar = 1, Table = 2, Column = 3, Entry = 4, Group = 5 };

  // Reads one node record from mib_file; file_error 203 when the file ends inside it or its
  // counts are out of bounds.
  explicit MIBNode(const MIBNode *parent);

  void ReadChildren();
  std::vector<uint32_t> Keybase() const;
  std::string OID() const;
  NodeType Type() const { return mType; }
  uint32_t ID() const { return mId; }
  const std::string &Name() const { return mName; }
  size_t NumChildren() const { return mChildren.size(); }
  MIBNode *Child(size_t i) const { return mChildren[i].get(); }
  const MIBNode *Parent() const { return mParent; }
  void CreateClasses(DataGroup *group) const;

  static void ProcessMIBFile(const std::string &directory, const std::string &file);
  static void CreateTagClasses(const std::string &base);
  static void DeleteTagClasses();
  static bool DuplicateTag(const std::string &name);

  // Bounds of a node record: more children or a longer name means a damaged file.
  static constexpr uint32_t kMaxChildren = 65536;
  static constexpr uint32_t kMaxName = 1024;
  static constexpr int kMaxDepth = 128;

  static std::ifstream mib_file;

private:
  uint32_t mCount = 0; // children announced by the record
  uint32_t mId = 0;
  std::string mName;
  NodeType mType = Scalar;
  const MIBNode *mParent;
  int mDepth;
  std::vector<std::unique_ptr<MIBNode>> mChildren;
};

#endif
