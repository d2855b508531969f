// The network adapters of the simulated server, their bonds (teams) and VLANs.
//
// Server file section "nic":
//   "driver", "driver_version", "host"     the network driver's name and version, the host name
//   "system_id"                            the server's id at the end of .../stdeq/sinfo ("ZRV...")
//   "adapters": [{ "name": "eth0", "bus": 2, "device": 5, "slot": 3, "vendor": "0x8086",
//                  "device_id": "0x1010", "subsystem_vendor": "0x7A3D", "subsystem_id": "0x00D4",
//                  "mac": "00:0d:9d:10:00:05", "ip": "192.168.10.10", "link": "up", "speed": 1000,
//                  "irq": 24, "io": "0x2000", "memory": "0xf7fe0000", "ifindex": 2 }, ...]
//   "bonds": [{ "name": "bond0", "mode": "active-backup", "slaves": ["eth0", "eth1"], "ifindex": 6 }]
//   "vlans": [{ "name": "eth3.5", "id": 5, "device": "eth3", "ifindex": 7 }]
//   "other_slots": [{ "bus": 3, "device": 0, "slot": 1 }]   further rows of /proc/zrvpci
//
// What it writes under the host root: /proc/net/PRO_LAN_Adapters/<if>.info (a changed value keeps
// the line count), /proc/zrvpci (the slot table: a title line ending in "(", a header line, one
// "bus dev fn link map slot" row per PCI function, hexadecimal but for the decimal slot, then ")"),
// /proc/net/<bond>/info, /proc/net/vlan/config, /sys/class/net/<if>/ifindex (the interface indexes
// the SNMP library's interface scan reports on Linux), the sinfo file, and /sbin/ifconfig, a
// stand-in that prints an interface the old way ("inet addr:"). It creates the link-message FIFO
// /var/spool/zorvan/nic/messages_fifo (mode 0600) and holds a write end of it, and it answers the
// interface-map request (SIOCGIFMAP with an ifreq) on /dev/.zrvnet.
//
// Control commands:
//   nic link <if> up|down   rewrites the Link line (and the bond's state) and writes the kernel's
//                           "<date> <host> kernel: <driver>: <if> NIC Link is Up|Down" line to
//                           the FIFO and to /var/log/messages
//   nic add <if>            an adapter (again), with its info file
//   nic remove <if>         takes an adapter's info file away
#include "model_registry.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim {
namespace {

using nlohmann::json;

constexpr const char *kInfoDir = "/proc/net/PRO_LAN_Adapters";
constexpr const char *kFifo = "/var/spool/zorvan/nic/messages_fifo";
constexpr const char *kLog = "/var/log/messages";
constexpr const char *kMapNode = "/dev/.zrvnet";
constexpr unsigned long kGetInterfaceMap = 0x8970; // SIOCGIFMAP

struct Adapter {
  std::string name, mac, ip;
  int bus = 0, device = 0, slot = -1, irq = 0, ifindex = 0, speed = 1000;
  unsigned vendor = 0x8086, deviceId = 0x1010, subsystemVendor = 0x7A3D, subsystemId = 0x00D4;
  unsigned io = 0, memory = 0;
  bool up = true, present = true;
  unsigned long txPackets = 1000, rxPackets = 2000;
};

struct Bond {
  std::string name, mode = "active-backup", active;
  std::vector<std::string> slaves;
  std::map<std::string, int> failures;
  int ifindex = 0;
};

struct Vlan {
  std::string name, device;
  int id = 0, ifindex = 0;
};

unsigned number(const json &v, unsigned fallback) {
  if (v.is_number()) return v.get<unsigned>();
  if (v.is_string()) return static_cast<unsigned>(std::stoul(v.get<std::string>(), nullptr, 0));
  return fallback;
}

class NicModel {
public:
  NicModel(Sim &sim, const json &cfg) : sim_(sim) {
    driver_ = cfg.value("driver", "e1000");
    version_ = cfg.value("driver_version", "5.2.16");
    host_ = cfg.value("host", "zorvan-sim");
    systemId_ = cfg.value("system_id", "ZRVSIM01");
    int nextIndex = 2;
    for (const auto &a : cfg.value("adapters", json::array())) {
      Adapter x;
      x.name = a.at("name").get<std::string>();
      checkName(x.name);
      x.bus = a.value("bus", 0);
      x.device = a.value("device", 0);
      x.slot = a.value("slot", -1);
      x.vendor = number(a.value("vendor", json()), x.vendor);
      x.deviceId = number(a.value("device_id", json()), x.deviceId);
      x.subsystemVendor = number(a.value("subsystem_vendor", json()), x.subsystemVendor);
      x.subsystemId = number(a.value("subsystem_id", json()), x.subsystemId);
      x.mac = a.value("mac", "00:0d:9d:00:00:00");
      x.ip = a.value("ip", "");
      x.up = a.value("link", "up") == "up";
      x.speed = a.value("speed", 1000);
      x.irq = a.value("irq", 16);
      x.io = number(a.value("io", json()), 0);
      x.memory = number(a.value("memory", json()), 0);
      x.ifindex = a.value("ifindex", nextIndex);
      nextIndex = std::max(nextIndex, x.ifindex) + 1;
      adapters_.push_back(x);
    }
    for (const auto &b : cfg.value("bonds", json::array())) {
      Bond x;
      x.name = b.at("name").get<std::string>();
      checkName(x.name);
      x.mode = b.value("mode", "active-backup");
      x.slaves = b.value("slaves", std::vector<std::string>{});
      x.ifindex = b.value("ifindex", nextIndex);
      nextIndex = std::max(nextIndex, x.ifindex) + 1;
      bonds_.push_back(x);
    }
    for (const auto &v : cfg.value("vlans", json::array())) {
      Vlan x;
      x.name = v.at("name").get<std::string>();
      checkName(x.name);
      x.device = v.value("device", "");
      x.id = v.value("id", 0);
      x.ifindex = v.value("ifindex", nextIndex);
      nextIndex = std::max(nextIndex, x.ifindex) + 1;
      vlans_.push_back(x);
    }
    for (const auto &s : cfg.value("other_slots", json::array()))
      otherSlots_.push_back({s.value("bus", 0), s.value("device", 0), s.value("slot", 0)});
    nextIndex_ = nextIndex;
    for (Bond &b : bonds_) chooseActive(b);
    writeAll();
    makeFifo();
  }

