// The NIC agent's command line, OID search tree and request handler.
#include "nic_agent.h"

#include "nic_table.h"
#include "peer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// On unless "-t NOT_OK" clears it, which matches the default that the usage text states.
int32_t nic_traps_enabled = 1;

namespace {

// These three stay empty until nic_serve() sets them, and a request that arrives earlier gets the
// failure answer. They point to the caller's data, which must outlive the serving.
const struct variable7 *g_table = nullptr;
int g_count = 0;
const nic_search_node *g_tree = nullptr;
// Names in the table and tree are relative to these eight words. The request handler strips the
// first eight words of a request, and answerGetnext() puts them back.
const uint32_t kPrefix[8] = {1, 3, 6, 1, 4, 1, 52807, 18};
constexpr unsigned kMaxName = 127;

// The answer for a request that yields nothing: it carries no OID, only the type for "no value".
void failure() { CX_SendResponse(nullptr, 0, 0, ZMAX_NO_VALUE, 0, "", 0); }

// The zmaX answer type of a variable's ASN.1 tag; 0 when the link cannot carry it.
int answerType(u_char tag) {
  switch (tag) {
  case ASN_INTEGER: return ZMAX_INTEGER;
  case ASN_OCTET_STR: return ZMAX_BYTES;
  case ASN_OBJECT_ID: return ZMAX_OID;
  case ASN_IPADDRESS: return ZMAX_IPADDRESS;
  case ASN_COUNTER: return ZMAX_COUNTER;
  case ASN_GAUGE: return ZMAX_GAUGE;
  default: return 0;
  }
}

// Sends a value read by a handler with the given OID.
void sendValue(const uint32_t *name, int count, int type, const u_char *value, size_t length) {
  if (type == ZMAX_INTEGER || type == ZMAX_COUNTER || type == ZMAX_GAUGE) {
    long v = 0;
    // Copies no more than the handler supplied into a zeroed long, then narrows to 32 bits. On a
    // little-endian machine with 8-byte longs, a 4-byte -1 becomes 0xFFFFFFFF in v, and the
    // narrowing gives -1 again.
    std::memcpy(&v, value, length < sizeof v ? length : sizeof v);
    CX_SendResponse(name, count, 0, type, static_cast<int32_t>(v), nullptr, 0);
  } else if (type == ZMAX_OID) {
    // The link carries OID words of 32 bits while `oid` may be wider, so each word is converted
    // singly. With an 8-byte oid, a value of 24 bytes is 3 words and goes out as 12 bytes. Words
    // beyond the buffer are cut off.
    uint32_t words[ZMAX_MAX_VALUE / 4];
    size_t n = length / sizeof(oid);
    if (n > ZMAX_MAX_VALUE / 4) n = ZMAX_MAX_VALUE / 4;
    for (size_t i = 0; i < n; ++i) {
      oid w;
      std::memcpy(&w, value + i * sizeof w, sizeof w);
      words[i] = static_cast<uint32_t>(w);
    }
    CX_SendResponse(name, count, 0, type, 0, words, static_cast<int>(4 * n));
  } else {
    CX_SendResponse(name, count, 0, type, 0, value, static_cast<int>(length));
  }
}

} // namespace

void nic_usage(const char *program) {
  std::fprintf(stderr, "USAGE %s: \n", program);
  std::fprintf(stderr, "  -p arg : Poll frequency in seconds (default %d)\n", NIC_DEFAULT_POLL);
  std::fprintf(stderr, "                                     (minimum %d)\n", NIC_MIN_POLL);
  std::fprintf(stderr, "  -s arg : Allow SNMP set commands:\n");
  std::fprintf(stderr, "             OK     - allow sets (default)\n");
  std::fprintf(stderr, "             NOT_OK - disable sets\n");
  std::fprintf(stderr, "  -t arg : Configure traps:\n");
  std::fprintf(stderr, "             OK     - enable traps (default)\n");
  std::fprintf(stderr, "             NOT_OK - disable traps\n");
}

