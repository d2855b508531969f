#include "server/transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <array>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <boost/asio.hpp>
#include <boost/version.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "http/field_arena.h"
#include "http/oversized_cookies.h"
#include "http/paths.h"
#include "server/connection_taker.h"
#include "server/worker_pool.h"

namespace zrv::web {

// The memory a connection reads into: one piece.
struct ReadSpace {
  boost::asio::mutable_buffer space;
  using value_type = boost::asio::mutable_buffer;
  using const_iterator = const boost::asio::mutable_buffer *;
  const boost::asio::mutable_buffer *begin() const { return &space; }
  const boost::asio::mutable_buffer *end() const { return &space + 1; }
};

} // namespace zrv::web

// A connection's read as the event loop performs it: one receive call, which also tells the loop
// whether it has drained the socket. The kernel says so itself: a listener asks for TCP_INQ (its
// connections inherit it), and each receive then carries the count of bytes still queued, which is
// not 0 while the client's end of input waits behind the bytes taken. With 0, the loop starts the
// connection's next read only once it hears of more input (its epoll wait is edge-triggered, and
// hears of every arrival after this receive): no receive that finds nothing (EAGAIN) before each
// wait for the next request, as this Boost's loop would otherwise make. Only a short read counted
// as drained (without asking the kernel) would miss an end of input queued behind it, which brings
// no new readiness.
//
// This replaces Boost 1.74's internal read operation, whose shape another release may change: it
// is built only for that release. Elsewhere a ReadSpace is a plain one-piece buffer and the loop
// reads as that release reads.
#if BOOST_VERSION == 107400 && defined(TCP_INQ) && defined(TCP_CM_INQ)
#define ZRV_WEB_DRAINED_READ 1
namespace boost::asio::detail {

template <> class reactive_socket_recv_op_base<zrv::web::ReadSpace> : public reactor_op {
public:
  reactive_socket_recv_op_base(const boost::system::error_code &success_ec, socket_type socket,
                               socket_ops::state_type state, const zrv::web::ReadSpace &buffers,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func), socket_(socket),
        state_(state), buffers_(buffers), flags_(flags) {}

  static status do_perform(reactor_op *base) {
    auto *o = static_cast<reactive_socket_recv_op_base *>(base);
    iovec piece{o->buffers_.space.data(), o->buffers_.space.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    for (;;) {
      msghdr msg{};
      msg.msg_iov = &piece;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(o->socket_, &msg, o->flags_ | MSG_DONTWAIT);
      if (n > 0) {
        o->ec_ = boost::system::error_code();
        o->bytes_transferred_ = static_cast<size_t>(n);
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
          if (c->cmsg_level == IPPROTO_TCP && c->cmsg_type == TCP_CM_INQ) {
            int queued = 1;
            std::memcpy(&queued, CMSG_DATA(c), sizeof queued);
            if (queued == 0) return done_and_exhausted;
          }
        return done;
      }
      if (n == 0) {
        // The client's end of input. (The loop never starts a read of nothing on a stream.)
        o->ec_ = (o->state_ & socket_ops::stream_oriented) != 0 ? boost::system::error_code(boost::asio::error::eof)
                                                                 : boost::system::error_code();
        o->bytes_transferred_ = 0;
        return done;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;
      o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
      o->bytes_transferred_ = 0;
      return done;
    }
  }

private:
  socket_type socket_;
  socket_ops::state_type state_;
  zrv::web::ReadSpace buffers_;
  socket_base::message_flags flags_;
};

} // namespace boost::asio::detail
#endif

namespace zrv::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReadChunk = 16384;
// The read that waits for a new request: most requests fit, and an idle connection holds no more.
constexpr size_t kIdleReadBytes = 2048;
// TLS answers up to this size go out as one record write; larger ones as a gather write.
constexpr size_t kCoalesceBytes = 16384;
// How long a closing connection reads and discards what the client still sends, so that the
// client gets the answer rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// How long a TLS connection without a request keeps OpenSSL's record buffers (see closeIfExpired).
constexpr auto kKeptTlsBuffers = std::chrono::seconds(1);

// "Date: ..." of the current second, made once per second and thread.
const std::string &dateHeader() {
  thread_local time_t second = -1;
  thread_local std::string line;
  time_t now = ::time(nullptr);
  if (now != second) {
    struct tm tm {};
    ::gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    line = text;
    second = now;
  }
  return line;
}

// Empties this thread's OpenSSL error queue before a TLS call, so that SSL_get_error reads that
// call's outcome alone. The queue is looked at first: it is nearly always empty, and emptying an
// empty queue costs more than the look.
void clearTlsErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

bool knownMethod(std::string_view m) {
  return m == "GET" || m == "POST" || m == "HEAD" || m == "PUT" || m == "DELETE" || m == "PATCH" || m == "OPTIONS";
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// A TLS connection's records pass through memory: the I/O thread reads what the client sends
// into `in`, where OpenSSL takes it from, and the records OpenSSL makes are appended to `out`,
// which the thread that made them sends itself. So a worker can take a handshake a step further
// or encrypt an answer without waiting for the socket, and no record is copied twice on its way.
struct TlsRecords {
  beast::flat_buffer in;
  std::string out;
};

BIO_METHOD *recordsMethod() {
  static BIO_METHOD *const method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zrvweb records");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, [](BIO *bio, const char *data, int size) -> int {
      BIO_clear_retry_flags(bio);
      if (size <= 0) return 0;
      static_cast<TlsRecords *>(BIO_get_data(bio))->out.append(data, static_cast<size_t>(size));
      return size;
    });
    BIO_meth_set_read(m, [](BIO *bio, char *data, int size) -> int {
      BIO_clear_retry_flags(bio);
      auto &in = static_cast<TlsRecords *>(BIO_get_data(bio))->in;
      size_t n = std::min(static_cast<size_t>(std::max(size, 0)), in.size());
      if (n == 0) {
        // Nothing more from the client yet: OpenSSL asks again once the I/O thread has read more.
        BIO_set_retry_read(bio);
        return -1;
      }
      std::memcpy(data, in.data().data(), n);
      in.consume(n);
      return static_cast<int>(n);
    });
    BIO_meth_set_ctrl(m, [](BIO *, int cmd, long, void *) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    BIO_meth_set_create(m, [](BIO *bio) -> int {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

// A connection reads one thing at a time: the memory of its read operation is kept with it and
// used again for the next read, rather than taken from the allocator on the thread that starts
// the read and given back on the I/O thread that ends it (which costs the allocator far more).
// Asio gives the memory back before it calls the handler, which may start the next read.
struct ReadMemory {
  alignas(std::max_align_t) unsigned char bytes[512];
  bool used = false;
};

template <class T> struct ReadAllocator {
  using value_type = T;
  ReadMemory *memory;
  explicit ReadAllocator(ReadMemory *m) noexcept : memory(m) {}
  template <class U> ReadAllocator(const ReadAllocator<U> &other) noexcept : memory(other.memory) {}
  T *allocate(size_t n) {
    if (!memory->used && n * sizeof(T) <= sizeof memory->bytes) {
      memory->used = true;
      return reinterpret_cast<T *>(memory->bytes);
    }
    return static_cast<T *>(::operator new(n * sizeof(T)));
  }
  void deallocate(T *p, size_t) noexcept {
    if (reinterpret_cast<unsigned char *>(p) == memory->bytes) memory->used = false;
    else ::operator delete(p);
  }
  template <class U> bool operator==(const ReadAllocator<U> &other) const noexcept { return memory == other.memory; }
  template <class U> bool operator!=(const ReadAllocator<U> &other) const noexcept { return memory != other.memory; }
};

// A read's completion handler that takes its operation's memory from the connection.
template <class Handler> struct InReadMemory {
  Handler handler;
  ReadMemory *memory;
  using allocator_type = ReadAllocator<void>;
  allocator_type get_allocator() const noexcept { return allocator_type(memory); }
  void operator()(beast::error_code ec, size_t n) { handler(ec, n); }
};

// A connection's socket, made of a descriptor that accept4 returned non-blocking: the event loop
// need not make it non-blocking (no ioctl), and since no other copy of the descriptor exists,
// closing it is all it takes to leave the loop's epoll set (no epoll_ctl before the close).
class ConnectionSocket : public tcp::socket {
public:
  ConnectionSocket(asio::io_context &ctx, const tcp &protocol, int fd, beast::error_code &ec) : tcp::socket(ctx) {
    assign(protocol, fd, ec);
    if (ec) return;
    auto &state = impl_.get_implementation().state_;
    state = static_cast<asio::detail::socket_ops::state_type>(
        (state | asio::detail::socket_ops::internal_non_blocking) & ~asio::detail::socket_ops::possible_dup);
#ifdef ZRV_WEB_CONNECTION_TAKER
    waitForFirstInput(impl_.get_implementation().reactor_data_);
#endif
  }
};

// Lets more sockets of this process listen on the port a socket is bound to, each taking its share
// of the new connections (SO_REUSEPORT). The kernel lets only sockets of the same effective user
// that also ask for it join them, and a socket is bound without it first, so a port another
// program listens on is still found taken, and another program of ours (which binds the same way)
// never shares this one.
using SharedPort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Its connections' receive calls say how many bytes are still queued (TCP_INQ, which accepted
// sockets inherit): see ReadSpace. Where that read is not built, or the kernel does not know the
// option, connections read as the event loop reads.
void askQueuedCounts(tcp::acceptor &acceptor) {
#ifdef ZRV_WEB_DRAINED_READ
  int on = 1;
  (void)::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INQ, &on, sizeof on);
#else
  (void)acceptor;
#endif
}

} // namespace

const char *reasonPhrase(int status) {
  switch (status) {
  case 100: return "Continue";
  case 200: return "OK";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 400: return "Bad Request";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 413: return "Payload Too Large";
  case 415: return "Unsupported Media Type";
  case 429: return "Too Many Requests";
  case 431: return "Request Header Fields Too Large";
  case 503: return "Service Unavailable";
  default: return status >= 500 ? "Internal Server Error" : "Unknown";
  }
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto &[n, v] : headers)
    if (equalsNoCase(n, name)) return v;
  return {};
}

// What a connection waits for, and since when. At a cap the connection that gives way is one of the
// lowest rank, and of those the one that has waited longest for its client: clients that open
// connections and say nothing, or trickle a request byte by byte, give way first, and a new
// connection outlives every older one that is no further on. Time the server itself takes (a TLS
// handshake step waiting for a worker on a busy machine) is not the client's: a connection whose
// handshake goes on turn by turn keeps its place among connections opened after it, however many
// of them come and go meanwhile.
struct Standing {
  enum Rank {
    Stalled, // silent, or its request has been arriving, for the slow-request time or longer
    Idle,    // between requests (or closing)
    Recent,  // silent, or its request arriving, for less
    Working, // a TLS handshake step at a worker (the server's turn): gives way after all the above
    Busy,    // its request at a worker or its answer on its way out: never gives way
  } rank;
  Clock::time_point since;
};

// What the transport knows of a connection beyond its stream type.
class SessionBase {
public:
  virtual ~SessionBase() = default;
  // Called on the owning I/O thread when the server stops.
  virtual void stopIfWaiting() = 0;
  // Called on the owning I/O thread now and then: ends a connection whose wait for the client
  // (handshake, next request, rest of a request, answer taken, lingering close) has run out.
  virtual void closeIfExpired(Clock::time_point now) = 0;
  // Called on the owning I/O thread when the connection gives way to a new one: ends it unless it
  // has become busy meanwhile.
  virtual void closeIfUnproductive() = 0;
  // Any thread, under the transport's lock of the connection lists.
  virtual Standing standing(Clock::time_point now, std::chrono::milliseconds stalledAfter) const = 0;
  // Any thread: bytes from the client wait in the socket, not yet read (the server's turn).
  virtual bool inputWaiting() const = 0;
};


// A thread that runs an I/O thread's event loop. One of them drives the loop at a time; it also
// makes the answers that need an extension call itself, inside the handler that read the request,
// so a request costs no hand-off to another thread. A call that has run for the stall time counts
// as blocked (waiting for a device, a peer or a lock): another loop thread or the transport's
// watcher then hands the loop to a stand-by thread, and the blocked thread stands by itself once
// its call has returned.
struct LoopThread {
  pthread_t thread{};
  size_t stack = 0;           // its stack size
  std::condition_variable cv; // woken when it is to drive the loop, or at the end
  // Start of the extension call it is running (steady clock ticks), 0 when none, kLoopTaken once
  // the loop has been handed to another thread meanwhile.
  std::atomic<int64_t> callSince{0};
};
constexpr int64_t kLoopTaken = -1;
// The loop thread running on this thread (null on any other thread).
thread_local LoopThread *t_loop = nullptr;

// One I/O thread: its own event loop, its own accepting copy of each listening socket and the
// connections it owns. Only one thread at a time runs its loop, so its handlers never run at once.
// (Connections left in its queue at the end unregister themselves when the loop is destroyed:
// the members they use are declared first, so they are destroyed last.)
struct IoThread {
  std::mutex sessionsMutex;
  std::unordered_set<SessionBase *> sessions;
  asio::io_context ctx{1};
  // The loop runs while a connection waits for a worker, with no operation of its own pending.
  asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(ctx);
  // Its own listening socket of each port: the kernel hands each new connection to one of the
  // threads' sockets, so only that thread wakes for it.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<bool> acceptorHttps;
  // One per acceptor: the pause before it accepts again after a failure (such as running out of
  // descriptors), made with the acceptors so that nothing is allocated while the process is short
  // of resources.
  std::vector<std::unique_ptr<asio::steady_timer>> acceptRetry;
#ifdef ZRV_WEB_CONNECTION_TAKER
  // One per acceptor: takes its connections (declared after the acceptors: it goes first).
  std::vector<std::unique_ptr<ConnectionTaker>> takers;
#endif
  // Ends connections whose wait for their client has run out: one coarse timer per thread
  // rather than a timer re-armed with every read and write. It runs only while the thread has
  // connections (`sweeping`, read and written on the thread alone), so an idle server sleeps.
  asio::steady_timer sweeper{ctx};
  bool sweeping = false;
  // The threads that run the loop: the one driving it now, and those standing by (under loopMutex).
  std::mutex loopMutex;
  std::vector<std::unique_ptr<LoopThread>> loopThreads;
  std::vector<LoopThread *> standingBy;
  std::atomic<LoopThread *> driver{nullptr};
  bool quitting = false;
  // Extension calls begun on the loop (the watcher sees from it that calls go on).
  std::atomic<uint64_t> calls{0};
  // A TLS handshake step is queued on the loop itself (see Session::stepHere): no other one is
  // until it has run. (Read and written by the thread driving the loop.)
  bool stepQueued = false;
};

struct Transport::Impl {
  TransportSettings settings;
  TransportHandler &handler;
  WorkerPool &workers;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  struct Listener {
    int fd;
    bool https;
  };
  std::vector<Listener> listeners; // owned by io[0]'s acceptors
  std::atomic<bool> stopping{false};
  bool started = false, stopped = false;
  std::mutex liveMutex;
  std::condition_variable liveCv;
  size_t live = 0; // connections not yet destroyed
  // Every open connection (oldest first), and by client address those that have carried no
  // logged-in session: at a cap the least productive of them gives way to a new connection (one
  // that has sent nothing, else one whose request has stalled, else one idle between requests; the
  // oldest of its kind), so that clients that open connections and say nothing, or trickle a
  // request byte by byte, cannot keep others out.
  struct Listed;
  using ListedList = std::list<Listed>;
  struct Client {
    std::list<Listed *> unauthenticated; // counted against the address's cap
  };
  struct Listed {
    std::string address;
    SessionBase *session = nullptr; // alive while listed: its destructor unlists it first
    std::weak_ptr<SessionBase> owner;
    asio::io_context *ctx = nullptr;
    bool evicted = false; // told to give way
    bool authenticated = false;
    std::list<Listed *>::iterator atClient;
  };
  struct Victim {
    std::weak_ptr<SessionBase> session;
    asio::io_context *ctx = nullptr;
  };
  std::mutex clientsMutex;
  std::unordered_map<std::string, Client> clients;
  ListedList listed;
  size_t total = 0;
  // All connections at once: the open-files limit less a reserve for the files, logs and device
  // nodes requests need (set at start).
  size_t maxTotal = SIZE_MAX;
  // Connections that gave way are closed on their own I/O threads and hold their descriptors
  // until then: while this many connections are open, new ones wait in the kernel's queue, so that
  // a burst of connections never takes the process's last descriptors (set at start, between
  // maxTotal and the open-files limit).
  size_t maxOpen = SIZE_MAX;
  // TLS handshake steps of one client address under way at once (at the workers, or queued on
  // an I/O thread's loop): as many as the workers compute at once (the cores, within the thread
  // bound), at least two; the address's further steps wait in line on their I/O threads. A
  // client that floods the server with ClientHellos (each costs a private-key operation) then
  // fills the workers' queue no more than others: every other address's handshakes go on behind
  // one round of its steps at most, and none is refused for a full queue. (A client alone, or
  // many behind one address, still has every core.)
  const size_t stepsPerClient;
  struct StepLine {
    size_t atWorkers = 0;
    size_t onLoops = 0;
    std::deque<std::function<bool()>> waiting; // each queues its step; false when it could not
  };
  std::mutex stepsMutex;
  std::unordered_map<std::string, StepLine> steps;
  // Calls that block are found by looking at every loop's call now and then: the loop threads
  // look as they begin calls of their own, at most once a stall time between them (a look costs
  // them a few loads, and they are awake anyway), and the watcher looks every kWatchPeriods stall
  // times while calls go on and sleeps while none does (the first call then wakes it). A call that
  // blocks is so found within two stall times while other loops make calls, and within
  // kWatchPeriods + 1 while none does; the watcher wakes 20 times a second rather than 500 while
  // calls go on: on a busy host each wake-up of a sleeping thread costs far more CPU than the look
  // it makes (70-100 us against a request's 10-40 us of the server's own work).
  static constexpr int kWatchPeriods = 25;
  std::atomic<int64_t> lastLook{0}; // steady clock ticks of the last look at the calls
  std::mutex watchMutex;
  std::condition_variable watchCv;
  std::atomic<bool> watching{false};
  bool watchQuit = false;
  std::thread watcher;
  // Loop threads whose call lost them the loop and has not returned yet: at the workers' thread
  // bound no more calls are made on a loop (they go to the workers, which queue them).
  std::atomic<int64_t> blocked{0};
  std::vector<std::unique_ptr<IoThread>> io; // last: destroyed before what connections use

  Impl(TransportSettings s, TransportHandler &h, WorkerPool &w)
      : settings(std::move(s)), handler(h), workers(w),
        stepsPerClient(std::max<size_t>(2, std::min(WorkerPool::usableCores(), w.maxThreads()))) {
    if (settings.ioThreads == 0) settings.ioThreads = 1;
    for (unsigned i = 0; i < settings.ioThreads; ++i) io.push_back(std::make_unique<IoThread>());
  }

  void accept(IoThread &t, size_t index);
  void taken(IoThread &t, size_t index, int fd, const sockaddr_storage &peer, socklen_t peerSize, beast::error_code ec);
  // With t.loopMutex held: a new stand-by thread for the loop; false when none could be made.
  bool addLoopThread(IoThread &t);
  void runLoop(IoThread &t, LoopThread &me);
  struct LoopStart {
    Impl *impl;
    IoThread *t;
    LoopThread *loop;
  };
  static void *loopMain(void *arg);
  void watch();
  // Hands the loop of each call that has run for the stall time by `now` to a stand-by thread;
  // true when a call is running.
  bool lookAtCalls(int64_t now);
  // With the loop taken from `from` whose call began at `since` (if that call still runs).
  void handOver(IoThread &t, LoopThread &from, int64_t since);
  // True on the thread driving `t`'s loop when it may make an extension call itself: its stack is
  // large enough and the blocked calls leave room.
  bool mayCallOnLoop(const IoThread &t) const {
    return t_loop != nullptr && t.driver.load(std::memory_order_relaxed) == t_loop &&
           t_loop->stack >= workers.stackBytes() &&
           blocked.load(std::memory_order_relaxed) < static_cast<int64_t>(workers.maxThreads());
  }
  // Runs `call` on the loop's driving thread, watched: a call that blocks loses the loop.
  template <class Call> void callOnLoop(IoThread &t, Call &&call) {
    LoopThread &me = *t_loop;
    t.calls.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = Clock::now().time_since_epoch().count();
    // (Before this call is marked: the look passes over this loop.)
    int64_t last = lastLook.load(std::memory_order_relaxed);
    if (now - last >= stallTicks() && lastLook.compare_exchange_strong(last, now)) lookAtCalls(now);
    me.callSince.store(now);
    // (Stored before the look at `watching`, which the watcher clears before it looks at the
    // calls once more: one of the two sees the other.)
    if (!watching.load()) {
      std::lock_guard<std::mutex> lock(watchMutex);
      watching = true;
      watchCv.notify_one();
    }
    struct Ended {
      Impl &impl;
      LoopThread &me;
      ~Ended() {
        if (me.callSince.exchange(0) == kLoopTaken) impl.blocked.fetch_sub(1);
      }
    } ended{*this, me};
    call();
  }
  int64_t stallTicks() const { return std::chrono::duration_cast<Clock::duration>(workers.stallTime()).count(); }
  void acceptLater(IoThread &t, size_t index, Clock::duration delay);
  bool atOpenCeiling() {
    std::lock_guard<std::mutex> lock(clientsMutex);
    return total >= maxOpen;
  }
  void sweep(IoThread &t);
  // The connection that gives way at a cap: of those `next` returns (each listed connection in
  // turn, or null at the end), one of the lowest standing, unauthenticated before those of a
  // logged-in session, that has waited longest; null when none may.
  template <class Next> Listed *leastProductive(Next next) {
    const Clock::time_point now = Clock::now();
    Listed *best = nullptr;
    int bestRank = INT_MAX;
    Clock::time_point bestSince;
    while (Listed *l = next()) {
      if (l->evicted || l->session == nullptr) continue;
      Standing st = l->session->standing(now, settings.slowRequestTimeout);
      if (st.rank == Standing::Busy) continue;
      int rank = st.rank + (l->authenticated ? Standing::Busy : 0);
      auto better = [&] { return rank < bestRank || (rank == bestRank && st.since < bestSince); };
      // A client whose bytes wait in the socket has had its turn: the server has yet to read them
      // (an I/O thread busy with many connections). Asked only of a connection about to be chosen.
      if (better() && st.rank <= Standing::Recent && l->session->inputWaiting()) {
        st = {Standing::Recent, now};
        rank = st.rank + (l->authenticated ? Standing::Busy : 0);
      }
      if (better()) {
        best = l;
        bestRank = rank;
        bestSince = st.since;
      }
    }
    return best;
  }
  // Counts a new connection from `address`, listed at `at`. When that address, or the process, has
  // as many connections as it may, the least productive one (of that address, or of any) gives way:
  // `victim` names it, to be closed. False (nothing counted) when none can give way.
  bool admit(const std::string &address, ListedList::iterator &at, Victim &victim) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    Client &client = clients[address];
    const bool clientFull = client.unauthenticated.size() >= settings.maxConnectionsPerClient;
    if (clientFull || total >= maxTotal) {
      Listed *giving = nullptr;
      // At the process's cap an address that holds its share of the connections already (the cap
      // over the addresses that hold any) gets no more: its new connection is closed at once,
      // which costs the server nothing, where taking it would only make another of the many
      // clients' connections give way, and each handshake costs a private-key operation. Another
      // address's new connection makes the address that holds the most give one up: fair to
      // every other address, and a look at a few hundred connections rather than at every one
      // (admitting a connection must stay cheap when thousands are held). Only when none of that
      // address's may give way are all looked at.
      const std::list<Listed *> *from = &client.unauthenticated;
      if (!clientFull) {
        if (client.unauthenticated.size() >= maxTotal / std::max<size_t>(1, clients.size())) return false;
        for (const auto &[a, c] : clients)
          if (c.unauthenticated.size() > from->size()) from = &c.unauthenticated;
      }
      auto it = from->begin();
      giving = leastProductive([&]() -> Listed * { return it == from->end() ? nullptr : *it++; });
      if (giving == nullptr && !clientFull) {
        auto all = listed.begin();
        giving = leastProductive([&]() -> Listed * { return all == listed.end() ? nullptr : &*all++; });
      }
      if (giving == nullptr) {
        if (client.unauthenticated.empty()) clients.erase(address);
        return false;
      }
      giving->evicted = true;
      victim = {giving->owner, giving->ctx};
    }
    at = listed.insert(listed.end(), Listed{});
    at->address = address;
    at->atClient = client.unauthenticated.insert(client.unauthenticated.end(), &*at);
    ++total;
    return true;
  }
  // The session of a counted connection, once it exists.
  void attach(ListedList::iterator at, SessionBase *session, std::weak_ptr<SessionBase> owner, asio::io_context &ctx) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    at->session = session;
    at->owner = std::move(owner);
    at->ctx = &ctx;
  }
  // The connection has carried a logged-in session: it counts against its address no more.
  void authenticated(ListedList::iterator at) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    if (at->authenticated) return;
    at->authenticated = true;
    auto client = clients.find(at->address);
    if (client == clients.end()) return;
    client->second.unauthenticated.erase(at->atClient);
    if (client->second.unauthenticated.empty()) clients.erase(client);
  }
  // A connection told to give way that had become productive meanwhile stays, and may be chosen
  // again later.
  void spared(ListedList::iterator at) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    at->evicted = false;
  }
  void release(ListedList::iterator at) {
    std::lock_guard<std::mutex> lock(clientsMutex);
    --total;
    if (!at->authenticated) {
      auto client = clients.find(at->address);
      if (client != clients.end()) {
        client->second.unauthenticated.erase(at->atClient);
        if (client->second.unauthenticated.empty()) clients.erase(client);
      }
    }
    listed.erase(at);
  }
  // How often each I/O thread looks for connections past their time: a quarter of the shortest
  // limit, at most a second.
  Clock::duration sweepEvery() const {
    Clock::duration shortest =
        std::min<Clock::duration>({settings.keepAliveTimeout, settings.requestTimeout, settings.silentTimeout,
                                   std::chrono::duration_cast<Clock::duration>(kLingerTime)});
    return std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  }
  // Queues a handshake step of a connection from `address` (`start` does it: false when it could
  // not), now or once one of the address's steps under way is done.
  void stepOrWait(const std::string &address, std::function<bool()> start) {
    {
      std::lock_guard<std::mutex> lock(stepsMutex);
      StepLine &line = steps[address];
      if (line.atWorkers + line.onLoops >= stepsPerClient && !stopping) {
        line.waiting.push_back(std::move(start));
        return;
      }
      ++line.atWorkers;
    }
    if (!start()) stepDone(address);
  }
  // True (the step counted as under way) when a handshake step of `address` may run on the I/O
  // thread that read its input: the address has no step at the workers, nor its share of steps
  // under way, and the server is not stopping.
  bool stepOnLoop(const std::string &address) {
    std::lock_guard<std::mutex> lock(stepsMutex);
    if (stopping) return false;
    auto line = steps.find(address);
    if (line == steps.end()) line = steps.emplace(address, StepLine{}).first;
    else if (line->second.atWorkers > 0 || line->second.onLoops >= stepsPerClient) return false;
    ++line->second.onLoops;
    return true;
  }
  // A step of `address` run on an I/O thread is done: the next one waiting goes to the workers.
  void stepDoneOnLoop(const std::string &address) {
    {
      std::lock_guard<std::mutex> lock(stepsMutex);
      auto line = steps.find(address);
      if (line == steps.end()) return;
      StepLine &l = line->second;
      if (l.onLoops > 0) --l.onLoops; // (none after a stop cleared the lines)
      if (l.waiting.empty() || l.atWorkers + l.onLoops >= stepsPerClient) {
        if (l.atWorkers == 0 && l.onLoops == 0 && l.waiting.empty()) steps.erase(line);
        return;
      }
      ++l.atWorkers; // a place at the workers, which stepDone hands to the next one waiting
    }
    stepDone(address);
  }
  // A step of `address` at the workers is done: the next one waiting takes its place.
  void stepDone(const std::string &address) {
    for (;;) {
      std::function<bool()> next;
      {
        std::lock_guard<std::mutex> lock(stepsMutex);
        auto line = steps.find(address);
        if (line == steps.end()) return;
        if (line->second.waiting.empty()) {
          if (--line->second.atWorkers == 0 && line->second.onLoops == 0) steps.erase(line);
          return;
        }
        next = std::move(line->second.waiting.front());
        line->second.waiting.pop_front();
      }
      if (next()) return;
    }
  }
  // At a stop: every step waiting goes to the workers (where it ends its connection).
  void releaseSteps() {
    std::vector<std::function<bool()>> all;
    {
      std::lock_guard<std::mutex> lock(stepsMutex);
      for (auto &[address, line] : steps)
        for (auto &start : line.waiting) all.push_back(std::move(start));
      steps.clear();
    }
    for (auto &start : all) start();
  }
  void sessionEnded() {
    std::lock_guard<std::mutex> lock(liveMutex);
    if (--live == 0) liveCv.notify_all();
  }
};