  ~NicModel() {
    if (fifo_ >= 0) close(fifo_);
  }

  std::string control(const std::vector<std::string> &args) {
    std::lock_guard<std::mutex> lock(mutex_);
    const char *usage = "usage: nic link <if> up|down | add <if> | remove <if>";
    if (args.size() == 3 && args[0] == "link" && (args[2] == "up" || args[2] == "down")) {
      Adapter &a = adapter(args[1]);
      const bool up = args[2] == "up";
      a.up = up;
      for (Bond &b : bonds_) {
        if (std::find(b.slaves.begin(), b.slaves.end(), a.name) == b.slaves.end()) continue;
        if (!up) ++b.failures[a.name];
        chooseActive(b);
      }
      writeAll();
      kernelMessage(a.name + " NIC Link is " + (up ? "Up" : "Down"));
      return "";
    }
    if (args.size() == 2 && args[0] == "add") {
      checkName(args[1]);
      auto it = find(args[1]);
      if (it == adapters_.end()) {
        Adapter x;
        x.name = args[1];
        x.bus = 9;
        x.device = static_cast<int>(adapters_.size());
        x.ifindex = nextIndex_++;
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:0d:9d:20:00:%02x", x.ifindex & 0xFF);
        x.mac = mac;
        adapters_.push_back(x);
      } else {
        it->present = true;
      }
      writeAll();
      return "";
    }
    if (args.size() == 2 && args[0] == "remove") {
      Adapter &a = adapter(args[1]);
      a.present = false;
      ::unlink(sim_.path(std::string(kInfoDir) + "/" + a.name + ".info").c_str());
      writeAll();
      return "";
    }
    throw std::runtime_error(usage);
  }