// Returns -1 below the minimum without touching the current period; otherwise the result is that
// of nic_set_poll_frequency().
int nic_set_poll_time(int seconds) {
  if (seconds < NIC_MIN_POLL) return -1;
  return nic_set_poll_frequency(seconds);
}

// Returns 0 to go on and 1 to stop, which includes "-h". Poll time and traps take effect as they
// are read, even if a later option is then refused.
int nic_options(int argc, char **argv) {
  const char *program = argv[0];
  bool setsAllowed = true;
  // Silences getopt's own messages, so that the texts below are the only ones printed.
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "hp:s:t:")) != -1) {
    switch (c) {
    case 'p': {
      int seconds = std::atoi(optarg);
      if (seconds < NIC_MIN_POLL) {
        std::fprintf(stderr, "%s: Bad poll time argument %d, minimum is %d\n", program, seconds, NIC_MIN_POLL);
        return 1;
      }
      // The minimum has been checked above, so a failure here comes from setting the frequency
      // itself.
      if (nic_set_poll_time(seconds) != 0) {
        std::fprintf(stderr, "%s: Bad poll time argument, %d\n", program, seconds);
        return 1;
      }
      break;
    }
    case 's':
      if (std::strcmp(optarg, "OK") == 0) setsAllowed = true;
      else if (std::strcmp(optarg, "NOT_OK") == 0) setsAllowed = false;
      else {
        std::fprintf(stderr, "%s: Bad set argument: %s\n", program, optarg);
        return 1;
      }
      break;
    case 't':
      if (std::strcmp(optarg, "OK") == 0) nic_traps_enabled = 1;
      else if (std::strcmp(optarg, "NOT_OK") == 0) nic_traps_enabled = 0;
      else {
        std::fprintf(stderr, "%s: Bad trap argument: %s\n", program, optarg);
        return 1;
      }
      break;
    case 'h':
      nic_usage(program);
      return 1;
    // An option that lacks its argument also lands here, because getopt returns '?' for it too.
    default:
      std::fprintf(stderr, "%s: Unknown command line option: %c\n", program, optopt);
      nic_usage(program);
      return 1;
    }
  }
  // Applied after the loop, so the last "-s" decides: "-s NOT_OK -s OK" leaves sets allowed.
  if (!setsAllowed) nic_disable_sets();
  return 0;
}

// Builds a tree indexed by OID number: child s of a node sits at children[s - 1]. The table must
// be in ascending OID order, because the numbers skipped between two entries are pointed at the
// later one. Returns 1 if the tree is already filled or memory runs out.
int nic_build_search_tree(nic_search_node *tree, const struct variable7 *table, int count) {
  if (tree->children != nullptr || tree->variable != nullptr) return 1;
  tree->variable = count > 0 ? &table[0] : nullptr;
  for (int e = 0; e < count; ++e) {
    nic_search_node *node = tree;
    for (int i = 0; i < table[e].namelen; ++i) {
      const uint32_t s = static_cast<uint32_t>(table[e].name[i]);
      // Numbers start at 1 in the child arrays, so a 0 has no slot and ends the path.
      if (s == 0) break;
      if (node->child_count < s) {
        // realloc may move the children, but `node` lies in its parent's array and stays valid. On
        // failure the old array is still attached to the node.
        auto *grown = static_cast<nic_search_node *>(std::realloc(node->children, sizeof(nic_search_node) * s));
        if (grown == nullptr) {
          std::fprintf(stderr, "ERROR: out of memory, %s,%d\n", "zmanicd", __LINE__);
          return 1;
        }
        // Fills just the new slots, leaving existing subtrees alone. With entries 1.1 and 1.3, the
        // second grows the array from 1 to 3 slots, and both 2 and 3 lead to 1.3, so a search for
        // 1.2 starts at 1.3.
        for (uint32_t k = node->child_count; k < s; ++k) grown[k] = {0, nullptr, &table[e]};
        node->children = grown;
        node->child_count = s;
      }
      node = &node->children[s - 1];
    }
  }
  return 0;
}

