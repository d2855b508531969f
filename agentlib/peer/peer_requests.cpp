// What the peer manager does with the master's requests (gets, getnexts, two-phase sets through the
// owning agent) and with its agents' trap messages (mail, SNMPv1 traps, the management board).
#include "peer.h"
#include "byte_order.h"

#include "hwio.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/agent_config.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/mib_lookup.h"
#include "zrvagent/mibdefs.h"
#include "zrvagent/registry.h"
#include "zrvagent/util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBoardMessageSize = 4104;
// The result is read from bytes 8-11, so the answer buffer cannot be smaller than 12.
constexpr int kBoardAnswerSize = 12;
constexpr int kBoardReceiveAttempts = 5;
constexpr uint32_t kBoardWait = 50000;
// Seven numbers. do_snmp_trap and rlb_trap_build both write the length as a plain 7, and the
// 52-byte head counts on it, so a change here touches all of them.
const oid kEnterpriseOid[] = {1, 3, 6, 1, 4, 1, 52807};
const oid kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5};
// Bound into the trap without an instance and with a literal length of 11; the dotted form below
// ends in .0 because it is used to read the value.
const oid kTrapFlags[] = {1, 3, 6, 1, 4, 1, 52807, 11, 2, 11, 1};
constexpr const char *kTrapFlagsOid = "1.3.6.1.4.1.52807.11.2.11.1.0";

// Set requests the agents accepted in do_set_validate, waiting for do_set to send or drop them.
// The queue owns the messages.
Q set_Q = nullptr; // receiver thread only

// Trap state, learned once.
std::string g_sysName;
bool g_haveTrapFlags = false;
// Stays 0, and goes out as 0, until learnTrapFlags has read a value.
int g_trapFlags = 0;
char *g_trapCommunity = nullptr;
// 0 also means not found yet, so the trap destinations are looked up again at the next trap.
int g_sinkCount = 0;
char **g_sinkHosts = nullptr;
char **g_sinkCommunities = nullptr;
bool g_reportedNoSink = false;
bool g_reportedNoBoard = false;

// Sends the link's error answer: no OID and no value, with the SNMP error in the integer field (0
// leaves it to the master). It returns 0 so that callers can pass it on as their own result.
int errorAnswer(int snmpError = 0) {
  CX_SendResponse(nullptr, 0, 0, ZMAX_NO_VALUE, snmpError, nullptr, 0);
  return 0;
}

// Whether a value of link type `type` (ZMAX_NO_VALUE: not named) may be set in an item of `itemType`:
// an integer of any kind goes to an integer item, bytes of any kind to a text, byte or address item,
// and an OID (carried as dotted text) to an OID or text item. An integer's item reads the record's
// integer field and the others its bytes, so a value of the other family would be misread.
bool typeFits(uint8_t itemType, int type) {
  const bool integerItem = itemType == ZRV_ITEM_UNSIGNED || itemType == ZRV_ITEM_SIGNED || itemType == ZRV_ITEM_GAUGE;
  switch (type) {
  // The sender did not name a type, so there is nothing to compare and the value passes.
  case ZMAX_NO_VALUE: return true;
  case ZMAX_INTEGER:
  case ZMAX_COUNTER:
  case ZMAX_GAUGE: return integerItem;
  case ZMAX_OCTETS:
  case ZMAX_BYTES:
  case ZMAX_IPADDRESS: return !integerItem && itemType != ZRV_ITEM_OID;
  case ZMAX_OID: return itemType == ZRV_ITEM_OID || itemType == ZRV_ITEM_STRING;
  default: return false;
  }
}

// The first set phase's check of a value of link type `type` and `length` bytes against the item it
// would go to: SNMP_ERR_NOERROR, or notWritable for an item that takes no sets, wrongType for a value
// of another type, wrongLength for one the item cannot keep whole (so it is never cut, nor refused
// by the agent at commit). An OID that names no item is left to the commit, which refuses it.
int checkSet(const zrvoid *oid, int type, int length) {
  obj *object = nullptr;
  int item = -1;
  if (get_mib_obj(oid, &object, &item) != 0 || object == nullptr) return SNMP_ERR_NOERROR;
  const item_info *info = obj_item(object, item);
  int error = SNMP_ERR_NOERROR;
  if (info != nullptr) {
    // The order decides which error the master sees: access, then type, then length. Text and OID
    // items need a byte for the closing zero, so max_length 16 takes 15 bytes, while byte and
    // address items take the full 16. Integer items have no length check.
    if (info->access == ZRV_ACCESS_RD || info->state == ZRV_STATE_DISABLED) error = SNMP_ERR_NOTWRITABLE;
    else if (!typeFits(info->type, type)) error = SNMP_ERR_WRONGTYPE;
    else if (info->type == ZRV_ITEM_STRING || info->type == ZRV_ITEM_OID) error = length < info->max_length ? 0 : SNMP_ERR_WRONGLENGTH;
    else if (info->type == ZRV_ITEM_RAW || info->type == ZRV_ITEM_IPADDR) error = length <= info->max_length ? 0 : SNMP_ERR_WRONGLENGTH;
  }
  // Freed only now, because info was taken from the object and is read up to here.
  std::free(object);
  return error;
}