  // SIOCGIFMAP: the interface map of an adapter.
  long interfaceMap(Caller &caller, uint64_t arg) {
    ifreq request{};
    if (!caller.in(arg, request)) return -EFAULT;
    request.ifr_name[IFNAMSIZ - 1] = '\0';
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(request.ifr_name);
    if (it == adapters_.end() || !it->present) return -ENODEV;
    request.ifr_map = ifmap{};
    request.ifr_map.mem_start = it->memory;
    request.ifr_map.mem_end = it->memory ? it->memory + 0x1FFFF : 0;
    request.ifr_map.base_addr = static_cast<unsigned short>(it->io);
    request.ifr_map.irq = static_cast<unsigned char>(it->irq);
    return caller.out(arg, request) ? 0 : -EFAULT;
  }

private:
  struct Slot {
    int bus, device, slot;
  };

  static void checkName(const std::string &name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos || name == "." || name == "..")
      throw std::runtime_error("nic: bad interface name \"" + name + "\"");
  }

  std::vector<Adapter>::iterator find(const std::string &name) {
    return std::find_if(adapters_.begin(), adapters_.end(), [&](const Adapter &a) { return a.name == name; });
  }

  Adapter &adapter(const std::string &name) {
    auto it = find(name);
    if (it == adapters_.end()) throw std::runtime_error("nic: no adapter " + name);
    return *it;
  }

  bool slaveUp(const std::string &name) {
    auto it = find(name);
    return it != adapters_.end() && it->up && it->present;
  }

  // The active slave of an active-backup bond: the current one while its link is up, else the
  // first slave that is up.
  void chooseActive(Bond &b) {
    if (!b.active.empty() && slaveUp(b.active)) return;
    b.active.clear();
    for (const auto &s : b.slaves)
      if (slaveUp(s)) {
        b.active = s;
        return;
      }
  }

  void writeInfo(const Adapter &a) {
    if (!a.present) return;
    char text[4096];
    auto hex = [](unsigned v) {
      char b[16];
      std::snprintf(b, sizeof b, "0x%04X", v);
      return std::string(b);
    };
    // The line count stays the same whatever the link does ("N/A" and "Down" fill their lines).
    std::snprintf(text, sizeof text,
                  "Description               Gigabit Ethernet Controller\n"
                  "Driver_Name               %s\n"
                  "Driver_Version            %s\n"
                  "PCI_Vendor                %s\n"
                  "PCI_Device_ID             %s\n"
                  "PCI_Subsystem_Vendor      %s\n"
                  "PCI_Subsystem_ID          %s\n"
                  "PCI_Revision_ID           0x0003\n"
                  "PCI_Bus                   %d\n"
                  "PCI_Slot                  %d\n"
                  "IRQ                       %d\n"
                  "System_Device_Name        %s\n"
                  "Current_HWaddr            %s\n"
                  "Permanent_HWaddr          %s\n"
                  "\n"
                  "Link                      %s\n"
                  "Speed                     %s\n"
                  "Duplex                    %s\n"
                  "State                     up\n"
                  "\n"
                  "Rx_Packets                %lu\n"
                  "Tx_Packets                %lu\n"
                  "Rx_Bytes                  %lu\n"
                  "Tx_Bytes                  %lu\n"
                  "Rx_Errors                 0\n"
                  "Tx_Errors                 7\n"
                  "Rx_Dropped                0\n"
                  "Tx_Dropped                0\n"
                  "Multicast                 0\n"
                  "Collisions                0\n"
                  "Rx_Length_Errors          0\n"
                  "Rx_Over_Errors            0\n"
                  "Rx_CRC_Errors             1\n"
                  "Rx_Frame_Errors           0\n"
                  "Rx_FIFO_Errors            0\n"
                  "Rx_Missed_Errors          0\n"
                  "Tx_Aborted_Errors         0\n"
                  "Tx_Carrier_Errors         2\n"
                  "Tx_FIFO_Errors            0\n"
                  "Tx_Heartbeat_Errors       0\n"
                  "Tx_Window_Errors          0\n"
                  "Tx_Abort_Late_Coll        1\n"
                  "Tx_Deferred_Ok            0\n"
                  "Tx_Single_Coll_Ok         0\n"
                  "Tx_Multi_Coll_Ok          0\n"
                  "Rx_Long_Length_Errors     0\n"
                  "Rx_Align_Errors           0\n",
                  driver_.c_str(), version_.c_str(), hex(a.vendor).c_str(), hex(a.deviceId).c_str(),
                  hex(a.subsystemVendor).c_str(), hex(a.subsystemId).c_str(), a.bus, a.device, a.irq, a.name.c_str(),
                  a.mac.c_str(), a.mac.c_str(), a.up ? "Up" : "Down",
                  a.up ? std::to_string(a.speed).c_str() : "N/A", a.up ? "Full" : "N/A", a.rxPackets, a.txPackets,
                  a.rxPackets * 1000, a.txPackets * 1000);
    sim_.writeFile(std::string(kInfoDir) + "/" + a.name + ".info", text, 0444);
  }

