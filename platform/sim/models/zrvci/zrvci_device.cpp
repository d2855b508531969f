// The management channel driver /dev/zrvci and the management board behind it.
//
// Server file section: "zrvci": { "device": "/dev/zrvci" } (the device path is optional).
//
// Each open file holds at most one channel. Create lays the channel out in a shared-memory file:
// the send ring and pool, the receive ring and pool, and the doorbell word; the channel block gets
// their offsets in that file and the driver word its size, and mmap hands the file over. Open joins
// an existing channel by name.
//
// The board's side of the queues: it hands out its free send descriptors as valid entries; the host
// posts a message as an in-use entry, which the board reads and turns back into a valid (free)
// entry in place. On the receive side the host keeps free descriptors as in-use entries; the board
// fills the oldest one with a message and marks it valid. The board serves the send queue whenever
// a caller waits for a message (the wait ioctl): it records every message and answers a trap message
// (message type 14) with a 12-byte answer.
//
// Control commands: `zrvci messages` (every message received, one hex line each), `zrvci reset`
// (sets the reset words of every channel), `zrvci answer-status <n>` (the status word of later trap
// answers; 0 by default).
#include "model_registry.h"

#include "ci_queue.h"
#include "zrvci.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zrv::sim {
namespace {

constexpr uint32_t kTrapMessageType = 14;
constexpr unsigned kMaxDescriptors = 4096;
constexpr unsigned kMaxDescriptorSize = 4096;

size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }
unsigned log2Ceil(unsigned v) {
  unsigned l = 0;
  while ((1u << l) < v) ++l;
  return l;
}

struct ChannelMemory {
  ~ChannelMemory() {
    if (base != nullptr) munmap(base, length);
    if (memfd >= 0) close(memfd);
  }
  std::string name;
  int memfd = -1;
  unsigned char *base = nullptr;
  size_t length = 0;
  ci_channel_block block{}; // offsets into the file
  void *sendRing = nullptr, *recvRing = nullptr;
  unsigned char *sendPool = nullptr, *recvPool = nullptr;
  unsigned sendLog2 = 0, recvLog2 = 0, sendCount = 0, recvCount = 0;
  uint64_t sendSeen = 0; // next send position the board reads
  uint64_t recvFill = 0; // next receive position the board fills
};

uint32_t units(unsigned length) { return (length + 7) / 8; }

class ZrvciDevice;

class ZrvciFile : public OpenFile {
public:
  explicit ZrvciFile(ZrvciDevice *dev) : dev_(dev) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override;
  long mmap(size_t length, uint64_t offset, int &fd, uint64_t &fdOffset) override;

private:
  ZrvciDevice *dev_;
  std::shared_ptr<ChannelMemory> channel_;
  friend class ZrvciDevice;
};

class ZrvciDevice : public Device {
public:
  std::string describe() const override { return "management channel driver"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<ZrvciFile>(this);
    return 0;
  }

