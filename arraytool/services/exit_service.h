// The exit service (id 20, write only): `EXIT_CLIENT_SESSION` tells an embedding deployment
// environment, through a marker file, that the user has left the tool. It stops nothing else.
#ifndef ZRV_ARRAYTOOL_SERVICES_EXIT_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_EXIT_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

namespace Service {

// With KESTRIN_YELMO_EXIT_MARKER_FILE set, creates the file it names (under ZRV_ROOT) or sets its
// times to now, as `touch` would. No shell runs: the value is a path and nothing else, whatever it
// holds. Every failure is ignored.
void writeExitMarker();

class ExitService {
public:
  static constexpr int EXIT_CLIENT_SESSION = CommandId::EXIT_CLIENT_SESSION;

  // The context is dropped at once.
  explicit ExitService(ContextPtr context);
  ~ExitService() = default;
  bool isValid() const { return signature_.isValid(); }

  void exitClientSession(JErrorReceiver &receiver);

  static const ReadTable<ExitService> *readTable();
  static const WriteTable<ExitService> *writeTable();

private:
  CSignature signature_;
};

} // namespace Service

#endif