  void writeSlotTable() {
    for (const Slot &s : otherSlots_) sim_.addSlotRow(s.bus, s.device, 0, s.slot);
    for (const Adapter &a : adapters_)
      if (a.slot >= 0) sim_.addSlotRow(a.bus, a.device, 0, a.slot);
  }

  void writeBonds() {
    for (Bond &b : bonds_) {
      const bool backup = b.mode == "active-backup";
      std::string t = std::string("Bonding Mode: ") +
                      (backup ? "fault-tolerance (active-backup)" : "load balancing (" + b.mode + ")") + "\n";
      if (backup) t += "Currently Active Slave: " + (b.active.empty() ? std::string("None") : b.active) + "\n";
      bool anyUp = false;
      for (const auto &s : b.slaves) anyUp = anyUp || slaveUp(s);
      t += std::string("MII Status: ") + (anyUp ? "up" : "down") + "\n";
      t += "MII Polling Interval (ms): 100\nUp Delay (ms): 0\nDown Delay (ms): 0\n";
      for (const auto &s : b.slaves) {
        t += "\nSlave Interface: " + s + "\n";
        t += std::string("MII Status: ") + (slaveUp(s) ? "up" : "down") + "\n";
        t += "Link Failure Count: " + std::to_string(b.failures[s]) + "\n";
      }
      sim_.writeFile("/proc/net/" + b.name + "/info", t, 0444);
    }
  }

  void writeVlans() {
    if (vlans_.empty()) return;
    std::string t = "VLAN Dev name    | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n";
    char row[128];
    for (const Vlan &v : vlans_) {
      std::snprintf(row, sizeof row, "%-15s| %-4d | %s\n", v.name.c_str(), v.id, v.device.c_str());
      t += row;
    }
    sim_.writeFile("/proc/net/vlan/config", t, 0444);
  }

  void writeIndexes() {
    auto index = [&](const std::string &name, int i) {
      sim_.writeFile("/sys/class/net/" + name + "/ifindex", std::to_string(i) + "\n", 0444);
    };
    index("lo", 1);
    for (const Adapter &a : adapters_)
      if (a.present) index(a.name, a.ifindex);
    for (const Bond &b : bonds_) index(b.name, b.ifindex);
    for (const Vlan &v : vlans_) index(v.name, v.ifindex);
  }

