/* The peer manager of an agent family: the zmaX link to the master agent, request answering, sets
 * through the owning agents, traps (SNMPv1, mail, management board), snmpd.conf reading with the
 * SNMP client, and the program itself. One code base, two builds (foundation and storage) chosen by
 * the peer_build record that main installs. */
#ifndef ZRV_PEER_H
#define ZRV_PEER_H

#include <stdint.h>

#include "zmax.h"
#include "zrvagent/mailbox.h"
#include "zrvagent/oid.h"
#include "zrvci.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct peer_build {
  int build;                /* ZRV_BUILD_FOUNDATION or ZRV_BUILD_STORAGE */
  const char *appname;      /* SNMP application name and link description */
  const int *trees;         /* IWantTheseTrees, zero-terminated */
  const char *log_tag;      /* "[zmafdtnpeer]" */
  const char *started;      /* start message */
  const char *terminating;  /* stop message */
  int log_requests;         /* PrintAgentRequestOid on every request */
  int storage_conf;         /* snmpd.conf: "snmpd" handlers only, search path by distribution */
} peer_build;

extern const peer_build *zrv_peer;
void zrv_set_peer_build(const peer_build *build);

/* zmaX link (peer side). */
typedef int (*RequestCallback)(const uint32_t *oid, int count, int request_id, int kind, int32_t integer,
                               const unsigned char *bytes, int length);
int CX_Connect(const char *description, const int *trees, RequestCallback handler);
int CX_DisConnect(const int *trees);
int CX_SendResponse(const uint32_t *oid, int count, int request_id, int type, int32_t integer, const void *bytes,
                    int length);
/* The value type (ZMAX_*) named by the set record being handled, ZMAX_NO_VALUE when it names none
   (callbacks run on the receiver thread). */
int CX_RequestValueType(void);
int SetUpLibSocket(void);
void SendToMaster(const zmax_record *record);
void PrintAgentRequestOid(const zmax_record *record);
void do_snmp(void);
void close_snmp_conn(void);

/* Requests, sets and traps. */
int RequestReceived(const uint32_t *oid, int count, int request_id, int kind, int32_t integer,
                    const unsigned char *bytes, int length);
int do_set_validate(const zrvoid *oid, int32_t integer, unsigned char *bytes, int *length, int *tag);
int do_set(int flag);
int do_trap(const agentmsg *message, int size);
int route_msg(const char *text);
int do_snmp_trap(const agentmsg *message);
/* The trap sessions' callback: traps get no answer, so it does nothing and returns 1. */
int zrv_snmp_trap_callback(int operation, netsnmp_session *session, int request_id, netsnmp_pdu *pdu, void *magic);
netsnmp_session *snmp_open_trap_session(const char *host, const char *community);
int parse_address(const char *text, struct in_addr *address);
/* Builds the board trap message from a trap PDU into buffer (size bytes); its length, or -1. */
int rlb_trap_build(const netsnmp_pdu *pdu, unsigned char *buffer, int size);

/* snmpd.conf and the SNMP client. */
extern char appname[32];
extern char community[65];
extern int privilege;
extern int intented_privilege;
extern char trapcommunity[64];
char *find_community_string(int *privilege_io);
char *find_community_string_webd(int *privilege_io);
char *find_trap_community(void);
int find_trap_hosts_communities(int *count, char ***hosts, char ***communities);
/* The local agent's address: snmpd.conf's agentaddress when it names one, else 127.0.0.1 (port 161). */
const char *zrv_local_agent_address(void);
void parse_config_commstr(const char *token, char *line);
void parse_trap_commstr(const char *token, char *line);
void parse_trap_hosts(const char *token, char *line);
void init_snmp_appname(const char *name);
int init_snmp_connection(const char *host);
int init_snmp_connection_with_params(const char *host, int timeout, int retries);
void cleanup_snmp_connection(void);
int get_one_snmp_from_api(const char *oid_text, netsnmp_pdu **response, int *error);
int get_one_snmp_integer_from_api(const char *oid_text, long *value, int *error);
int get_one_snmp_string_from_api(const char *oid_text, char *buffer, int *length, int *error);
int set_one_snmp_from_api(const char *oid_text, char type, const char *value, int *error);
int set_one_snmp_integer_from_api(const char *oid_text, unsigned long value, int *error);
/* Forgets everything learned from snmpd.conf (for tests). */
void zrv_reset_snmp_conf(void);
/* The community used when snmpd.conf names none: zma.conf's zmaDefaultCommunity, default "zidavu". */
const char *zrv_fallback_community(void);

/* Management board. */
#define RLB_NODE "/dev/zrvhealth/zrid"
#define RLB_IOCTL 0x5A00UL
typedef struct rlb_request {
  void *message;
  uint16_t message_length;
  void *answer;
  uint16_t answer_length;
} rlb_request;
extern int RLBClass;
int GetRLBStatus(int node, unsigned char *answer);
int initializeRemoteLumara(ZRVCI_HANDLE *handle, int *node);
int getRLBClass(void);
/* Hands a finished SNMPv1 trap to the management board (class 5 over the channel, else the health
 * driver's node); failures are only logged. */
void rlb_send_trap(const netsnmp_pdu *pdu);

/* The program. */
/* A connected agent of agent_Q: its mailbox (the agent's pid), its program name, the argument texts
 * do_fork starts it with, and a state byte. */
#define ZRV_AGENT_NAME_SIZE 256
#define ZRV_AGENT_ARGS 10
#define ZRV_AGENT_ARG_SIZE 64
typedef struct agent_record {
  int32_t mbox;
  char name[ZRV_AGENT_NAME_SIZE];
  char args[ZRV_AGENT_ARGS][ZRV_AGENT_ARG_SIZE];
  uint8_t state;
} agent_record;
/* Starts the record's program, found on PATH, with its argument texts up to the first empty one,
 * without a shell. The child's pid, or -1 when the fork failed; a child whose program cannot be
 * started logs it and ends with status 255. */
int do_fork(const agent_record *record);
/* The number of stop sequences begun; 0 while the peer manager runs. */
int is_shutdown_inprogress(void);
extern int poll_time;
int peer_read_mail(int nowait, int wanted, int queue, int sequence);
int peer_send_msg(int type, int command, agentmsg *message, int size, int wait, int replyto);
int peer_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
#endif