// Keeps the pointers without copying. `tree` must have been built from this same table, since
// findValue() compares the tree's variables with the table's last entry.
void nic_serve(const struct variable7 *table, int count, const nic_search_node *tree) {
  g_table = table;
  g_count = count;
  g_tree = tree;
}

namespace {

// The variable that holds `name` (or, for a getnext, the next one that has an instance after it)
// and its value; null when there is none. A getnext leaves the name answered in `name`.
u_char *findValue(oid *name, size_t &nameLength, int exact, const struct variable7 *&candidate, size_t &valueLength,
                  WriteMethod *&writer) {
  const nic_search_node *node = g_tree;
  // Follows the name as deep as the tree goes. Instance numbers beyond the column usually have no
  // node, so the walk ends early and the last node reached names the variable to ask.
  for (size_t i = 0; i < nameLength; ++i) {
    const uint32_t s = static_cast<uint32_t>(name[i]);
    if (s == 0 || s > node->child_count) break;
    node = &node->children[s - 1];
  }
  candidate = node->variable;
  valueLength = 0;
  writer = nullptr;
  auto *vp = reinterpret_cast<struct variable *>(const_cast<struct variable7 *>(candidate));
  u_char *value = candidate->findVar(vp, name, &nameLength, exact, &valueLength, &writer);
  // A getnext that finds no further instance in this variable moves on to the following table
  // entry and asks from that entry's own name. The comparison with the last entry keeps the step
  // inside the table; an exact request does not move.
  if (value == nullptr && !exact && candidate != &g_table[g_count - 1]) {
    ++candidate;
    nameLength = candidate->namelen;
    for (size_t i = 0; i < nameLength; ++i) name[i] = candidate->name[i];
    vp = reinterpret_cast<struct variable *>(const_cast<struct variable7 *>(candidate));
    // Clears what the first handler may have set, so that the writer belongs to the variable
    // finally returned.
    writer = nullptr;
    value = candidate->findVar(vp, name, &nameLength, exact, &valueLength, &writer);
  }
  return value;
}

// Answers the getnext of `name` (below the tree's prefix), which then holds the name answered;
// false when the error answer went instead (the end of the tree, or a value the link cannot carry).
bool answerGetnext(oid *name, size_t &nameLength) {
  const struct variable7 *candidate = nullptr;
  size_t valueLength = 0;
  WriteMethod *writer = nullptr;
  const u_char *value = findValue(name, nameLength, 0, candidate, valueLength, writer);
  const int type = value != nullptr ? answerType(candidate->type) : 0;
  const size_t total = 8 + nameLength;
  // Type 0 covers both a missing value and a tag the link cannot carry. The length is tested
  // before the copy because `answer` has room for ZMAX_MAX_OID words.
  if (type == 0 || total > ZMAX_MAX_OID) {
    failure();
    return false;
  }
  uint32_t answer[ZMAX_MAX_OID];
  std::memcpy(answer, kPrefix, sizeof kPrefix);
  for (size_t i = 0; i < nameLength; ++i) answer[8 + i] = static_cast<uint32_t>(name[i]);
  sendValue(answer, static_cast<int>(total), type, value, valueLength);
  return true;
}

// Further answers a master may ask of a getnext, at most.
constexpr int32_t kMaxReadAhead = ZMAX_MAX_READ_AHEAD;

} // namespace