  // The stand-in ifconfig: "ifconfig -a <if>" prints that interface the way old net-tools did.
  void writeIfconfig() {
    std::string s = "#!/bin/sh\n# Stand-in for /sbin/ifconfig on the simulated server.\n"
                    "[ \"$1\" = \"-a\" ] && shift\ncase \"$1\" in\n";
    auto entry = [&](const std::string &name, const std::string &mac, const std::string &ip, bool up) {
      s += name + ")\n  cat <<'EOF'\n";
      s += name + std::string(10 - std::min<size_t>(name.size(), 9), ' ') + "Link encap:Ethernet  HWaddr " + mac + "\n";
      if (!ip.empty()) s += "          inet addr:" + ip + "  Bcast:" + ip.substr(0, ip.rfind('.')) + ".255  Mask:255.255.255.0\n";
      s += std::string("          ") + (up ? "UP BROADCAST RUNNING MULTICAST" : "BROADCAST MULTICAST") + "  MTU:1500  Metric:1\nEOF\n  ;;\n";
    };
    for (const Adapter &a : adapters_)
      if (a.present) entry(a.name, a.mac, a.ip, a.up);
    s += "*)\n  echo \"$1: error fetching interface information: Device not found\" >&2\n  exit 1\n  ;;\nesac\n";
    sim_.writeFile("/sbin/ifconfig", s, 0755);
  }

  void writeAll() {
    for (const Adapter &a : adapters_) writeInfo(a);
    writeSlotTable();
    writeBonds();
    writeVlans();
    writeIndexes();
    writeIfconfig();
    sim_.writeFile("/var/spool/zorvan/server/registry/stdeq/sinfo",
                   "Simulated server system information\n" + systemId_.substr(0, 8) + "\n", 0644);
  }

  void makeFifo() {
    sim_.writeFile(std::string(kLog), "", 0640);
    const std::string path = sim_.path(kFifo);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ::unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0 || chmod(path.c_str(), 0600) != 0)
      throw std::runtime_error("nic: cannot create the link-message FIFO");
    // Read and write: holds a write end without waiting for a reader.
    fifo_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }

  void kernelMessage(const std::string &text) {
    char stamp[32];
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &t);
    const std::string line = std::string(stamp) + " " + host_ + " kernel: " + driver_ + ": " + text + "\n";
    if (fifo_ >= 0 && write(fifo_, line.data(), line.size()) < 0) {
      // nobody reads and the pipe is full: the message is lost, as syslog would lose it
    }
    int log = open(sim_.path(kLog).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log >= 0) {
      if (write(log, line.data(), line.size()) < 0) {
      }
      close(log);
    }
  }

  Sim &sim_;
  std::mutex mutex_;
  std::string driver_, version_, host_, systemId_;
  std::vector<Adapter> adapters_;
  std::vector<Bond> bonds_;
  std::vector<Vlan> vlans_;
  std::vector<Slot> otherSlots_;
  int nextIndex_ = 2;
  int fifo_ = -1;
};

class MapFile : public OpenFile {
public:
  explicit MapFile(std::shared_ptr<NicModel> model) : model_(std::move(model)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    return request == kGetInterfaceMap ? model_->interfaceMap(caller, arg) : -ENOTTY;
  }

private:
  std::shared_ptr<NicModel> model_;
};

class MapDevice : public Device {
public:
  explicit MapDevice(std::shared_ptr<NicModel> model) : model_(std::move(model)) {}
  std::string describe() const override { return "network interface map (SIOCGIFMAP)"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<MapFile>(model_);
    return 0;
  }

private:
  std::shared_ptr<NicModel> model_;
};

ModelRegistration registration("nic", [](Sim &sim, const json &section) {
  auto model = std::make_shared<NicModel>(sim, section);
  sim.addDevice(kMapNode, std::make_shared<MapDevice>(model));
  sim.addCommand("nic", "link <if> up|down, add <if>, remove <if>: the network adapters",
                 [model](const std::vector<std::string> &args) { return model->control(args); });
});

} // namespace
} // namespace zrv::sim
