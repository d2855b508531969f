/*
 * Fetches, walks and sets one SNMP variable at a time over a session opened once per process.
 * SNMPHostConnect opens that session and also stores it in SNMPObject::mSession, so the calls that
 * take no session work only after it has succeeded. An SNMPObject keeps a private binding; each
 * request goes out in a fresh one-element list, whose answer is copied back through Take before
 * the list is freed. Set reads the variable first, because the type in the answer decides how the
 * new text is parsed.
 */
#include "snmp_session.h"

#include "exceptions.h"
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The peer managers' reading of snmpd.conf (their SNMP client); its header brings in net-snmp,
// whose function snmp_error would hide the agent's error class here.
extern "C" const char *zrv_local_agent_address(void);

SNMPSession *SNMPObject::mSession = nullptr;

namespace {

// A one-element list holding a copy of the binding with its value cleared to NULL.
bool requestList(const vb &binding, RFC1157VarBindList &list) {
  list.len = 1;
  list.list = static_cast<vb *>(std::calloc(1, sizeof(vb)));
  if (list.list == nullptr) return false;
  list.list[0].type = ASN_TYPE_NULL;
  // The name is duplicated, so freeing the list later leaves the object's own binding untouched.
  return SnmpUtilOidCpy(&list.list[0].name, &binding.name);
}

} // namespace

SNMPSession::SNMPSession(const std::string &host, const std::string &community, int timeout, int retries)
    : mHost(host), mCommunity(community), mTimeout(timeout <= 11 ? 12 : timeout), mRetries(retries <= 2 ? 3 : retries) {
  // Opens with the adjusted members, not the arguments: a time-out of 5 with 1 retry is passed on
  // as 12 and 3. When the constructor throws, the destructor does not run, and there is no handle
  // to close.
  mSession = SnmpMgrOpen(mHost.c_str(), mCommunity.c_str(), mTimeout, mRetries);
  // The failure text names the host only: the community is a secret.
  if (mSession == nullptr)
    ExceptionThrow(GetInternationalString(IDS_SNMP_CONNECT_ERR) + mHost, 82, "SNMPSession",
                   static_cast<snmp_error *>(nullptr));
}

SNMPSession::~SNMPSession() {
  if (mSession != nullptr) SnmpMgrClose(mSession);
}

SNMPObject::SNMPObject(const AsnObjectIdentifier &id) {
  SnmpUtilOidCpy(&mBinding.name, &id);
  mBinding.type = ASN_TYPE_NULL;
  // Fixed for the object's lifetime. GetNext replaces the name by longer ones, and this length
  // still marks where the original identifier ends: 4 for 1.3.6.1.
  mBaseLength = mBinding.name.idLength;
}

SNMPObject::~SNMPObject() { SnmpUtilVarBindFree(&mBinding); }

// The caller frees the list and must judge the status itself: true only says that SnmpMgrRequest
// succeeded. A null session fails before a list is built.
bool SNMPObject::Request(SNMPSession *session, int type, RFC1157VarBindList &list, int &status) {
  if (session == nullptr || !requestList(mBinding, list)) return false;
  int index = 0;
  return SnmpMgrRequest(session->Session(), type, &list, &status, &index);
}

// Copies first and frees second, so a failed copy leaves the old binding in place. The final
// assignment hands the copy's allocations to mBinding; freeing the copy as well would release them
// twice.
bool SNMPObject::Take(const vb &answer) {
  vb copy{};
  if (!SnmpUtilVarBindCpy(&copy, &answer)) {
    SnmpUtilVarBindFree(&copy);
    return false;
  }
  SnmpUtilVarBindFree(&mBinding);
  mBinding = copy;
  return true;
}

bool SNMPObject::Get(SNMPSession *session) {
  RFC1157VarBindList list{};
  int status = 0;
  bool ok = Request(session, SNMP_REQ_GET, list, status);
  // Take runs before the status is looked at, so with a positive status the call returns false
  // although the binding already holds the answer.
  if (ok) ok = Take(list.list[0]) && status <= 0;
  SnmpUtilVarBindListFree(&list);
  return ok;
}