// Answers with a value; 1, or 0 when the value cannot be carried (no answer is sent then).
int valueAnswer(const zrvoid *oid, const zrvmibvalue *v) {
  const uint32_t *words = oid->subids;
  const int count = oid->count;
  // A value without octets is sent with length 0; only the OID case needs them and gives up
  // without.
  const unsigned char *octets = v->octets ? v->octets->data : nullptr;
  const int length = v->octets ? v->octets->len : 0;
  switch (v->type) {
  case ZRV_INTEGER_TYPE: return CX_SendResponse(words, count, 0, ZMAX_INTEGER, v->ivalue, nullptr, 0);
  case ZRV_OCTET_PRIM_TYPE: return CX_SendResponse(words, count, 0, ZMAX_OCTETS, 0, octets, length);
  case ZRV_IP_ADDR_PRIM_TYPE: return CX_SendResponse(words, count, 0, ZMAX_IPADDRESS, 0, octets, length);
  // Counters and gauges pass through the signed field with their bits unchanged: 4294967295
  // travels as -1, which is the same four bytes.
  case ZRV_COUNTER_TYPE: return CX_SendResponse(words, count, 0, ZMAX_COUNTER, static_cast<int32_t>(v->uvalue), nullptr, 0);
  case ZRV_GAUGE_TYPE: return CX_SendResponse(words, count, 0, ZMAX_GAUGE, static_cast<int32_t>(v->uvalue), nullptr, 0);
  case ZRV_OBJECT_ID_TYPE: {
    // The registry holds an OID as dotted text, while the link carries its numbers as 32-bit
    // words, so it is parsed first. Text that does not parse gives no answer.
    zrvoid *value = octets ? zrv_make_oid_from_dot(reinterpret_cast<const char *>(octets)) : nullptr;
    if (value == nullptr) return 0;
    // At most 256 / 4 = 64 numbers fit the value field; an OID of 70 is cut to its first 64, which
    // fill 256 bytes.
    int n = value->count < ZMAX_MAX_VALUE / 4 ? value->count : ZMAX_MAX_VALUE / 4;
    CX_SendResponse(words, count, 0, ZMAX_OID, 0, value->subids, 4 * n);
    zrv_delete_oid(value);
    return 1;
  }
  default:
    return 0; // NULL: no answer at all
  }
}

// Turns the tag set by do_set_validate into the link type that valueAnswer uses for it. Of the
// tags in kTags only the address tag reaches the default.
int typeOfTag(int tag) {
  switch (tag) {
  case ZRV_INTEGER_TYPE: return ZMAX_INTEGER;
  case ZRV_COUNTER_TYPE: return ZMAX_COUNTER;
  case ZRV_GAUGE_TYPE: return ZMAX_GAUGE;
  case ZRV_OCTET_PRIM_TYPE: return ZMAX_OCTETS;
  case ZRV_OBJECT_ID_TYPE: return ZMAX_OID;
  default: return ZMAX_IPADDRESS;
  }
}

// Appends four bytes, lowest first: 14 becomes 0E 00 00 00.
void put32(std::vector<unsigned char> &out, uint32_t v) {
  unsigned char b[4];
  zrv_put_le32(b, v);
  out.insert(out.end(), b, b + 4);
}

} // namespace

// The board trap: class 5 over the channel, else the health driver's node when it opened.
extern "C" void rlb_send_trap(const netsnmp_pdu *pdu) {
  unsigned char message[kBoardMessageSize];
  // A trap that does not fit the buffer gives a negative length. Neither way of sending is then
  // tried, but the board is still opened below and closed again at the end.
  int length = rlb_trap_build(pdu, message, sizeof message);
  if (length < 0) agentlog_fprintf(stderr, "do_snmp_trap: rlb_trap_build() failed \n");
  ZRVCI_HANDLE channel = nullptr;
  int node = -1;
  const int boardClass = initializeRemoteLumara(&channel, &node);
  unsigned char answer[kBoardAnswerSize] = {};
  bool answered = false;
  if (length >= 0 && boardClass == 5) {
    int status = 0;
    ZrvCiSend(channel, message, static_cast<uint32_t>(length), &status, 0);
    if (status != 0) {
      agentlog_fprintf(stderr, "do_snmp_trap: send trap over Remote Lumara Board failed.\n");
    } else {
      status = ZRVCI_RECV_EMPTY;
      // Only an empty channel is asked again, up to five times; any other status ends the loop at
      // once.
      for (int attempt = 0; attempt < kBoardReceiveAttempts && status == ZRVCI_RECV_EMPTY; ++attempt) {
        // Set anew for each attempt, since the call gets its address and may change it.
        uint32_t wait = kBoardWait;
        ZrvCiRecv(channel, answer, sizeof answer, &status, &wait);
      }
      // An answer too large for the buffer still counts as one.
      if (status != 0 && status != ZRVCI_MESSAGE_TOO_LARGE)
        agentlog_fprintf(stderr, "do_snmp_trap: send trap over Remote Lumara Board failed.\n");
      else
        answered = true;
    }
  } else if (length >= 0 && node >= 0) {
    // The cast loses nothing: rlb_trap_build never returns more than the 4104 bytes of the message
    // buffer.
    rlb_request request{message, static_cast<uint16_t>(length), answer, kBoardAnswerSize};
    if (hwio_ioctl(node, RLB_IOCTL, &request) != 0)
      agentlog_fprintf(stderr, "do_snmp_trap: send trap over Remote Lumara Board failed.\n");
    else
      answered = true;
  } else if (boardClass != 5 && node < 0 && !g_reportedNoBoard) {
    // Logged once per run, otherwise a machine without a board would repeat it with each trap.
    g_reportedNoBoard = true;
    agentlog_fprintf(stderr, "do_snmp_trap: Open %s failed, traps will not be send over Remote Lumara Board.\n",
                     RLB_NODE);
  }
  if (answered) {
    // Read with memcpy because the byte buffer need not be aligned. A word of 0xFFFF at offset 4
    // or a nonzero result at offset 8 means the board refused the trap.
    uint16_t word;
    uint32_t result;
    std::memcpy(&word, answer + 4, 2);
    std::memcpy(&result, answer + 8, 4);
    if (word == 0xFFFF || result != 0)
      agentlog_fprintf(stderr, "do_snmp_trap: Error Response received from Remote Lumara Board.\n");
  }
  // Both can be open at once: the node may open without reporting a known class, after which the
  // channel is tried. Each is closed on its own condition.
  if (boardClass == 5) ZrvCiClose(channel);
  if (node >= 0) hwio_close(node);
}

