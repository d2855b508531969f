/*
 * Runs a sub-service as a packet loop over pipes: it reads the switches, opens the transport,
 * registers its codes, then receives and dispatches packets until told to exit. The frame's own
 * codes are handled on the receiving thread, while others are queued, given to a handler thread,
 * dropped or sent back as not supported. Requesters share the pending list with the handlers and
 * read the pipe themselves where they can. The list, its generation count and the pipe waiters
 * change under pendingMutex_. Shutdown waits for the counted threads and the requesters before it
 * closes the pipes and unloads the library.
 */
#include "subservice_frame.h"

#include "host_path.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zrv::deploy {

namespace {

constexpr const char *kRegistrationPipe = "/dev/zrvvrk_np1";
constexpr const char *kLibrary = "libzrvvrktransport.so.0";
constexpr auto kListenIdle = std::chrono::milliseconds(1);
// The listener's wait for a packet wakes when one arrives, and at least this often to notice that
// the program is exiting.
constexpr int kListenWaitMs = 100;
constexpr auto kShutdownPoll = std::chrono::milliseconds(100);

// Each thread that sends requests has one wake-up descriptor for its waits, kept until it ends.
struct WakeDescriptor {
  // Wakes written before a read add up in the counter and are cleared by one read. A count left
  // over from an earlier request costs the next wait one extra look at the pending list.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~WakeDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local WakeDescriptor tl_wake;
// Set while the thread reads and dispatches packets: a request made from a callback there must not
// read the pipe again.
thread_local bool tl_receiving = false;

void wake(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Changes ASCII letters in place whatever the locale is: 'a' (97) becomes 'A' (65), and other
// bytes stay as they are.
void strupr(char *s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 32);
}

bool oneOf(const char *arg, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (std::strcmp(arg, n) == 0) return true;
  return false;
}

}  // namespace

// The lock keeps one call's text whole among the threads, and the flush makes it appear at once
// when stdout is a pipe or a file.
void Frame::vprint(const char *format, va_list ap) {
  std::lock_guard<std::mutex> g(printMutex_);
  std::vprintf(format, ap);
  std::fflush(stdout);
}

void Frame::print(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint(format, ap);
  va_end(ap);
}

void Frame::trace(const char *format, ...) {
  if (!debug()) return;
  va_list ap;
  va_start(ap, format);
  vprint(format, ap);
  va_end(ap);
}

// The enqueue list is searched first, so a code that stands in both lists is queued without a
// handler being started. A program that overrides this decides for itself.
Disposition SubService::classify(Frame &, const Packet &p) {
  const Profile &pr = profile();
  auto in = [&](const std::vector<uint32_t> &codes) {
    for (uint32_t c : codes)
      if (c == p.header.opCode) return true;
    return false;
  };
  if (in(pr.answersEnqueued)) return Disposition::Enqueue;
  if (in(pr.served)) return Disposition::Serve;
  return Disposition::NotSupported;
}

// ---- start-up ---------------------------------------------------------------------------------

int Frame::main(int argc, char **argv) {
  const Profile &pr = program_.profile();
  if (::getuid() != 0) {
    print("%s", pr.rootMessage);
    return -1;
  }
  // Counts the main thread itself. Each thread started below is counted by its starter and
  // uncounts itself at its end, which is what shutdown() relies on.
  countThread();
  int result = 0;
  if (argc > 1) result = checkCommandLineParameters(argc, argv);
  // In the switch parser it is the MG switch that sets this flag, and it is tested before any pipe
  // is touched.
  if (!options_.okToRun) {
    print("This program can only be executed within the context of the Linux Brasmere.\n");
    uncountThread();
    return -1;
  }
  if (result == 0 && options_.inputFileFound) result = program_.parseInputFile(*this);
  if (result == 0 && !exiting()) {
    // The frame's own pipes are made anew, so nothing left behind by someone else is used.
    ::unlink(zrv::hostPath(pr.readPipe).c_str());
    ::unlink(zrv::hostPath(pr.writePipe).c_str());
    result = initializeCommunicationsInterface();
    if (result == 0) {
      program_.connectionsOpened(*this);
      result = registerWithManager();
      program_.registered(*this);
      // Counted before the thread exists; if the listener counted itself, the shutdown thread
      // could see too low a count and close the pipes under it.
      countThread();
      std::thread([this] { listen(); }).detach();
      countThread();
      std::thread shutdownThread([this] { shutdown(); });
      // The main thread stays here for the whole working life of the program, since shutdown()
      // returns after the listener has ended and the pipes are closed.
      shutdownThread.join();
    }
  }
  if (options_.verbose) print("%s", pr.unloadMessage);
  uncountThread();
  return result;
}

// Switches are compared in an upper-cased copy, so their case does not matter. An unknown switch
// is ignored and still gives 0, while a bad value gives -1 and sets exiting, which also ends the
// loop.
int Frame::checkCommandLineParameters(int argc, char **argv) {
  int result = -1;
  for (int i = 1; i < argc && !exiting(); ++i) {
    // A longer argument is cut to 1023 characters in this copy; the file and package names are
    // checked and taken from argv itself.
    char arg[1024];
    std::snprintf(arg, sizeof arg, "%s", argv[i]);
    strupr(arg);
    result = 0;
    if (oneOf(arg, {"--SILENT", "/SILENT", "SILENT", "/S", "-S"})) {
      options_.silent = true;
    } else if (oneOf(arg, {"--ALL", "/ALL", "ALL", "--DEBUG", "/DEBUG", "DEBUG"})) {
      setDebug(true);
    } else if (oneOf(arg, {"--FORCE", "/FORCE", "FORCE", "/F", "-F"})) {
      options_.force = true;
    } else if (oneOf(arg, {"--HELP", "/HELP", "HELP", "/H", "-H"})) {
      options_.help = true;
    } else if (oneOf(arg, {"--NUI", "/NUI", "NUI"})) {
      options_.noUserInterface = true;
    } else if (oneOf(arg, {"-V", "V", "/V"})) {
      options_.verbose = true;
    } else if (oneOf(arg, {"-Y", "Y", "/Y"})) {
      options_.singleStep = true;
    } else if (oneOf(arg, {"-MG", "MG", "/MG"})) {
      options_.okToRun = true;
    } else if (std::strncmp(arg, "--INPUTFILE", 11) == 0) {
      if (i + 1 >= argc) {
        print("\nInvalid inputfile parameter...No filename provided.\n");
        result = -1;
        setExiting();
      } else if (std::strlen(argv[i + 1]) >= 1024) {
        print("\n%s is an invalid filename.\n", argv[i + 1]);
        result = -1;
        setExiting();
      } else {
        // Taken from argv, not from the upper-cased copy, so that the name keeps its case. The
        // increment steps over it, or it would be read as a switch in the next round.
        options_.inputFileName = argv[++i];
        options_.inputFileFound = true;
        if (program_.profile().securityTraces)
          trace("Security--Found InputFile Parameter = %s\n", options_.inputFileName.c_str());
      }
    } else if (std::strncmp(arg, "--VIEW", 6) == 0 || std::strncmp(arg, "-VIEW", 5) == 0) {
      if (options_.viewOnly) {
        print("\nInvalid view parameter...Multiple view options, only one allowed.\n");
        result = -1;
        setExiting();
      } else if (i + 1 >= argc) {
        print("\nInvalid view parameter...No package name provided.\n");
        result = -1;
        setExiting();
      } else if (std::strlen(argv[i + 1]) >= 1024) {
        print("\n%s is an invalid package name.\n", argv[i + 1]);
        result = -1;
        setExiting();
      } else {
        options_.packageName = argv[++i];
        if (options_.packageName == "e100") options_.packageName = "e100-";
        options_.viewOnly = true;
      }
    }
  }
  return result;
}

// Resolves the transport's operations by name. When one of the seven required ones is absent the
// library is unloaded again, so the caller has nothing to undo.
bool Frame::loadTransport() {
  library_ = ::dlopen(kLibrary, RTLD_LAZY);
  if (library_ == nullptr) {
    print("Could not open libzrvvrktransport.so.0...Error %s\n", ::dlerror());
    return false;
  }
  Transport &t = transport();
  t.open = reinterpret_cast<OpenVRKTransport_fn>(::dlsym(library_, "OpenVRKTransport"));
  t.close = reinterpret_cast<CloseVRKTransport_fn>(::dlsym(library_, "CloseVRKTransport"));
  t.receive =
      reinterpret_cast<ReceiveVRKDataAsyncRaw_fn>(::dlsym(library_, "ReceiveVRKDataAsyncRaw"));
  t.detokenize = reinterpret_cast<DeTokenize_fn>(::dlsym(library_, "DeTokenize"));
  t.detokenizeWithOffset =
      reinterpret_cast<DeTokenizeWithOffset_fn>(::dlsym(library_, "DeTokenizeWithOffset"));
  t.send = reinterpret_cast<SendVRKDataRaw_fn>(::dlsym(library_, "SendVRKDataRaw"));
  t.tokenize = reinterpret_cast<Tokenize_fn>(::dlsym(library_, "Tokenize"));
  // Optional, and so not part of the check below. Without it the connection locks are skipped,
  // requesters wait on the pending list, and the listener tries a receive at short intervals.
  t.descriptor =
      reinterpret_cast<VRKTransportDescriptor_fn>(::dlsym(library_, "VRKTransportDescriptor"));
  if (!t.open || !t.close || !t.receive || !t.detokenize || !t.detokenizeWithOffset || !t.send ||
      !t.tokenize) {
    print("Could not open libzrvvrktransport.so.0...Error %s\n", "missing operations");
    unloadTransport();
    return false;
  }
  return true;
}

void Frame::unloadTransport() {
  if (library_) ::dlclose(library_);
  library_ = nullptr;
}

int Frame::initializeCommunicationsInterface() {
  if (initialised_) return VRK_ALREADY_INITIALISED;
  if (!loadTransport()) {
    setExiting();
    return -1;
  }
  const Profile &pr = program_.profile();
  Transport &t = transport();
  // The connections open in table order, and a failure at one closes those before it: if the
  // registration pipe fails at index 2, the read and write pipes at 0 and 1 are closed. The
  // negative handle then becomes the result of the start-up.
  struct Step {
    const char *path;
    const char *failure;
    int *handle;
  } steps[] = {{pr.readPipe, pr.readOpenFailure, &readHandle_},
               {pr.writePipe, pr.writeOpenFailure, &writeHandle_},
               {kRegistrationPipe, "\nOpening of registration connection failed.\n",
                &registrationHandle_}};
  for (size_t i = 0; i < 3; ++i) {
    int h = t.open(steps[i].path);
    if (h < 0) {
      for (size_t j = 0; j < i; ++j) t.close(*steps[j].handle);
      print("%s", steps[i].failure);
      setExiting();
      unloadTransport();
      return h;
    }
    *steps[i].handle = h;
  }
  initialised_ = true;
  return 0;
}

// ---- locks and sending ------------------------------------------------------------------------

void Frame::lockConnection(int handle) {
  // A record lock over the whole file (start and length are 0) that keeps other processes out.
  // Threads of one process share such a lock, so it cannot stand in for sendMutex_ or
  // receiveMutex_.
  int fd = transport().descriptor ? transport().descriptor(handle) : -1;
  if (fd < 0) return;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (::fcntl(fd, F_SETLKW, &fl) != 0 && errno == EINTR) {
  }
}

void Frame::unlockConnection(int handle) {
  int fd = transport().descriptor ? transport().descriptor(handle) : -1;
  if (fd < 0) return;
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fd, F_SETLK, &fl);
}

