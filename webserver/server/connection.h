// One request as an extension sees it: the control block, its server variables, the answer being
// built and the state of a form expansion. The control block's callbacks find the connection by
// its id (the tag writer by the control block's address) among the live connections, so a stale
// id is refused rather than followed.
#ifndef ZRV_WEBSERVER_SERVER_CONNECTION_H
#define ZRV_WEBSERVER_SERVER_CONNECTION_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelo.h"
#include "server/server.h"

namespace zrv::web {

struct Connection {
  EXTENSION_CONTROL_BLOCK ecb{}; // ConnID: a number never used for another request
  const Server *server = nullptr;
  // Kept alive by the caller for the whole call (see Server::runExtension).
  const Extension *extension = nullptr;

  // Request.
  std::string method, query, pathInfo, pathTranslated, body, contentType;
  HeaderLines headers; // as received, Cookie replaced
  KeptHeaderLines keptLines; // the strings of the last request's lines (see reset)
  std::string cookie;                                       // HTTP_COOKIE: the session cookie alone
  std::string session;                                      // its value, whose form token pages carry
  // A browser that came without a live session is given an anonymous one the first time the
  // extension looks for it (HTTP_COOKIE, ALL_HTTP, a form's token): every extension that reads the
  // cookie sees one, and a request whose extension never looks (a script, an image) makes none.
  bool sessionDue = false;
  std::string anonymous; // the session so given, for the answer's Set-Cookie
  std::string user;                                         // "" for anonymous
  uint32_t level = kAnonymous;
  std::string remoteAddr;
  unsigned localPort = 0;
  bool https = false;
  std::chrono::steady_clock::time_point arrived{}; // HttpRequest::arrived

  // Answer.
  bool sent = false;
  int status = 200;
  std::string answerType;
  std::string answer;
  std::shared_ptr<const std::string> answerFile; // a cached file sent as the whole answer
  // The file whose contents are the whole answer as it stands on disk (a browser may keep it and
  // ask again with its validators); null for an answer made for this request.
  std::shared_ptr<const StaticFile> staticFile;
  int refusal = 0; // status of the last refused send (403, 404), 0 when none

  // Form expansion in progress.
  std::string *formOut = nullptr;
  const char *tagValue = nullptr;

  // Empties every field for the next request on the same thread, keeping the memory of its
  // strings (see runExtension); drops what it holds of the last request (its extension, files).
  void reset();
  // Fills the control block from the fields above and makes the connection live.
  void open();
  // Makes the connection unknown to the callbacks.
  void close();
  ~Connection() { close(); }

  // Value of a server variable, or false when it does not exist.
  bool variable(const std::string &name, std::string &value);
  // Gives the browser its anonymous session now, if it is due (see sessionDue).
  void needSession();
  void send(int httpStatus, const std::string &type, std::string text);
  // As send, with `size` bytes at `text`: the first send copies them into the answer's own memory.
  void send(int httpStatus, const char *type, const char *text, size_t size);
  void sendFile(int httpStatus, const std::string &type, std::shared_ptr<const std::string> contents);
  // Sends a file as it stands on disk, with its validators.
  void sendStatic(const std::string &type, std::shared_ptr<const StaticFile> file);

private:
  bool live_ = false;
};

// The printf-style writer handed to tag handlers; `context` is the control block.
int tagWriter(void *context, const char *format, ...);

} // namespace zrv::web

#endif