// A request's parser: its header fields in the connection's FieldArena.
using RequestParser = http::request_parser<http::string_body, FieldArenaAllocator<char>>;

template <bool kTls> class Session : public SessionBase, public std::enable_shared_from_this<Session<kTls>> {
public:
  Session(Transport::Impl &t, IoThread &io, tcp::socket socket, std::string remote, bool https,
          Transport::Impl::ListedList::iterator listedAt)
      : t_(t), io_(io), socket_(std::move(socket)), remote_(std::move(remote)), https_(https), listedAt_(listedAt) {
    if constexpr (kTls) {
      // (The record layer owns the BIO; without one the connection ends at once in run().)
      BIO *bio = recordsMethod() != nullptr ? BIO_new(recordsMethod()) : nullptr;
      ssl_ = bio != nullptr ? SSL_new(t.tls.native_handle()) : nullptr;
      if (ssl_ == nullptr) {
        BIO_free(bio);
      } else {
        BIO_set_data(bio, &tls_);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_accept_state(ssl_);
      }
    }
    {
      std::lock_guard<std::mutex> lock(t_.liveMutex);
      ++t_.live;
    }
    std::lock_guard<std::mutex> lock(io_.sessionsMutex);
    io_.sessions.insert(this);
  }

  ~Session() override {
    // (First: a connection being weighed at a cap is alive while it is listed.)
    t_.release(listedAt_);
    {
      std::lock_guard<std::mutex> lock(io_.sessionsMutex);
      io_.sessions.erase(this);
    }
    if (ssl_ != nullptr) SSL_free(ssl_);
    t_.sessionEnded();
  }

  void run() {
    t_.attach(listedAt_, this, this->weak_from_this(), io_.ctx);
    if constexpr (kTls) {
      sendAtOnce(); // (handshake flights, then records of answers)
      started_ = Clock::now();
      expiry_ = started_ + std::min(t_.settings.silentTimeout, t_.settings.requestTimeout);
      if (ssl_ == nullptr) return close();
      awaitHandshakeInput();
    } else {
      readMore();
    }
  }

  // A TLS handshake costs the server a private-key operation, far more than a request: it runs
  // on the workers, a step at a time, so that handshakes use every core the workers have and a
  // flood of them cannot hold an I/O thread. Between steps the connection waits for the client on
  // its I/O thread, holding no worker. Once the server has sent its Finished, what is left (the
  // client's Finished checked, session tickets made) costs far less than a hand-over to a worker
  // and back: the I/O thread does it as it reads the client's records. A step that would have to
  // wake a sleeping worker runs on the I/O thread too, within limits (see stepHere).
  // (`fromWorker`: the worker that made the server's flight starts the wait itself, so that the
  // I/O thread hears of the connection again only when the client answers; the state stays
  // Rearming meanwhile, and the worker moves it on.)
  void awaitHandshakeInput(bool fromWorker = false) {
    if (t_.stopping) return fromWorker ? closeOnIoThread() : close();
    state_ = fromWorker ? State::Rearming : State::Handshake;
    clientTurn_ = Clock::now();
    shrinkIdleInput();
    socket_.async_read_some(ReadSpace{tls_.in.prepare(kIdleReadBytes)}, inReadMemory([self = this->shared_from_this()](
                                                                               beast::error_code ec, size_t n) {
      if (ec || self->state_ == State::Closed) return self->close();
      self->tls_.in.commit(n);
      // Once the client has begun, its whole handshake has the request time-out.
      self->expiry_ = self->started_ + self->t_.settings.requestTimeout;
      self->state_ = State::Busy;
      if (self->serverFinishedSent()) return self->handshakeStep(true);
      if (self->stepHere()) return;
      // In line, the connection holds itself; told to give way there, it ends at once.
      self->lineHold_ = self;
      self->inLine_ = true;
      self->t_.stepOrWait(self->remote_, [weak = self->weak_from_this()] {
        std::shared_ptr<Session> me = weak.lock();
        if (!me || !me->inLine_.exchange(false)) return false;
        me->lineHold_.reset();
        return me->queueHandshakeStep();
      });
    }));
    if (!fromWorker) return;
    // The client may have answered already, and the I/O thread gone on with the connection.
    State expected = State::Rearming;
    state_.compare_exchange_strong(expected, State::Handshake);
    // A stop that began meanwhile may have passed this connection over while it was Rearming.
    if (t_.stopping) asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->stopIfWaiting(); });
  }

  // On the I/O thread, with the client's next flight read: queues the handshake step on the loop
  // itself, behind the handlers already ready there, when a hand-over would cost a wake-up of a
  // sleeping worker (no worker is awake to take it) and the step delays no one else's: the
  // client's address has no step at the workers and not its share of steps under way, and the
  // loop has no other step queued. So a loop computes one step at a time, each after whatever
  // was ready before it, and a client that floods the server with ClientHellos soon finds its
  // address's steps at the workers, in line with every other address's. False: the step goes to
  // the workers.
  bool stepHere() {
    if (io_.stepQueued || !t_.workers.wouldWakeForCompute() || !t_.stepOnLoop(remote_)) return false;
    io_.stepQueued = true;
    asio::post(io_.ctx, [self = this->shared_from_this()] {
      self->io_.stepQueued = false;
      self->handshakeStep(true);
      self->t_.stepDoneOnLoop(self->remote_);
    });
    return true;
  }

  // The server's side of the handshake is done: it has sent its Finished (a full TLS 1.3
  // handshake, or a resumed one) or read the client's ChangeCipherSpec after the key exchange (a
  // full TLS 1.2 one), and no private-key operation or key agreement is left to do.
  bool serverFinishedSent() const {
    if constexpr (kTls) {
      const OSSL_HANDSHAKE_STATE s = SSL_get_state(ssl_);
      return s == TLS_ST_SW_FINISHED || s == TLS_ST_EARLY_DATA || s == TLS_ST_SR_CHANGE;
    }
    return false;
  }

  // Any thread: the next handshake step goes to the workers; false (the connection ends) when the
  // queue takes no more.
  bool queueHandshakeStep() {
    atWorker_ = this->shared_from_this();
    if (t_.workers.enqueue(
            [session = this] {
              std::shared_ptr<Session> me = std::move(session->atWorker_);
              me->handshakeStep(false);
              me->t_.stepDone(me->remote_);
            },
            true))
      return true;
    atWorker_.reset();
    closeOnIoThread();
    return false;
  }

  // On a worker, or on the I/O thread (`onIoThread`: once only the client's Finished is left, or
  // as stepHere allows): the handshake as far as what the client has sent allows, its records
  // sent without waiting.
  void handshakeStep(bool onIoThread) {
    if constexpr (kTls) {
      // Told to give way while it waited for its turn: no private-key operation for it.
      if (expiry_.load() == Clock::time_point{} || t_.stopping) return onIoThread ? close() : closeOnIoThread();
      clearTlsErrors();
      int r = SSL_do_handshake(ssl_);
      bool done = r == 1;
      bool failed = !done && SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ;
      if (failed) ERR_clear_error();
      // (A failed handshake may still have an alert for the client.)
      size_t sent = sendNow(tls_.out.data(), tls_.out.size());
      if (failed || sent == SIZE_MAX || t_.stopping) return onIoThread ? close() : closeOnIoThread();
      clientTurn_ = Clock::now(); // (for its next flight, or its first request)
      if (sent < tls_.out.size()) {
        // The rest when the socket takes it, then on as below (on the I/O thread).
        state_ = State::Writing;
        return sendRecords(sent, [self = this->shared_from_this(), done](beast::error_code e) {
          if (e) return self->close();
          if (done) return self->readMore();
          self->awaitHandshakeInput();
        });
      }
      tls_.out.clear();
      if (!done) return awaitHandshakeInput(!onIoThread);
      // The client's first request: waited for from here, as after an answer.
      if (onIoThread) return readMore();
      rearm();
    }
  }

  // Sends what it can of `size` bytes without waiting; the count sent, or SIZE_MAX when the
  // client is gone.
  size_t sendNow(const char *data, size_t size) {
    if (size == 0) return 0;
    ssize_t n;
    do n = ::send(socket_.native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n < 0) {
      peerGone_ = errno == ECONNRESET || errno == EPIPE;
      return SIZE_MAX;
    }
    return static_cast<size_t>(n);
  }

  void stopIfWaiting() override {
    State s = state_;
    if (s != State::Busy && s != State::Writing && s != State::Rearming) close();
  }

  void closeIfUnproductive() override {
    if (standing(Clock::now(), t_.settings.slowRequestTimeout).rank == Standing::Busy) {
      t_.spared(listedAt_); // it has become busy meanwhile
      return;
    }
    if (inLine_.exchange(false)) { // its handshake step waits in its address's line
      close();
      lineHold_.reset();
      return;
    }
    const State s = state_;
    if (s == State::Busy || s == State::Rearming) expiry_ = Clock::time_point{}; // (a handshake step) at the next sweep
    else close();
  }

  Standing standing(Clock::time_point now, std::chrono::milliseconds stalledAfter) const override {
    auto waiting = [&](Clock::time_point since) {
      return Standing{now - since >= stalledAfter ? Standing::Stalled : Standing::Recent, since};
    };
    const State s = state_;
    if (!heard_) {
      // Before its first request byte. A TLS handshake step at a worker is the server's turn (told
      // to give way, the connection ends at the next sweep).
      if (s == State::Busy || s == State::Rearming) return {Standing::Working, now};
      return waiting(clientTurn_);
    }
    if (s == State::Busy || s == State::Writing || s == State::Rearming) return {Standing::Busy, now};
    const Clock::time_point began = requestBegan_;
    if (began != Clock::time_point{}) return waiting(began);
    return {Standing::Idle, idleSince_.load()};
  }

  bool inputWaiting() const override {
    int bytes = 0;
    return state_ != State::Closed && ::ioctl(fd_, FIONREAD, &bytes) == 0 && bytes > 0;
  }

  void closeIfExpired(Clock::time_point now) override {
    // A request at the workers has no time limit of its own here; every other state waits for
    // the client within its limit.
    State s = state_;
    if (s != State::Busy && s != State::Rearming && s != State::Closed && now >= expiry_.load()) return close();
    // A TLS connection idle for a while gives OpenSSL's record buffers back (about 34 KiB); one
    // that goes on with its next request soon keeps them, rather than have them made and cleared
    // afresh for each request. (Waiting: no other thread works on the connection.)
    if constexpr (kTls)
      if (s == State::Waiting && ssl_ != nullptr && now - idleSince_.load() >= kKeptTlsBuffers && !tlsInputWaiting())
        SSL_free_buffers(ssl_);
  }

