/*
 * Plays the manager's end of the deployment pipes. One thread polls the registration pipe, the log
 * pipe and the write pipe of each registered sub-service. A packet goes from loop to handle, which
 * records it and passes it to answerRegistration or answerRequest, or relays it to the sub-service
 * whose routed request it answers. Test threads script the answers and wait on the records. Both
 * sides share this state under lock_, which is not recursive, so it must be released before sendTo
 * or record is called.
 */
#include "vrk_manager.h"

#include "host_path.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrv::vrk {

namespace {

constexpr const char *kRegistrationPipe = "/dev/zrvvrk_np1";
constexpr const char *kLogPipe = "/dev/zrvvrk_log_input";
constexpr const char *kTag = "MANAGER";

// Makes each directory on the way: for "/a/dev" it calls mkdir on "/a" and then on "/a/dev".
// Starting at 1 passes over the leading slash, and mkdir on an existing directory fails without
// effect.
void makeDirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

}  // namespace

// ---- Items ------------------------------------------------------------------------------------

Items &Items::append(const std::vector<unsigned char> &bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Encodes into a scratch buffer of VRK_MAX_DATA bytes, because that is the bound Tokenize keeps
// to, and then appends the bytes used. When Tokenize fails, nothing is appended.
#define ZRV_ITEMS_PUT(...)                                   \
  do {                                                       \
    unsigned char scratch[VRK_MAX_DATA];                     \
    int n = Tokenize(scratch, __VA_ARGS__);                  \
    if (n > 0) bytes_.insert(bytes_.end(), scratch, scratch + n); \
  } while (0)

Items &Items::u32(uint32_t v) { ZRV_ITEMS_PUT("%U%U%U", 204u, 4u, v); return *this; }
Items &Items::s32(int32_t v) { ZRV_ITEMS_PUT("%U%U%L", 207u, 4u, v); return *this; }
Items &Items::boolean(bool v) { ZRV_ITEMS_PUT("%U%U%B", 201u, 1u, v ? 1 : 0); return *this; }
Items &Items::str(const std::string &s) {
  // The length counts the terminator: "text" goes out as 208, 5 and five bytes, 13 in all.
  return str(208, static_cast<uint32_t>(s.size() + 1), s);
}
Items &Items::str(uint32_t type, uint32_t length, const std::string &s) {
  ZRV_ITEMS_PUT("%U%U%S", type, length, s.c_str());
  return *this;
}
Items &Items::header(uint32_t type, uint32_t length) { ZRV_ITEMS_PUT("%U%U", type, length); return *this; }
Items &Items::word(uint32_t v) { ZRV_ITEMS_PUT("%U", v); return *this; }
Items &Items::chr(char c) { ZRV_ITEMS_PUT("%C", static_cast<int>(c)); return *this; }

#undef ZRV_ITEMS_PUT

// ---- ItemReader -------------------------------------------------------------------------------

ItemReader::ItemReader(const std::vector<unsigned char> &data)
    : buffer_(VRK_MAX_DATA, 0), limit_(std::min<size_t>(data.size(), VRK_MAX_DATA)) {
  // The decoding calls take VRK_MAX_DATA as their bound, so the data is copied into a buffer of
  // that size. limit_ keeps the real size, so that the zeros behind the data are not accepted as
  // items.
  if (limit_ > 0) std::memcpy(buffer_.data(), data.data(), limit_);
}

// With 12 bytes of data and offset_ at 12, decoding the zeros behind them returns 16, which is
// over limit_, so the read fails. ok_ then stays false and later reads give 0, so a caller can
// read a whole packet and test ok() once.
uint32_t ItemReader::word() {
  uint32_t v = 0;
  int next = ok_ ? DeTokenizeWithOffset(buffer_.data(), "%U", offset_, &v) : -1;
  if (next < 0 || static_cast<size_t>(next) > limit_) ok_ = false; else offset_ = next;
  return ok_ ? v : 0;
}

unsigned char ItemReader::byte() {
  unsigned char v = 0;
  int next = ok_ ? DeTokenizeWithOffset(buffer_.data(), "%X", offset_, &v) : -1;
  if (next < 0 || static_cast<size_t>(next) > limit_) ok_ = false; else offset_ = next;
  return ok_ ? v : 0;
}

std::string ItemReader::string() {
  std::vector<char> s(VRK_MAX_DATA, 0);
  int next = ok_ ? DeTokenizeWithOffset(buffer_.data(), "%S", offset_, s.data()) : -1;
  if (next < 0 || static_cast<size_t>(next) > limit_) ok_ = false; else offset_ = next;
  return ok_ ? std::string(s.data()) : std::string();
}

// The type and length words are skipped unchecked; in strItem the string ends at its terminator,
// not at the stated length.
uint32_t ItemReader::u32Item() { word(); word(); return word(); }
bool ItemReader::boolItem() { word(); word(); return byte() != 0; }
std::string ItemReader::strItem() { word(); word(); return string(); }

// ---- Manager ----------------------------------------------------------------------------------

Manager::Manager() {
  makeDirs(zrv::hostPath("/dev"));
  registrationPath_ = zrv::hostPath(kRegistrationPipe);
  registration_ = OpenVRKTransport(kRegistrationPipe);
  std::string log = zrv::hostPath(kLogPipe);
  ::mkfifo(log.c_str(), 0600);
  // Opening for reading and writing avoids waiting for a writer, and avoids an end of file when
  // the last writer closes. O_NONBLOCK lets the read loop in loop() end once the pipe is empty.
  logFd_ = ::open(log.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  thread_ = std::thread([this] { loop(); });
}

Manager::~Manager() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  // The lock must be free here, as loop takes it to see stop_, once per pass with a poll of at
  // most 5 ms between. The pipes are closed after the join because loop reads them until then.
  thread_.join();
  for (auto &[name, s] : services_) {
    CloseVRKTransport(s.readHandle);
    CloseVRKTransport(s.writeHandle);
  }
  CloseVRKTransport(registration_);
  if (logFd_ >= 0) ::close(logFd_);
}

void Manager::refuseRegistration(uint32_t opCode, int32_t returnCode) {
  std::lock_guard<std::mutex> g(lock_);
  refused_[opCode] = returnCode;
}

void Manager::setAnswerRegistrations(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  answerRegistrations_ = on;
}

void Manager::setUnsupported(uint32_t opCode) {
  std::lock_guard<std::mutex> g(lock_);
  unsupported_.insert(opCode);
}

void Manager::queueAnswers(uint32_t opCode, const std::vector<std::string> &entries) {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto &e : entries) answers_[opCode].push_back(e);
}