// Last step of each send in the frame: requests, answers, registration, deregistration and
// refusals. DestHandle in the header picks the pipe.
int Frame::handleOutgoingPacket(VRK_HEADER_PACKET &header, const unsigned char *data) {
  const Profile &pr = program_.profile();
  // A packet addressed to the program's own read pipe would come back to it as a new request (an
  // answer to a sender that named that pipe as its own answers itself for ever): it is dropped.
  if (header.DestHandle == readHandle_ && readHandle_ >= 0) {
    std::fprintf(stderr, "%s: dropped the packet with opCode %u: its destination is this sub-service's own "
                 "read pipe\n", pr.tag, header.opCode);
    return VRK_TRANSPORT_BAD_HANDLE;
  }
  if (pr.securityTraces)
    traceHeader(header, true);
  else
    dumpItems(header, data);
  // This lock is on the write pipe whatever DestHandle says; registration puts its own lock on the
  // registration pipe around the call.
  if (pr.sendHoldsWriteLock) lockConnection(writeHandle_);
  int r = transport().send(&header, const_cast<unsigned char *>(data), pr.tag);
  if (pr.sendHoldsWriteLock) unlockConnection(writeHandle_);
  return r;
}

// Sends one packet for each registered code and does not wait for replies. They come back through
// the listener as VRK_REGISTER packets and reach the program in handlePostRegistration.
int Frame::registerWithManager() {
  const Profile &pr = program_.profile();
  for (uint32_t code : pr.registered) {
    VRK_HEADER_PACKET h{};
    h.SrcHandle = readHandle_;
    h.DestHandle = registrationHandle_;
    h.LocalSequenceNumber = nextSequence();
    h.RemoteSequenceNumber = -1;
    h.opCode = VRK_REGISTER;
    h.ReturnCode = VRK_NO_RESULT;
    ItemWriter w;
    w.u32(code).boolean(true).boolean(true).str(pr.subServiceName).str(pr.writePipe).str(
        pr.readPipe);
    h.DataLength = w.size();
    // Deferred because the profile decides whether the mutex is taken. When it is, it comes before
    // the connection locks, as in the other sends, and is let go at the end of each round.
    std::unique_lock<std::mutex> g(sendMutex_, std::defer_lock);
    if (pr.registrationHoldsSendMutex) g.lock();
    lockConnection(registrationHandle_);
    handleOutgoingPacket(h, w.bytes().data());
    unlockConnection(registrationHandle_);
  }
  return 0;
}

