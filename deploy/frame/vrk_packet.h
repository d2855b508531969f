// Deployment packets: operation codes, return codes, item types, and bounded item reading and
// writing over the transport's tokeniser.
#ifndef ZRV_DEPLOY_VRK_PACKET_H
#define ZRV_DEPLOY_VRK_PACKET_H

#include "vrk_transport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zrv::deploy {

// Operation codes.
enum : uint32_t {
  VRK_REGISTER = 1,
  VRK_SHUTDOWN = 2,
  VRK_ENABLE_DEBUG = 4,
  VRK_DISABLE_DEBUG = 5,
  VRK_IS_OPCODE_SUPPORTED = 6,
  VRK_UPDATE_COMMAND_LINE_PARMS = 9,
  VRK_BASE_SECURITY_SUBFAMILY_SUPPORT = 1000,
  VRK_VERIFY_ROOT_ACCESS = 1001,
  VRK_LOGOFF = 1002,
  VRK_LOGIN = 1003,
  VRK_MAKE_SAMBA_CONNECTION = 1101,
  VRK_CLOSE_SAMBA_CONNECTION = 1102,
  VRK_MAKE_SSH_CONNECTION = 1201,
  VRK_WRITE_SSH_CONNECTION = 1202,
  VRK_CLOSE_SSH_CONNECTION = 1203,
  VRK_MAKE_NFS_CONNECTION = 1401,
  VRK_CLOSE_NFS_CONNECTION = 1402,
  VRK_MAKE_FTP_CONNECTION = 1501,
  VRK_WRITE_FTP_CONNECTION = 1502,
  VRK_CLOSE_FTP_CONNECTION = 1503,
  VRK_LOCATE_FILE = 1801,
  VRK_LOCATE_DIRECTORY = 1802,
  VRK_LOCATE_LIBRARY_FILE = 1803,
  VRK_OUTPUT_DATA = 2001,
  VRK_LOG_DATA = 2002,
  VRK_PROMPT_FOR_USER_PASSWORD = 2101,
  VRK_PROMPT_FOR_STRING = 2201,
  VRK_PROMPT_FOR_NUMBER = 2202,
  VRK_PROMPT_FOR_YES_NO = 2207,
  VRK_GET_LOG_FILE_NAME = 2401,
  VRK_GET_RSLC_INFORMATION_FROM_GUI = 2601,
  VRK_GET_TQZ_INFORMATION_FROM_GUI = 2602,
  VRK_PRECONFIGURE_PRODUCT = 3001,
  VRK_UPDATE_PRECONFIGURATION = 3002,
  VRK_IS_PRECONFIGURATION_REQUIRED = 3003,
  VRK_POSTCONFIGURE_PRODUCT = 3101,
  VRK_UPDATE_POSTCONFIGURATION = 3102,
  VRK_IS_POSTCONFIGURATION_REQUIRED = 3103,
  VRK_QUERY_USER_FOR_CONFIGURATION_DATA = 3201,
  VRK_GET_TQZ_INFORMATION = 3202,
  VRK_REDHAT_RPM_INSTALL = 5301,
  VRK_DEBIAN_RPM_INSTALL = 5302,
};

// Return codes.
enum : int32_t {
  VRK_SUCCESS = 0,
  VRK_NO_BUFFER = -1,
  VRK_INPUT_FILE_ERROR = -101,
  VRK_OPCODE_NOT_SUPPORTED = -103,
  VRK_NO_RESULT = -106,
  VRK_OUT_OF_MEMORY = -111,
  VRK_ALREADY_INITIALISED = -115,
  VRK_OPCODE_SUPPORTED = -118,
  VRK_NO_SEQUENCE = -119,
  VRK_NO_PENDING_REPLY = -120,
  VRK_BAD_DESCRIPTION = -713,
  VRK_SILENT_PRECONFIG_MISSING = -1403,
  VRK_SILENT_POSTCONFIG_MISSING = -1404,
  VRK_BAD_STRUCTURE_TYPE = -1405,
  VRK_PRECONFIG_ALREADY_SET = -1406,
  VRK_PRECONFIG_NEEDS_USER = -1407,
  VRK_POSTCONFIG_ALREADY_SET = -1408,
  VRK_POSTCONFIG_NEEDS_USER = -1409,
  VRK_ENTRY_TOO_LONG = -1410,
  VRK_ENTRY_TOO_SHORT = -1411,
  VRK_ENTRY_BAD_CHARACTERS = -1412,
  VRK_NO_CONFIGURATION_INFO = -1413,
  VRK_ENVIRONMENT_NOT_SET = -3005,
  VRK_INSTALL_EXIT_1 = -3703,
  VRK_PRECONFIG_UNAVAILABLE = -3707,
  VRK_POSTCONFIG_UNAVAILABLE = -3708,
};

