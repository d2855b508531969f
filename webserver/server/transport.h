// The HTTP/1.1 and HTTPS transport of a server instance, event-driven (Boost.Asio, with
// Boost.Beast's parser): a few I/O threads own every socket and make the answers themselves; a
// request that may block is watched there (one that blocks hands its thread's event loop to a
// stand-by thread) or runs on the worker pool, and no connection holds a thread while it waits for
// its next request, for a worker or for a slow client. Keep-alive lasts until the connection has been idle for the
// keep-alive time-out; pipelined requests are answered in order; limits on header lines, header
// size and body size are enforced while reading, before anything beyond them is buffered.
#ifndef ZRV_WEBSERVER_SERVER_TRANSPORT_H
#define ZRV_WEBSERVER_SERVER_TRANSPORT_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/message.h"

namespace zrv::web {

class WorkerPool;

// What the transport asks of the server.
class TransportHandler {
public:
  virtual ~TransportHandler() = default;
  // True when answering the request may block (an extension call, a login check): it then runs
  // watched on the I/O thread, or on a worker thread. Otherwise it is answered on the I/O thread.
  virtual bool needsWorker(const HttpRequest &req) const = 0;
  virtual void handle(const HttpRequest &req, HttpResponse &res) = 0;
  // The answer to a request the transport refuses by itself (bad input, no worker free); `req`
  // holds what was read of it.
  virtual void refuse(const HttpRequest &req, int status, HttpResponse &res) = 0;
};

struct TransportSettings {
  std::string listenAddress = "0.0.0.0";
  unsigned ioThreads = 1;
  std::chrono::seconds keepAliveTimeout{60};
  std::chrono::seconds requestTimeout{60};
  // A new connection that has sent no request byte within this time is closed (a TLS connection
  // must begin its handshake within it, and its first request within it after the handshake).
  std::chrono::seconds silentTimeout{10};
  // A request whose header and body have not all arrived this long after its first byte counts
  // as stalled: at a cap it gives way to a new connection as a silent one does.
  std::chrono::milliseconds slowRequestTimeout{10000};
  // Connections open at once from one client address that carry no logged-in session (a
  // connection that has carried one counts no more); at the cap one of them gives way to a new
  // connection, or the new one is closed on acceptance.
  size_t maxConnectionsPerClient = 256;
  size_t maxHeaderBytes = 16384; // all header lines together (431 beyond)
  size_t maxLineBytes = 8192;    // one header line or the request line (400 beyond)
  size_t maxBodyBytes = 1 << 20; // (413 beyond)
  // The server's session cookie: kept when an overlong Cookie line is taken apart.
  std::string sessionCookie;
};

class Transport {
public:
  Transport(TransportSettings settings, TransportHandler &handler, WorkerPool &workers);
  ~Transport();
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;

  // Loads the TLS key and certificate (PEM files); "" or what went wrong.
  std::string setCertificate(const std::string &keyFile, const std::string &certFile);
  // Binds a listener (with SO_REUSEADDR only, so a port another program listens on stays taken;
  // then, before it listens, open to the other I/O threads' sockets of this user): the standard
  // port when `tryStandard`, else the first free port of [low, high]; never `avoid`.
  // Returns the port, or 0 when none could be bound.
  unsigned listen(bool https, unsigned standard, bool tryStandard, unsigned low, unsigned high, unsigned avoid);
  // Names the server's session cookie (before start()).
  void setSessionCookie(std::string name);
  // Starts the I/O threads; every listener accepts from then on.
  void start();
  // Stops accepting, closes connections that wait for a request, answers the requests in flight
  // (with "Connection: close"), then joins the I/O threads. Idempotent.
  void stop();

  struct Impl; // the event loops, listeners and connections

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace zrv::web

#endif
