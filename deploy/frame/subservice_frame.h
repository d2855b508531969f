// The sub-service frame shared by tqz, pkgfitter and security: start-up checks and switches, the
// transport binding and the three connections, registration, the listener and dispatch, the
// pending-packet list, answering requests, request-and-wait, and shutdown.
//
// Every packet is checked before it is read: a DataLength outside 0..8192 is refused and logged,
// and items are read through ItemReader, which never reads past DataLength. Traces of packets
// that may carry passwords or configuration values show those strings masked.
#ifndef ZRV_DEPLOY_SUBSERVICE_FRAME_H
#define ZRV_DEPLOY_SUBSERVICE_FRAME_H

#include "vrk_packet.h"

#include <atomic>
#include <cstdarg>
#include <list>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrv::deploy {

// What the frame does with a received packet the frame itself does not handle.
enum class Disposition {
  Enqueue,       // an answer to the program's own request
  Serve,         // enqueue, then start a detached handler thread for it
  Drop,          // neither queued nor answered
  NotSupported,  // answered with -103
};

struct Profile {
  const char *rootMessage;
  const char *unloadMessage;
  const char *readPipe;
  const char *writePipe;
  const char *readOpenFailure;
  const char *writeOpenFailure;
  const char *subServiceName;
  const char *tag;
  std::vector<uint32_t> registered;       // in registration order
  std::vector<uint32_t> answersEnqueued;  // answers to the program's own requests
  std::vector<uint32_t> served;           // requests served by handler threads
  bool registrationHoldsSendMutex = false;
  bool sendHoldsWriteLock = false;
  const char *notSupportedMessage = nullptr;  // "%d"
  bool notSupportedStampsSequence = true;
  bool clearAfterReceive = false;
  bool securityTraces = false;  // the security sub-service's own trace lines
};

class Frame;

// What each program adds to the frame.
class SubService {
public:
  virtual ~SubService() = default;
  virtual const Profile &profile() const = 0;
  // Reads the input file named by --INPUTFILE; its nonzero result ends the program.
  virtual int parseInputFile(Frame &) { return 0; }
  // After the connections are open, before registration.
  virtual void connectionsOpened(Frame &) {}
  // After the registration packets were sent.
  virtual void registered(Frame &) {}
  // An answer to one registration (opCode 1).
  virtual void registrationAnswer(Frame &, const RegistrationRecord &record,
                                  int32_t returnCode) = 0;
  // What to do with a received packet: by default the profile's lists decide, and anything else
  // is answered as not supported.
  virtual Disposition classify(Frame &, const Packet &p);
  // Body of the handler thread for a served request of `opCode`.
  virtual void serve(Frame &, uint32_t opCode) = 0;
};

struct Options {
  std::atomic<bool> silent{false}, force{false}, noUserInterface{false}, rebootIfNeeded{false},
      verbose{false}, singleStep{false}, help{false}, viewOnly{false}, okToRun{false},
      inputFileFound{false};
  std::string inputFileName;
  std::string packageName;
};

class Frame {
public:
  explicit Frame(SubService &program) : program_(program) {}
  // Ends every request still waiting for an answer and waits until its thread has left it.
  ~Frame();
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;

  // The whole life of the program: returns its exit status.
  int main(int argc, char **argv);

  // Switch parsing: 0, or -1 when a file or package argument is bad (or nothing was accepted).
  int checkCommandLineParameters(int argc, char **argv);
  int initializeCommunicationsInterface();
  int registerWithManager();
  int deregisterWithManager();

  // Pending list.
  int enqueue(const Packet &p);
  int dequeue(Packet &out, int sequence);
  int dequeueByOpCode(Packet &out, uint32_t opCode);

  // Takes the pending request of a handler thread's code; when there is none, prints that a call
  // came without a packet (`separator` stands between the code's name and "yet") and answers
  // false.
  bool takeRequest(Packet &out, uint32_t opCode, const char *separator = ",\n");

