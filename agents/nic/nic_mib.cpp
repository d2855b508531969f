// The NIC MIB module over the NIC table.
#include "nic_mib.h"

#include "nic_table.h"

#include <net-snmp/agent/util_funcs/header_generic.h>
#include <net-snmp/agent/util_funcs/header_simple_table.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Magic numbers: 1-4 the first scalars, 14-29 the map columns, 30 the map's overall condition,
// 31-63 the adapter columns, 64-68 the VLAN columns.
enum : u_char {
  // Within each table the magic number is the column plus a fixed offset: 13 for the map, 30 for
  // the adapters and 63 for the VLANs. MAP_SPEED, column 14, is thus 27. Enumerators must stay in
  // column order.
  REV_MAJOR = 1, REV_MINOR, CONDITION, POLL_FREQ,
  MAP_INDEX = 14, MAP_IFNUMBER, MAP_DESCRIPTION, MAP_GROUPTYPE, MAP_ADAPTERCOUNT, MAP_ADAPTEROKCOUNT,
  MAP_PHYSICALADAPTERS, MAP_MACADDRESS, MAP_SWITCHOVERMODE, MAP_CONDITION, MAP_STATUS, MAP_NUMSWITCHOVERS,
  MAP_HWLOCATION, MAP_SPEED, MAP_VLANCOUNT, MAP_VLANS,
  MAP_OVERALLCONDITION = 30,
  PHYS_INDEX = 31, PHYS_IFNUMBER, PHYS_ROLE, PHYS_MACADDRESS, PHYS_SLOT, PHYS_IOADDR, PHYS_IRQ, PHYS_DMA,
  PHYS_MEMADDR, PHYS_PORT, PHYS_DUPLEXSTATE, PHYS_CONDITION, PHYS_STATE, PHYS_STATUS, PHYS_STATSVALID,
  PHYS_GOODTRANSMITS, PHYS_GOODRECEIVES, PHYS_BADTRANSMITS, PHYS_BADRECEIVES, PHYS_ALIGNMENTERRORS,
  PHYS_FCSERRORS, PHYS_SINGLECOLLISIONFRAMES, PHYS_MULTIPLECOLLISIONFRAMES, PHYS_DEFERREDTRANSMISSIONS,
  PHYS_LATECOLLISIONS, PHYS_EXCESSIVECOLLISIONS, PHYS_INTERNALMACTRANSMITERRORS, PHYS_CARRIERSENSEERRORS,
  PHYS_FRAMETOOLONGS, PHYS_INTERNALMACRECEIVEERRORS, PHYS_HWLOCATION, PHYS_PARTNUMBER, PHYS_SPEED,
  VLAN_INDEX = 64, VLAN_LOGINDEX, VLAN_IFINDEX, VLAN_VLANID, VLAN_NAME
};
// An enumerator added to or removed from the adapter or map run shifts its last value and stops
// the build here.
static_assert(PHYS_SPEED == 63 && MAP_VLANS == 29, "magic numbers follow the table rows");

// Handlers return pointers into these two buffers, not into the NIC table, whose arrays a later
// refresh may free once the lock is released. The next value handed out overwrites the previous
// one, so a caller must use a result before asking for another.
long g_integer;
u_char g_bytes[512];
// Filled by the ACTION step of a set and read by UNDO; the initial 20 equals the table's starting
// poll period.
int g_rememberedPoll = 20; // one set transaction at a time

u_char *integer(long v, size_t *var_len) {
  // Narrows to 32 bits and then widens with the sign, so the long that the library reads holds a
  // value in the signed 32-bit range.
  g_integer = static_cast<int32_t>(v);
  *var_len = sizeof g_integer;
  return reinterpret_cast<u_char *>(&g_integer);
}

u_char *bytes(const void *p, size_t n, size_t *var_len) {
  // Longer values are cut to the 512-byte buffer. A length of 0 still returns a non-null pointer,
  // which the agent reports as an empty string and not as a missing object.
  if (n > sizeof g_bytes) n = sizeof g_bytes;
  if (n > 0) std::memcpy(g_bytes, p, n);
  *var_len = n;
  return g_bytes;
}