void Manager::onRequest(uint32_t opCode, Responder responder) {
  std::lock_guard<std::mutex> g(lock_);
  responders_[opCode] = std::move(responder);
}

void Manager::route(uint32_t opCode, const std::string &service) {
  std::lock_guard<std::mutex> g(lock_);
  routes_[opCode] = service;
}

// The caller holds lock_. The pointer stays valid after unlocking, because a std::map does not
// move its elements and no service is erased.
Manager::Service *Manager::findService(const std::string &name) {
  auto it = services_.find(name);
  return it == services_.end() ? nullptr : &it->second;
}

void Manager::record(bool incoming, const std::string &pipe, const std::string &service,
                     const Packet &p) {
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(Record{incoming, pipe, service, p});
  changed_.notify_all();
}

// Sets the target handle and the data length, so callers fill in just the other header fields. The
// record follows the send, so a thread that sees it knows the send call has returned.
void Manager::sendTo(Service &s, Packet &p) {
  p.header.DestHandle = s.readHandle;
  p.header.DataLength = static_cast<int32_t>(p.data.size());
  SendVRKDataRaw(&p.header, p.data.empty() ? nullptr : p.data.data(), kTag);
  record(false, "", s.name, p);
}

int Manager::send(const std::string &service, uint32_t opCode,
                  const std::vector<unsigned char> &data, int32_t returnCode) {
  return sendFrom(service, -1, opCode, data, returnCode);
}

