// The NIC MIB module: the 59 variables of 1.3.6.1.4.1.52807.18 in the SNMP agent library's
// variable format, their handlers over the NIC table and the poll period's write handler.
#ifndef ZRV_NIC_MIB_H
#define ZRV_NIC_MIB_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

constexpr int NIC_MIB_VARIABLES = 59;

// The variables in table order (which is also OID order); names relative to the NIC prefix.
extern const struct variable7 zrvNic_variables[NIC_MIB_VARIABLES];

// A copy of the variable table for the request handler; 0, or 1 when memory runs out.
int nic_mib_table(struct variable7 **table, int *count);
// Registers the variables with an agent built on the SNMP agent library.
void init_zrvNic(void);

u_char *var_zrvNic_scalar(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                          WriteMethod **write_method);
u_char *var_zrvNic_logmap(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                          WriteMethod **write_method);
u_char *var_zrvNic_phys(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                        WriteMethod **write_method);
u_char *var_zrvNic_vlan(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                        WriteMethod **write_method);
int write_zrvNicOsCommonPollFreq(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *statP,
                                 oid *name, size_t name_len);

#endif