// Handles one request: a getnext goes its own way, while a get and the phases of a set look up the
// exact instance. The first eight words are taken as the prefix without being compared.
int nic_request_callback(const uint32_t *oid_words, int count, int, int kind, int32_t integer,
                         const unsigned char *bytes, int length) {
  const int n = count - 8;
  // The unsigned comparison rejects both ends at once: a count of 7 gives n = -1, which becomes a
  // huge number. n = 0, the bare prefix, is accepted.
  if (static_cast<unsigned>(n) > kMaxName) {
    std::fprintf(stderr, "ERROR: bad OID length (%d,%d), %d, %s,%d\n", n, n, kMaxName + 1, "zmanicd", __LINE__);
    failure();
    return 0;
  }
  if (g_tree == nullptr || g_table == nullptr) {
    failure();
    return 0;
  }
  oid name[MAX_OID_LEN] = {};
  size_t nameLength = static_cast<size_t>(n);
  for (int i = 0; i < n; ++i) name[i] = oid_words[8 + i];
  if (kind == ZMAX_GETNEXT) {
    // The master may ask for read-ahead in the integer field (unused by a getnext): that many
    // further answers, each the getnext of the one before, follow at once, up to the end of the
    // tree, so that the repetitions of a GETBULK cost one round trip.
    const int32_t readAhead = integer < 0 ? 0 : (integer > kMaxReadAhead ? kMaxReadAhead : integer);
    // Only the first answer decides the return value. If a later one fails, its error answer ends
    // the series and the request still counts as served.
    if (!answerGetnext(name, nameLength)) return 0;
    // The work is in the condition: each call leaves the name it answered in `name`, from which
    // the next one continues. A read-ahead of 3 gives at most four answers.
    for (int32_t i = 0; i < readAhead && answerGetnext(name, nameLength); ++i) {
    }
    return 1;
  }
  const struct variable7 *candidate = nullptr;
  size_t valueLength = 0;
  WriteMethod *writer = nullptr;
  // A set phase needs this lookup too, as the same handler call supplies the writer. An instance
  // without a value is therefore refused before any phase runs.
  u_char *value = findValue(name, nameLength, 1, candidate, valueLength, writer);
  if (value == nullptr) {
    failure();
    return 0;
  }
  const int type = answerType(candidate->type);
  if (type == 0) {
    failure();
    return 0;
  }
  if (kind == ZMAX_GET) {
    sendValue(oid_words, count, type, value, valueLength);
    return 1;
  }
  // No writer means the variable is read-only. The error code travels in the integer field, along
  // with the OID that was asked.
  if (writer == nullptr) {
    CX_SendResponse(oid_words, count, 0, ZMAX_INTEGER, SNMP_ERR_READONLY, "", 4);
    return 1;
  }
  // Translates the link's phase numbers to those the write methods expect. Any other kind of
  // request fails here.
  int phase;
  switch (kind) {
  case ZMAX_RESERVE1: phase = RESERVE1; break;
  case ZMAX_RESERVE2: phase = RESERVE2; break;
  case ZMAX_ACTION: phase = ACTION; break;
  case ZMAX_COMMIT: phase = COMMIT; break;
  case ZMAX_UNDO: phase = UNDO; break;
  case ZMAX_FREE: phase = FREE; break;
  default:
    failure();
    return 0;
  }
  int32_t requestInteger = integer;
  const bool byInteger = candidate->type == ASN_INTEGER || candidate->type == ASN_COUNTER ||
                         candidate->type == ASN_BIT_STR || candidate->type == ASN_OBJECT_ID;
  // Integer-like values arrive in the request's integer field and the rest in `bytes`. The writer
  // gets a pointer to a local copy, which is valid only during the call.
  u_char *setValue = byInteger ? reinterpret_cast<u_char *>(&requestInteger) : const_cast<u_char *>(bytes);
  const int result = writer(phase, setValue, candidate->type, static_cast<size_t>(length & 0xFF), nullptr, name, nameLength);
  // A nonzero result is the writer's error code and goes to the master in place of a value.
  if (result != 0) {
    CX_SendResponse(nullptr, 0, 0, ZMAX_INTEGER, result, "", 4);
    return 0;
  }
  // Uses the pointer found before the writer ran; the variable is not looked up again.
  sendValue(oid_words, count, type, value, valueLength);
  return 1;
}