// A RemoteSequenceNumber of -1 together with a ReturnCode of -106 marks a request; handle takes
// other pairs for answers. The number returned is the one to give to waitReply. Routed requests
// draw from the same sequence_, so the two do not clash.
int Manager::sendFrom(const std::string &service, int32_t srcHandle, uint32_t opCode,
                      const std::vector<unsigned char> &data, int32_t returnCode) {
  Service *s;
  Packet p;
  {
    std::lock_guard<std::mutex> g(lock_);
    s = findService(service);
    if (s == nullptr) return -1;
    p.header.SrcHandle = srcHandle >= 0 ? srcHandle : s->srcHandle;
    p.header.LocalSequenceNumber = sequence_++;
  }
  p.header.RemoteSequenceNumber = -1;
  p.header.opCode = opCode;
  p.header.ReturnCode = returnCode;
  p.data = data;
  sendTo(*s, p);
  return p.header.LocalSequenceNumber;
}

bool Manager::sendRaw(const std::string &service, const std::vector<unsigned char> &bytes) {
  Service *s;
  {
    std::lock_guard<std::mutex> g(lock_);
    s = findService(service);
  }
  int fd = s ? VRKTransportDescriptor(s->readHandle) : -1;
  return fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::optional<Packet> Manager::waitReply(const std::string &service, int seq, uint32_t opCode,
                                         std::chrono::milliseconds timeout) {
  auto r = waitFor(
      [&](const Record &rec) {
        // A sub-service may give a request of its own the same number. The last test keeps it out:
        // number 1000 with -1 and return code 0 is an answer, with -1 and -106 it is not.
        const auto &h = rec.packet.header;
        return rec.incoming && rec.service == service && h.LocalSequenceNumber == seq &&
               h.opCode == opCode && (h.RemoteSequenceNumber != -1 || h.ReturnCode != -106);
      },
      timeout);
  if (!r) return std::nullopt;
  return r->packet;
}

// Searches from the oldest record, including those made before the call, so an early packet is not
// missed. pred runs with lock_ held and must not call a method that takes it. The result is empty
// on a time-out.
std::optional<Record> Manager::waitFor(const std::function<bool(const Record &)> &pred,
                                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  std::optional<Record> found;
  changed_.wait_for(g, timeout, [&] {
    for (const auto &r : records_)
      if (pred(r)) {
        found = r;
        return true;
      }
    return false;
  });
  return found;
}

// Counts from the manager's start, not from the call: after two registrations, ask for 3 to wait
// for another.
bool Manager::waitRegistrations(const std::string &service, size_t count,
                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, timeout, [&] {
    size_t n = 0;
    for (const auto &r : records_)
      if (r.incoming && r.service == service && r.packet.header.opCode == 1 &&
          r.pipe == registrationPath_)
        ++n;
    return n >= count;
  });
}

std::vector<Record> Manager::records() const {
  std::lock_guard<std::mutex> g(lock_);
  return records_;
}

std::vector<Record> Manager::received(const std::string &service, uint32_t opCode) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Record> out;
  for (const auto &r : records_)
    if (r.incoming && r.service == service && r.packet.header.opCode == opCode) out.push_back(r);
  return out;
}

std::string Manager::logText() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

