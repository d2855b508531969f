/*
 * Touches the marker file named by an environment variable when the client session ends, and binds
 * that action as the service's single write command.
 */
#include "services/exit_service.h"

#include "host_path.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Service {

void writeExitMarker() {
  const char *value = std::getenv("KESTRIN_YELMO_EXIT_MARKER_FILE");
  if (!value || !*value)
    return;
  const std::string path = zrv::hostPath(value);
  // Without `O_TRUNC` an existing file keeps its content. Opening alone would not renew the times
  // of such a file, so `futimens` with a null pointer sets both to now.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  (void)::futimens(fd, nullptr);
  ::close(fd);
}

ExitService::ExitService(ContextPtr context) { context.reset(); }

void ExitService::exitClientSession(JErrorReceiver &) { writeExitMarker(); }

namespace {
constexpr WriteBinding<ExitService, NoValue> NoValueWrites[] = {
    bindWrite<&ExitService::exitClientSession>(ExitService::EXIT_CLIENT_SESSION),
};
constexpr ReadTable<ExitService> Reads{};
constexpr WriteTable<ExitService> Writes{.noValues = NoValueWrites};
} // namespace

const ReadTable<ExitService> *ExitService::readTable() { return &Reads; }
const WriteTable<ExitService> *ExitService::writeTable() { return &Writes; }

} // namespace Service