// strnlen keeps the read inside the field even when the text fills it with no terminator.
u_char *text(const char *s, size_t size, size_t *var_len) { return bytes(s, strnlen(s, size), var_len); }

// Interface numbers: the groups before the first all-zero one; four zero bytes when that is the first.
u_char *ifNumbers(const unsigned char *groups, size_t size, size_t *var_len) {
  // n grows by whole four-byte groups while a full group remains. With groups 2 0 0 0, 3 0 0 0, 0
  // 0 0 0 it stops at 8, so two interface numbers are returned.
  size_t n = 0;
  while (n + 4 <= size && std::memcmp(groups + n, "\0\0\0\0", 4) != 0) n += 4;
  if (n == 0) return bytes("\0\0\0\0", 4, var_len);
  return bytes(groups, n, var_len);
}

// An all-zero address means none is known and is returned with length 0.
u_char *mac(const unsigned char *m, size_t *var_len) {
  static const unsigned char zero[6] = {};
  return bytes(m, std::memcmp(m, zero, 6) == 0 ? 0 : 6, var_len);
}

// The stored count may be larger than the array that lists the members, so the length is limited
// to the array; zero and negative counts give 0.
size_t clampCount(int32_t count, size_t capacity) {
  return count <= 0 ? 0 : static_cast<size_t>(count) > capacity ? capacity : static_cast<size_t>(count);
}

u_char *unknownMagic() {
  snmp_set_detail("");
  return nullptr;
}

} // namespace

#define NIC_INT ASN_INTEGER
#define NIC_STR ASN_OCTET_STR
#define NIC_CNT ASN_COUNTER
#define NIC_GAU ASN_GAUGE
#define NIC_RO NETSNMP_OLDAPI_RONLY
#define NIC_RW NETSNMP_OLDAPI_RWRITE
// The five sub-identifiers name a column under the module's prefix; the row number follows as a
// sixth. MAP_SPEED, column 14, of row 2 is therefore 2.2.1.1.14.2. PHYS and VLAN differ in the
// second number, 3 and 4.
#define MAP(m, t, c) {m, t, NIC_RO, var_zrvNic_logmap, 5, {2, 2, 1, 1, c}}
#define PHYS(m, t, c) {m, t, NIC_RO, var_zrvNic_phys, 5, {2, 3, 1, 1, c}}
#define VLAN(m, t, c) {m, t, NIC_RO, var_zrvNic_vlan, 5, {2, 4, 1, 1, c}}