// One step of a walk. Success moves the object's own name to the answer, so the next call
// continues from there; failure, including an answer outside the subtree, keeps binding and index
// as they were. For an object made for 1.3.6, an answer named 1.3.6.5.2 gives the index "5.2".
bool SNMPObject::GetNext(SNMPSession *session) {
  RFC1157VarBindList list{};
  int status = 0;
  bool ok = Request(session, SNMP_REQ_GETNEXT, list, status) && status == 0;
  if (!ok) {
    SnmpUtilVarBindListFree(&list);
    return false;
  }
  const vb &answer = list.list[0];
  // The answer must still lie under the identifier the object was made for.
  AsnObjectIdentifier base{mBaseLength, mBinding.name.ids};
  // A shorter name cannot lie under the base, so the length is tested before the parts are
  // compared. The base only borrows the binding's array and must not be freed.
  ok = ok && answer.name.idLength >= mBaseLength && SnmpUtilOidNCmp(&answer.name, &base, mBaseLength) == 0;
  if (ok) {
    std::string index;
    for (uint32_t i = mBaseLength; i < answer.name.idLength; ++i)
      index += (i > mBaseLength ? "." : "") + std::to_string(answer.name.ids[i]);
    ok = Take(answer);
    if (ok) mIndex = index;
  }
  SnmpUtilVarBindListFree(&list);
  return ok;
}

bool SNMPObject::Set(SNMPSession *session, const std::string &value) {
  if (!Get(mSession) || mBinding.type == ASN_TYPE_NULL) return false;
  // An unchanged value succeeds without a SET being sent. The comparison is on text, so "0x10"
  // differs from a stored 16 and is sent.
  if (Value() == value) return true;
  RFC1157VarBindList list{};
  list.len = 1;
  list.list = static_cast<vb *>(std::calloc(1, sizeof(vb)));
  if (list.list == nullptr) return false;
  bool ok = SnmpUtilOidCpy(&list.list[0].name, &mBinding.name);
  // The type must be in place before VarBindValue runs, since that switches on it.
  list.list[0].type = mBinding.type;
  ok = ok && VarBindValue(&list.list[0], value);
  int status = 0, index = 0;
  ok = ok && session != nullptr && SnmpMgrRequest(session->Session(), SNMP_REQ_SET, &list, &status, &index);
  if (ok) ok = Take(list.list[0]) && status <= 0;
  SnmpUtilVarBindListFree(&list);
  return ok;
}

std::string SNMPObject::ValueText(const vb &b) {
  char hex[8];
  std::string out;
  switch (b.type) {
  case ASN_TYPE_INTEGER:
    return std::to_string(b.value.number);
  case ASN_TYPE_COUNTER:
  case ASN_TYPE_GAUGE:
  case ASN_TYPE_TIMETICKS:
    return std::to_string(b.value.unsigned32);
  case ASN_TYPE_OCTETSTRING:
    // Built from the stored length, so zero bytes inside the string are kept.
    return std::string(reinterpret_cast<const char *>(b.value.string.stream), b.value.string.length);
  case ASN_TYPE_NULL:
    return "NULL";
  case ASN_TYPE_OBJECTIDENTIFIER:
    // Dotted decimal, the form the set path reads back.
    for (uint32_t i = 0; i < b.value.object.idLength; ++i) out += (i ? "." : "") + std::to_string(b.value.object.ids[i]);
    return out;
  case ASN_TYPE_IPADDRESS:
    for (uint32_t i = 0; i < b.value.string.length && i < 4; ++i)
      out += (i ? "." : "") + std::to_string(b.value.string.stream[i]);
    return out;
  case ASN_TYPE_OPAQUE:
    for (uint32_t i = 0; i < b.value.string.length; ++i) {
      std::snprintf(hex, sizeof hex, "<0x%02X>", b.value.string.stream[i]);
      out += hex;
    }
    return out;
  default:
    return "Invalid Type";
  }
}