// Tells the manager that this sub-service is leaving. It must run while the registration pipe is
// still open and the library loaded, so shutdown() calls it before the closes.
int Frame::deregisterWithManager() {
  VRK_HEADER_PACKET h{};
  h.SrcHandle = readHandle_;
  h.DestHandle = registrationHandle_;
  h.LocalSequenceNumber = nextSequence();
  h.RemoteSequenceNumber = -1;
  h.opCode = VRK_SHUTDOWN;
  h.ReturnCode = VRK_NO_RESULT;
  h.DataLength = 0;
  std::lock_guard<std::mutex> g(sendMutex_);
  handleOutgoingPacket(h, nullptr);
  return 0;
}

// Requesters wait in two places, in poll or on the condition variable, so both kinds are woken.
// The flag and the generation change under the lock so that a thread between its check and its
// sleep cannot miss them. Repeated calls do no harm.
void Frame::setExiting() {
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    exiting_ = true;
    ++pendingGeneration_;
    for (const PipeWaiter &w : pipeWaiters_) wake(w.wakeFd);
  }
  pendingChanged_.notify_all();
}

// ---- pending list -----------------------------------------------------------------------------

int Frame::enqueue(const Packet &p) {
  // The length bounds the memcpy below, so a value outside 0 to VRK_MAX_DATA is turned away before
  // anything is copied.
  if (p.header.DataLength < 0 || p.header.DataLength > VRK_MAX_DATA) return VRK_NO_BUFFER;
  Packet copy;
  copy.header = p.header;
  // The queued packet holds its bytes in its own array and keeps no pointer from the received
  // header, because the receive buffer is wiped for the next packet.
  copy.header.Data = nullptr;
  if (p.header.DataLength > 0)
    std::memcpy(copy.data.data(), p.data.data(), static_cast<size_t>(p.header.DataLength));
  int sequence = copy.header.LocalSequenceNumber;
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    pending_.push_back(std::move(copy));
    ++pendingGeneration_;
    // The requester waiting for this answer on the pipe is woken (written under the lock, so that
    // its descriptor is still open); one that is queueing it itself finds it when it looks.
    for (const PipeWaiter &w : pipeWaiters_)
      if (w.sequence == sequence && w.thread != std::this_thread::get_id()) wake(w.wakeFd);
  }
  pendingChanged_.notify_all();
  if (program_.profile().securityTraces)
    trace("Security--Enqueue of SequenceNumber %d is complete.\n", sequence);
  return 0;
}