void Manager::loop() {
  std::vector<unsigned char> buffer(VRK_MAX_DATA);
  for (;;) {
    // The list is made anew for each pass, so a sub-service that registers during one pass is
    // polled from the next.
    std::vector<std::pair<int, std::string>> sources;  // handle, service ("" = registration)
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stop_) return;
      sources.emplace_back(registration_, "");
      for (auto &[name, s] : services_) sources.emplace_back(s.writeHandle, name);
    }
    std::vector<pollfd> fds;
    // Entry i belongs to sources[i] and the log pipe comes last; the reads below rely on that
    // order.
    for (auto &[h, name] : sources) fds.push_back({VRKTransportDescriptor(h), POLLIN, 0});
    fds.push_back({logFd_, POLLIN, 0});
    // Only the pipes the wait names as readable are read (a time-out reads them all, which keeps
    // a source whose descriptor is not known yet served).
    const bool timedOut = ::poll(fds.data(), fds.size(), 5) <= 0;
    auto readable = [&](size_t i) { return timedOut || fds[i].fd < 0 || (fds[i].revents & ~POLLOUT) != 0; };
    char text[4096];
    ssize_t n;
    while (logFd_ >= 0 && readable(fds.size() - 1) && (n = ::read(logFd_, text, sizeof text)) > 0) {
      std::lock_guard<std::mutex> g(lock_);
      log_.append(text, static_cast<size_t>(n));
      changed_.notify_all();
    }
    for (size_t i = 0; i < sources.size(); ++i) {
      if (!readable(i)) continue;
      const auto &[h, name] = sources[i];
      for (;;) {
        Packet p;
        if (ReceiveVRKDataAsyncRaw(h, &p.header, buffer.data(), kTag) != 0) break;
        // The length fits the buffer, since the transport refuses a negative one and one over
        // VRK_MAX_DATA.
        p.data.assign(buffer.begin(), buffer.begin() + p.header.DataLength);
        Service *from = nullptr;
        std::string pipe;
        if (!name.empty()) {
          std::lock_guard<std::mutex> g(lock_);
          from = findService(name);
        }
        handle(name.empty() ? registrationPath_ : std::string("write:") + name, from, p);
      }
    }
  }
}

void Manager::handle(const std::string &pipe, Service *from, Packet &p) {
  if (from == nullptr) {  // registration pipe
    std::string service;
    if (p.header.opCode == 1) {
      ItemReader r(p.data);
      r.u32Item();
      r.boolItem();
      r.boolItem();
      service = r.strItem();
    } else {
      // A deregistration names no service: find it by the handle it came from.
      std::lock_guard<std::mutex> g(lock_);
      // srcHandle holds the registration's SrcHandle plus one: a sub-service that registered from
      // 4 is kept as 5, and its deregistration from 4 matches 4 + 1.
      for (auto &[name, s] : services_)
        if (s.srcHandle == p.header.SrcHandle + 1) service = name;
    }
    record(true, pipe, service, p);
    if (p.header.opCode == 1) answerRegistration(p);
    return;
  }
  record(true, pipe, from->name, p);
  // Answers to the manager's own requests, and relayed answers.
  if (p.header.RemoteSequenceNumber != -1 || p.header.ReturnCode != -106) {
    std::optional<Forward> fwd;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The answer carries the number the manager gave the forwarded request, which leads back to
      // the origin and its saved header. The entry is erased, so a second answer is not relayed.
      auto it = forwards_.find(p.header.LocalSequenceNumber);
      if (it != forwards_.end()) {
        fwd = it->second;
        forwards_.erase(it);
      }
    }
    if (fwd) {
      Service *origin;
      {
        std::lock_guard<std::mutex> g(lock_);
        origin = findService(fwd->origin);
      }
      if (origin) {
        Packet answer = p;
        answer.header = fwd->header;
        answer.header.ReturnCode = p.header.ReturnCode;
        answer.header.RemoteSequenceNumber = p.header.RemoteSequenceNumber;
        sendTo(*origin, answer);
      }
    }
    return;
  }
  answerRequest(*from, p);
}

