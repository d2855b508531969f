// Takes new connections from one listening socket of an event loop, one at a time, without an
// epoll_ctl for each. The loop's own wait ("async_wait") re-arms the socket in the epoll set with
// every start (an EPOLL_CTL_MOD), because its registration is edge-triggered: after one accept the
// loop would not otherwise hear of connections queued behind the one taken. Here the socket is held
// level-triggered in the epoll set while a take is pending: every wait that finds connections queued
// reports it, so each connection costs one accept4 and nothing more, as with a level-triggered
// server. While no take is pending (a pause after a failure, or the end) the socket is edge-triggered
// again, so that a queued connection does not wake the loop over and over.
//
// A socket that other loops also watch (a copy of another thread's) stays edge-triggered: a take
// then first tries accept4 at once (the loop's speculative try, no system call beyond it) and waits
// only when it finds the queue empty, which the next arrival ends.
//
// This reaches into Boost 1.74's epoll loop (its epoll descriptor and an operation of its own in
// the socket's queue) and is built for that release only. Elsewhere (ZRV_WEB_CONNECTION_TAKER not
// defined) the caller waits with async_wait as before.
#ifndef ZRV_WEBSERVER_SERVER_CONNECTION_TAKER_H
#define ZRV_WEBSERVER_SERVER_CONNECTION_TAKER_H

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/version.hpp>
#include <cerrno>
#include <functional>

#if BOOST_VERSION == 107400 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING)
#define ZRV_WEB_CONNECTION_TAKER 1

namespace zrv::web {
namespace taker_detail {

namespace asio = boost::asio;
using Acceptor = asio::ip::tcp::acceptor;
using AcceptorImpl = asio::detail::io_object_impl<asio::detail::reactive_socket_service<asio::ip::tcp>,
                                                  Acceptor::executor_type>;

// Names the loop keeps private, reached through an explicit instantiation (where access is not
// checked): the epoll descriptor and an acceptor's registration.
template <class Tag, typename Tag::type Member> struct Reach {
  friend typename Tag::type reach(Tag) { return Member; }
};
struct EpollFd {
  using type = int asio::detail::epoll_reactor::*;
  friend type reach(EpollFd);
};
struct AcceptorState {
  using type = AcceptorImpl Acceptor::*;
  friend type reach(AcceptorState);
};
struct TrySpeculative {
  using type = bool (asio::detail::epoll_reactor::descriptor_state::*)[asio::detail::epoll_reactor::max_ops];
  friend type reach(TrySpeculative);
};
template struct Reach<EpollFd, &asio::detail::epoll_reactor::epoll_fd_>;
template struct Reach<TrySpeculative, &asio::detail::epoll_reactor::descriptor_state::try_speculative_>;
template struct Reach<AcceptorState, &Acceptor::impl_>;

} // namespace taker_detail

// A connection just taken: its first read waits for the loop to report input rather than trying a
// receive at once, which for most new connections finds nothing yet (EAGAIN) and costs a system
// call. (The loop adds a socket to its epoll set with a look at its state: input that came before
// is reported at the next wait.)
inline void waitForFirstInput(boost::asio::detail::epoll_reactor::per_descriptor_data data) {
  if (data != nullptr)
    (data->*reach(taker_detail::TrySpeculative{}))[boost::asio::detail::epoll_reactor::read_op] = false;
}

class ConnectionTaker {
public:
  // `taken(fd, peer, peerSize, error)` runs on the loop for each take: a new connection
  // (non-blocking, close-on-exec) or the error accept4 gave (operation_aborted once the socket
  // is closed).
  using Taken = std::function<void(int fd, const sockaddr_storage &peer, socklen_t peerSize,
                                   const boost::system::error_code &error)>;

