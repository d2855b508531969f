// A scriptable deployment manager for tests of the deployment sub-services.
//
// It owns the registration pipe (/dev/zrvvrk_np1) and the log pipe (/dev/zrvvrk_log_input) under
// ZRV_ROOT, opens a sub-service's two pipes when its first registration arrives, and records every
// packet it receives or sends. It answers registrations (accepting, or refusing the codes it was
// told to refuse), the support check (opCode 6), output and log text (2001, 2002), the log file
// name (2401) and the prompts (2101, 2201, 2202, 2207) from scripted answers; any request can be
// given a responder of its own, or be routed to another sub-service and its answer relayed back.
//
// Conventions of this manager: a request it sends carries, as SrcHandle, the sub-service's write
// handle, which the transport numbers one above the read handle that the registration carried.
#ifndef ZRV_PLATFORM_VRK_MANAGER_H
#define ZRV_PLATFORM_VRK_MANAGER_H

#include "vrk_transport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zrv::vrk {

struct Packet {
  VRK_HEADER_PACKET header{};
  std::vector<unsigned char> data;
};

struct Record {
  bool incoming = true;  // received by the manager, or sent by it
  std::string pipe;      // host path of the pipe it travelled on
  std::string service;   // sub-service name ("" before registration is known)
  Packet packet;
};

// Builds packet data item by item with the transport's Tokenize.
class Items {
public:
  Items &u32(uint32_t v);                         // (204, 4, v)
  Items &s32(int32_t v);                          // (207, 4, v)
  Items &boolean(bool v);                         // (201, 1, v)
  Items &str(const std::string &s);               // (208, length + 1, s)
  Items &str(uint32_t type, uint32_t length, const std::string &s);  // explicit words
  Items &header(uint32_t type, uint32_t length);  // structure header
  Items &word(uint32_t v);                        // a bare %U
  Items &chr(char c);                             // a bare %C
  Items &append(const std::vector<unsigned char> &bytes);
  const std::vector<unsigned char> &bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

private:
  std::vector<unsigned char> bytes_;
};

// Reads items back; every read is bounded by the data it was given.
class ItemReader {
public:
  explicit ItemReader(const std::vector<unsigned char> &data);
  bool ok() const { return ok_; }
  uint32_t word();
  unsigned char byte();
  std::string string();     // a bare %S
  uint32_t u32Item();       // type, length, value
  bool boolItem();
  std::string strItem();    // type, length, string
  size_t offset() const { return static_cast<size_t>(offset_); }

private:
  std::vector<unsigned char> buffer_;
  size_t limit_;
  int offset_ = 0;
  bool ok_ = true;
};

class Manager {
public:
  using Responder = std::function<std::optional<Packet>(const Packet &request)>;

  Manager();
  ~Manager();
  Manager(const Manager &) = delete;
  Manager &operator=(const Manager &) = delete;

  // Registration answers: 0 (accepted) unless the code was refused with a code of its own.
  void refuseRegistration(uint32_t opCode, int32_t returnCode = -1);
  void setAnswerRegistrations(bool on);
  // Codes the support check answers -103 for (all others -118).
  void setUnsupported(uint32_t opCode);
  // Entries the user types, per prompt code, taken in order. No entry left: no answer.
  void queueAnswers(uint32_t opCode, const std::vector<std::string> &entries);
  // Replaces the built-in answer of one request code. A responder returning nothing sends nothing.
  void onRequest(uint32_t opCode, Responder responder);
  // Forwards requests of `opCode` to sub-service `service` and relays its answer back.
  void route(uint32_t opCode, const std::string &service);
  // The answer to the log file name request.
  void setLogFileName(const std::string &name) { logFileName_ = name; }

  // Sends a request to a registered sub-service; returns its LocalSequenceNumber, or -1.
  int send(const std::string &service, uint32_t opCode, const std::vector<unsigned char> &data = {},
           int32_t returnCode = -106);
  // As `send`, with the SrcHandle given (a sender that names another handle as its own).
  int sendFrom(const std::string &service, int32_t srcHandle, uint32_t opCode,
               const std::vector<unsigned char> &data = {}, int32_t returnCode = -106);
  // Writes raw bytes onto a sub-service's read pipe.
  bool sendRaw(const std::string &service, const std::vector<unsigned char> &bytes);

  // The sub-service's answer to the manager's request `seq` of code `opCode`.
  std::optional<Packet> waitReply(const std::string &service, int seq, uint32_t opCode,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until some record satisfies `pred`; returns it.
  std::optional<Record> waitFor(const std::function<bool(const Record &)> &pred,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until `count` registration packets of `service` have arrived.
  bool waitRegistrations(const std::string &service, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<Record> records() const;
  std::vector<Record> received(const std::string &service, uint32_t opCode) const;
  std::string logText() const;

private:
  struct Service {
    std::string name;
    int readHandle = -1;   // manager's handle on the sub-service's read pipe (manager writes)
    int writeHandle = -1;  // manager's handle on the sub-service's write pipe (manager reads)
    int32_t srcHandle = -1;
  };
  struct Forward {
    std::string origin;
    VRK_HEADER_PACKET header;
  };

  void loop();
  void handle(const std::string &pipe, Service *from, Packet &p);
  void answerRegistration(Packet &p);
  void answerRequest(Service &from, const Packet &p);
  void sendTo(Service &s, Packet &p);
  void record(bool incoming, const std::string &pipe, const std::string &service, const Packet &p);
  Service *findService(const std::string &name);

  int registration_ = -1;
  int logFd_ = -1;
  std::string registrationPath_;
  bool answerRegistrations_ = true;
  std::map<uint32_t, int32_t> refused_;
  std::set<uint32_t> unsupported_;
  std::map<uint32_t, std::deque<std::string>> answers_;
  std::map<uint32_t, Responder> responders_;
  std::map<uint32_t, std::string> routes_;
  std::map<int, Forward> forwards_;
  std::string logFileName_ = "/var/log/zrvvrk.log";
  std::map<std::string, Service> services_;
  std::vector<Record> records_;
  std::string log_;
  int32_t sequence_ = 1000;
  bool stop_ = false;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace zrv::vrk

#endif