  // Creates a channel from the record; the record's status word is the outcome.
  std::shared_ptr<ChannelMemory> create(ZRVCI_REQUEST &r) {
    if (r.send_count == 0 || r.recv_count == 0 || r.send_count > kMaxDescriptors ||
        r.recv_count > kMaxDescriptors) {
      r.status = ZRVCI_BAD_DESCRIPTOR_COUNT;
      return nullptr;
    }
    if (r.send_size == 0 || r.recv_size == 0 || r.send_size > kMaxDescriptorSize ||
        r.recv_size > kMaxDescriptorSize) {
      r.status = ZRVCI_BAD_DESCRIPTOR_SIZE;
      return nullptr;
    }
    auto ch = std::make_shared<ChannelMemory>();
    ch->sendCount = r.send_count;
    ch->recvCount = r.recv_count;
    ch->sendLog2 = log2Ceil(r.send_size < 128 ? 128 : r.send_size);
    ch->recvLog2 = log2Ceil(r.recv_size < 128 ? 128 : r.recv_size);
    const size_t sendRingOff = 0;
    const size_t sendPoolOff = alignUp(sendRingOff + ci_queue_size(ch->sendCount, nullptr), 4096);
    const size_t recvRingOff = alignUp(sendPoolOff + (size_t{ch->sendCount} << ch->sendLog2), 4096);
    const size_t recvPoolOff = alignUp(recvRingOff + ci_queue_size(ch->recvCount, nullptr), 4096);
    const size_t doorbellOff = alignUp(recvPoolOff + (size_t{ch->recvCount} << ch->recvLog2), 128);
    ch->length = alignUp(doorbellOff + 8, 4096);
    ch->memfd = memfd_create("zrvsim-zrvci", MFD_CLOEXEC);
    if (ch->memfd < 0 || ftruncate(ch->memfd, static_cast<off_t>(ch->length)) != 0) {
      r.status = 14; // unable to allocate host memory for the channel
      return nullptr;
    }
    void *p = ::mmap(nullptr, ch->length, PROT_READ | PROT_WRITE, MAP_SHARED, ch->memfd, 0);
    if (p == MAP_FAILED) {
      r.status = 14;
      return nullptr;
    }
    ch->base = static_cast<unsigned char *>(p);
    ch->sendRing = ci_queue_init(ch->base + sendRingOff, ch->sendCount, 0);
    ch->recvRing = ci_queue_init(ch->base + recvRingOff, ch->recvCount, 0);
    ch->sendPool = ch->base + sendPoolOff;
    ch->recvPool = ch->base + recvPoolOff;
    auto off = [&](void *a) { return static_cast<uint64_t>(static_cast<unsigned char *>(a) - ch->base); };
    ci_channel_params(&ch->block, ch->length, doorbellOff, off(ch->sendRing), sendPoolOff, ch->sendCount,
                      r.send_size, r.option & 1, off(ch->recvRing), recvPoolOff, ch->recvCount, r.recv_size,
                      0);
    for (unsigned i = 0; i < ch->sendCount; ++i)
      ci_queue_push_bits(ch->sendRing, (i << 10) | units(1u << ch->sendLog2), CI_FLAGS_VALID);
    ch->sendSeen = ch->sendCount;
    for (unsigned i = 0; i < ch->recvCount; ++i) ci_queue_push(ch->recvRing, (i << 10) | units(1u << ch->recvLog2));
    std::lock_guard<std::mutex> lock(mutex_);
    ch->name = "zrvci-channel-" + std::to_string(++created_);
    channels_[ch->name] = ch;
    std::memset(r.name, 0, sizeof r.name);
    std::memcpy(r.name, ch->name.data(), ch->name.size());
    std::memcpy(r.block, &ch->block, sizeof ch->block);
    r.status = ZRVCI_SUCCESS;
    return ch;
  }

  std::shared_ptr<ChannelMemory> join(ZRVCI_REQUEST &r) {
    std::string name(r.name, strnlen(r.name, sizeof r.name));
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(name);
    std::shared_ptr<ChannelMemory> ch = it == channels_.end() ? nullptr : it->second.lock();
    if (!ch) {
      r.status = ZRVCI_BAD_NAME;
      return nullptr;
    }
    std::memcpy(r.block, &ch->block, sizeof ch->block);
    r.status = ZRVCI_SUCCESS;
    return ch;
  }