// The poll period is the one writable row. The rows must stay sorted by OID, which is why the
// overall map condition, 2.2.2, stands after the map columns under 2.2.1. A surplus row does not
// compile, but a missing one would leave a zeroed entry at the end, so NIC_MIB_VARIABLES must
// change together with the rows.
const struct variable7 zrvNic_variables[NIC_MIB_VARIABLES] = {
    {REV_MAJOR, NIC_INT, NIC_RO, var_zrvNic_scalar, 2, {1, 1}},
    {REV_MINOR, NIC_INT, NIC_RO, var_zrvNic_scalar, 2, {1, 2}},
    {CONDITION, NIC_INT, NIC_RO, var_zrvNic_scalar, 2, {1, 3}},
    {POLL_FREQ, NIC_INT, NIC_RW, var_zrvNic_scalar, 4, {2, 1, 4, 1}},
    MAP(MAP_INDEX, NIC_INT, 1),
    MAP(MAP_IFNUMBER, NIC_STR, 2),
    MAP(MAP_DESCRIPTION, NIC_STR, 3),
    MAP(MAP_GROUPTYPE, NIC_INT, 4),
    MAP(MAP_ADAPTERCOUNT, NIC_INT, 5),
    MAP(MAP_ADAPTEROKCOUNT, NIC_INT, 6),
    MAP(MAP_PHYSICALADAPTERS, NIC_STR, 7),
    MAP(MAP_MACADDRESS, NIC_STR, 8),
    MAP(MAP_SWITCHOVERMODE, NIC_INT, 9),
    MAP(MAP_CONDITION, NIC_INT, 10),
    MAP(MAP_STATUS, NIC_INT, 11),
    MAP(MAP_NUMSWITCHOVERS, NIC_CNT, 12),
    MAP(MAP_HWLOCATION, NIC_STR, 13),
    MAP(MAP_SPEED, NIC_GAU, 14),
    MAP(MAP_VLANCOUNT, NIC_INT, 15),
    MAP(MAP_VLANS, NIC_STR, 16),
    {MAP_OVERALLCONDITION, NIC_INT, NIC_RO, var_zrvNic_scalar, 3, {2, 2, 2}},
    PHYS(PHYS_INDEX, NIC_INT, 1),
    PHYS(PHYS_IFNUMBER, NIC_STR, 2),
    PHYS(PHYS_ROLE, NIC_INT, 3),
    PHYS(PHYS_MACADDRESS, NIC_STR, 4),
    PHYS(PHYS_SLOT, NIC_INT, 5),
    PHYS(PHYS_IOADDR, NIC_INT, 6),
    PHYS(PHYS_IRQ, NIC_INT, 7),
    PHYS(PHYS_DMA, NIC_INT, 8),
    PHYS(PHYS_MEMADDR, NIC_INT, 9),
    PHYS(PHYS_PORT, NIC_INT, 10),
    PHYS(PHYS_DUPLEXSTATE, NIC_INT, 11),
    PHYS(PHYS_CONDITION, NIC_INT, 12),
    PHYS(PHYS_STATE, NIC_INT, 13),
    PHYS(PHYS_STATUS, NIC_INT, 14),
    PHYS(PHYS_STATSVALID, NIC_INT, 15),
    PHYS(PHYS_GOODTRANSMITS, NIC_CNT, 16),
    PHYS(PHYS_GOODRECEIVES, NIC_CNT, 17),
    PHYS(PHYS_BADTRANSMITS, NIC_CNT, 18),
    PHYS(PHYS_BADRECEIVES, NIC_CNT, 19),
    PHYS(PHYS_ALIGNMENTERRORS, NIC_CNT, 20),
    PHYS(PHYS_FCSERRORS, NIC_CNT, 21),
    PHYS(PHYS_SINGLECOLLISIONFRAMES, NIC_CNT, 22),
    PHYS(PHYS_MULTIPLECOLLISIONFRAMES, NIC_CNT, 23),
    PHYS(PHYS_DEFERREDTRANSMISSIONS, NIC_CNT, 24),
    PHYS(PHYS_LATECOLLISIONS, NIC_CNT, 25),
    PHYS(PHYS_EXCESSIVECOLLISIONS, NIC_CNT, 26),
    PHYS(PHYS_INTERNALMACTRANSMITERRORS, NIC_CNT, 27),
    PHYS(PHYS_CARRIERSENSEERRORS, NIC_CNT, 28),
    PHYS(PHYS_FRAMETOOLONGS, NIC_CNT, 29),
    PHYS(PHYS_INTERNALMACRECEIVEERRORS, NIC_CNT, 30),
    PHYS(PHYS_HWLOCATION, NIC_STR, 31),
    PHYS(PHYS_PARTNUMBER, NIC_STR, 32),
    PHYS(PHYS_SPEED, NIC_INT, 33),
    VLAN(VLAN_INDEX, NIC_INT, 1),
    VLAN(VLAN_LOGINDEX, NIC_INT, 2),
    VLAN(VLAN_IFINDEX, NIC_INT, 3),
    VLAN(VLAN_VLANID, NIC_INT, 4),
    VLAN(VLAN_NAME, NIC_STR, 5),
};