bool SNMPObject::VarBindValue(vb *b, const std::string &text) {
  // A value reaches SNMP only as a value of the binding's type: a text that is no number of 32
  // bits, no dotted address or longer than the set buffer is refused before any PDU is built.
  switch (b->type) {
  case ASN_TYPE_INTEGER:
  case ASN_TYPE_COUNTER:
  case ASN_TYPE_GAUGE:
  case ASN_TYPE_TIMETICKS: {
    if (text.empty()) return false;
    char *end = nullptr;
    // The conversion functions set errno on overflow but never reset it, so an old error would
    // refuse a good number.
    errno = 0;
    const bool negative = b->type == ASN_TYPE_INTEGER && text[0] == '-';
    // Base 0 takes decimal, 0x hexadecimal and leading-zero octal: "010" is 8. An unsigned result
    // beyond the long long range turns negative in the cast and is refused by the v < 0 test.
    long long v = negative ? std::strtoll(text.c_str(), &end, 0) : static_cast<long long>(std::strtoull(text.c_str(), &end, 0));
    if (*end != '\0' || errno != 0 || text[0] == '+' || (!negative && text[0] == '-')) return false;
    if (negative ? v < INT32_MIN : (v < 0 || v > static_cast<long long>(UINT32_MAX))) return false;
    // Both union members share this storage, so the line serves INTEGER too: -5 is stored as
    // 4294967291 and reads back through number as -5.
    b->value.unsigned32 = static_cast<uint32_t>(v);
    return true;
  }
  case ASN_TYPE_OCTETSTRING:
  case ASN_TYPE_IPADDRESS:
  case ASN_TYPE_OPAQUE: {
    std::string bytes = text;
    if (b->type == ASN_TYPE_IPADDRESS) {
      unsigned char octets[4];
      if (!SnmpMgrStrToIP(text.c_str(), octets)) return false;
      bytes.assign(reinterpret_cast<const char *>(octets), 4);
    }
    if (bytes.size() > kMaxSetText) return false;
    if (b->value.string.dynamic == 1) std::free(b->value.string.stream);
    // Reset straight after the free, so a failed allocation below does not leave the binding with
    // a released pointer.
    b->value.string = {nullptr, 0, 0};
    auto *copy = static_cast<unsigned char *>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    b->value.string = {copy, static_cast<uint32_t>(bytes.size()), 1};
    return true;
  }
  default:
    return false;
  }
}

// The first successful open wins: later calls return the same session, and their time-out and
// retries have no effect. The host argument serves only the error text when no community can be
// read. That case throws, whereas a failed open is caught and returns null, and the next call
// tries again.
SNMPSession *DataAcquisition::SNMPHostConnect(const std::string &host, const std::string &community, int timeout,
                                              int retries) {
  static std::string sHost;
  static std::string sSecurity;
  static bool sWritable = false;
  static SNMPSession *mCrntSession = nullptr;
  if (sSecurity.empty() && !GetCommunityString(sSecurity, sWritable))
    ExceptionThrow(GetInternationalString(IDS_SNMP_CONNECT_ERR) + host, 100, "DataAcquisition",
                   static_cast<snmp_error *>(nullptr));
  // The local agent at the address the peer managers use for it (snmpd.conf's agentaddress,
  // else 127.0.0.1 at port 161). Read after the community: the configuration is read once.
  if (sHost.empty()) {
    sHost = zrv_local_agent_address();
    if (sHost.empty()) sHost = GetSystemInfoString(IDS_SNMP_COMPUTER);
  }
  (void)community;
  if (mCrntSession == nullptr) {
    try {
      mCrntSession = new SNMPSession(sHost, sSecurity, timeout, retries);
    } catch (const snmp_error &) {
      mCrntSession = nullptr;
    }
  }
  mSession = mCrntSession;
  SNMPObject::mSession = mSession;
  return mSession;
}