private:
  // Busy: the request is at a worker, which owns the connection until it hands it back.
  // Rearming: that worker has sent the whole answer and is starting the wait for the next
  // request; the I/O thread leaves the connection alone until it is Waiting.
  enum class State { Handshake, Waiting, Reading, Busy, Writing, Rearming, Lingering, Closed };

  // The client has sent request bytes: the connection is no longer silent.
  void heard() { heard_ = true; }

  // After an answer is made: a request that carried a logged-in session takes its connection off
  // its address's count.
  void noteAuthenticated() {
    if (!res_.authenticated || authenticated_) return;
    authenticated_ = true;
    t_.authenticated(listedAt_);
  }

  // The TLS connection's next records from the client are read already (a pipelined request, or
  // one sent with the end of the handshake).
  bool tlsInputWaiting() const { return kTls && (tls_.in.size() > 0 || SSL_has_pending(ssl_) == 1); }

  // An idle connection keeps a small buffer for the client's records only.
  void shrinkIdleInput() {
    if (tls_.in.size() == 0 && tls_.in.capacity() > kIdleReadBytes) tls_.in.shrink_to_fit();
  }

  // Encrypts `head` and `body` into the records to send (one record for a small answer).
  // False when OpenSSL fails.
  bool encrypt(std::string &head, std::string_view body) {
    if (body.size() <= kCoalesceBytes) {
      head.append(body);
      body = {};
    }
    clearTlsErrors();
    for (std::string_view part : {std::string_view(head), body})
      while (!part.empty()) {
        int n = SSL_write(ssl_, part.data(), static_cast<int>(std::min<size_t>(part.size(), 1 << 30)));
        if (n <= 0) {
          ERR_clear_error();
          return false;
        }
        part.remove_prefix(static_cast<size_t>(n));
      }
    return true;
  }

  // Sends the records made so far from byte `from` on, then `done` (on the I/O thread).
  template <class Done> void sendRecords(size_t from, Done done) {
    asio::async_write(socket_, asio::buffer(tls_.out.data() + from, tls_.out.size() - from),
                      [self = this->shared_from_this(), done = std::move(done)](beast::error_code ec, size_t) {
                        self->tls_.out.clear();
                        done(ec);
                      });
  }

  template <class Handler> InReadMemory<Handler> inReadMemory(Handler handler) {
    return {std::move(handler), &readMemory_};
  }

  // From a worker: the connection's I/O thread ends it.
  void closeOnIoThread() {
    asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->close(); });
  }

  // Small answers go out at once on a connection that stays open (Nagle's algorithm would hold one
  // back while the last is unacknowledged). A connection that ends with its first answer, sent
  // whole in one call, never needs it.
  void sendAtOnce() {
    if (noDelay_) return;
    noDelay_ = true;
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  void close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    beast::error_code ec;
    // (A lingering connection has shut its sending side already: closing does the rest.)
    // (Nor one whose client a send found gone: the shutdown would only fail.)
    if (!sendShut_ && !peerGone_) socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Waits for more of the current request, or for the next one (`rearming`: on the worker that
  // answered the last one, which leaves the state as it is).
  void readMore(bool rearming = false) {
    if (t_.stopping && !parser_) return close();
    if (parser_) {
      expiry_ = deadline_;
      state_ = State::Reading;
    } else {
      // A connection that has not sent a request byte yet waits for its first one only briefly: a
      // client that opens connections and says nothing would otherwise hold them, and the
      // process's descriptors, for the whole keep-alive time.
      const Clock::time_point now = Clock::now();
      expiry_ = now + (heard_ ? t_.settings.keepAliveTimeout : t_.settings.silentTimeout);
      idleSince_ = now;
      if (!rearming) state_ = State::Waiting;
      // An idle connection keeps a small buffer only: one that grew for a large request goes.
      // (Freed here rather than with every request: the buffer is then made and freed on
      // different threads, which costs the allocator far more.)
      if (buffer_.size() == 0 && buffer_.capacity() > kIdleReadBytes) buffer_.shrink_to_fit();
    }
    if constexpr (kTls) return readRecords();
    // (A read that drained the socket, by the kernel's count, lets the next wait start without a
    // receive call: see ReadSpace.)
    socket_.async_read_some(ReadSpace{buffer_.prepare(parser_ ? kReadChunk : kIdleReadBytes)},
                            inReadMemory([self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close(); // idle or request time-out, reset, end
                              self->buffer_.commit(n);
                              self->heard();
                              self->parse();
                            }));
  }

  // The next bytes of the request from the client's records: decrypted from what was read
  // already, else once more has come.
  void readRecords() {
    if (tlsInputWaiting()) {
      clearTlsErrors();
      auto space = buffer_.prepare(parser_ ? kReadChunk : kIdleReadBytes);
      int n = SSL_read(ssl_, space.data(), static_cast<int>(space.size()));
      if (n > 0) {
        buffer_.commit(static_cast<size_t>(n));
        heard();
        return parse();
      }
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
        // A bad record, or the client's close_notify.
        ERR_clear_error();
        return close();
      }
      // (Records OpenSSL made meanwhile, such as an answer to a key update, go out before the
      // next answer.)
    }
    shrinkIdleInput();
    socket_.async_read_some(ReadSpace{tls_.in.prepare(parser_ ? kReadChunk : kIdleReadBytes)},
                            inReadMemory([self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close(); // idle or request time-out, reset, end
                              self->tls_.in.commit(n);
                              self->readRecords();
                            }));
  }

  void beginRequest() {
    fieldArena_.clear(); // (the last request's parser has gone)
    parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(FieldArenaAllocator<char>(fieldArena_)));
    parser_->eager(true);
    // Room for every header line the limits admit; the limits themselves are checked below.
    parser_->header_limit(static_cast<std::uint32_t>(t_.settings.maxHeaderBytes + 2 * t_.settings.maxLineBytes));
    parser_->body_limit(t_.settings.maxBodyBytes);
    arrived_ = Clock::now();
    requestBegan_ = arrived_;
    deadline_ = arrived_ + t_.settings.requestTimeout;
    headChecked_ = false;
    scanned_ = 0;
    lineLength_ = 0;
    headerEnded_ = false;
    lineEnds_ = false;
    cutting_ = false;
    cookies_.reset();
  }

  // Checks the header lines read so far: 0, or the status of a refusal (400 for a line longer than
  // a line may be or a header line folded onto the one before it, as RFC 9112 asks; 431 for a
  // header longer than the parser takes). A Cookie line longer than a line may be is taken apart
  // instead (OversizedCookies): its bytes leave the buffer as they come, and a line of the cookies
  // it keeps takes its place. Looks only at bytes not looked at before, up to the empty line that
  // ends the header (the body may follow it in the buffer); the header stays whole at the front of
  // the buffer until it is complete, and the parser sees it only then.
  int scanHead() {
    for (;;) {
      const char *data = static_cast<const char *>(buffer_.data().data());
      const size_t size = buffer_.size();
      if (cutting_) {
        // The rest of the Cookie line: [lineStart_, scanned_) has gone from the buffer already.
        const char *end = static_cast<const char *>(std::memchr(data + scanned_, '\n', size - scanned_));
        const size_t to = end != nullptr ? static_cast<size_t>(end - data) + 1 : size;
        cookies_.feed(std::string_view(data + scanned_, to - scanned_));
        const std::string line = end != nullptr ? cookies_.finish() : std::string();
        spliceBuffer(scanned_, to, line);
        if (end == nullptr) return 0;
        cutting_ = false;
        scanned_ += line.size();
        lineLength_ = 0;
        lineEnds_ = true;
        continue;
      }
      // A line at a time: its bytes up to the next line end (or the end of what was read), then
      // the line end.
      while (scanned_ < size && !headerEnded_) {
        const char *lineEnd = static_cast<const char *>(std::memchr(data + scanned_, '\n', size - scanned_));
        const size_t end = lineEnd != nullptr ? static_cast<size_t>(lineEnd - data) : size;
        if (end > scanned_) {
          if (lineLength_ == 0) {
            lineStart_ = scanned_;
            if (lineEnds_ && (data[scanned_] == ' ' || data[scanned_] == '\t')) return 400;
          }
          if (lineLength_ + (end - scanned_) <= t_.settings.maxLineBytes) {
            lineLength_ += end - scanned_;
            scanned_ = end;
          } else {
            // The line grows longer than a line may be at this byte.
            scanned_ += t_.settings.maxLineBytes - lineLength_;
            lineLength_ = t_.settings.maxLineBytes + 1;
          }
        }
        if (lineLength_ <= t_.settings.maxLineBytes) {
          if (lineEnd == nullptr) break;
          headerEnded_ = scanned_ > 1 && (lineLength_ == 0 || (lineLength_ == 1 && data[scanned_ - 1] == '\r'));
          lineLength_ = 0;
          lineEnds_ = true;
          ++scanned_;
          continue;
        }
        if (!lineEnds_ || lineLength_ < 7 || !equalsNoCase(std::string_view(data + lineStart_, 7), "cookie:")) return 400;
        // An overlong Cookie line: taken apart from here on.
        cookies_.feed(std::string_view(data + lineStart_ + 7, scanned_ - lineStart_ - 7));
        spliceBuffer(lineStart_, scanned_, {});
        scanned_ = lineStart_;
        cutting_ = true;
        break;
      }
      if (cutting_) continue;
      return scanned_ > t_.settings.maxHeaderBytes + 2 * t_.settings.maxLineBytes ? 431 : 0;
    }
  }

  // Puts `insert` in the place of bytes [from, to) of the buffer.
  void spliceBuffer(size_t from, size_t to, std::string_view insert) {
    const char *data = static_cast<const char *>(buffer_.data().data());
    std::string whole;
    whole.reserve(buffer_.size() - (to - from) + insert.size());
    whole.append(data, from).append(insert).append(data + to, buffer_.size() - to);
    buffer_.clear();
    buffer_.commit(asio::buffer_copy(buffer_.prepare(whole.size()), asio::buffer(whole)));
  }

  void parse() {
    for (;;) {
      if (!parser_) {
        if (buffer_.size() == 0) return readMore();
        beginRequest();
      }
      if (!parser_->is_header_done()) {
        if (int status = scanHead()) return refuse(status);
        if (!headerEnded_) return readMore();
      }
      beast::error_code ec;
      size_t used = buffer_.size() == 0 ? 0 : parser_->put(buffer_.data(), ec);
      if (buffer_.size() == 0) ec = http::error::need_more;
      buffer_.consume(used);
      if (ec && ec != http::error::need_more) {
        if (ec == http::error::body_limit) return refuse(413);
        if (ec == http::error::header_limit) return refuse(431);
        return refuse(400);
      }
      if (parser_->is_header_done() && !headChecked_) {
        headChecked_ = true;
        if (int status = checkHead()) return refuse(status);
        if (expectsContinue_ && !parser_->is_done() && buffer_.size() == 0) return sendContinue();
      }
      if (parser_->is_done()) return dispatch();
      if (ec == http::error::need_more || used == 0) return readMore();
    }
  }

  // Limits that the parser does not know: the size of each line and of all lines together,
  // methods, and the body types the server takes. (One pass over the header lines, which also
  // notes what the framing check and an "Expect: 100-continue" need.)
  int checkHead() {
    const auto &msg = parser_->get();
    if (msg.target().size() > t_.settings.maxLineBytes) return 400;
    size_t total = 0;
    Framing framing;
    std::string_view type, expect;
    bool typeSeen = false, expectSeen = false;
    for (const auto &f : msg) {
      size_t line = f.name_string().size() + f.value().size() + 2;
      if (line > t_.settings.maxLineBytes) return 400;
      total += line + 2;
      switch (f.name()) {
      case http::field::host: ++framing.hosts; break;
      case http::field::content_length: ++framing.lengths; break;
      case http::field::transfer_encoding: ++framing.encodings; break;
      case http::field::content_type:
        if (!typeSeen) type = f.value();
        typeSeen = true;
        break;
      case http::field::expect:
        if (!expectSeen) expect = f.value();
        expectSeen = true;
        break;
      default: break;
      }
    }
    if (total > t_.settings.maxHeaderBytes) return 431;
    if (!framedSoundly(msg, framing)) return 400;
    if (!knownMethod(msg.method_string())) return 405;
    if (startsWithNoCase(type, "multipart/form-data")) return 415;
    expectsContinue_ = equalsNoCase(expect, "100-continue");
    return 0;
  }

  // How many of the header lines that frame a request it carries.
  struct Framing {
    size_t hosts = 0, lengths = 0, encodings = 0;
  };

  // RFC 9112: an HTTP/1.1 request names exactly one Host; a request with Transfer-Encoding is
  // framed by it alone, so it must carry no Content-Length, come as HTTP/1.1, and be chunked (the
  // one coding this server reads) and nothing else. Anything else could be framed otherwise by a
  // proxy in front of the server.
  static bool framedSoundly(const RequestParser::value_type &msg, const Framing &framing) {
    if (framing.hosts > 1 || (msg.version() >= 11 && framing.hosts == 0)) return false;
    if (framing.encodings == 0) return true;
    if (msg.version() < 11 || framing.lengths != 0) return false;
    size_t codings = 0;
    bool chunked = false;
    for (const auto &f : msg) {
      if (f.name() != http::field::transfer_encoding) continue;
      std::string_view list = f.value();
      for (size_t from = 0; from <= list.size();) {
        size_t comma = list.find(',', from);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view coding = list.substr(from, comma - from);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
        if (!coding.empty()) {
          ++codings;
          chunked = equalsNoCase(coding, "chunked");
        }
        from = comma + 1;
      }
    }
    return codings == 1 && chunked;
  }

  void sendContinue() {
    sendAtOnce();
    state_ = State::Writing;
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    expiry_ = Clock::now() + t_.settings.requestTimeout;
    auto next = [self = this->shared_from_this()](beast::error_code ec, size_t = 0) {
      if (ec) return self->close();
      self->readMore();
    };
    if constexpr (kTls) {
      std::string line = kContinue;
      if (!encrypt(line, {})) return close();
      return sendRecords(0, std::move(next));
    }
    asio::async_write(socket_, asio::buffer(kContinue), std::move(next));
  }

  // The request as far as it was read.
  void fillRequest(bool whole) {
    // (Into the strings of the connection's last request, which keep their memory.)
    req_.reset();
    req_.remoteAddr.assign(remote_);
    req_.https = https_;
    req_.arrived = arrived_;
    if (!parser_ || !parser_->is_header_done()) return;
    auto &msg = parser_->get();
    req_.method.assign(msg.method_string());
    req_.target.assign(msg.target());
    for (const auto &f : msg) req_.addHeader(f.name_string(), f.value());
    if (whole) req_.body = std::move(msg.body());
    req_.cookiesCut = cookies_.cut();
    if (cookies_.cut()) {
      req_.droppedCookies = cookies_.dropped();
      req_.allCookiesNamed = cookies_.allNamed();
    }
  }

  void dispatch() {
    requestBegan_ = Clock::time_point{};
    fillRequest(true);
    const auto &msg = parser_->get();
    clientEnds_ = !msg.keep_alive();
    keepAlive_ = !clientEnds_ && !t_.stopping;
    http10_ = msg.version() < 11;
    head_ = msg.method() == http::verb::head;
    parser_.reset();
    res_.reset();
    state_ = State::Busy;
    if (!t_.handler.needsWorker(req_)) {
      t_.handler.handle(req_, res_);
      noteAuthenticated();
      return write();
    }
    // The thread driving the loop makes the answer itself while it may (a call that blocks loses
    // it the loop, which another thread drives on meanwhile): no hand-off, no wake-up of another
    // thread. Otherwise a worker makes it.
    if (t_.mayCallOnLoop(io_)) {
      std::shared_ptr<Session> self = this->shared_from_this();
      t_.callOnLoop(io_, [&] { answer(); });
      return;
    }
    // The job holds the connection through `atWorker_`, so that it captures a plain pointer and
    // fits in the job record without an allocation of its own.
    atWorker_ = this->shared_from_this();
    bool queued = t_.workers.enqueue([session = this] {
      std::shared_ptr<Session> self = std::move(session->atWorker_);
      self->answer();
    });
    if (!queued) {
      atWorker_.reset();
      res_.reset();
      t_.handler.refuse(req_, 503, res_);
      keepAlive_ = false;
      write();
    }
  }

  // On a worker, or on the thread driving the loop inside a watched call: makes the answer and
  // sends it. The I/O thread does nothing with the connection meanwhile (it has no operation
  // pending on it while the state is Busy).
  void answer() {
    try {
      t_.handler.handle(req_, res_);
    } catch (...) {
      res_.reset();
      t_.handler.refuse(req_, 500, res_);
    }
    noteAuthenticated();
    // Sent at once, so the client has it without waiting for the I/O thread to wake.
    answerFromWorker();
  }

  void refuse(int status) {
    requestBegan_ = Clock::time_point{};
    fillRequest(false);
    parser_.reset();
    res_.reset();
    t_.handler.refuse(req_, status, res_);
    keepAlive_ = false;
    clientEnds_ = false; // (the client may be sending the rest of its request)
    http10_ = false;
    head_ = false;
    write();
  }

  // The status line and header lines of the answer in `out_`; returns the body to send after them.
  // (The pieces are gone through twice, for their size and then to copy them in: the buffer is
  // sized once and nothing is appended piece by piece.)
  std::string_view formatHead() {
    if (t_.stopping) keepAlive_ = false;
    std::string_view body = res_.content();
    char status[16], length[24];
    const std::string_view statusText(status, static_cast<size_t>(std::to_chars(status, status + sizeof status, res_.status).ptr - status));
    const std::string_view lengthText(length, static_cast<size_t>(std::to_chars(length, length + sizeof length, body.size()).ptr - length));
    auto pieces = [&](auto &&put) {
      put(http10_ ? "HTTP/1.0 " : "HTTP/1.1 ");
      put(statusText);
      put(" ");
      put(reasonPhrase(res_.status));
      put("\r\n");
      put(dateHeader());
      if (!res_.contentType.empty()) {
        put("Content-Type: ");
        put(res_.contentType);
        put("\r\n");
      }
      // (A 304 has no content, and no length of the content it stands for.)
      if (res_.status != 304) {
        put("Content-Length: ");
        put(lengthText);
        put("\r\n");
      }
      for (const auto &[name, value] : res_.headers) {
        put(name);
        put(": ");
        put(value);
        put("\r\n");
      }
      if (!keepAlive_) put("Connection: close\r\n");
      else if (http10_) put("Connection: keep-alive\r\n");
      put("\r\n");
    };
    size_t size = 0;
    pieces([&](std::string_view piece) { size += piece.size(); });
    out_.resize(size);
    char *to = out_.data();
    pieces([&](std::string_view piece) {
      std::memcpy(to, piece.data(), piece.size());
      to += piece.size();
    });
    if (head_) body = {};
    return body;
  }

  void write() {
    if (state_ == State::Closed) return;
    std::string_view body = formatHead();
    startWrite(body, 0);
  }

  // Sends the answer from byte `from` of head and body on.
  void startWrite(std::string_view body, size_t from) {
    sendAtOnce();
    // (The time limit first: a worker writes while the I/O thread's sweep may look.)
    expiry_ = Clock::now() + t_.settings.requestTimeout;
    state_ = State::Writing;
    auto done = [self = this->shared_from_this()](beast::error_code ec, size_t = 0) { self->written(ec); };
    if constexpr (kTls) {
      if (!encrypt(out_, body)) return close();
      sendRecords(0, std::move(done));
    } else {
      std::array<asio::const_buffer, 2> buffers{asio::buffer(out_), asio::buffer(body.data(), body.size())};
      size_t skip = from;
      for (auto &b : buffers) {
        size_t n = std::min(skip, b.size());
        b += n;
        skip -= n;
      }
      asio::async_write(socket_, buffers, std::move(done));
    }
  }

  // On the thread that made the answer (a worker, or the thread driving the loop), which sends it
  // at once with one gather write that does not wait (a TLS answer encrypted there first, into
  // records sent the same way); when all of it went out and the connection stays open with no
  // further request read, that thread also starts the wait for the next request, so the event loop
  // hears of the connection only when that request comes. Anything else (an answer the socket
  // does not take at once, a pipelined request, a last answer) continues on the event loop.
  void answerFromWorker() {
    std::string_view body = formatHead();
    iovec parts[2];
    size_t count;
    if constexpr (kTls) {
      // (After any records made while the request was read.)
      if (!encrypt(out_, body)) return closeOnIoThread();
      parts[0] = {tls_.out.data(), tls_.out.size()};
      count = 1;
    } else {
      parts[0] = {out_.data(), out_.size()};
      parts[1] = {const_cast<char *>(body.data()), body.size()};
      count = body.empty() ? 1 : 2;
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    ssize_t sent;
    do sent = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    size_t total = parts[0].iov_len + (count > 1 ? parts[1].iov_len : 0);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The client is gone: the I/O thread ends the connection.
      return closeOnIoThread();
    }
    size_t done = sent < 0 ? 0 : static_cast<size_t>(sent);
    if (done == total) {
      if constexpr (kTls) tls_.out.clear();
      if (keepAlive_) sendAtOnce();
      if (keepAlive_ && buffer_.size() == 0) return rearm();
      if (!keepAlive_) return lingerFromWorker();
      return asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->written({}); });
    }
    if constexpr (kTls) {
      // The rest of the records, straight to the socket (they are encrypted already).
      expiry_ = Clock::now() + t_.settings.requestTimeout;
      state_ = State::Writing;
      sendRecords(done, [self = this->shared_from_this()](beast::error_code ec) { self->written(ec); });
    } else {
      startWrite(body, done);
    }
  }

  // An idle connection keeps no large answer buffers.
  void dropLargeBuffers() {
    if (out_.capacity() > (kTls ? kCoalesceBytes + 4096 : 4096)) std::string().swap(out_);
    if (tls_.out.capacity() > 2 * kCoalesceBytes) std::string().swap(tls_.out);
  }

  // On the thread that made the answer, after all of it went out: the connection waits for its
  // next request.
  void rearm() {
    res_.reset();
    req_.reset();
    dropLargeBuffers();
    // The client's next request is read already: the I/O thread takes it from here.
    if (tlsInputWaiting())
      return asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->parse(); });
    state_ = State::Rearming;
    readMore(true);
    // The read may have completed on the I/O thread already, which then moved the state on.
    State expected = State::Rearming;
    state_.compare_exchange_strong(expected, State::Waiting);
    // A stop that began meanwhile may have passed this connection over while it was Rearming.
    if (t_.stopping) asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->stopIfWaiting(); });
  }

  // On the thread that made the answer, after the whole of a last answer went out: it starts the
  // connection's linger itself, as rearm starts the wait for a next request, so the event loop
  // hears of the connection again only when the client has closed it (or sends more).
  void lingerFromWorker() {
    res_.reset();
    req_.reset();
    dropLargeBuffers();
    state_ = State::Rearming;
    linger(true);
    // The client may have closed already, and the I/O thread ended the connection.
    State expected = State::Rearming;
    state_.compare_exchange_strong(expected, State::Lingering);
    if (t_.stopping) asio::post(socket_.get_executor(), [self = this->shared_from_this()] { self->stopIfWaiting(); });
  }

  void written(beast::error_code ec) {
    if (ec) return close();
    res_.reset();
    req_.reset();
    dropLargeBuffers();
    if (!keepAlive_) return linger();
    sendAtOnce();
    parse(); // a pipelined request already read, or a wait for the next one
  }

  // Ends the connection after a last answer: no more sending, and what the client still sends is
  // read and dropped for a while, so that unread input does not make the kernel reset the
  // connection before the client has read the answer.
  // (`fromWorker`: the state stays Rearming, and the worker moves it on.)
  void linger(bool fromWorker = false) {
    if (!kTls && clientEnds_ && buffer_.size() == 0 && !parser_) {
      // The client asked for the connection to end with this answer, and all it sent has been
      // read: by HTTP/1.1 (RFC 9112, 9.6) it sends nothing more, so no input can come that would
      // make the kernel reset the connection, and it is closed at once. (Its answer went out
      // whole: the kernel delivers it, then the end.) Over TLS the client may still send its
      // close_notify, and such a connection lingers as any other.
      state_ = State::Closed;
      beast::error_code ignored;
      socket_.close(ignored);
      return;
    }
    if (!fromWorker) state_ = State::Lingering;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    sendShut_ = true;
    lingerUntil_ = Clock::now() + kLingerTime;
    lingerBytes_ = 0;
    drain();
  }

  void drain() {
    if (Clock::now() >= lingerUntil_ || lingerBytes_ > kLingerBytes) return close();
    buffer_.clear();
    expiry_ = lingerUntil_;
    socket_.async_read_some(ReadSpace{buffer_.prepare(kReadChunk)},
                            inReadMemory([self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec || self->state_ == State::Closed) return self->close();
                              self->lingerBytes_ += n;
                              self->drain();
                            }));
  }

  Transport::Impl &t_;
  IoThread &io_;
  ReadMemory readMemory_; // (before the socket: a read cancelled when it closes gives it back)
  tcp::socket socket_;
  // Its descriptor, for other threads' looks at what waits in it (read only; a look after the
  // connection has closed may see another socket's, which only ranks this one wrongly).
  const int fd_ = socket_.native_handle();
  SSL *ssl_ = nullptr; // the TLS connection (HTTPS only)
  TlsRecords tls_;     // its records on their way in and out
  std::string remote_;
  bool https_;
  // Set on the I/O thread, and by the worker that sends an answer; read by the I/O thread's sweep.
  std::atomic<State> state_{State::Waiting};
  beast::flat_buffer buffer_;
  // (The arena first: the parser gives its memory back as it goes.)
  FieldArena fieldArena_;
  std::optional<RequestParser> parser_;
  Clock::time_point started_;  // the connection was taken then (TLS)
  const Clock::time_point accepted_ = Clock::now();
  std::atomic<Clock::time_point> idleSince_{}; // the last request was answered then
  std::atomic<bool> heard_{false}; // the client has sent request bytes
  // Its handshake step waits in its address's line (taken by the line or by a cap, whichever comes
  // first); meanwhile it holds itself.
  std::atomic<bool> inLine_{false};
  std::shared_ptr<Session> lineHold_;
  // Before then: the server last handed the turn to the client (accepted it, sent it a handshake
  // flight, finished the handshake) at this time. Read by other threads at a cap.
  std::atomic<Clock::time_point> clientTurn_{accepted_};
  Transport::Impl::ListedList::iterator listedAt_; // its entry among the open connections
  bool authenticated_ = false;                      // has carried a logged-in session
  bool expectsContinue_ = false; // the current request asked for "100 Continue" (checkHead)
  // When the request being read began (the epoch between requests); read by other threads at a cap.
  std::atomic<Clock::time_point> requestBegan_{};
  Clock::time_point arrived_;  // the first bytes of the current request were read then
  Clock::time_point deadline_; // the whole current request must be read by then
  std::atomic<Clock::time_point> expiry_{}; // the end of the wait for the client that is under way
  bool headChecked_ = false;
  size_t scanned_ = 0, lineLength_ = 0;
  bool headerEnded_ = false;
  bool lineEnds_ = false; // a line of the current request has ended
  size_t lineStart_ = 0;  // where the line being scanned begins
  bool cutting_ = false;  // an overlong Cookie line is being taken apart
  OversizedCookies cookies_{t_.settings.sessionCookie};
  HttpRequest req_;
  HttpResponse res_;
  std::shared_ptr<Session> atWorker_; // while a worker answers the request
  bool keepAlive_ = false, http10_ = false, head_ = false;
  bool clientEnds_ = false; // the client asked for the connection to end with the current answer
  bool noDelay_ = false;    // TCP_NODELAY is set
  std::string out_;
  Clock::time_point lingerUntil_;
  size_t lingerBytes_ = 0;
  bool sendShut_ = false; // the sending side is shut (lingering)
  bool peerGone_ = false; // a send found the connection reset or closed by the client
};