  // `ownSocket`: no other loop watches this listening socket (it may then be level-triggered).
  ConnectionTaker(taker_detail::Acceptor &acceptor, bool ownSocket, Taken taken)
      : acceptor_(acceptor),
        reactor_(boost::asio::use_service<boost::asio::detail::epoll_reactor>(acceptor.get_executor().context())),
        level_(ownSocket), taken_(std::move(taken)), idle_(new Op(this)) {}
  ~ConnectionTaker() {
    // A take still pending is the loop's to end: it lets go of this taker before then (see Op).
    if (idle_ != nullptr) delete idle_;
    else if (pending_ != nullptr) pending_->taker = nullptr;
  }
  ConnectionTaker(const ConnectionTaker &) = delete;
  ConnectionTaker &operator=(const ConnectionTaker &) = delete;

  // Starts the next take (nothing when one is pending). On the loop.
  void take() {
    if (idle_ == nullptr) return;
    auto &impl = (acceptor_.*reach(taker_detail::AcceptorState{})).get_implementation();
    if (impl.socket_ < 0 || impl.reactor_data_ == nullptr) return;
    if (level_) trigger(impl, true);
    Op *op = idle_;
    idle_ = nullptr;
    pending_ = op;
    op->listener = impl.socket_;
    op->fd = -1;
    reactor_.start_op(boost::asio::detail::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, op, false, true);
  }

  // No take for a while (until the next take()): queued connections no longer wake the loop.
  void pause() {
    auto &impl = (acceptor_.*reach(taker_detail::AcceptorState{})).get_implementation();
    if (level_ && impl.socket_ >= 0 && impl.reactor_data_ != nullptr) trigger(impl, false);
  }

private:
  using reactor_op = boost::asio::detail::reactor_op;
  struct Op : reactor_op {
    explicit Op(ConnectionTaker *owner)
        : reactor_op(boost::system::error_code(), &Op::perform, &Op::complete), taker(owner) {}
    ConnectionTaker *taker;
    int listener = -1;
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peerSize = 0;

    static status perform(reactor_op *base) {
      auto *o = static_cast<Op *>(base);
      for (;;) {
        o->peerSize = sizeof o->peer;
        o->fd = ::accept4(o->listener, reinterpret_cast<sockaddr *>(&o->peer), &o->peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (o->fd >= 0) {
          o->ec_ = boost::system::error_code();
          // Level-triggered: the next wait says whether more are queued, so the next take need
          // not try first. Edge-triggered: it must try, as the edge of those may have passed.
          return o->taker != nullptr && o->taker->level_ ? done_and_exhausted : done;
        }
        // (A connection reset while it was queued: take the next one.)
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;
        o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
        return done;
      }
    }

    static void complete(void *owner, boost::asio::detail::scheduler_operation *base,
                         const boost::system::error_code &, std::size_t) {
      auto *o = static_cast<Op *>(base);
      ConnectionTaker *taker = o->taker;
      if (owner == nullptr || taker == nullptr) {
        // The loop ends with the take pending, or its taker is gone.
        if (o->fd >= 0) ::close(o->fd);
        if (taker != nullptr) taker->pending_ = nullptr;
        delete o;
        return;
      }
      taker->pending_ = nullptr;
      taker->idle_ = o;
      const int fd = o->fd;
      o->fd = -1;
      taker->taken_(fd, o->peer, o->peerSize, o->ec_);
    }
  };

  // The socket's registration in the loop's epoll set: level- or edge-triggered, for the same
  // events and the same record of the loop's as its own registration.
  template <class Impl> void trigger(Impl &impl, bool level) {
    if (level == levelNow_) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI | (level ? 0u : static_cast<uint32_t>(EPOLLET));
    ev.data.ptr = impl.reactor_data_;
    if (::epoll_ctl(reactor_.*reach(taker_detail::EpollFd{}), EPOLL_CTL_MOD, impl.socket_, &ev) == 0) levelNow_ = level;
  }

  taker_detail::Acceptor &acceptor_;
  boost::asio::detail::epoll_reactor &reactor_;
  const bool level_;
  bool levelNow_ = false; // the loop registers a socket edge-triggered
  Taken taken_;
  Op *idle_;           // the take's operation while no take is pending
  Op *pending_ = nullptr; // ... and while one is
};

} // namespace zrv::web

#endif
#endif