void Manager::answerRegistration(Packet &p) {
  ItemReader r(p.data);
  uint32_t code = r.u32Item();
  r.boolItem();
  r.boolItem();
  std::string name = r.strItem();
  std::string sendName = r.strItem();
  std::string receiveName = r.strItem();
  if (!r.ok()) return;
  Service *s;
  int32_t rc = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    s = findService(name);
    if (s == nullptr) {
      Service fresh;
      fresh.name = name;
      // The names are the sub-service's view: the manager writes to the pipe it receives from.
      // Both are opened once per name; later registrations reuse the handles and refresh
      // srcHandle.
      fresh.readHandle = OpenVRKTransport(receiveName.c_str());
      fresh.writeHandle = OpenVRKTransport(sendName.c_str());
      s = &services_.emplace(name, fresh).first->second;
    }
    s->srcHandle = p.header.SrcHandle + 1;
    auto it = refused_.find(code);
    if (it != refused_.end()) rc = it->second;
    // This comes after the service is stored, so packets can still be sent to a sub-service whose
    // registration stays unanswered.
    if (!answerRegistrations_) return;
  }
  Packet answer = p;
  answer.header.ReturnCode = rc;
  answer.header.RemoteSequenceNumber = -1;
  sendTo(*s, answer);
}

// A route wins over a responder, and a responder over the built-in answers. Both are copied under
// the lock and used after it, so a responder may call methods that take lock_. It runs on the
// loop's thread, and no packet is read until it returns.
void Manager::answerRequest(Service &from, const Packet &p) {
  Responder responder;
  std::string routeTo;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = responders_.find(p.header.opCode);
    if (it != responders_.end()) responder = it->second;
    auto rt = routes_.find(p.header.opCode);
    if (rt != routes_.end()) routeTo = rt->second;
  }
  if (!routeTo.empty()) {
    Service *target;
    int32_t seq;
    {
      std::lock_guard<std::mutex> g(lock_);
      target = findService(routeTo);
      // Two sub-services may use the same number, so the forwarded request gets a new one. A
      // request numbered 5 may go out as 1000, while forwards_[1000] keeps the header with the 5.
      seq = sequence_++;
      if (target) forwards_[seq] = Forward{from.name, p.header};
    }
    if (target) {
      Packet fwd = p;
      fwd.header.SrcHandle = target->srcHandle;
      fwd.header.LocalSequenceNumber = seq;
      fwd.header.RemoteSequenceNumber = -1;
      fwd.header.ReturnCode = -106;
      sendTo(*target, fwd);
    }
    return;
  }
  std::optional<Packet> answer;
  if (responder) {
    answer = responder(p);
  } else {
    Packet a;
    a.header = p.header;
    // A return code other than -106 marks the packet as an answer; the requester's sequence number
    // stays as it came.
    a.header.ReturnCode = 0;
    ItemReader r(p.data);
    switch (p.header.opCode) {
      case 6: {
        uint32_t asked = r.u32Item();
        // The lock ends with this case block, before sendTo takes it again.
        std::lock_guard<std::mutex> g(lock_);
        a.header.ReturnCode = unsupported_.count(asked) ? -103 : -118;
        answer = a;
        break;
      }
      case 2001:
      case 2002: {
        std::string text = r.strItem();
        a.data = Items().str(text).str("").bytes();
        answer = a;
        break;
      }
      case 2401:
        a.data = Items().str(logFileName_).bytes();
        answer = a;
        break;
      case 2101:
      case 2201:
      case 2202:
      case 2207: {
        std::string entry;
        {
          std::lock_guard<std::mutex> g(lock_);
          auto &q = answers_[p.header.opCode];
          // Leaves the switch with answer still empty, so nothing is sent once the entries run
          // out.
          if (q.empty()) break;
          entry = q.front();
          q.pop_front();
        }
        if (p.header.opCode == 2207) {
          // One character without a terminator: "yes" goes out as 208, 1 and 'y', and an empty
          // entry as the character 0.
          a.data = Items().word(208).word(1).chr(entry.empty() ? 0 : entry[0]).bytes();
        } else if (p.header.opCode == 2202) {
          a.data = Items().append(p.data).str(entry).bytes();
        } else {
          std::string prompt = r.strItem();
          a.data = Items().str(prompt).str(entry).bytes();
        }
        answer = a;
        break;
      }
      default:
        break;
    }
  }
  if (answer) sendTo(from, *answer);
}

}  // namespace zrv::vrk