// The copy comes from malloc and belongs to the caller. On failure neither output is touched.
int nic_mib_table(struct variable7 **table, int *count) {
  auto *copy = static_cast<struct variable7 *>(std::malloc(sizeof zrvNic_variables));
  if (copy == nullptr) {
    std::fprintf(stderr, "ERROR: could no alloc memory %s,%d\n", "zrvNic", __LINE__);
    return 1;
  }
  std::memcpy(copy, zrvNic_variables, sizeof zrvNic_variables);
  *table = copy;
  *count = NIC_MIB_VARIABLES;
  return 0;
}

void init_zrvNic(void) {
  static const oid prefix[] = {1, 3, 6, 1, 4, 1, 52807, 18};
  // The cast hides the real row type, so the size of variable7 is passed as the step from row to
  // row; the size of struct variable would misplace every row after the first.
  if (register_mib("zrvNic", reinterpret_cast<const struct variable *>(zrvNic_variables), sizeof(struct variable7),
                   NIC_MIB_VARIABLES, prefix, OID_LENGTH(prefix)) != MIB_REGISTERED_OK)
    DEBUGMSGTL(("register_mib", "%s registration failed\n", "zrvNic"));
}

// The OID is matched before the lock is taken, so requests for other objects cost no refresh. The
// value is copied to v under the lock and converted after it is released.
u_char *var_zrvNic_scalar(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                          WriteMethod **write_method) {
  if (header_generic(vp, name, length, exact, var_len, write_method) != MATCH_SUCCEEDED) return nullptr;
  nic_lock();
  const nic_table_t *t = nic_refresh_table();
  long v = 0;
  bool known = true;
  switch (vp->magic) {
  case REV_MAJOR: v = t->rev_major; break;
  case REV_MINOR: v = t->rev_minor; break;
  case CONDITION: v = t->condition; break;
  case POLL_FREQ:
    // The write handler has to be set after header_generic, which clears write_method; the other
    // scalars keep it null and so cannot be written.
    v = t->poll_period;
    *write_method = write_zrvNicOsCommonPollFreq;
    break;
  case MAP_OVERALLCONDITION: v = t->map_condition; break;
  default: known = false;
  }
  nic_unlock();
  return known ? integer(v, var_len) : unknownMagic();
}

// Keeps the lock from the refresh until the value is in the static buffers, because the row
// reference points into an array that another thread's refresh could free. A row beyond map_count
// gives null, which ends a walk of this column.
u_char *var_zrvNic_logmap(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                          WriteMethod **write_method) {
  nic_lock();
  const nic_table_t *t = nic_refresh_table();
  u_char *r = nullptr;
  if (t != nullptr && header_simple_table(vp, name, length, exact, var_len, write_method, t->map_count) == MATCH_SUCCEEDED) {
    // header_simple_table leaves the chosen row, from 1 to map_count, as the last sub-identifier;
    // for a get-next that is already the following row. Row 1 is t->map[0].
    const nic_map_entry &e = t->map[name[*length - 1] - 1];
    switch (vp->magic) {
    case MAP_INDEX: r = integer(e.index, var_len); break;
    case MAP_IFNUMBER: r = ifNumbers(e.if_numbers, sizeof e.if_numbers, var_len); break;
    case MAP_DESCRIPTION: r = text(e.description, sizeof e.description, var_len); break;
    case MAP_GROUPTYPE: r = integer(e.group_type, var_len); break;
    case MAP_ADAPTERCOUNT: r = integer(e.adapter_count, var_len); break;
    case MAP_ADAPTEROKCOUNT: r = integer(e.ok_count, var_len); break;
    // Each member is one byte holding an adapter's row number, so the count of members is also the
    // length in bytes.
    case MAP_PHYSICALADAPTERS: r = bytes(e.adapters, clampCount(e.adapter_count, sizeof e.adapters), var_len); break;
    case MAP_MACADDRESS: r = mac(e.mac, var_len); break;
    case MAP_SWITCHOVERMODE: r = integer(e.switchover_mode, var_len); break;
    case MAP_CONDITION: r = integer(e.condition, var_len); break;
    case MAP_STATUS: r = integer(e.status, var_len); break;
    case MAP_NUMSWITCHOVERS: r = integer(e.switchovers, var_len); break;
    case MAP_HWLOCATION: r = text(e.hw_location, sizeof e.hw_location, var_len); break;
    case MAP_SPEED: r = integer(e.speed, var_len); break;
    case MAP_VLANCOUNT: r = integer(e.vlan_count, var_len); break;
    case MAP_VLANS: r = bytes(e.vlans, clampCount(e.vlan_count, sizeof e.vlans), var_len); break;
    default: r = unknownMagic();
    }
  }
  nic_unlock();
  return r;
}

