/* Helpers shared by the SCSI and IDE agents: their common command line, the text sources they read
 * (lspci, /proc files) and the SCSI pass-through of the generic driver.
 *
 * No helper runs a shell: files are read in-process, and the only program run is "lspci -x", found
 * on PATH and started with an argument vector. */
#ifndef ZRV_AGENTS_STORAGE_AGENT_H
#define ZRV_AGENTS_STORAGE_AGENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>

namespace zrv::agents {

// The options "dhp:s:t:i" of the SCSI and IDE agents (the frame has removed "-f"). Prints the
// failure texts and the usage as the agents do; 0 to go on, -1 to refuse the start. Another agent
// passes its own letters: "d" and "c" (with its text) are accepted and have no effect.
int parseStorageOptions(int argc, char **argv, const char *letters = "dhp:s:t:i");
// The usage text of the SCSI and IDE agents, to standard error.
void printStorageUsage(const char *name);

// The whole output of "lspci -x" (empty when it cannot be run).
std::string runLspci();
// A whole text file of the host (resolved under ZRV_ROOT); false when it cannot be read. At most
// `limit` bytes are read.
bool readHostFile(const std::string &hostPath, std::string &out, size_t limit = 1 << 20);
// Lines of a text.
std::vector<std::string> splitLines(const std::string &text);

// One PCI function of "lspci -x": its head line and configuration bytes 0-63 (absent bytes 0).
struct LspciFunction {
  unsigned bus = 0, device = 0, function = 0;
  std::string line;
  uint8_t config[64] = {};
};
std::vector<LspciFunction> parseLspci(const std::string &text);

// The health driver's PCI list (/proc/zrvpci): slot of bus/device, or 255 when not listed. `warn`
// prints the missing-driver line of the SCSI agent.
struct ZrvPciEntry {
  unsigned bus, device, function;
  int slot;
};
std::vector<ZrvPciEntry> readZrvPci(bool warn);
// The slot of a function: the ROM's routing table, else the health driver's list, else 255.
int lookupSlot(unsigned bus, unsigned device, bool warnMissingDriver);

} // namespace zrv::agents
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* SCSI_IOCTL_SEND_COMMAND through the 264-byte request buffer: the command descriptor block goes
 * in, `out_length` answer bytes come back (at most 256). Returns the ioctl's result: 0 on success,
 * otherwise the command's status. */
#define SCSI_IOCTL_SEND_COMMAND 1
#define SCSI_REQUEST_BUFFER 264
int scsi_send_command(int handle, const uint8_t *cdb, int cdb_length, void *out, int out_length);
/* Standard inquiry of `length` bytes (96 at most); logs "do_inquiry failed" on failure. */
int do_inquiry(int handle, uint8_t *answer, int length);
/* Copies at most n printable characters of src into dst (size n + 1), terminated. */
void copy_printable(char *dst, const uint8_t *src, int n);

#ifdef __cplusplus
}
#endif
#endif
