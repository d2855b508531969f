/*
 * Packs typed items into packet data and reads them back, with the shared transport doing the
 * encoding and decoding. An item is a type word, a length word and a value. Writer and reader each
 * keep a failure flag that nothing here sets back, so a caller can chain many steps and test once
 * at the end. The record parsers rely on this: they read the fields in wire order and look at the
 * flag only after the last one. The closing helpers give opcodes printable names and tell traces
 * which packets need their strings masked.
 */
#include "vrk_packet.h"

#include <cstring>

namespace zrv::deploy {

// Built on the first call, which C++ makes thread-safe, and returned by reference, so all callers
// work on the same object.
Transport &transport() {
  static Transport t;
  return t;
}

// Appends all n bytes or none: with 2 bytes of room, n = 2 fits and n = 3 sets the failure flag.
void ItemWriter::put(const unsigned char *p, int n) {
  // The sign test must come first. Cast to size_t, -1 would wrap, and 10 bytes held plus -1 would
  // pass as 9.
  if (n < 0 || bytes_.size() + static_cast<size_t>(n) > VRK_MAX_DATA) {
    ok_ = false;
    return;
  }
  bytes_.insert(bytes_.end(), p, p + n);
}

ItemWriter &ItemWriter::word(uint32_t v) {
  unsigned char scratch[VRK_MAX_DATA];
  put(scratch, transport().tokenize(scratch, "%U", v));
  return *this;
}

// The length word is 1 because the value takes a single byte, which boolItem() reads back with
// byte().
ItemWriter &ItemWriter::boolean(bool v) {
  unsigned char scratch[VRK_MAX_DATA];
  put(scratch, transport().tokenize(scratch, "%U%U%B", ITEM_BOOL, 1u, v ? 1 : 0));
  return *this;
}

ItemWriter &ItemWriter::str(const std::string &s) {
  // The declared length counts the terminating zero, so "abc" is sent with length 4.
  return str(ITEM_STRING, static_cast<uint32_t>(s.size() + 1), s);
}

// Writes `length` as the caller gives it, without comparing it with the size of s.
ItemWriter &ItemWriter::str(uint32_t type, uint32_t length, const std::string &s) {
  unsigned char scratch[VRK_MAX_DATA];
  if (s.size() >= VRK_MAX_DATA) {
    ok_ = false;
    return *this;
  }
  put(scratch, transport().tokenize(scratch, "%U%U%S", type, length, s.c_str()));
  return *this;
}

ItemWriter &ItemWriter::chr(char c) {
  unsigned char scratch[8];
  put(scratch, transport().tokenize(scratch, "%C", static_cast<int>(c)));
  return *this;
}

ItemReader::ItemReader(const unsigned char *data, int length, int offset)
    : data_(data), length_(length), offset_(offset) {
  if (data_ == nullptr || length_ < 0 || length_ > VRK_MAX_DATA || offset_ < 0) ok_ = false;
}

// Takes the offset the transport reports after decoding an item. One that is negative or past
// length_ fails the reader and leaves offset_ where it was; one equal to length_ is valid and
// means the data is used up.
bool ItemReader::advance(int next) {
  if (next < 0 || next > length_) {
    ok_ = false;
    return false;
  }
  offset_ = next;
  return true;
}

void ItemReader::skip(uint32_t n) {
  if (!ok_) return;
  // Comparing n with the bytes left, instead of adding first, keeps a huge n from overflowing the
  // int offset. With length 100 and offset 90, skip(10) ends at 100 and skip(11) fails.
  if (n > static_cast<uint32_t>(length_ - offset_))
    ok_ = false;
  else
    offset_ += static_cast<int>(n);
}

// Returns 0 on failure, which is also a legal value, so only the failure flag tells the two apart.
uint32_t ItemReader::word() {
  uint32_t v = 0;
  if (!ok_ || !advance(transport().detokenizeWithOffset(data_, "%U", offset_, &v))) return 0;
  return v;
}

unsigned char ItemReader::byte() {
  unsigned char v = 0;
  if (!ok_ || !advance(transport().detokenizeWithOffset(data_, "%X", offset_, &v))) return 0;
  return v;
}

std::string ItemReader::string() {
  if (!ok_) return {};
  // A string inside the 8192-byte buffer is shorter than the buffer, so this always holds it.
  std::vector<char> s(VRK_MAX_DATA, 0);
  if (!advance(transport().detokenizeWithOffset(data_, "%S", offset_, s.data()))) return {};
  return std::string(s.data());
}

// Each read moves the offset, so these statements must stay in wire order. The length is stored
// but not checked.
WordItem ItemReader::wordItem() {
  WordItem i;
  i.type = word();
  i.length = word();
  i.value = word();
  return i;
}

BoolItem ItemReader::boolItem() {
  BoolItem i;
  i.type = word();
  i.length = word();
  // Any nonzero byte counts as true.
  i.value = byte() != 0;
  return i;
}

// The string ends where the transport stops decoding, not where the length word says, and the next
// item starts there.
StringItem ItemReader::stringItem() {
  StringItem i;
  i.type = word();
  i.length = word();
  i.value = string();
  return i;
}

// On false, `out` has still been overwritten: fields from the failed read onward hold zeros, false
// or empty strings.
bool readRegistrationRecord(const Packet &p, RegistrationRecord &out) {
  ItemReader r(p);
  out.opCode = r.wordItem();
  out.OverrideExisting = r.boolItem();
  out.AllowOverride = r.boolItem();
  out.SubServiceName = r.stringItem();
  out.SendConnectionName = r.stringItem();
  out.ReceiveConnectionName = r.stringItem();
  return r.ok();
}

// Returns the offset just after the last string, so a caller can go on reading from there, or -1
// on failure. With no data it returns before touching d; a later failure leaves d partly filled.
int parseInstallDescription(const Packet &p, InstallDescription &d) {
  if (p.header.DataLength <= 0) return -1;
  ItemReader r(p);
  d.handle = r.wordItem();
  // The order of this list is the order on the wire, as it is for the strings below; moving an
  // entry would put values in the wrong fields.
  for (BoolItem *b : {&d.HasPrerequisites, &d.RequiresPreConfiguration, &d.RequiresPreCompilation,
                      &d.RequiresPostConfiguration, &d.RequiresPostCompilation,
                      &d.HasPostrequisites, &d.ComponentRequiresReboot})
    *b = r.boolItem();
  d.FailureReason = r.wordItem();
  for (StringItem *s : {&d.FailureReasonString, &d.ComponentFileName, &d.ComponentName,
                        &d.ComponentDescription, &d.ComponentVersion, &d.InstallCommand,
                        &d.ConfigurationInputFileName, &d.ConfigurationOutputFileName})
    *s = r.stringItem();
  return r.ok() ? r.offset() : -1;
}

const char *opCodeName(uint32_t opCode) {
  struct Name {
    uint32_t code;
    const char *name;
  };
  static constexpr Name names[] = {
      {VRK_REGISTER, "VRK_REGISTER"},
      {VRK_SHUTDOWN, "VRK_SHUTDOWN"},
      {VRK_ENABLE_DEBUG, "VRK_ENABLE_DEBUG"},
      {VRK_DISABLE_DEBUG, "VRK_DISABLE_DEBUG"},
      {VRK_IS_OPCODE_SUPPORTED, "VRK_IS_OPCODE_SUPPORTED"},
      {VRK_UPDATE_COMMAND_LINE_PARMS, "VRK_UPDATE_COMMAND_LINE_PARMS"},
      {VRK_BASE_SECURITY_SUBFAMILY_SUPPORT, "VRK_BASE_SECURITY_SUBFAMILY_SUPPORT"},
      {VRK_VERIFY_ROOT_ACCESS, "VRK_VERIFY_ROOT_ACCESS"},
      {VRK_LOGOFF, "VRK_LOGOFF"},
      {VRK_LOGIN, "VRK_LOGIN"},
      {VRK_MAKE_SAMBA_CONNECTION, "VRK_MAKE_SAMBA_CONNECTION"},
      {VRK_CLOSE_SAMBA_CONNECTION, "VRK_CLOSE_SAMBA_CONNECTION"},
      {VRK_MAKE_SSH_CONNECTION, "VRK_MAKE_SSH_CONNECTION"},
      {VRK_WRITE_SSH_CONNECTION, "VRK_WRITE_SSH_CONNECTION"},
      {VRK_CLOSE_SSH_CONNECTION, "VRK_CLOSE_SSH_CONNECTION"},
      {VRK_MAKE_NFS_CONNECTION, "VRK_MAKE_NFS_CONNECTION"},
      {VRK_CLOSE_NFS_CONNECTION, "VRK_CLOSE_NFS_CONNECTION"},
      {VRK_MAKE_FTP_CONNECTION, "VRK_MAKE_FTP_CONNECTION"},
      {VRK_WRITE_FTP_CONNECTION, "VRK_WRITE_FTP_CONNECTION"},
      {VRK_CLOSE_FTP_CONNECTION, "VRK_CLOSE_FTP_CONNECTION"},
      {VRK_LOCATE_FILE, "VRK_LOCATE_FILE"},
      {VRK_LOCATE_DIRECTORY, "VRK_LOCATE_DIRECTORY"},
      {VRK_LOCATE_LIBRARY_FILE, "VRK_LOCATE_LIBRARY_FILE"},
      {VRK_OUTPUT_DATA, "VRK_OUTPUT_DATA"},
      {VRK_LOG_DATA, "VRK_LOG_DATA"},
      {VRK_PROMPT_FOR_USER_PASSWORD, "VRK_PROMPT_FOR_USER_PASSWORD"},
      {VRK_PROMPT_FOR_STRING, "VRK_PROMPT_FOR_STRING"},
      {VRK_PROMPT_FOR_NUMBER, "VRK_PROMPT_FOR_NUMBER"},
      {VRK_PROMPT_FOR_YES_NO, "VRK_PROMPT_FOR_YES_NO"},
      {VRK_GET_LOG_FILE_NAME, "VRK_GET_LOG_FILE_NAME"},
      {VRK_GET_RSLC_INFORMATION_FROM_GUI, "VRK_GET_RSLC_INFORMATION_FROM_GUI"},
      {VRK_GET_TQZ_INFORMATION_FROM_GUI, "VRK_GET_TQZ_INFORMATION_FROM_GUI"},
      {VRK_PRECONFIGURE_PRODUCT, "VRK_PRECONFIGURE_PRODUCT"},
      {VRK_UPDATE_PRECONFIGURATION, "VRK_UPDATE_PRECONFIGURATION"},
      {VRK_IS_PRECONFIGURATION_REQUIRED, "VRK_IS_PRECONFIGURATION_REQUIRED"},
      {VRK_POSTCONFIGURE_PRODUCT, "VRK_POSTCONFIGURE_PRODUCT"},
      {VRK_UPDATE_POSTCONFIGURATION, "VRK_UPDATE_POSTCONFIGURATION"},
      {VRK_IS_POSTCONFIGURATION_REQUIRED, "VRK_IS_POSTCONFIGURATION_REQUIRED"},
      {VRK_QUERY_USER_FOR_CONFIGURATION_DATA, "VRK_QUERY_USER_FOR_CONFIGURATION_DATA"},
      {VRK_GET_TQZ_INFORMATION, "VRK_GET_TQZ_INFORMATION"},
      {VRK_REDHAT_RPM_INSTALL, "VRK_REDHAT_RPM_INSTALL"},
      {VRK_DEBIAN_RPM_INSTALL, "VRK_DEBIAN_RPM_INSTALL"},
  };
  // A linear search; the result points to a string literal, so it stays valid and must not be
  // freed.
  for (const auto &n : names)
    if (n.code == opCode) return n.name;
  return "UNKNOWN";
}

// A code not listed here gives false, so a new one whose data holds passwords or configuration
// values has to be added.
bool carriesSecrets(uint32_t opCode) {
  switch (opCode) {
    case VRK_PROMPT_FOR_USER_PASSWORD:
    case VRK_GET_RSLC_INFORMATION_FROM_GUI:
    case VRK_GET_TQZ_INFORMATION_FROM_GUI:
    case VRK_GET_TQZ_INFORMATION:
    case VRK_PRECONFIGURE_PRODUCT:
    case VRK_UPDATE_PRECONFIGURATION:
    case VRK_IS_PRECONFIGURATION_REQUIRED:
    case VRK_POSTCONFIGURE_PRODUCT:
    case VRK_UPDATE_POSTCONFIGURATION:
    case VRK_IS_POSTCONFIGURATION_REQUIRED:
    case VRK_QUERY_USER_FOR_CONFIGURATION_DATA:
    case VRK_REDHAT_RPM_INSTALL:
    case VRK_DEBIAN_RPM_INSTALL:
      return true;
    default:
      return false;
  }
}

// Keeps the length in bytes: "abc" becomes "***" and an empty string stays empty.
std::string masked(const std::string &s) { return std::string(s.size(), '*'); }

}  // namespace zrv::deploy