  // The board reads what the host posted and answers trap messages.
  void serve(ChannelMemory &ch) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
      uint64_t *slot = ci_queue_slot(ch.sendRing, ch.sendSeen);
      uint64_t v = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
      if ((v & CI_ENTRY_IN_USE) == 0 || (v & CI_ENTRY_VALID) != 0) break;
      unsigned index = (v >> 10) & 0xFFF;
      unsigned size = 1u << ch.sendLog2;
      unsigned length = static_cast<unsigned>(v & 0x3FF) * 8;
      if (length > size) length = size;
      std::vector<uint8_t> msg;
      if (index < ch.sendCount) {
        const unsigned char *d = ch.sendPool + (size_t{index} << ch.sendLog2);
        uint16_t total = 0;
        std::memcpy(&total, d, 2);
        if (length >= 2 && total <= length) length = total; // the message says its own length
        msg.assign(d, d + length);
      }
      uint64_t freed = (v & ~CI_ENTRY_PAYLOAD) | CI_ENTRY_VALID | (uint64_t{index & 0xFFF} << 10) | units(size);
      __atomic_compare_exchange_n(slot, &v, freed, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      ++ch.sendSeen;
      if (msg.empty()) continue;
      messages_.push_back(msg);
      uint16_t type = 0;
      if (msg.size() >= 8) std::memcpy(&type, msg.data() + 4, 2);
      if (type == kTrapMessageType) {
        unsigned char answer[12] = {};
        uint16_t len = 12;
        std::memcpy(answer, &len, 2);
        std::memcpy(answer + 4, &type, 2);
        std::memcpy(answer + 8, &answerStatus_, 4);
        deliver(ch, answer, sizeof answer);
      }
    }
  }

  // Fills the oldest free receive descriptor with a message; dropped when none is free.
  static void deliver(ChannelMemory &ch, const unsigned char *data, unsigned length) {
    uint64_t *slot = ci_queue_slot(ch.recvRing, ch.recvFill);
    uint64_t v = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if ((v & CI_ENTRY_IN_USE) == 0 || (v & CI_ENTRY_VALID) != 0) return;
    unsigned index = (v >> 10) & 0xFFF;
    if (index >= ch.recvCount) return;
    unsigned size = 1u << ch.recvLog2;
    if (length > size) length = size;
    std::memcpy(ch.recvPool + (size_t{index} << ch.recvLog2), data, length);
    uint64_t filled = (v & ~CI_ENTRY_PAYLOAD) | CI_ENTRY_VALID | (uint64_t{index} << 10) | units(length);
    if (__atomic_compare_exchange_n(slot, &v, filled, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) ++ch.recvFill;
  }

  std::string listMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const auto &m : messages_) {
      for (uint8_t b : m) {
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      out += '\n';
    }
    return out;
  }

  void resetAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[name, weak] : channels_)
      if (auto ch = weak.lock())
        for (void *ring : {ch->sendRing, ch->recvRing})
          __atomic_store_n(reinterpret_cast<uint32_t *>(static_cast<unsigned char *>(ring) - CI_RING_HEADER +
                                                        CI_HDR_RESET),
                           1u, __ATOMIC_RELEASE);
  }

  void setAnswerStatus(uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerStatus_ = status;
  }

private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<ChannelMemory>> channels_;
  std::vector<std::vector<uint8_t>> messages_;
  uint32_t answerStatus_ = 0;
  unsigned created_ = 0;
};

long ZrvciFile::ioctl(Caller &caller, unsigned long request, uint64_t arg) {
  switch (request) {
  case ZRVCI_IOCTL_CREATE:
  case ZRVCI_IOCTL_OPEN: {
    ZRVCI_REQUEST r{};
    if (!caller.in(arg, r)) return -EFAULT;
    if (channel_) {
      r.status = 13; // one channel per open file
    } else {
      channel_ = request == ZRVCI_IOCTL_CREATE ? dev_->create(r) : dev_->join(r);
    }
    return caller.out(arg, r) ? 0 : -EFAULT;
  }
  case ZRVCI_IOCTL_WAIT: {
    uint32_t value = 0;
    if (!caller.in(arg, value)) return -EFAULT;
    if (!channel_) return -EINVAL;
    dev_->serve(*channel_); // the board answers at once; nothing more arrives while waiting
    return 0;
  }
  default:
    return -ENOTTY;
  }
}

long ZrvciFile::mmap(size_t length, uint64_t offset, int &fd, uint64_t &fdOffset) {
  if (!channel_ || offset > channel_->length || length > channel_->length - offset) return -EINVAL;
  fd = dup(channel_->memfd);
  if (fd < 0) return -ENOMEM;
  fdOffset = offset;
  return 0;
}

ModelRegistration registration("zrvci", [](Sim &sim, const nlohmann::json &section) {
  auto dev = std::make_shared<ZrvciDevice>();
  sim.addDevice(section.value("device", std::string(ZRVCI_DEVICE)), dev);
  sim.addCommand("zrvci", "messages | reset | answer-status <n>: the management board's channels",
                 [dev](const std::vector<std::string> &args) -> std::string {
                   if (args.size() == 1 && args[0] == "messages") return dev->listMessages();
                   if (args.size() == 1 && args[0] == "reset") {
                     dev->resetAll();
                     return "";
                   }
                   if (args.size() == 2 && args[0] == "answer-status") {
                     dev->setAnswerStatus(static_cast<uint32_t>(std::stoul(args[1])));
                     return "";
                   }
                   throw std::runtime_error("usage: zrvci messages | reset | answer-status <n>");
                 });
});

} // namespace
} // namespace zrv::sim