using PlainSession = Session<false>;
using TlsSession = Session<true>;

bool Transport::Impl::addLoopThread(IoThread &t) {
  auto loop = std::make_unique<LoopThread>();
  // As large as a worker's stack, so that extension calls may run on it (the process's usual
  // thread stack at least).
  loop->stack = std::max(workers.stackBytes(), size_t(8) << 20);
  auto start = std::make_unique<LoopStart>(LoopStart{this, &t, loop.get()});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, loop->stack);
  bool made = pthread_create(&loop->thread, &attr, &Impl::loopMain, start.get()) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return false;
  start.release(); // (the thread owns it now)
  t.standingBy.push_back(loop.get());
  t.loopThreads.push_back(std::move(loop));
  return true;
}

void *Transport::Impl::loopMain(void *arg) {
  std::unique_ptr<LoopStart> start(static_cast<LoopStart *>(arg));
  start->impl->runLoop(*start->t, *start->loop);
  return nullptr;
}

void Transport::Impl::runLoop(IoThread &t, LoopThread &me) {
  pthread_setname_np(pthread_self(), "zrvweb-io");
  t_loop = &me;
  WorkerPool::markRequestThread();
  std::unique_lock<std::mutex> lock(t.loopMutex);
  for (;;) {
    me.cv.wait(lock, [&] { return t.driver.load() == &me || t.quitting; });
    if (t.quitting) return;
    lock.unlock();
    bool ended = false;
    // One handler at a time, so that a thread that lost the loop in a call leaves it at once.
    while (t.driver.load() == &me) {
      try {
        if (t.ctx.run_one() == 0) {
          ended = true;
          break;
        }
      } catch (...) {
        // A handler that throws ends its own connection only.
      }
    }
    if (!ended) {
      // What the call's end queued on this thread (the next read, a pipelined request) went into
      // the loop's queue as the handler ended, without waking the thread that drives it now: an
      // empty handler posted from outside the loop wakes it.
      asio::post(t.ctx, [] {});
    }
    lock.lock();
    if (ended || t.ctx.stopped()) {
      t.quitting = true;
      for (auto &other : t.loopThreads) other->cv.notify_one();
      return;
    }
    t.standingBy.push_back(&me);
  }
}