// The key is the local sequence number, which answer() leaves as the requester set it. The oldest
// match is moved out of the list, and out stays untouched when there is none.
int Frame::dequeue(Packet &out, int sequence) {
  if (sequence == -1) return VRK_NO_SEQUENCE;
  std::lock_guard<std::mutex> g(pendingMutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->header.LocalSequenceNumber == sequence) {
      if (program_.profile().securityTraces)
        trace("Security--SequenceNumber asked for %d    Found LSN is %d     Found RSN is %d\n",
              sequence, it->header.LocalSequenceNumber, it->header.RemoteSequenceNumber);
      out = std::move(*it);
      pending_.erase(it);
      return 0;
    }
  }
  return VRK_NO_PENDING_REPLY;
}

// Takes the oldest packet with this code. With two handlers running for one code, each gets one
// packet, though not necessarily the one that started it.
int Frame::dequeueByOpCode(Packet &out, uint32_t opCode) {
  int result = VRK_OPCODE_NOT_SUPPORTED;
  {
    std::lock_guard<std::mutex> g(pendingMutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->header.opCode == opCode) {
        out = std::move(*it);
        pending_.erase(it);
        result = 0;
        break;
      }
    }
  }
  // Traced after the lock is released, so that a long dump does not hold up threads that queue or
  // look for packets.
  if (program_.profile().securityTraces && debug()) {
    if (result == 0) {
      trace("Security--opCode asked for %u    Found opCode is %u\n", opCode, out.header.opCode);
      traceBufferDump(out);
    }
    trace("Security--DequeueByOpCode is returning %d to caller.\n", result);
  }
  return result;
}

// The security sub-service's hex dump of a taken request; packets that may carry secrets are
// not dumped.
void Frame::traceBufferDump(const Packet &p) {
  if (carriesSecrets(p.header.opCode)) {
    trace("Security--BUFFER DUMP...\n(masked)\nEnd Security BUFFER DUMP\n");
    return;
  }
  std::string text = "Security--BUFFER DUMP...\n";
  char cell[8];
  for (int i = 0; i < p.header.DataLength; ++i) {
    // Each cell is two hex digits and two blanks, 4 characters and the terminator, and a line
    // break follows every tenth byte.
    std::snprintf(cell, sizeof cell, "%02x  ", p.data[static_cast<size_t>(i)]);
    text += cell;
    if (i % 10 == 9) text += "\n";
  }
  text += "\nEnd Security BUFFER DUMP\n";
  trace("%s", text.c_str());
}

// For a handler that was started with a code alone: it gets its packet here, or false and a
// printed message when none with that code is left.
bool Frame::takeRequest(Packet &out, uint32_t opCode, const char *separator) {
  if (dequeueByOpCode(out, opCode) == 0) return true;
  print("We received a call to handle a packet for opCode %s%syet no incoming packet was "
        "available.\n",
        opCodeName(opCode), separator);
  return false;
}