namespace {

// Tries the SNMP agent's sysName.0, then the system's node name, then the kernel's host name file,
// and stops at the first that is not empty. The name is kept for the rest of the run, so a later
// change is not noticed.
bool learnSysName() {
  if (!g_sysName.empty()) return true;
  char buffer[128];
  // One less than the buffer, which leaves a byte for a closing zero.
  int length = 127, error = 0;
  if (init_snmp_connection(zrv_local_agent_address()) == 0) {
    if (get_one_snmp_string_from_api("1.3.6.1.2.1.1.5.0", buffer, &length, &error) == 0 && length > 0)
      g_sysName.assign(buffer, static_cast<size_t>(length));
    cleanup_snmp_connection();
  }
  if (g_sysName.empty()) {
    struct utsname u;
    if (uname(&u) == 0 && u.nodename[0] != '\0') g_sysName = u.nodename;
  }
  if (g_sysName.empty()) {
    if (FILE *f = std::fopen("/proc/sys/kernel/hostname", "r")) {
      // Cut at the first dot or at the line end: "node7.lab" gives "node7". The two sources before
      // this one are used uncut.
      if (std::fgets(buffer, sizeof buffer, f)) g_sysName = std::string(buffer).substr(0, std::strcspn(buffer, ".\n"));
      std::fclose(f);
    }
  }
  if (g_sysName.empty()) {
    agentlog_fprintf(stderr, "do_snmp_trap: cannot find sysName.0!\n");
    return false;
  }
  return true;
}

// When the flags object belongs to this peer's own package it is read straight from the registry,
// otherwise through the SNMP agent. A failed reading leaves g_haveTrapFlags false, so the next
// trap tries again.
void learnTrapFlags() {
  if (g_haveTrapFlags) return;
  zrvoid *flags = zrv_make_oid_from_dot(kTrapFlagsOid);
  if (flags != nullptr && is_oid_in_current_package(flags)) {
    zrvmibvalue *v = nullptr;
    // A value of another type is not taken, since ivalue is only meaningful for an integer.
    if (zrv_mib_get(flags, &v) == 0 && v != nullptr && v->type == ZRV_INTEGER_TYPE) {
      g_trapFlags = v->ivalue;
      g_haveTrapFlags = true;
    }
    zrv_delete_zrvmibvalue(v);
  } else if (init_snmp_connection(zrv_local_agent_address()) == 0) {
    long value = 0;
    int error = 0;
    if (get_one_snmp_integer_from_api(kTrapFlagsOid, &value, &error) == 0) {
      g_trapFlags = static_cast<int>(value);
      g_haveTrapFlags = true;
    }
    cleanup_snmp_connection();
  }
  zrv_delete_oid(flags);
}

// One item binding of a trap: its OID, its value in the SNMP library's typed-text form, and the
// message logged when the library refuses it.
struct ItemBinding {
  std::vector<oid> name;
  // The type letter of snmp_add_var: i for integers, s for text, x for hex bytes, o for an OID.
  char type;
  std::string value;
  const char *failure;
};

// The item bindings of a trap record, from one reading of its object file; false (logged) when the
// trap must fail.
bool itemBindings(const agentmsg *message, std::vector<ItemBinding> &out) {
  const trap_record *t = zrv_trap_record_of(message);
  // A trap without items succeeds with an empty list and never opens an object file.
  if (t->item_count == 0) return true;
  char root[512];
  if (zrv_registry_root(root, sizeof root) != 0) return false;
  std::string path = std::string(root) + "/" + t->name;
  obj *object = get_obj(path.c_str());
  if (object == nullptr) {
    agentlog_fprintf(stderr, "do_snmp_trap: object: %s NOT FOUND!\n", t->name);
    return false;
  }
  // The instance numbers: up to six numbers of the name's dotted numeric suffix.
  std::vector<oid> instance;
  {
    // Walks the name from its end, so the numbers come out reversed: "disk.3.12" yields 12, then
    // 3, and stops at "disk". The assignment after the loop turns them back to 3, 12. Only numbers
    // behind a dot count.
    std::string name = object->name;
    size_t pos = name.size();
    std::vector<oid> rev;
    while (pos > 0 && rev.size() < 6) {
      size_t dot = name.rfind('.', pos - 1);
      if (dot == std::string::npos) break;
      std::string part = name.substr(dot + 1, pos - dot - 1);
      if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) break;
      rev.push_back(std::strtoul(part.c_str(), nullptr, 10));
      pos = dot;
    }
    instance.assign(rev.rbegin(), rev.rend());
  }
  // A missing item is only left out, but a MIB name that cannot be resolved clears this and fails
  // the whole trap.
  bool ok = true;
  const int32_t *items = zrv_trap_record_items(message);
  for (int i = 0; ok && i < t->item_count; ++i) {
    item_info *info = obj_item(object, items[i]);
    void *value = item_value(object, items[i]);
    if (info == nullptr || value == nullptr) {
      agentlog_fprintf(stderr, "do_snmp_trap: item %d of %s is not there; left out\n", items[i], t->name);
      continue;
    }
    // One byte longer than the field, because a name that fills the field has no closing zero of
    // its own.
    char mibName[ZRV_ITEM_NAME_SIZE + 1];
    std::memcpy(mibName, info->name, ZRV_ITEM_NAME_SIZE);
    mibName[ZRV_ITEM_NAME_SIZE] = '\0';
    int kind = 0;
    char *dotted = get_oid_from_mibname(mibName, &kind);
    if (dotted == nullptr) {
      agentlog_fprintf(stderr, "do_snmp_trap: MIB %s NOT FOUND!\n", mibName);
      ok = false;
      break;
    }
    zrvoid *base = zrv_make_oid_from_dot(dotted);
    if (base == nullptr) {
      agentlog_fprintf(stderr, "do_snmp_trap: zrv_make_oid_from_dot on %s failed!\n", dotted);
      std::free(dotted);
      ok = false;
      break;
    }
    std::free(dotted);
    ItemBinding b;
    b.name.assign(base->subids, base->subids + base->count);
    zrv_delete_oid(base);
    // Objects of a table get the instance numbers appended to their OID; others are sent with the
    // OID found.
    if (kind == ZRV_PAIR_TABLE) b.name.insert(b.name.end(), instance.begin(), instance.end());
    // No more numbers than one link record can hold, which is 30.
    if (b.name.size() > ZMAX_MAX_OID) b.name.resize(ZMAX_MAX_OID);
    char text[1024];
    switch (info->type) {
    case ZRV_ITEM_UNSIGNED:
    case ZRV_ITEM_SIGNED: {
      int32_t v;
      // Copied because the value may not be aligned. The same four bytes are then printed as
      // unsigned or signed according to the item.
      std::memcpy(&v, value, 4);
      if (info->type == ZRV_ITEM_UNSIGNED) std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(v));
      else std::snprintf(text, sizeof text, "%d", v);
      b.type = 'i';
      b.value = text;
      b.failure = "do_snmp_trap: snmp_add_var call failed on (UN)SIGNED_TYPE MIB.\n";
      break;
    }
    case ZRV_ITEM_STRING:
      b.type = 's';
      b.value = static_cast<const char *>(value);
      b.failure = "do_snmp_trap: snmp_add_var call failed on STRING_TYPE MIB.\n";
      break;
    case ZRV_ITEM_RAW: {
      const auto *bytes = static_cast<const unsigned char *>(value);
      // Two hex digits per byte, so 0A FF becomes "0aff". Both limits apply, so a stored length
      // above the item's size does not read past it.
      for (unsigned k = 0; k < info->length && k < info->max_length; ++k) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", bytes[k]);
        b.value += h;
      }
      b.type = 'x';
      b.failure = "do_snmp_trap: snmp_add_var call failed on OID_TYPE MIB.\n";
      break;
    }
    case ZRV_ITEM_OID: {
      const char *v = static_cast<const char *>(value);
      // The symbolic start is replaced by its numbers: "enterprises.5.1" becomes
      // ".1.3.6.1.4.1.5.1". The name has 11 letters, so the text from position 11 on, with its
      // dot, is kept.
      if (strncasecmp(v, "enterprises", 11) == 0) std::snprintf(text, sizeof text, ".1.3.6.1.4.1%s", v + 11);
      else std::snprintf(text, sizeof text, "%s", v);
      b.type = 'o';
      b.value = text;
      b.failure = "do_snmp_trap: snmp_add_var call failed on OID_TYPE MIB.\n";
      break;
    }
    default:
      agentlog_fprintf(stderr, "do_snmp_trap: info->type(%d) is not recognized, trap id = %d\n", info->type,
                       t->trap_id);
      // A type without a case above costs only this binding; the trap goes on with the other
      // items.
      continue;
    }
    out.push_back(std::move(b));
  }
  // The bindings hold their own copies of names and values, so the list outlives the object.
  std::free(object);
  return ok;
}