void Transport::Impl::handOver(IoThread &t, LoopThread &from, int64_t since) {
  std::lock_guard<std::mutex> lock(t.loopMutex);
  if (t.quitting || t.driver.load() != &from) return;
  if (t.standingBy.empty() && !addLoopThread(t)) return;
  blocked.fetch_add(1);
  if (!from.callSince.compare_exchange_strong(since, kLoopTaken)) {
    blocked.fetch_sub(1); // the call has returned meanwhile
    return;
  }
  LoopThread *next = t.standingBy.back();
  t.standingBy.pop_back();
  t.driver.store(next);
  next->cv.notify_one();
}

void Transport::Impl::watch() {
  pthread_setname_np(pthread_self(), "zrvweb-watch");
  std::vector<uint64_t> seen(io.size(), 0);
  std::unique_lock<std::mutex> lock(watchMutex);
  while (!watchQuit) {
    if (!watching.load()) {
      watchCv.wait(lock, [&] { return watchQuit || watching.load(); });
      continue;
    }
    watchCv.wait_for(lock, workers.stallTime() * kWatchPeriods);
    if (watchQuit) break;
    lock.unlock();
    bool busy = false;
    for (size_t i = 0; i < io.size(); ++i) {
      const uint64_t calls = io[i]->calls.load(std::memory_order_relaxed);
      if (calls != seen[i]) {
        seen[i] = calls;
        busy = true;
      }
    }
    const int64_t now = Clock::now().time_since_epoch().count();
    lastLook.store(now, std::memory_order_relaxed);
    if (lookAtCalls(now)) busy = true;
    lock.lock();
    if (busy) continue;
    // No call for a whole watch period: asleep until the next one. (Cleared before the look at the
    // calls, which each call marks before it looks here.)
    watching = false;
    for (auto &t : io) {
      LoopThread *driver = t->driver.load();
      if (driver != nullptr && driver->callSince.load() > 0) {
        watching = true;
        break;
      }
    }
  }
}