// Item and structure type codes.
enum : uint32_t {
  ITEM_BOOL = 201,
  ITEM_BYTE = 202,
  ITEM_USHORT_REJECTED = 203,
  ITEM_ULONG = 204,
  ITEM_SCHAR = 205,
  ITEM_SSHORT_REJECTED = 206,
  ITEM_SLONG = 207,
  ITEM_STRING = 208,
  STRUCT_PREREQUISITE = 301,
  STRUCT_POSTREQUISITE = 302,
  STRUCT_PRECONFIGURATION = 303,
  STRUCT_POSTCONFIGURATION = 304,
  STRUCT_END = 999,
  SUBTYPE_ENVIRONMENT_VARIABLE = 9,
};

// The transport operations, bound from the loaded library (or linked directly in unit tests).
struct Transport {
  OpenVRKTransport_fn open = nullptr;
  CloseVRKTransport_fn close = nullptr;
  ReceiveVRKDataAsyncRaw_fn receive = nullptr;
  SendVRKDataRaw_fn send = nullptr;
  Tokenize_fn tokenize = nullptr;
  DeTokenize_fn detokenize = nullptr;
  DeTokenizeWithOffset_fn detokenizeWithOffset = nullptr;
  VRKTransportDescriptor_fn descriptor = nullptr;
};
Transport &transport();

// One packet: the header and an 8192-byte data buffer, zero beyond DataLength.
struct Packet {
  VRK_HEADER_PACKET header{};
  std::vector<unsigned char> data = std::vector<unsigned char>(VRK_MAX_DATA, 0);
  int length() const { return header.DataLength; }
};

// A value as it travels: its type word, its length word and the value.
struct StringItem {
  uint32_t type = 0;
  uint32_t length = 0;
  std::string value;
};
struct WordItem {
  uint32_t type = 0;
  uint32_t length = 0;
  uint32_t value = 0;
};
struct BoolItem {
  uint32_t type = 0;
  uint32_t length = 0;
  bool value = false;
};

// Serialises items into at most VRK_MAX_DATA bytes; ok() turns false when they do not fit.
class ItemWriter {
public:
  ItemWriter &word(uint32_t v);
  ItemWriter &u32(uint32_t v) { return word(ITEM_ULONG).word(4).word(v); }
  ItemWriter &boolean(bool v);
  ItemWriter &str(const std::string &s);  // (208, length + 1, s)
  ItemWriter &str(uint32_t type, uint32_t length, const std::string &s);
  ItemWriter &chr(char c);
  bool ok() const { return ok_; }
  const std::vector<unsigned char> &bytes() const { return bytes_; }
  int size() const { return static_cast<int>(bytes_.size()); }

private:
  void put(const unsigned char *p, int n);
  std::vector<unsigned char> bytes_;
  bool ok_ = true;
};

// Reads items from a packet's data, never past its DataLength. A read that would go past it, or
// past a string's terminator inside it, turns ok() false and yields zero values from then on.
class ItemReader {
public:
  ItemReader(const unsigned char *data, int length, int offset = 0);
  explicit ItemReader(const Packet &p) : ItemReader(p.data.data(), p.header.DataLength) {}
  bool ok() const { return ok_; }
  int offset() const { return offset_; }
  bool atEnd() const { return offset_ >= length_; }
  void skip(uint32_t n);
  uint32_t word();
  unsigned char byte();
  std::string string();
  WordItem wordItem();
  BoolItem boolItem();
  StringItem stringItem();

private:
  bool advance(int next);
  const unsigned char *data_;
  int length_;
  int offset_;
  bool ok_ = true;
};

// VRK_REGISTER_PACKET: the registration record and the manager's answer to it.
struct RegistrationRecord {
  WordItem opCode;
  BoolItem OverrideExisting, AllowOverride;
  StringItem SubServiceName, SendConnectionName, ReceiveConnectionName;
};
// Reads a registration record from a packet's data; false when its items run past the data.
bool readRegistrationRecord(const Packet &p, RegistrationRecord &out);

// The install description of opCodes 3001-3003, 3101-3103, 3201, 5301 and 5302.
struct InstallDescription {
  WordItem handle;
  BoolItem HasPrerequisites, RequiresPreConfiguration, RequiresPreCompilation,
      RequiresPostConfiguration, RequiresPostCompilation, HasPostrequisites,
      ComponentRequiresReboot;
  WordItem FailureReason;
  StringItem FailureReasonString, ComponentFileName, ComponentName, ComponentDescription,
      ComponentVersion, InstallCommand, ConfigurationInputFileName, ConfigurationOutputFileName;
};
// Reads the fixed part; returns the offset of the structures (positive), or -1 when the data is
// missing or runs out.
int parseInstallDescription(const Packet &p, InstallDescription &out);

// The operation code's name ("VRK_LOCATE_FILE"), or "UNKNOWN".
const char *opCodeName(uint32_t opCode);

// Opcodes whose packets may carry passwords or configuration values: their strings are masked in
// every trace and dump.
bool carriesSecrets(uint32_t opCode);
// One '*' per character.
std::string masked(const std::string &s);

}  // namespace zrv::deploy

#endif