// Works as the map handler does, over the adapter rows. The row number equals the adapter's index,
// because refresh fills the array without gaps and numbers it from 1.
u_char *var_zrvNic_phys(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                        WriteMethod **write_method) {
  nic_lock();
  const nic_table_t *t = nic_refresh_table();
  u_char *r = nullptr;
  if (t != nullptr &&
      header_simple_table(vp, name, length, exact, var_len, write_method, t->adapter_count) == MATCH_SUCCEEDED) {
    const nic_adapter &a = t->adapters[name[*length - 1] - 1];
    switch (vp->magic) {
    case PHYS_INDEX: r = integer(a.index, var_len); break;
    case PHYS_IFNUMBER: r = ifNumbers(a.if_numbers, sizeof a.if_numbers, var_len); break;
    case PHYS_ROLE: r = integer(a.role, var_len); break;
    case PHYS_MACADDRESS: r = mac(a.permanent_mac, var_len); break;
    case PHYS_SLOT: r = integer(a.slot, var_len); break;
    case PHYS_IOADDR: r = integer(a.io_address, var_len); break;
    case PHYS_IRQ: r = integer(a.irq, var_len); break;
    case PHYS_DMA: r = integer(a.dma, var_len); break;
    case PHYS_MEMADDR: r = integer(a.memory_address, var_len); break;
    case PHYS_PORT: r = integer(a.port, var_len); break;
    case PHYS_DUPLEXSTATE: r = integer(a.duplex, var_len); break;
    case PHYS_CONDITION: r = integer(a.condition, var_len); break;
    case PHYS_STATE: r = integer(a.state, var_len); break;
    case PHYS_STATUS: r = integer(a.status, var_len); break;
    case PHYS_STATSVALID: r = integer(a.stats_valid, var_len); break;
    case PHYS_GOODTRANSMITS: r = integer(a.good_transmits, var_len); break;
    case PHYS_GOODRECEIVES: r = integer(a.good_receives, var_len); break;
    case PHYS_BADTRANSMITS: r = integer(a.bad_transmits, var_len); break;
    case PHYS_BADRECEIVES: r = integer(a.bad_receives, var_len); break;
    case PHYS_ALIGNMENTERRORS: r = integer(a.alignment_errors, var_len); break;
    case PHYS_FCSERRORS: r = integer(a.fcs_errors, var_len); break;
    case PHYS_SINGLECOLLISIONFRAMES: r = integer(a.single_collisions, var_len); break;
    case PHYS_MULTIPLECOLLISIONFRAMES: r = integer(a.multiple_collisions, var_len); break;
    case PHYS_DEFERREDTRANSMISSIONS: r = integer(a.deferred, var_len); break;
    case PHYS_LATECOLLISIONS: r = integer(a.late_collisions, var_len); break;
    case PHYS_EXCESSIVECOLLISIONS: r = integer(a.excessive_collisions, var_len); break;
    case PHYS_INTERNALMACTRANSMITERRORS: r = integer(a.mac_transmit_errors, var_len); break;
    case PHYS_CARRIERSENSEERRORS: r = integer(a.carrier_errors, var_len); break;
    case PHYS_FRAMETOOLONGS: r = integer(a.frames_too_long, var_len); break;
    case PHYS_INTERNALMACRECEIVEERRORS: r = integer(a.mac_receive_errors, var_len); break;
    case PHYS_HWLOCATION: r = text(a.hw_location, sizeof a.hw_location, var_len); break;
    case PHYS_PARTNUMBER: r = text(a.part_number, sizeof a.part_number, var_len); break;
    case PHYS_SPEED: r = integer(a.speed, var_len); break;
    default: r = unknownMagic();
    }
  }
  nic_unlock();
  return r;
}