bool Transport::Impl::lookAtCalls(int64_t now) {
  const int64_t stall = stallTicks();
  bool running = false;
  for (auto &thread : io) {
    IoThread &t = *thread;
    LoopThread *driver = t.driver.load();
    if (driver == nullptr) continue;
    const int64_t since = driver->callSince.load();
    if (since <= 0) continue;
    running = true;
    if (now - since >= stall) handOver(t, *driver, since);
  }
  return running;
}

void Transport::Impl::sweep(IoThread &t) {
  t.sweeping = true;
  t.sweeper.expires_after(sweepEvery());
  t.sweeper.async_wait([this, &t](beast::error_code ec) {
    if (ec) {
      t.sweeping = false;
      return;
    }
    Clock::time_point now = Clock::now();
    bool any;
    {
      // Under the lock: a connection released on another thread waits to unregister.
      std::lock_guard<std::mutex> lock(t.sessionsMutex);
      for (SessionBase *s : t.sessions) s->closeIfExpired(now);
      any = !t.sessions.empty();
    }
    // The next connection accepted starts the timer again.
    if (any) sweep(t);
    else t.sweeping = false;
  });
}

void Transport::Impl::acceptLater(IoThread &t, size_t index, Clock::duration delay) {
#ifdef ZRV_WEB_CONNECTION_TAKER
  t.takers[index]->pause();
#endif
  asio::steady_timer &retry = *t.acceptRetry[index];
  retry.expires_after(delay);
  retry.async_wait([this, &t, index](beast::error_code) {
    if (!stopping) accept(t, index);
  });
}

