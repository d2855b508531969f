// Writes the web agent's compiled MIB file ZrvWebMib.bin from the agent library's MIB definition
// tables (the foundation and storage builds), in the format the agent reads: the preorder node
// records of the tree from iso (1) down, each {unused, child count, name length, unused,
// sub-identifier} as little-endian 32-bit words followed by the name.
//
// Leaves keep their names from the tables. Interior nodes are named by one rule: P is the longest
// common prefix of the names of the leaves below the node, cut back to a word boundary (the next
// character of every longer name is a capital letter). A node whose children are all leaves and
// which is its parent's only child is a table entry, "P" + "Entry", and that parent the table,
// "P" + "Table" (zrvDaCntlrEntry, zrvDaCntlrTable). Each table gets a name of its own: where P
// already names an earlier table (two tables in one group whose columns share only the group's
// prefix), P is the common prefix of the table's first two columns (zrvDaPhyDrvErrEntry beside
// zrvDaPhyDrvEntry), and where that is taken too, the table's sub-identifiers are added to it as
// for a group. Any other interior node below the enterprise is
// "P" + "Group" + its sub-identifiers below 1.3.6.1.4.1.52807 joined with "_" (zrvHoGroup11_2_2),
// and the nodes of 1.3.6.1.4.1.52807 itself carry their registered names.
//
// Usage: zrvwebmibc <output file>
#include "zrvagent/agent_build.h"
#include "zrvagent/mibdefs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Node {
  uint32_t id = 0;
  std::string name; // set for leaves from the tables
  std::map<uint32_t, std::unique_ptr<Node>> children;
  Node *parent = nullptr;
};

const std::vector<std::pair<uint32_t, const char *>> kChain = {
    {1, "iso"}, {3, "org"}, {6, "dod"}, {1, "internet"}, {4, "private"}, {1, "enterprises"}, {52807, "zorvan"}};

void leafNames(const Node &n, std::vector<std::string> &out) {
  if (n.children.empty()) out.push_back(n.name);
  for (const auto &[id, c] : n.children) leafNames(*c, out);
}

std::string commonPrefix(const std::vector<std::string> &names) {
  if (names.empty()) return "node";
  std::string p = names[0];
  for (const std::string &n : names) {
    size_t i = 0;
    while (i < p.size() && i < n.size() && p[i] == n[i]) ++i;
    p.resize(i);
  }
  auto boundary = [&](size_t len) {
    for (const std::string &n : names)
      if (n.size() > len && !std::isupper(static_cast<unsigned char>(n[len]))) return false;
    return true;
  };
  while (!p.empty() && !boundary(p.size())) {
    size_t cut = p.size() - 1;
    while (cut > 0 && !std::isupper(static_cast<unsigned char>(p[cut]))) --cut;
    p.resize(cut);
  }
  return p.empty() ? "node" : p;
}

bool allLeaves(const Node &n) {
  if (n.children.empty()) return false;
  for (const auto &[id, c] : n.children)
    if (!c->children.empty()) return false;
  return true;
}

// The table names given so far ("P" of "PEntry").
std::set<std::string> tableNames;

void nameInterior(Node &n, const std::vector<uint32_t> &path) {
  for (auto &[id, c] : n.children) {
    std::vector<uint32_t> p = path;
    p.push_back(id);
    nameInterior(*c, p);
  }
  if (n.children.empty() || !n.name.empty()) return;
  std::vector<std::string> names;
  leafNames(n, names);
  std::string prefix = commonPrefix(names);
  std::string below;
  for (size_t i = kChain.size(); i < path.size(); ++i) below += (below.empty() ? "" : "_") + std::to_string(path[i]);
  if (allLeaves(n) && n.parent != nullptr && n.parent->children.size() == 1) {
    if (tableNames.count(prefix) && names.size() >= 2) prefix = commonPrefix({names[0], names[1]});
    if (tableNames.count(prefix)) prefix += below;
    tableNames.insert(prefix);
    n.name = prefix + "Entry";
    if (n.parent->name.empty()) n.parent->name = prefix + "Table";
    return;
  }
  n.name = prefix + "Group" + below;
}

void put(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void write(const Node &n, std::string &out) {
  put(out, 0);
  put(out, static_cast<uint32_t>(n.children.size()));
  put(out, static_cast<uint32_t>(n.name.size()));
  put(out, 0);
  put(out, n.id);
  out += n.name;
  for (const auto &[id, c] : n.children) write(*c, out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zrvwebmibc <output file>\n");
    return 2;
  }
  Node root;
  root.id = 1;
  for (int build : {ZRV_BUILD_FOUNDATION, ZRV_BUILD_STORAGE}) {
    zrv_select_agent_build(build);
    int count = 0;
    const zrv_mib_row *rows = zrv_mib_table(&count);
    for (int i = 0; i < count; ++i) {
      std::vector<uint32_t> ids;
      for (const char *p = rows[i].oid; *p;) {
        ids.push_back(static_cast<uint32_t>(std::strtoul(p, nullptr, 10)));
        while (*p && *p != '.') ++p;
        if (*p == '.') ++p;
      }
      if (ids.size() <= kChain.size() || ids[0] != 1) continue;
      Node *n = &root;
      for (size_t k = 1; k < ids.size(); ++k) {
        auto &slot = n->children[ids[k]];
        if (!slot) {
          slot = std::make_unique<Node>();
          slot->id = ids[k];
          slot->parent = n;
        }
        n = slot.get();
      }
      if (n->name.empty() && n->children.empty()) n->name = rows[i].name;
    }
  }
  // The registered arcs down to the enterprise.
  Node *n = &root;
  for (size_t k = 0; k < kChain.size(); ++k) {
    n->name = kChain[k].second;
    if (k + 1 < kChain.size()) {
      auto it = n->children.find(kChain[k + 1].first);
      if (it == n->children.end()) break;
      n = it->second.get();
    }
  }
  nameInterior(root, {1});
  std::string bytes;
  write(root, bytes);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