  // Answers a served request: ReturnCode, own next sequence number, DestHandle = write handle.
  int answer(Packet &request, int32_t returnCode, const std::vector<unsigned char> *data);
  // Answers keeping the request's data as it came.
  int answerWithOwnData(Packet &request, int32_t returnCode);
  // Sends a request and waits for its answer; returns the answer's ReturnCode (-106 when the
  // program began exiting first). `answer` holds the answer's header and data. Any thread may ask,
  // counted or not: shutdown ends the requests in flight and waits for their threads to leave
  // them before it closes the pipes, and a request made after that sends nothing and answers -106.
  int request(uint32_t opCode, const std::vector<unsigned char> &data, Packet &answer);
  // Sends one packet (the caller holds sendMutex()).
  int handleOutgoingPacket(VRK_HEADER_PACKET &header, const unsigned char *data);
  std::mutex &sendMutex() { return sendMutex_; }

  int32_t nextSequence() { return sequence_.fetch_add(1); }
  bool exiting() const { return exiting_.load(); }
  // Marks the program exiting and wakes every thread waiting for an answer.
  void setExiting();
  bool debug() const { return debug_.load(); }
  void setDebug(bool on) { debug_ = on; }
  Options &options() { return options_; }
  int readHandle() const { return readHandle_; }
  int writeHandle() const { return writeHandle_; }

  // Counts a thread in ThreadCount before it starts; `uncountThread` is its last action.
  void countThread() { ++threadCount_; }
  void uncountThread() { --threadCount_; }
  int threadCount() const { return threadCount_.load(); }
  // Starts a detached handler thread for `opCode`.
  void startHandler(uint32_t opCode);

  // Console output: always, or only with debug on.
  void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void trace(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // The item walk of a packet's data (debug).
  void dumpItems(const VRK_HEADER_PACKET &h, const unsigned char *data);
  void traceHeader(const VRK_HEADER_PACKET &h, bool outgoing);
  void traceBufferDump(const Packet &p);

  // Whole-file advisory write lock on a connection, and its release.
  void lockConnection(int handle);
  void unlockConnection(int handle);

private:
  void listen();
  // Reads and dispatches every packet waiting on the read pipe, one thread at a time; a requester
  // stops after the packet with the sequence number it waits for (`until`, -1 for none).
  void receiveAvailable(int until = -1);
  // A requester's wait for the answer with `sequence`: it sleeps on the read pipe and on its own
  // wake-up descriptor, and reads the pipe itself when the answer comes, so no other thread has to
  // be woken to hand it over. False when the pipe cannot be waited on (the caller waits otherwise).
  bool awaitOnPipe(int sequence, int wakeFd, Packet &answer);
  // Marks the program exiting, refuses new requests and waits until no thread is inside request().
  void endRequests();
  void leaveRequest();
  void shutdown();
  void handleIncomingPacket(Packet &p);
  void handlePostRegistration(const Packet &p);
  void processUpdateCommandLineParms(const Packet &p);
  bool loadTransport();
  void unloadTransport();
  void vprint(const char *format, va_list ap);

  SubService &program_;
  Options options_;
  std::atomic<int> threadCount_{0};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> debug_{false};
  std::atomic<int32_t> sequence_{0};
  std::mutex pendingMutex_;
  std::mutex sendMutex_;
  std::mutex printMutex_;
  std::list<Packet> pending_;
  std::condition_variable pendingChanged_; // a packet was queued, or the program began exiting
  uint64_t pendingGeneration_ = 0;         // counts those events (under pendingMutex_)
  // Requesters waiting on the read pipe (under pendingMutex_): the answer's sequence number and the
  // descriptor that wakes them when another thread has queued it (or the program begins exiting).
  struct PipeWaiter {
    int32_t sequence;
    int wakeFd;
    std::thread::id thread;
  };
  std::vector<PipeWaiter> pipeWaiters_;
  int requesters_ = 0;                     // threads inside request() (under pendingMutex_)
  bool closing_ = false;                   // no request may start (under pendingMutex_)
  std::condition_variable requestersLeft_; // requesters_ fell to 0
  std::mutex receiveMutex_; // held while a thread reads and dispatches packets
  Packet received_;         // the packet being read (under receiveMutex_)
  void *library_ = nullptr;
  bool initialised_ = false;
  int readHandle_ = -1;
  int writeHandle_ = -1;
  int registrationHandle_ = -1;
};

}  // namespace zrv::deploy

#endif