// ---- answering and requesting -----------------------------------------------------------------

int Frame::answer(Packet &req, int32_t returnCode, const std::vector<unsigned char> *data) {
  // The request's packet becomes its answer in place. Its code and local sequence number stay,
  // since the asking side finds the answer by that number. With null data the request's own bytes
  // go back; with an empty vector the length becomes 0.
  req.header.ReturnCode = returnCode;
  req.header.RemoteSequenceNumber = nextSequence();
  req.header.DestHandle = writeHandle_;
  if (data) {
    req.header.DataLength = static_cast<int32_t>(data->size());
    // Clears the whole buffer first, so that no bytes of the request remain behind a shorter
    // answer.
    std::fill(req.data.begin(), req.data.end(), 0);
    if (!data->empty()) std::memcpy(req.data.data(), data->data(), data->size());
  }
  std::lock_guard<std::mutex> g(sendMutex_);
  return handleOutgoingPacket(req.header, req.header.DataLength > 0 ? req.data.data() : nullptr);
}

int Frame::answerWithOwnData(Packet &req, int32_t returnCode) {
  return answer(req, returnCode, nullptr);
}

// Sends a request and blocks until its answer has come or the program begins to exit. The wait
// starts on the pipe and falls back to the pending list when the pipe cannot be polled.
int Frame::request(uint32_t opCode, const std::vector<unsigned char> &data, Packet &ans) {
  Packet req;
  req.header.SrcHandle = readHandle_;
  req.header.DestHandle = writeHandle_;
  req.header.LocalSequenceNumber = nextSequence();
  req.header.RemoteSequenceNumber = -1;
  req.header.opCode = opCode;
  req.header.ReturnCode = VRK_NO_RESULT;
  req.header.DataLength = static_cast<int32_t>(data.size());
  if (!data.empty()) std::memcpy(req.data.data(), data.data(), data.size());
  const int sequence = req.header.LocalSequenceNumber;
  {
    // The test of closing_ and the count share one lock with endRequests(), so a request is either
    // refused here or waited for there, and cannot slip in between.
    std::lock_guard<std::mutex> g(pendingMutex_);
    if (closing_) {
      // The pipes are closed or about to be: nothing is sent and no answer can come.
      ans.header = req.header;
      ans.header.DataLength = 0;
      std::fill(ans.data.begin(), ans.data.end(), 0);
      return VRK_NO_RESULT;
    }
    ++requesters_;
  }
  // Leaving request() is the requester's last touch of the frame, which may be destroyed as soon
  // as the count falls to 0.
  struct Leave {
    Frame &frame;
    ~Leave() { frame.leaveRequest(); }
  } leave{*this};
  // A requester waits on the pipe itself (registered before the request goes out, so that an
  // answer queued by another thread always wakes it), unless it is dispatching packets already.
  const int wakeFd = tl_receiving ? -1 : tl_wake.fd;
  if (wakeFd >= 0) {
    std::lock_guard<std::mutex> g(pendingMutex_);
    pipeWaiters_.push_back({sequence, wakeFd, std::this_thread::get_id()});
  }
  {
    std::lock_guard<std::mutex> g(sendMutex_);
    handleOutgoingPacket(req.header, data.empty() ? nullptr : req.data.data());
  }
  // Set before the wait, so that a wait cut short by exiting hands back the request's own header
  // with no data instead of what the caller's packet held before.
  ans.header = req.header;
  ans.header.DataLength = 0;
  std::fill(ans.data.begin(), ans.data.end(), 0);
  if (wakeFd >= 0) {
    const bool answered = awaitOnPipe(sequence, wakeFd, ans);
    {
      std::lock_guard<std::mutex> g(pendingMutex_);
      // The listener stays off the pipe while this list has entries, so one left behind would keep
      // it from reading. The sequence is compared too, because the descriptor belongs to the
      // thread and serves all its requests.
      std::erase_if(pipeWaiters_, [&](const PipeWaiter &w) { return w.wakeFd == wakeFd && w.sequence == sequence; });
    }
    if (answered) return ans.header.ReturnCode;
  }
  // Wakes whenever a packet is queued (or the program begins exiting) and looks for the answer.
  for (;;) {
    // The generation is noted before the list is searched. If it was 7 and a packet is queued
    // between the search and the wait, it is 8 by then and the wait ends at once; without it that
    // wake-up would be lost.
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(pendingMutex_);
      seen = pendingGeneration_;
    }
    if (dequeue(ans, req.header.LocalSequenceNumber) == 0) return ans.header.ReturnCode;
    if (exiting()) return ans.header.ReturnCode;
    std::unique_lock<std::mutex> g(pendingMutex_);
    pendingChanged_.wait(g, [&] { return pendingGeneration_ != seen || exiting(); });
  }
}

void Frame::leaveRequest() {
  std::lock_guard<std::mutex> g(pendingMutex_);
  // Notified under the lock: the thread that waits for the count cannot go on (and destroy the
  // frame) before this one has let go of the lock.
  if (--requesters_ == 0) requestersLeft_.notify_all();
}