// Adds the item bindings to one sink's trap; false (logged) when the library refuses one.
bool addItemBindings(netsnmp_pdu *pdu, const std::vector<ItemBinding> &bindings) {
  for (const ItemBinding &b : bindings)
    if (snmp_add_var(pdu, b.name.data(), b.name.size(), b.type, b.value.c_str()) != 0) {
      agentlog_fprintf(stderr, "%s", b.failure);
      return false;
    }
  return true;
}

constexpr int kMaxReadAhead = ZMAX_MAX_READ_AHEAD;

// The OID a getnext answered, from which the answer read ahead after it goes on.
struct Answered {
  static constexpr int kRoom = 128; // the registry lookup's longest answer
  uint32_t ids[kRoom];
  // Points into this same structure, so an Answered must not be copied: the copy would still refer
  // to the ids of the first.
  zrvoid oid{0, ids};
};

struct GetnextStep {
  const zrvoid *asked;
  // Must not be the structure that holds asked, as its ids are overwritten while the step runs.
  Answered *out;
  int result = 0;
  bool answered = false; // with a value: a chain may go on from *out
};

// Sends the registry lookup's answer to a getnext while the lookup holds it (zrv_mib_getnext_answer):
// its value goes into the answer record without a copy of its own.
void sendGetnextAnswer(const zrvoid *next, const zrvmibvalue *value, void *context) {
  auto *step = static_cast<GetnextStep *>(context);
  const zrvoid *oid = step->asked;
  // The eighth number, the one after 1.3.6.1.4.1.52807, tells one peer's tree from the next. Asked
  // for a longer OID under ...52807.11 and finding one under ...52807.12, this peer has reached
  // its end. A request of eight numbers or fewer is not compared.
  if (oid->count > 8 && (next->count < 8 || next->subids[7] != oid->subids[7])) {
    step->result = errorAnswer(); // the end of this peer manager's tree
    return;
  }
  step->result = valueAnswer(next, value);
  // Without a value sent, or with an OID too long to keep, answered stays false and a chain ends
  // here.
  if (step->result == 0 || next->count > Answered::kRoom) return;
  // The name belongs to the lookup and is copied, because the next getnext of a chain starts from
  // it.
  std::memcpy(step->out->ids, next->subids, sizeof(uint32_t) * static_cast<size_t>(next->count));
  step->out->oid.count = next->count;
  step->answered = true;
}