// Follows the same lock and row rules as the map and adapter handlers, bounded by vlan_count; with
// no VLANs every request gets null.
u_char *var_zrvNic_vlan(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                        WriteMethod **write_method) {
  nic_lock();
  const nic_table_t *t = nic_refresh_table();
  u_char *r = nullptr;
  if (t != nullptr && header_simple_table(vp, name, length, exact, var_len, write_method, t->vlan_count) == MATCH_SUCCEEDED) {
    const nic_vlan_entry &v = t->vlans[name[*length - 1] - 1];
    switch (vp->magic) {
    case VLAN_INDEX: r = integer(v.index, var_len); break;
    case VLAN_LOGINDEX: r = integer(v.map_index, var_len); break;
    case VLAN_IFINDEX: r = integer(v.if_index, var_len); break;
    case VLAN_VLANID: r = integer(v.vlan_id, var_len); break;
    case VLAN_NAME: r = text(v.name, sizeof v.name, var_len); break;
    default: r = unknownMagic();
    }
  }
  nic_unlock();
  return r;
}

// The agent calls this once for each phase of a set. RESERVE1 checks without changing anything,
// ACTION saves the old period and applies the new one, and UNDO puts the old one back. The other
// phases have nothing to do because ACTION has already made the change.
int write_zrvNicOsCommonPollFreq(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *,
                                 oid *, size_t) {
  int32_t value = 0;
  if (var_val != nullptr) std::memcpy(&value, var_val, sizeof value);
  switch (action) {
  case RESERVE1:
    if (var_val_type != ASN_INTEGER) {
      std::fprintf(stderr, "write to zrvNicOsCommonPollFreq not ASN_INTEGER\n");
      return SNMP_ERR_WRONGTYPE;
    }
    if (var_val_len >= 5) {
      std::fprintf(stderr, "write to zrvNicOsCommonPollFreq: bad length\n");
      return SNMP_ERR_WRONGLENGTH;
    }
    // Refuses zero and negative periods. The minimum period and the switch that disables sets are
    // tested by nic_set_poll_frequency, so a value may pass here and still be refused in ACTION.
    if (nic_check_poll_frequency(value) != 0) {
      snmp_log(LOG_ERR, "bad poll frequency passed to NIC agent %d\n", value);
      return SNMP_ERR_WRONGVALUE;
    }
    return SNMP_ERR_NOERROR;
  case ACTION: {
    nic_lock();
    const nic_table_t *t = nic_refresh_table();
    if (t != nullptr) g_rememberedPoll = t->poll_period;
    // The lock must be released before nic_set_poll_frequency runs, since that takes the same
    // non-recursive mutex and would wait for itself. After this, t is compared with null but not
    // read through.
    nic_unlock();
    if (t == nullptr) {
      snmp_log(LOG_ERR, "could not get nic mib vars\n");
      return SNMP_ERR_GENERR;
    }
    if (nic_set_poll_frequency(value) != 0) {
      snmp_log(LOG_ERR, "could not set nic poll frequency %d\n", value);
      return SNMP_ERR_WRONGVALUE;
    }
    return SNMP_ERR_NOERROR;
  }
  case UNDO:
    // The old period passes through the same checks as a new one, so the undo fails if sets are
    // disabled or the old period lies below the minimum.
    if (nic_set_poll_frequency(g_rememberedPoll) != 0) {
      snmp_log(LOG_ERR, "could not undo poll frequency %d\n", g_rememberedPoll);
      return SNMP_ERR_UNDOFAILED;
    }
    return SNMP_ERR_NOERROR;
  default:
    return SNMP_ERR_NOERROR;
  }
}