// Exiting is set first so that waiting requesters wake and leave; then closing_ refuses new ones
// and the count runs down to 0. A second call, such as the destructor's after shutdown(), finds
// the count at 0 and returns.
void Frame::endRequests() {
  setExiting();
  std::unique_lock<std::mutex> g(pendingMutex_);
  closing_ = true;
  requestersLeft_.wait(g, [this] { return requesters_ == 0; });
}

Frame::~Frame() { endRequests(); }

// Returns true when the answer was taken or the program is exiting, and false when the pipe cannot
// be polled, which sends the caller to the pending list. Each round looks in the list first, since
// another thread may have read and queued the answer.
bool Frame::awaitOnPipe(int sequence, int wakeFd, Packet &ans) {
  for (;;) {
    if (dequeue(ans, sequence) == 0 || exiting()) return true;
    const int fd = transport().descriptor ? transport().descriptor(readHandle_) : -1;
    if (fd < 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, kListenWaitMs);
    if (n < 0 && errno != EINTR) return false;
    // A timeout or an interrupting signal goes round again, which is how the exit flag and the
    // list are looked at least about every 100 ms.
    if (n <= 0) continue;
    if ((fds[0].revents | fds[1].revents) & (POLLNVAL | POLLERR)) return false;
    // Resets the counter; otherwise each later poll would return at once and the loop would spin
    // until the answer came.
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    // Any packet read on the way is dispatched as the listener would do it, and the answer itself
    // goes through the pending list to the next round's dequeue.
    if (fds[0].revents & POLLIN) receiveAvailable(sequence);
  }
}

// ---- threads ----------------------------------------------------------------------------------

void Frame::startHandler(uint32_t opCode) {
  // Counted on the starting thread, so shutdown() cannot pass before the handler has ended. The
  // detached thread uses the frame, and the count is what keeps the pipes open for it.
  countThread();
  std::thread([this, opCode] {
    program_.serve(*this, opCode);
    uncountThread();
  }).detach();
}

// Reads and dispatches packets until the pipe is empty, a receive fails, the program exits or the
// packet with sequence number until was handled. The mutex lets one thread at a time in, because
// all of them share the buffer received_.
void Frame::receiveAvailable(int until) {
  const Profile &pr = program_.profile();
  std::lock_guard<std::mutex> g(receiveMutex_);
  // A request made during dispatch must not wait on the pipe: it would come back here and block on
  // receiveMutex_, which this thread already holds.
  tl_receiving = true;
  Packet &p = received_;
  while (!exiting()) {
    // Another thread may have read what woke this one: the pipe is asked first, so that an empty
    // pipe costs one system call rather than a lock, a read and an unlock.
    const int fd = transport().descriptor ? transport().descriptor(readHandle_) : -1;
    // Starts at 1 so that a transport without descriptors skips the test and goes straight to the
    // receive, whose result then ends the loop.
    int queued = 1;
    if (fd >= 0 && (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0)) break;
    lockConnection(readHandle_);
    int r = transport().receive(readHandle_, &p.header, p.data.data(), pr.tag);
    unlockConnection(readHandle_);
    if (r < 0) break;
    if (pr.securityTraces) trace("Security--Listen RC is %d\n", r);
    // Settled before the dispatch, since the header may be changed there or cleared after it. With
    // the default of until nothing matches and the pipe is read empty.
    const bool awaited = until >= 0 && p.header.LocalSequenceNumber == until;
    handleIncomingPacket(p);
    if (pr.clearAfterReceive) p.header = VRK_HEADER_PACKET{};
    // The next packet may be shorter, and bytes of this one must not stand behind it.
    std::fill(p.data.begin(), p.data.end(), 0);
    if (awaited) break; // whatever follows wakes the listener
  }
  tl_receiving = false;
}

void Frame::listen() {
  const Profile &pr = program_.profile();
  while (!exiting()) {
    // While a requester waits on the pipe, it reads what arrives there (its answer and any packet
    // before it), so the listener stays off the pipe rather than be woken with it for every
    // answer; it looks again after a short idle, which bounds the delay of a packet arriving
    // just after that requester took its answer.
    bool requesterOnPipe;
    {
      std::lock_guard<std::mutex> g(pendingMutex_);
      requesterOnPipe = !pipeWaiters_.empty();
    }
    if (requesterOnPipe) {
      std::this_thread::sleep_for(kListenIdle);
      continue;
    }
    // Sleeps until the pipe has data (a short idle where its descriptor is unknown or closed).
    const int fd = transport().descriptor ? transport().descriptor(readHandle_) : -1;
    pollfd pfd{fd, POLLIN, 0};
    const int n = fd < 0 ? -1 : ::poll(&pfd, 1, kListenWaitMs);
    // A timeout or an interrupted poll takes neither branch and goes straight back to the test of
    // the exit flag.
    if (n > 0 && (pfd.revents & POLLIN)) {
      receiveAvailable();
    } else if (fd < 0 || (n < 0 && errno != EINTR) || (n > 0 && (pfd.revents & POLLNVAL))) {
      // With nothing to poll, the receive itself finds out whether a packet is there, and the
      // sleep keeps the loop from taking a whole processor.
      receiveAvailable();
      std::this_thread::sleep_for(kListenIdle);
    }
  }
  trace(pr.securityTraces ? "Security--Exiting Listen thread\n" : "Exiting Listen thread\n");
  uncountThread();
}

