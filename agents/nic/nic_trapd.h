// The link trap daemon: the NIC agent's second thread. It watches the kernel's messages for the
// network drivers' link reports and turns each into a trap, a management-log update and a mail.
#ifndef ZRV_NIC_TRAPD_H
#define ZRV_NIC_TRAPD_H

#include <cstddef>
#include <string>
#include <vector>

constexpr const char *NIC_FIFO = "/var/spool/zorvan/nic/messages_fifo";
constexpr const char *NIC_SYSLOG = "/var/log/messages";
constexpr const char *NIC_AGENTS_CONF = "/opt/zorvan/zma.conf";
constexpr size_t NIC_READ_BUFFER = 2048;
constexpr size_t NIC_MAIL_TEXT = 6144;

struct nic_trap_sink {
  std::string host, community;
  int port = 162;
};
using nic_sinks = std::vector<nic_trap_sink>;

// Every value of a key in the agents' configuration file (a host path).
std::vector<std::string> nic_read_conf_values(const char *file, const char *key);
const nic_sinks &nic_read_sinks();
const nic_sinks &nic_reread_sinks();
// 1 Red Hat, 2 SuSE, 3 UnitedLinux, 4 unknown.
int nic_distribution();
void nic_send_mail(const std::vector<std::string> &commands, const std::string &text);
// Handles the complete lines of a chunk; returns the number of bytes used (up to the last line end).
size_t nic_process_log_chunk(const char *bytes, size_t length, const nic_sinks &sinks,
                             const std::vector<std::string> &commands);
// Whether a system-log line was written by the kernel ("<time> <host> kernel: ...").
bool nic_kernel_line(const std::string &line);
// Whether a message source (FIFO or log) may be trusted: owned by root or by this agent's own user
// and not writable by others.
bool nic_trusted_source(int fd);
// The option parser for running the daemon as a program of its own ("Dfh:"): -D sets *debug,
// -f *foreground; -h prints the usage and ends with status 0, any other option with status 1.
void nic_trapd_usage(const char *program);
void nic_trapd_options(int argc, char **argv, int *debug, int *foreground);
// The thread body; the argument is the address of the traps-enabled setting (int32).
void *nic_trap_thread(void *traps_enabled);
// The ifconfig command chosen at thread start.
const std::string &nic_ifconfig_command();
void nic_choose_ifconfig();

// Link events (nic_link.cpp): handles one line holding " NIC Link is "; appends the trap text to
// the mail text. 0, or 1 when the line is no link report or a binding cannot be added.
int nic_link_event(const nic_sinks &sinks, const std::string &line, std::string &mail);

// Runs a program with an argument vector (no shell), standard error joined to standard output;
// its output, at most `limit` bytes. False when it cannot be started.
bool nic_run_command(const std::vector<std::string> &argv, std::string &output, size_t limit = 65536);

#endif
