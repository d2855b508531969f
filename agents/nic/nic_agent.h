// The NIC agent's start-up pieces: its command line, the OID search tree over the NIC MIB's
// variables, and the handler of the master agent's requests on the zmaX link.
#ifndef ZRV_NIC_AGENT_H
#define ZRV_NIC_AGENT_H

#include "nic_mib.h"

#include <cstdint>

constexpr int NIC_DEFAULT_POLL = 20;
constexpr int NIC_MIN_POLL = 10;
constexpr int NIC_TREE = 18;

struct nic_search_node {
  uint32_t child_count;
  nic_search_node *children; // child i stands for sub-identifier i + 1
  const struct variable7 *variable;
};

// Agent settings set by the command line.
extern int32_t nic_traps_enabled;

int nic_set_poll_time(int seconds);
// 0 to go on, 1 to end the program.
int nic_options(int argc, char **argv);
void nic_usage(const char *program);
// 0, or 1 when memory runs out or the tree already exists.
int nic_build_search_tree(nic_search_node *tree, const struct variable7 *table, int count);
// Installs the table and tree the request handler serves (set once at start-up).
void nic_serve(const struct variable7 *table, int count, const nic_search_node *tree);
// The zmaX request handler: sends exactly one response; 1 when it answered with a value.
int nic_request_callback(const uint32_t *oid, int count, int request_id, int kind, int32_t integer,
                         const unsigned char *bytes, int length);

#endif