// The two threads left over are main, which is joining this one, and this one itself: with the
// listener and one handler running the count is 4. The listener leaves when exiting is set, so
// this wait lasts as long as the service does. The library goes after the closes, because the
// close function lives in it.
void Frame::shutdown() {
  while (threadCount() > 2) std::this_thread::sleep_for(kShutdownPoll);
  // A thread the program did not count may still wait for an answer: it is ended and has left
  // before the pipes and the transport library go.
  endRequests();
  deregisterWithManager();
  Transport &t = transport();
  t.close(readHandle_);
  t.close(writeHandle_);
  t.close(registrationHandle_);
  unloadTransport();
  initialised_ = false;
  setExiting();
  uncountThread();
}

// ---- dispatch ---------------------------------------------------------------------------------

void Frame::handleIncomingPacket(Packet &p) {
  const Profile &pr = program_.profile();
  // Tested before the data is looked at, since this length bounds both the item dump and the copy
  // made by enqueue(). A refused packet gets no answer.
  if (p.header.DataLength < 0 || p.header.DataLength > VRK_MAX_DATA) {
    std::fprintf(stderr, "%s: refused packet with opCode %u: data length %d out of range\n",
                 pr.tag, p.header.opCode, p.header.DataLength);
    return;
  }
  if (pr.securityTraces) traceHeader(p.header, false);
  dumpItems(p.header, p.data.data());
  // The program sees every packet first (its traces); the frame's own codes are then handled
  // here whatever the program answered.
  Disposition disposition = program_.classify(*this, p);
  switch (p.header.opCode) {
    case VRK_REGISTER:
      handlePostRegistration(p);
      return;
    case VRK_SHUTDOWN:
      setExiting();
      return;
    case VRK_ENABLE_DEBUG:
      setDebug(true);
      return;
    case VRK_DISABLE_DEBUG:
      setDebug(false);
      return;
    case VRK_UPDATE_COMMAND_LINE_PARMS:
      processUpdateCommandLineParms(p);
      return;
    default:
      break;
  }
  switch (disposition) {
    case Disposition::Enqueue:
      if (enqueue(p) != 0) setExiting();
      break;
    case Disposition::Serve:
      // Queued before the handler starts, because the thread is given the code alone and finds the
      // packet in the pending list.
      if (enqueue(p) != 0) {
        setExiting();
        break;
      }
      startHandler(p.header.opCode);
      break;
    case Disposition::Drop:
      break;
    case Disposition::NotSupported: {
      // The profile's message is itself the format and is given one int, so it must not ask for
      // more than that.
      print(pr.notSupportedMessage, static_cast<int>(p.header.opCode));
      p.header.ReturnCode = VRK_OPCODE_NOT_SUPPORTED;
      // The sender's handle is saved as the destination before it is overwritten: with a source of
      // 7 and a read handle of 3, the refusal goes to 7 and names 3 as its source. The data goes
      // back unchanged.
      p.header.DestHandle = p.header.SrcHandle;
      p.header.SrcHandle = readHandle_;
      if (pr.notSupportedStampsSequence) p.header.RemoteSequenceNumber = nextSequence();
      std::lock_guard<std::mutex> g(sendMutex_);
      handleOutgoingPacket(p.header, p.header.DataLength > 0 ? p.data.data() : nullptr);
      break;
    }
  }
}

// A record that does not parse is reported and dropped, so the program sees complete registration
// answers together with the return code from the header.
void Frame::handlePostRegistration(const Packet &p) {
  RegistrationRecord rec;
  if (!readRegistrationRecord(p, rec)) {
    std::fprintf(stderr, "%s: refused registration answer: its items run past the data\n",
                 program_.profile().tag);
    return;
  }
  program_.registrationAnswer(*this, rec, p.header.ReturnCode);
}

// The three switches are positional: reboot, force, no user interface. All are read before one is
// stored, so a cut-off packet leaves the options as they were; an empty one is ignored.
void Frame::processUpdateCommandLineParms(const Packet &p) {
  if (p.header.DataLength <= 0) return;
  ItemReader r(p);
  bool reboot = r.boolItem().value;
  bool force = r.boolItem().value;
  bool nui = r.boolItem().value;
  if (!r.ok()) {
    std::fprintf(stderr, "%s: refused switch update: its items run past the data\n",
                 program_.profile().tag);
    return;
  }
  options_.rebootIfNeeded = reboot;
  options_.force = force;
  options_.noUserInterface = nui;
}

