// The simulated server's host data that the foundation stand-in agent publishes: the host name and
// the mounted file systems with their sizes and usage.
//
// Server file section:
//   "foundation": { "hostname": "zorvan-sim",
//                   "filesystems": [ { "mount": "/", "size_mb": 20480, "used_mb": 9216 }, ... ] }
// Files written under the root:
//   /proc/sys/kernel/hostname   the host name
//   /run/zrvsim/filesys         one line per file system, numbered from 1 in file order:
//                               "<index>\t<mount point>\t<size MB>\t<used MB>\n"
// Control: `zrvsim ctl fs used <index> <MB>` changes a file system's usage; `fs list` shows them.
#include "model_registry.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace zrv::sim {
namespace {

constexpr const char *kHostnameFile = "/proc/sys/kernel/hostname";
constexpr const char *kFilesysFile = "/run/zrvsim/filesys";

struct FileSystem {
  std::string mount;
  uint64_t sizeMb = 0;
  uint64_t usedMb = 0;
};

uint64_t number(const std::string &text, const char *what) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 10);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used == 0 || used != text.size() || text[0] == '-') throw std::runtime_error(std::string("fs: bad ") + what + ": " + text);
  return v;
}

class FoundationModel {
public:
  FoundationModel(Sim &sim, const nlohmann::json &cfg) : sim_(sim) {
    sim_.writeFile(kHostnameFile, cfg.value("hostname", std::string("zorvan-sim")) + "\n", 0644);
    for (const auto &f : cfg.value("filesystems", nlohmann::json::array())) {
      FileSystem fs;
      fs.mount = f.at("mount").get<std::string>();
      fs.sizeMb = f.at("size_mb").get<uint64_t>();
      fs.usedMb = f.value("used_mb", uint64_t{0});
      if (fs.mount.empty() || fs.mount.find_first_of("\t\n") != std::string::npos)
        throw std::runtime_error("foundation: a mount point must be a one-line text");
      if (fs.usedMb > fs.sizeMb) throw std::runtime_error("foundation: " + fs.mount + " uses more than its size");
      filesystems_.push_back(fs);
    }
    write();
  }

  std::string control(const std::vector<std::string> &args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (args.size() == 1 && args[0] == "list") return table();
    if (args.size() != 3 || args[0] != "used") throw std::runtime_error("usage: fs used <index> <MB> | fs list");
    const uint64_t index = number(args[1], "index");
    const uint64_t used = number(args[2], "size");
    if (index == 0 || index > filesystems_.size()) throw std::runtime_error("fs: no file system " + args[1]);
    FileSystem &fs = filesystems_[index - 1];
    if (used > fs.sizeMb) throw std::runtime_error("fs: " + fs.mount + " holds only " + std::to_string(fs.sizeMb) + " MB");
    fs.usedMb = used;
    write();
    return table();
  }

private:
  std::string table() const {
    std::string t;
    for (size_t i = 0; i < filesystems_.size(); ++i)
      t += std::to_string(i + 1) + "\t" + filesystems_[i].mount + "\t" + std::to_string(filesystems_[i].sizeMb) + "\t" +
           std::to_string(filesystems_[i].usedMb) + "\n";
    return t;
  }
  // Replaced whole (written aside, then renamed), so a reader never sees a half-written table.
  void write() {
    const std::string aside = std::string(kFilesysFile) + ".new";
    sim_.writeFile(aside, table(), 0644);
    if (std::rename(sim_.path(aside).c_str(), sim_.path(kFilesysFile).c_str()) != 0)
      throw std::runtime_error("foundation: cannot replace " + std::string(kFilesysFile));
  }

  Sim &sim_;
  std::mutex mutex_;
  std::vector<FileSystem> filesystems_;
};

ModelRegistration registration("foundation", [](Sim &sim, const nlohmann::json &section) {
  auto model = std::make_shared<FoundationModel>(sim, section);
  sim.addCommand("fs", "used <index> <MB>, list: the file systems' usage",
                 [model](const std::vector<std::string> &args) { return model->control(args); });
});

} // namespace
} // namespace zrv::sim
