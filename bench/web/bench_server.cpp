// The project's side of the web server benchmark: one server instance (ports, WBEM directory
// and extension directory from the command line) with an extension "/bench" that answers
// "/bench/dynamic" with a small page it makes per request (request 2015) and every other path
// with the file it names (request 2000). Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qelo.h"

namespace {

uint32_t benchProc(EXTENSION_CONTROL_BLOCK *ecb) {
  if (std::strcmp(ecb->lpszPathInfo, "/bench/dynamic") == 0) {
    static thread_local unsigned long served = 0;
    // "<html>...<p>METHOD PATH, answer N</p>...", written piece by piece rather than through
    // snprintf, whose format parsing would cost about a tenth of the server's own work per request
    // (the benchmark weighs the server, as nginx's side answers with a fixed text).
    char page[256], number[24];
    const std::string_view count(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, ++served).ptr - number));
    size_t n = 0;
    for (std::string_view piece : {std::string_view("<html><head><title>dynamic</title></head><body><p>"),
                                   std::string_view(ecb->lpszMethod), std::string_view(" "),
                                   std::string_view(ecb->lpszPathInfo), std::string_view(", answer "), count,
                                   std::string_view("</p></body></html>\n")}) {
      const size_t take = std::min(piece.size(), sizeof page - n);
      std::memcpy(page + n, piece.data(), take);
      n += take;
    }
    uint32_t len = static_cast<uint32_t>(n);
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_PAGE, nullptr, &len, reinterpret_cast<uint32_t *>(page));
    return HSE_STATUS_SUCCESS;
  }
  uint32_t zero = 0;
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_FILE, nullptr, &zero, nullptr) ? HSE_STATUS_SUCCESS
                                                                                                   : HSE_STATUS_ERROR;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zrvwebbench HTTP-PORT HTTPS-PORT WBEM-DIR EXTENSION-DIR\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr); // every server thread inherits the mask

  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  block.Flags = QELO_FLAG_TRY_STANDARD_PORT;
  std::snprintf(block.QELOName, sizeof block.QELOName, "bench");
  std::snprintf(block.WBEMDirectory, sizeof block.WBEMDirectory, "%s", argv[3]);
  std::snprintf(block.ExtensionBase, sizeof block.ExtensionBase, "%s", argv[4]);
  block.HttpPort = static_cast<uint32_t>(std::atoi(argv[1]));
  block.HttpsPort = static_cast<uint32_t>(std::atoi(argv[2]));
  // No relocation: the ports asked or nothing. (A range of the HTTP port alone: the HTTP listener
  // skips its own port there and the HTTPS listener may not take it. Port 1, which root may bind,
  // let a taken HTTPS port end up there unnoticed.)
  block.RelocationPortLow = block.RelocationPortHigh = block.HttpPort;
  QELOHANDLE handle = nullptr;
  if (int rc = QELOStartupHTTPServer(&block, &handle); rc != QELO_OK) {
    std::fprintf(stderr, "zrvwebbench: the server did not start (%d)\n", rc);
    return 1;
  }
  QELOIsapiExtension ext;
  std::memset(&ext, 0, sizeof ext);
  ext.Size = QELO_EXTENSION_RECORD_SIZE;
  std::snprintf(ext.Name, sizeof ext.Name, "/bench");
  ext.HttpExtensionProc = &benchProc;
  if (QELORegisterIsapiExtension(handle, &ext) != QELO_OK) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  QELOShutdownHTTPServer(handle);
  return 0;
}