void Transport::Impl::accept(IoThread &t, size_t index) {
  // Until the connections that gave way are closed, new ones wait.
  if (atOpenCeiling()) return acceptLater(t, index, std::chrono::milliseconds(5));
#ifdef ZRV_WEB_CONNECTION_TAKER
  t.takers[index]->take();
#else
  // The wait, then one accept4 of our own: the connection comes non-blocking and with its client's
  // address, and the next wait finds at once any further connection already queued.
  t.acceptors[index]->async_wait(tcp::acceptor::wait_read, [this, &t, index](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || stopping) return;
    if (ec) return acceptLater(t, index, std::chrono::milliseconds(50));
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    const int fd = ::accept4(t.acceptors[index]->native_handle(), reinterpret_cast<sockaddr *>(&peer), &peerSize,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Taken by another thread (a shared listener) or gone before it was taken: wait again.
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) return accept(t, index);
    taken(t, index, fd, peer, peerSize, fd < 0 ? beast::error_code(errno, asio::error::get_system_category()) : beast::error_code());
  });
#endif
}

void Transport::Impl::taken(IoThread &t, size_t index, int fd, const sockaddr_storage &peer, socklen_t peerSize,
                            beast::error_code ec) {
  if (ec == asio::error::operation_aborted || stopping) {
    if (fd >= 0) ::close(fd);
#ifdef ZRV_WEB_CONNECTION_TAKER
    t.takers[index]->pause();
#endif
    return;
  }
  // Out of descriptors: try again shortly.
  if (ec) return acceptLater(t, index, std::chrono::milliseconds(50));
  tcp::endpoint client;
  std::memcpy(client.data(), &peer, std::min<size_t>(peerSize, sizeof peer));
  client.resize(std::min<size_t>(peerSize, client.capacity()));
  beast::error_code ignored;
  ConnectionSocket socket(t.ctx, client.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return accept(t, index);
  }
  std::string address = client.address().to_string();
  Victim victim;
  ListedList::iterator at;
  if (!admit(address, at, victim)) {
    socket.close(ignored);
    return accept(t, index);
  }
  if (std::shared_ptr<SessionBase> giving = victim.session.lock())
    asio::post(*victim.ctx, [giving] { giving->closeIfUnproductive(); });
  if (t.acceptorHttps[index]) {
    std::make_shared<TlsSession>(*this, t, std::move(socket), std::move(address), true, at)->run();
  } else {
    std::make_shared<PlainSession>(*this, t, std::move(socket), std::move(address), false, at)->run();
  }
  if (!t.sweeping) sweep(t);
  accept(t, index);
}