// Each line takes the print lock for itself, so lines from other threads can come between those of
// one header.
void Frame::traceHeader(const VRK_HEADER_PACKET &h, bool outgoing) {
  if (!debug()) return;
  if (outgoing) {
    print("\nSecurity: sending SrcHandle is %d\n", h.SrcHandle);
    print("Security: sending DestHandle %d\n", h.DestHandle);
    print("Security: sending LocalSequenceNumber is %d\n", h.LocalSequenceNumber);
    print("Security: sending RemoteSequenceNumber is %d\n", h.RemoteSequenceNumber);
    print("Security: sending opCode is %d\n", static_cast<int>(h.opCode));
    print("Security: sending Return Code is %d\n", h.ReturnCode);
    print("Security: sending Data Length is %d\n\n", h.DataLength);
  } else {
    print("\nSecurity SrcHandle is %d\n", h.SrcHandle);
    print("Security DestHandle is %d\n", h.DestHandle);
    print("Security Local SequenceNumber is %d\n", h.LocalSequenceNumber);
    print("Security Remote Sequence Number is %d\n", h.RemoteSequenceNumber);
    print("Security HIP opCode is %lu\n", static_cast<unsigned long>(h.opCode));
    print("Security Return Code is %d\n", h.ReturnCode);
    print("Security Data Length is %d\n\n", h.DataLength);
  }
}

// Walks the items for the debug trace: a type word, a length word, then a value whose size follows
// from the type. The length is printed and does not steer the walk. Data that is null although the
// header gives a length ends the process.
void Frame::dumpItems(const VRK_HEADER_PACKET &h, const unsigned char *data) {
  if (!debug() || h.DataLength <= 0) return;
  if (data == nullptr) {
    print("CRITCAL ERROR---NULL BUFFER found with DataLength in Header set to %d", h.DataLength);
    std::exit(-1);
  }
  bool secret = carriesSecrets(h.opCode);
  ItemReader r(data, h.DataLength);
  while (r.ok() && !r.atEnd()) {
    int at = r.offset();
    uint32_t type = r.word();
    if (!r.ok()) break;
    // The two rejected types are reported without reading a length or a value, so the next word is
    // taken as a new type.
    if (type == ITEM_USHORT_REJECTED) {
      print("BO %d USHORT found---ERROR ILLEGAL CHARACTER\n", at);
      continue;
    }
    if (type == ITEM_SSHORT_REJECTED) {
      print("BO %d SSHORT found---ERROR ILLEGAL CHARACTER\n", at);
      continue;
    }
    bool known = (type >= 1 && type <= 11) || (type >= ITEM_BOOL && type <= ITEM_STRING) ||
                 (type >= STRUCT_PREREQUISITE && type <= STRUCT_POSTCONFIGURATION) ||
                 type == STRUCT_END;
    // The size of an unknown type's value is not known, so the walk could not find the next item;
    // with debug on, this ends the process.
    if (!known) {
      print("Unknown Variable Type found of %d", static_cast<int>(type));
      std::exit(-1);
    }
    // Read in a statement of its own: as a print argument next to the value, the order of the two
    // reads would be unspecified.
    uint32_t length = r.word();
    switch (type) {
      case ITEM_BOOL:
        print("BO %d BOOL with Length %u and Value of %d\n", at, length, r.byte());
        break;
      case ITEM_BYTE:
        print("BO %d USHORT with Length %u and Value of %d\n", at, length, r.byte());
        break;
      case ITEM_SCHAR:
        print("BO %d SCHAR with Length %u and Value of %d\n", at, length,
              static_cast<signed char>(r.byte()));
        break;
      case ITEM_ULONG:
        print("BO %d ULONG with Length %u and Value of %u\n", at, length, r.word());
        break;
      case ITEM_SLONG:
        print("BO %d SLONG with Length %u and Value of %d\n", at, length,
              static_cast<int32_t>(r.word()));
        break;
      case ITEM_STRING:
      default:
        // A structure is a mark around its members: no value is read for it, and the members
        // follow as items of their own in the next rounds.
        if (type >= STRUCT_PREREQUISITE) {
          print("BO %d STRUCTURE %u with Length %u\n", at, type, length);
        } else {
          std::string s = r.string();
          print("BO %d %s with Length %u and Value of %s\n", at,
                type == ITEM_STRING ? "STRING" : "SUBTYPE", length,
                secret ? masked(s).c_str() : s.c_str());
        }
        break;
    }
  }
  // Reported even though the dump is just a trace; the packet itself is still sent or dispatched.
  if (!r.ok())
    std::fprintf(stderr, "%s: items of opCode %u run past the data length %d\n",
                 program_.profile().tag, h.opCode, h.DataLength);
}

}  // namespace zrv::deploy