// Answers the getnext of oid (a version object between the request and the registry's answer comes
// first); true when it answered with a value, whose OID is then in *out. *result is the answer's
// result.
bool answerGetnext(const zrvoid *oid, Answered *out, int *result) {
  GetnextStep step{oid, out};
  // A nonzero return means the lookup found nothing to hand to the callback, so the error answer
  // is sent here instead.
  if (zrv_mib_getnext_answer(oid, sendGetnextAnswer, &step) != 0) {
    *result = errorAnswer();
    return false;
  }
  *result = step.result;
  return step.answered;
}

} // namespace

extern "C" {

// Set by initializeRemoteLumara: 0 for no class found, 3 or 4 as the board's node reports, 5 when
// the channel could be created.
int RLBClass = 0;

// Answers one request. A set changes nothing until the commit, which runs both agent phases
// itself; reserve1 only checks the value, undo drops what is still queued, and the remaining kinds
// are simply acknowledged.
int RequestReceived(const uint32_t *words, int count, int, int kind, int32_t integer, const unsigned char *bytes,
                    int length) {
  // The OID structure counts in 16 bits, so a larger count would be changed by the cast below.
  if (count < 0 || count > INT16_MAX) return errorAnswer();
  // The request's OID is read where the link left it.
  const zrvoid requested{static_cast<int16_t>(count), const_cast<uint32_t *>(words)};
  const zrvoid *oid = &requested;
  int result = 0;
  switch (kind) {
  case ZMAX_GET:
    // The lambda captures nothing, so it can serve as a plain callback; the result comes back
    // through the context pointer.
    if (zrv_mib_get_answer(oid, [](const zrvoid *name, const zrvmibvalue *value, void *sent) {
          *static_cast<int *>(sent) = valueAnswer(name, value);
        }, &result) != 0)
      result = errorAnswer();
    break;
  case ZMAX_GETNEXT: {
    // The master may ask for read-ahead in the integer field (unused by a getnext): that many
    // further answers, each the getnext of the one before, follow at once, so that a walk finds
    // its next objects already answered.
    const int readAhead = integer < 0 ? 0 : (integer > kMaxReadAhead ? kMaxReadAhead : integer);
    // The registry's changes are taken once for the request, not once per answer.
    zrv_mib_hold_begin();
    // Two places used in turn: step 0 reads the first and writes the second, step 1 the other way
    // round, so the OID being looked up is never overwritten by its own answer.
    Answered answered[2];
    bool going = answerGetnext(oid, &answered[0], &result);
    for (int i = 0; i < readAhead && going; ++i) {
      // Only the result of the first answer is returned; a step without a value just ends the
      // chain.
      int ignored = 0;
      going = answerGetnext(&answered[i % 2].oid, &answered[(i + 1) % 2], &ignored);
    }
    // Reached however the chain ends, since the loop has no return; each begin must be matched by
    // an end.
    zrv_mib_hold_end();
    break;
  }
  case ZMAX_COMMIT: {
    // One byte more than the largest value and filled with zeros, so a text of 256 bytes is still
    // terminated.
    unsigned char value[ZMAX_MAX_VALUE + 1] = {};
    int valueLength = length < 0 ? 0 : (length > ZMAX_MAX_VALUE ? ZMAX_MAX_VALUE : length);
    std::memcpy(value, bytes, static_cast<size_t>(valueLength));
    int tag = 0;
    if (do_set_validate(oid, integer, value, &valueLength, &tag) != 0) {
      result = errorAnswer();
      break;
    }
    // The agent has accepted the value at this point; this sends the phase that applies it.
    do_set(0);
    // The response repeats the value under the type of the item, not under the type the request
    // named.
    const int type = typeOfTag(tag);
    if (type == ZMAX_INTEGER || type == ZMAX_COUNTER || type == ZMAX_GAUGE)
      result = CX_SendResponse(oid->subids, oid->count, 0, type, integer, nullptr, 0);
    else
      result = CX_SendResponse(oid->subids, oid->count, 0, type, 0, value, length < 0 ? 0 : (length > ZMAX_MAX_VALUE ? ZMAX_MAX_VALUE : length));
    break;
  }
  // The only kind here that tells the master which SNMP error to report: 8, for example, for a
  // value that is too long.
  case ZMAX_RESERVE1: {
    const int error = checkSet(oid, CX_RequestValueType(), length);
    result = error == SNMP_ERR_NOERROR ? CX_SendResponse(oid->subids, oid->count, 0, ZMAX_INTEGER, 0, nullptr, 0)
                                       : errorAnswer(error);
    break;
  }
  case ZMAX_UNDO:
    // Any flag other than 0 makes do_set drop the queued requests without sending them.
    do_set(255);
    result = CX_SendResponse(oid->subids, oid->count, 0, ZMAX_INTEGER, 0, nullptr, 0);
    break;
  default:
    result = CX_SendResponse(oid->subids, oid->count, 0, ZMAX_INTEGER, 0, nullptr, 0);
    break;
  }
  return result;
}

// Builds the set request, sends it to the agent that owns the object and waits for its consent. On
// 0 the message is in set_Q and *tag names the item's type; on -1 nothing was queued. A value
// longer than the item is cut in the caller's buffer.
int do_set_validate(const zrvoid *oid, int32_t integer, unsigned char *bytes, int *length, int *tag) {
  obj *object = nullptr;
  int item = -1;
  if (get_mib_obj(oid, &object, &item) != 0 || object == nullptr) return -1;
  item_info *info = obj_item(object, item);
  // Checked again here, so that a commit is refused even when no reserve1 came before it.
  if (info == nullptr || info->state == ZRV_STATE_DISABLED || info->access == ZRV_ACCESS_RD) {
    std::free(object);
    return -1;
  }
  // Indexed by the item type, so the order must follow the ZRV_ITEM values; the test below keeps
  // larger types out of the table.
  static const int kTags[] = {ZRV_COUNTER_TYPE, ZRV_INTEGER_TYPE, ZRV_OCTET_PRIM_TYPE, ZRV_OCTET_PRIM_TYPE,
                              ZRV_OBJECT_ID_TYPE, ZRV_IP_ADDR_PRIM_TYPE, ZRV_GAUGE_TYPE};
  if (info->type > ZRV_ITEM_GAUGE) {
    agentlog_fprintf(stderr, "Unrecognized info->type: %d\n", info->type);
    std::free(object);
    return -1;
  }
  *tag = kTags[info->type];
  const unsigned char *value = bytes;
  int valueLength = *length;
  unsigned char whole[4];
  // These items take the request's integer field as four bytes in machine order, and the value
  // bytes are ignored.
  if (info->type == ZRV_ITEM_UNSIGNED || info->type == ZRV_ITEM_SIGNED) {
    std::memcpy(whole, &integer, 4);
    value = whole;
    valueLength = 4;
  } else if (valueLength > info->max_length) {
    // Keeps what fits. A 40-byte text for an item of 16 becomes 16 bytes, the last of them
    // overwritten with the closing zero.
    valueLength = info->max_length;
    if (info->type == ZRV_ITEM_STRING && valueLength > 0) bytes[valueLength - 1] = 0;
  }
  int size = 0;
  agentmsg *message = zrv_make_set_request(object->name, object->owner, 1, item, value, valueLength, &size);
  // Saved before the object is freed, because the send below needs it as the message type.
  const int owner = object->owner;
  std::free(object);
  if (message == nullptr) return -1;
  // The agent's answer is addressed to main_pid, the type awaitAnswer receives. Refusal and
  // timeout look the same here, and the message is freed in both cases.
  if (peer_send_msg(owner, MBOX_SET_REQUEST, message, size, 1, main_pid) != 0) {
    std::free(message);
    return -1;
  }
  // From here the queue owns the message, and do_set frees it.
  insert_Q(&set_Q, message, Q_TAIL);
  return 0;
}

// Empties set_Q in the order of arrival: flag 0 sends the second phase first, any other flag only
// frees the messages.
int do_set(int flag) {
  while (auto *message = static_cast<agentmsg *>(remove_Q(&set_Q, Q_HEAD))) {
    if (flag == 0) {
      auto *request = reinterpret_cast<set_request *>(message + 1);
      request->phase = 2;
      // The type still holds the owner written by the first send, so the same message goes back to
      // the same agent.
      peer_send_msg(message->type, MBOX_SET_REQUEST, message, request->total, 1, main_pid);
    }
    std::free(message);
  }
  return 0;
}

int route_msg(const char *text) {
  // peek_Q moves the cursor on through its address, so a disabled command can be skipped with
  // continue and the loop ends when the cursor runs out.
  for (qnode *cursor = command_Q; cursor != nullptr;) {
    auto *command = static_cast<zma_command *>(peek_Q(&command_Q, &cursor, Q_PEEK_FORWARD));
    if (command == nullptr) break;
    if (!command->enabled) continue;
    // The first command that fails stops the mail to those after it.
    if (send_mail(command->text, text) != 0) return -1;
  }
  return 0;
}

int do_trap(const agentmsg *message, int size) {
  // Comes first, because the code below reads the record's name, items and text by the offsets
  // found in the message.
  if (zrv_check_trap_record(message, size) != 0) {
    agentlog_fprintf(stderr, "do_trap: malformed trap message dropped\n");
    return -1;
  }
  char *mail = format_unix_mail(zrv_trap_record_text(message));
  if (mail != nullptr) {
    // The result is not used, so a mail that fails does not hold back the SNMP trap.
    route_msg(mail);
    std::free(mail);
  }
  return do_snmp_trap(message);
}

// The session structure takes a callback; SNMPv1 traps are not answered, so there is nothing to do
// in it.
int zrv_snmp_trap_callback(int, netsnmp_session *, int, netsnmp_pdu *, void *) { return 1; }

netsnmp_session *snmp_open_trap_session(const char *host, const char *community_text) {
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  std::string peer = host;
  // A host without a port gets the standard trap port: "sink" becomes "sink:162", while
  // "sink:1162" stays as it is.
  if (peer.find(':') == std::string::npos) peer += ":162";
  session.peername = const_cast<char *>(peer.c_str());
  session.community = reinterpret_cast<u_char *>(const_cast<char *>(community_text));
  session.community_len = std::strlen(community_text);
  session.callback = zrv_snmp_trap_callback;
  // snmp_open works on its own copy of the session, so the local structure and the peer string may
  // end with this function. The caller closes the returned session.
  netsnmp_session *s = snmp_open(&session);
  if (s == nullptr) agentlog_fprintf(stderr, "snmp_open_trap_session: snmp_open() call failed\n");
  return s;
}

// Sends one trap to the sinks in turn and stops at the first that fails, so later sinks then get
// nothing. The name, flags, community and sink list are kept from trap to trap.
int do_snmp_trap(const agentmsg *message) {
  const trap_record *t = zrv_trap_record_of(message);
  if (!learnSysName()) return -1;
  learnTrapFlags();
  if (g_trapCommunity == nullptr) g_trapCommunity = find_trap_community();
  if (g_sinkCount == 0) find_trap_hosts_communities(&g_sinkCount, &g_sinkHosts, &g_sinkCommunities);
  if (g_sinkCount == 0) {
    // Logged once per run; having no destination is not an error, and the search is repeated at
    // the next trap.
    if (!g_reportedNoSink) agentlog_fprintf(stderr, "No trap destination (host) is defined in snmpd.conf\n");
    g_reportedNoSink = true;
    return 0;
  }
  std::vector<ItemBinding> items; // the object file is read once per trap
  if (!itemBindings(message, items)) return -1;
  for (int sink = 0; sink < g_sinkCount; ++sink) {
    // Each sink needs its own pdu, because snmp_send frees the one it has sent.
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    if (pdu == nullptr) {
      agentlog_fprintf(stderr, "do_snmp_trap: snmp_pdu_create call returns NULL.\n");
      return -1;
    }
    // Must be on the heap, since freeing the pdu also frees its enterprise OID.
    pdu->enterprise = static_cast<oid *>(netsnmp_memdup(kEnterpriseOid, sizeof kEnterpriseOid));
    pdu->enterprise_length = 7;
    in_addr_t self = get_myaddr();
    std::memcpy(pdu->agent_addr, &self, 4);
    pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
    pdu->specific_type = t->trap_id;
    pdu->time = get_uptime();
    // snmp_add_var takes values as text, integers included.
    char flags[16];
    std::snprintf(flags, sizeof flags, "%d", g_trapFlags);
    if (snmp_add_var(pdu, kSysName, 8, 's', g_sysName.c_str()) != 0) {
      agentlog_fprintf(stderr, "do_snmp_trap: snmp_add_var call failed on sysName.\n");
      snmp_free_pdu(pdu);
      return -1;
    }
    if (snmp_add_var(pdu, kTrapFlags, 11, 'i', flags) != 0) {
      agentlog_fprintf(stderr, "do_snmp_trap: snmp_add_var call failed on zrvHoTrapFlags.\n");
      snmp_free_pdu(pdu);
      return -1;
    }
    if (!addItemBindings(pdu, items)) {
      snmp_free_pdu(pdu);
      return -1;
    }
    // A sink without a community of its own uses the general one.
    const char *c = g_sinkCommunities[sink] != nullptr ? g_sinkCommunities[sink] : g_trapCommunity;
    netsnmp_session *session = snmp_open_trap_session(g_sinkHosts[sink], c);
    if (session == nullptr) {
      agentlog_fprintf(stderr, "do_snmp_trap: snmp_open_trap_session() call failed.\n");
      snmp_free_pdu(pdu);
      return -1;
    }
    // Only with the first sink, so the board gets the trap once, and before snmp_send, after which
    // the pdu no longer exists.
    if (sink == 0) rlb_send_trap(pdu);
    // 0 means the library did not take the pdu, so it is still ours to free; after a success it
    // must not be touched.
    if (snmp_send(session, pdu) == 0) {
      agentlog_fprintf(stderr, "do_snmp_trap: snmp_send() call failed.\n");
      snmp_free_pdu(pdu);
      snmp_close(session);
      return -1;
    }
    snmp_close(session);
  }
  return 0;
}

// A numeric address is taken without a name lookup; anything else is resolved and the first result
// used. Returns 0 with *address set, or -1.
int parse_address(const char *text, struct in_addr *address) {
  if (inet_aton(text, address) != 0) {
    agentlog_fprintf(stderr, "parse_address: address %s is an inet_addr.\n", text);
    return 0;
  }
  addrinfo hints{}, *found = nullptr;
  // Restricts the results to IPv4, which the cast to sockaddr_in below relies on.
  hints.ai_family = AF_INET;
  if (getaddrinfo(text, nullptr, &hints, &found) == 0 && found != nullptr) {
    *address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    agentlog_fprintf(stderr, "parse_address: address %s is an known hostname.\n", text);
    return 0;
  }
  agentlog_fprintf(stderr, "parse_address: unknown host: %s\n", text);
  return -1;
}

// Lays the trap out for the board: a 52-byte head, then for each binding its type, number of name
// words, number of value bytes, the name and the value, without padding. A binding with 8 name
// numbers and 5 bytes of text takes 12 + 32 + 5 = 49 bytes, 101 in all. Returns the total, or -1
// if it does not fit.
int rlb_trap_build(const netsnmp_pdu *pdu, unsigned char *buffer, int size) {
  std::vector<unsigned char> out;
  int bindings = 0;
  for (const netsnmp_variable_list *v = pdu->variables; v != nullptr; v = v->next_variable) {
    std::vector<unsigned char> value;
    int type = v->type;
    switch (v->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      put32(value, static_cast<uint32_t>(*v->val.integer));
      // Counters and gauges are sent as plain integers; time ticks keep their own type.
      if (v->type == ASN_COUNTER || v->type == ASN_GAUGE) type = ASN_INTEGER;
      break;
    case ASN_OBJECT_ID:
      // The library's numbers are wider on 64-bit systems: three of them occupy 24 bytes there and
      // become 12 here.
      for (size_t i = 0; i < v->val_len / sizeof(oid); ++i) put32(value, static_cast<uint32_t>(v->val.objid[i]));
      break;
    default:
      value.assign(v->val.string, v->val.string + v->val_len);
    }
    put32(out, static_cast<uint32_t>(type));
    put32(out, static_cast<uint32_t>(v->name_length));
    // The size after conversion, not val_len, since the two differ for integers and OIDs on 64-bit
    // systems.
    put32(out, static_cast<uint32_t>(value.size()));
    for (size_t i = 0; i < v->name_length; ++i) put32(out, static_cast<uint32_t>(v->name[i]));
    out.insert(out.end(), value.begin(), value.end());
    ++bindings;
  }
  // The head is 8 bytes of 16-bit words, four 32-bit words (16) and seven enterprise numbers (28),
  // together 52.
  const size_t total = 52 + out.size();
  // The total must also fit the 16-bit word that opens the message.
  if (buffer == nullptr || total > static_cast<size_t>(size) || total > 0xFFFF) return -1;
  std::vector<unsigned char> head;
  const uint16_t words[4] = {static_cast<uint16_t>(total), 0, 14, 0};
  head.resize(8);
  std::memcpy(head.data(), words, 8);
  put32(head, 6);
  put32(head, static_cast<uint32_t>(pdu->specific_type));
  put32(head, static_cast<uint32_t>(bindings));
  put32(head, 7);
  for (oid o : kEnterpriseOid) put32(head, static_cast<uint32_t>(o));
  std::memcpy(buffer, head.data(), head.size());
  std::memcpy(buffer + head.size(), out.data(), out.size());
  return static_cast<int>(total);
}

// Fills the caller's buffer, which must have room for 100 bytes. Returns 0, or the result of the
// last failed call.
int GetRLBStatus(int node, unsigned char *answer) {
  // The first word is the length of the query itself, four words of 2 bytes, as it is in the
  // trap's head.
  uint16_t query[4] = {8, 0, 2, 0};
  rlb_request request{query, sizeof query, answer, 100};
  int rc = -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    rc = hwio_ioctl(node, RLB_IOCTL, &request);
    // Only a busy driver is asked again, five calls at most and without a pause between them.
    if (rc == 0 || errno != EBUSY) break;
  }
  return rc;
}

// Looks for the board at its driver node first and creates a channel only if the node reports no
// known class. The node stays open even then, so a result of 0 can come with a usable node. The
// caller closes whatever was opened.
int initializeRemoteLumara(ZRVCI_HANDLE *handle, int *node) {
  RLBClass = 0;
  *handle = nullptr;
  *node = hwio_open(RLB_NODE, O_RDWR);
  if (*node >= 0) {
    unsigned char answer[100] = {};
    // Byte 68 of the status decides: 1 gives class 3 and 2 gives class 4; any other value goes on
    // to the channel.
    if (GetRLBStatus(*node, answer) == 0 && (answer[68] == 1 || answer[68] == 2)) {
      RLBClass = answer[68] == 1 ? 3 : 4;
      return RLBClass;
    }
  }
  ZrvCiInitialize(0);
  char name[ZRVCI_NAME_SIZE];
  if (ZrvCiCreate(name, handle, 10, 4096, 10, 4096, 0, nullptr) == 0) RLBClass = 5;
  else *handle = nullptr;
  return RLBClass;
}

// The class found by the latest initializeRemoteLumara, which rlb_send_trap repeats for each trap;
// 0 before the first one.
int getRLBClass(void) { return RLBClass; }

} // extern "C"