Transport::Transport(TransportSettings settings, TransportHandler &handler, WorkerPool &workers)
    : impl_(std::make_unique<Impl>(std::move(settings), handler, workers)) {}

Transport::~Transport() { stop(); }

std::string Transport::setCertificate(const std::string &keyFile, const std::string &certFile) {
  try {
    auto &ctx = impl_->tls;
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    SSL_CTX *native = ctx.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // The chain sent is the certificate file's, as it stands. (Without this OpenSSL would try to
    // build one from its certificate store for every handshake, a verification of the certificate
    // each time, and find nothing there to add: the server's store is empty.)
    SSL_CTX_set_mode(native, SSL_MODE_NO_AUTO_CHAIN);
    // Returning clients resume their session (from the cache or a ticket) without a full handshake.
    static const unsigned char kSessionContext[] = "zrvwebserver";
    SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(native, 20480);
    // (OpenSSL's record buffers stay with a connection from request to request: made and cleared
    // afresh for each one, they cost more than the record's encryption. A connection idle for
    // kKeptTlsBuffers gives them back.)
    ctx.use_certificate_chain_file(certFile);
    ctx.use_private_key_file(keyFile, asio::ssl::context::pem);
    if (SSL_CTX_check_private_key(native) != 1) return "the certificate does not match the key";
    return {};
  } catch (const std::exception &e) {
    return e.what();
  }
}

unsigned Transport::listen(bool https, unsigned standard, bool tryStandard, unsigned low, unsigned high,
                           unsigned avoid) {
  beast::error_code ec;
  asio::ip::address address = asio::ip::make_address(impl_->settings.listenAddress, ec);
  if (ec) return 0;
  IoThread &first = *impl_->io[0];
  auto tryPort = [&](unsigned port) -> bool {
    if (port == 0 || port > 65535 || port == avoid) return false;
    auto acceptor = std::make_unique<tcp::acceptor>(first.ctx);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    beast::error_code e;
    acceptor->open(endpoint.protocol(), e);
    if (!e) acceptor->set_option(asio::socket_base::reuse_address(true), e);
    if (!e) acceptor->bind(endpoint, e);
    // (Bound without sharing: a port any other socket holds is taken. Then the other I/O threads'
    // sockets may join this one.)
    if (!e && impl_->settings.ioThreads > 1) acceptor->set_option(SharedPort(true), e);
    if (!e) acceptor->non_blocking(true, e);
    if (!e) acceptor->listen(asio::socket_base::max_listen_connections, e);
    if (e) return false;
    askQueuedCounts(*acceptor);
    impl_->listeners.push_back({acceptor->native_handle(), https});
    first.acceptors.push_back(std::move(acceptor));
    first.acceptorHttps.push_back(https);
    return true;
  };
  if (tryStandard && tryPort(standard)) return standard;
  for (unsigned p = low; p != 0 && p <= high; ++p)
    if (p != standard && tryPort(p)) return p;
  return 0;
}

void Transport::setSessionCookie(std::string name) { impl_->settings.sessionCookie = std::move(name); }

void Transport::start() {
  Impl &t = *impl_;
  if (t.started) return;
  t.started = true;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const size_t limit = files.rlim_cur, reserve = std::max<size_t>(64, limit / 4);
    t.maxTotal = limit > reserve ? limit - reserve : 1;
    t.maxOpen = t.maxTotal + (limit - t.maxTotal) / 2;
  }
  // Every other I/O thread accepts through a listening socket of its own on each port, so that
  // the kernel hands each new connection to one thread, and only that one wakes for it. (Should
  // such a socket not be made, the thread watches a copy of the first thread's, and every thread
  // that sleeps then wakes for each connection there.)
  // (Which sockets more than one thread watches: the first thread's, and each copy of it.)
  std::vector<std::vector<bool>> watchedByMore(t.io.size());
  watchedByMore[0].assign(t.listeners.size(), false);
  for (size_t i = 1; i < t.io.size(); ++i)
    for (size_t k = 0; k < t.listeners.size(); ++k) {
      const Impl::Listener &l = t.listeners[k];
      beast::error_code ec;
      tcp::endpoint local = t.io[0]->acceptors[k]->local_endpoint(ec);
      auto acceptor = std::make_unique<tcp::acceptor>(t.io[i]->ctx);
      if (!ec) acceptor->open(local.protocol(), ec);
      if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor->set_option(SharedPort(true), ec);
      if (!ec) acceptor->bind(local, ec);
      if (!ec) acceptor->non_blocking(true, ec);
      if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) askQueuedCounts(*acceptor);
      const bool copy = ec.failed();
      if (copy) {
        acceptor = std::make_unique<tcp::acceptor>(t.io[i]->ctx);
        const int fd = ::dup(l.fd);
        if (fd < 0) continue;
        ec = {};
        acceptor->assign(local.protocol(), fd, ec);
        if (ec) {
          ::close(fd);
          continue;
        }
        watchedByMore[0][k] = true;
      }
      watchedByMore[i].push_back(copy);
      t.io[i]->acceptors.push_back(std::move(acceptor));
      t.io[i]->acceptorHttps.push_back(l.https);
    }
  for (auto &thread : t.io) {
    IoThread &io = *thread;
    for (size_t i = 0; i < io.acceptors.size(); ++i) io.acceptRetry.push_back(std::make_unique<asio::steady_timer>(io.ctx));
#ifdef ZRV_WEB_CONNECTION_TAKER
    const size_t n = static_cast<size_t>(&thread - t.io.data());
    for (size_t i = 0; i < io.acceptors.size(); ++i)
      io.takers.push_back(std::make_unique<ConnectionTaker>(
          *io.acceptors[i], !watchedByMore[n][i],
          [&t, &io, i](int fd, const sockaddr_storage &peer, socklen_t peerSize, const beast::error_code &ec) {
            t.taken(io, i, fd, peer, peerSize, ec);
          }));
#endif
    for (size_t i = 0; i < io.acceptors.size(); ++i) t.accept(io, i);
    std::lock_guard<std::mutex> lock(io.loopMutex);
    if (!t.addLoopThread(io)) throw std::system_error(errno, std::generic_category(), "web server I/O thread");
    LoopThread *first = io.standingBy.back();
    io.standingBy.pop_back();
    io.driver.store(first);
    first->cv.notify_one();
  }
  t.watcher = std::thread([&t] { t.watch(); });
}

void Transport::stop() {
  Impl &t = *impl_;
  if (t.stopped) return;
  t.stopped = true;
  t.stopping = true;
  if (!t.started) {
    for (auto &io : t.io) io->acceptors.clear();
    return;
  }
  // On each I/O thread: close the listeners and every connection that is not answering a request.
  std::mutex m;
  std::condition_variable cv;
  size_t pending = t.io.size();
  for (auto &thread : t.io) {
    IoThread &io = *thread;
    asio::post(io.ctx, [&io, &m, &cv, &pending] {
      for (auto &a : io.acceptors) {
        beast::error_code ignored;
        a->close(ignored);
      }
      {
        // Under the lock: a connection released on another thread waits to unregister.
        std::lock_guard<std::mutex> lock(io.sessionsMutex);
        for (SessionBase *s : io.sessions) s->stopIfWaiting();
      }
      std::lock_guard<std::mutex> lock(m);
      if (--pending == 0) cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return pending == 0; });
  }
  t.releaseSteps();
  // Requests in flight are answered and their connections closed; a request that is still not
  // answered after the request time-out is given up.
  {
    std::unique_lock<std::mutex> lock(t.liveMutex);
    t.liveCv.wait_for(lock, t.settings.requestTimeout + kLingerTime, [&] { return t.live == 0; });
  }
  for (auto &io : t.io) io->ctx.stop();
  {
    std::lock_guard<std::mutex> lock(t.watchMutex);
    t.watchQuit = true;
  }
  t.watchCv.notify_all();
  if (t.watcher.joinable()) t.watcher.join();
  for (auto &io : t.io) {
    std::vector<pthread_t> threads;
    {
      // (No thread is added once the loop quits.)
      std::lock_guard<std::mutex> lock(io->loopMutex);
      io->quitting = true;
      for (auto &loop : io->loopThreads) {
        threads.push_back(loop->thread);
        loop->cv.notify_one();
      }
    }
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
  }
  for (auto &io : t.io) {
#ifdef ZRV_WEB_CONNECTION_TAKER
    io->takers.clear();
#endif
    io->acceptors.clear();
  }
}

} // namespace zrv::web
