// The QLogic access core (qlapi_core.h): the private instance table, the shared instance
// database under its semaphore, and one operation per driver call.
#include "qlapi_core.h"

#include "host_path.h"
#include "owned_ipc.h"
#include "hwio.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Finds the machine's QLogic adapters, keeps them in a private table, records them in a file that
// other processes can map, and wraps each driver request in a function. qlapi_load_lib fills the
// table driver by driver, then qlapi_open_database adds the entries to the file under a System V
// semaphore. Requests take their header from qlapi_init_ext_ioctl, which looks up the driver's
// instance number in the table, and go out through hwio_ioctl. The table is packed from slot 0 and
// ends at the first empty phys_path, a rule the lookups and the count rely on.
#define QLAPI_EXPORT __attribute__((visibility("default")))

extern "C" {
QLAPI_EXPORT qlapi_priv_db_t api_priv_data[QLAPI_MAX_INSTANCES];
QLAPI_EXPORT int32_t last_handle_used = 0;
// Stays 1 until qlapi_load_lib meets ENOSYS while opening the database; after that the library
// works from the private table alone.
QLAPI_EXPORT uint8_t api_use_database = 1;
// -1 means no semaphore is held open. It can be set while api_shared_data is still null, when the
// semaphore was obtained but the file could not be opened or mapped.
QLAPI_EXPORT int32_t api_dbupdate_sem_id = -1;
QLAPI_EXPORT int32_t api_shm_fildes = -1;
QLAPI_EXPORT qlapi_shared_t *api_shared_data = nullptr;
}

namespace {

// Probed in this order, which also fixes the instance numbers: adapters of a later driver follow
// those of the earlier ones.
const char *const kDrivers[] = {"qla2x00", "qla2200", "qla2300"};

// FC-AL loop id (0-126) to arbitrated-loop physical address.
constexpr uint8_t kAlpaOfLoopId[127] = {
    0xEF, 0xE8, 0xE4, 0xE2, 0xE1, 0xE0, 0xDC, 0xDA, 0xD9, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1, 0xCE,
    0xCD, 0xCC, 0xCB, 0xCA, 0xC9, 0xC7, 0xC6, 0xC5, 0xC3, 0xBC, 0xBA, 0xB9, 0xB6, 0xB5, 0xB4, 0xB3,
    0xB2, 0xB1, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA5, 0xA3, 0x9F, 0x9E, 0x9D, 0x9B,
    0x98, 0x97, 0x90, 0x8F, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7C, 0x7A, 0x79, 0x76, 0x75, 0x74, 0x73,
    0x72, 0x71, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x67, 0x66, 0x65, 0x63, 0x5C, 0x5A, 0x59, 0x56,
    0x55, 0x54, 0x53, 0x52, 0x51, 0x4E, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x47, 0x46, 0x45, 0x43, 0x3C,
    0x3A, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2E, 0x2D, 0x2C, 0x2B, 0x2A, 0x29, 0x27, 0x26,
    0x25, 0x23, 0x1F, 0x1E, 0x1D, 0x1B, 0x18, 0x17, 0x10, 0x0F, 0x08, 0x04, 0x02, 0x01, 0x00};
constexpr uint16_t kMaxLoopId = 126;
static_assert(sizeof kAlpaOfLoopId == kMaxLoopId + 1, "one AL_PA per loop id");

constexpr uint8_t kReportLuns = 0xA0, kReadCapacity = 0x25;
constexpr uint32_t kMaxSense = 256;
constexpr unsigned kFallbackLuns = 255;

// Checks the range only; a slot in range may still be empty, which its phys_path tells.
bool validInstance(int inst) { return inst >= 0 && inst < QLAPI_MAX_INSTANCES; }

// The result says only whether the ioctl itself went through. The driver's verdict is in
// header->Status, so callers have to look at both.
int call(int fd, unsigned long code, EXT_IOCTL *header) { return hwio_ioctl(fd, code, header); }

// A header with a request part, then the call; the ioctl's result.
int callWith(int fd, unsigned long code, uint16_t subcode, void *request, uint32_t request_len,
             void *response, uint32_t response_len, int inst, EXT_IOCTL *header) {
  // Must come first, because it zeroes the whole header, the request fields included.
  if (qlapi_init_ext_ioctl(subcode, response, response_len, inst, header) != 0) return 1;
  header->RequestAdr = request;
  header->RequestLen = request_len;
  return call(fd, code, header);
}

// Copies at most size - 1 characters of text into out, the rest of out zero.
void storeText(char *out, size_t size, const char *text) {
  std::memset(out, 0, size);
  // Stops at size - 1 characters, so the zero fill above leaves at least one terminator however
  // long the text is.
  if (size > 0) std::memcpy(out, text, strnlen(text, size - 1));
}

void clearInstance(int inst) { api_priv_data[inst] = qlapi_priv_db_t{}; }

// The shared record holds the host number in 8 bits, so the private one is narrowed the same way
// before comparing: host 258 is stored, and matched, as 2.
bool sameRecord(const qlapi_shared_t &s, const qlapi_priv_db_t &p) {
  return std::strncmp(s.phys_path, p.phys_path, sizeof s.phys_path) == 0 &&
         s.host_no == uint8_t(p.host_no);
}

// Records every private instance in the mapped database that is not there yet.
void recordInstances(qlapi_shared_t *db) {
  // The caller holds the semaphore. Each instance walks the records from 0 and stops at its own
  // record or at the first empty one, which it takes; so a repeated call adds no duplicates. With
  // every record taken by others, the instance is left out.
  for (int i = 0; i < QLAPI_MAX_INSTANCES && api_priv_data[i].phys_path[0]; ++i) {
    for (int r = 0; r < QLAPI_MAX_INSTANCES; ++r) {
      if (db[r].phys_path[0] == 0) {
        storeText(db[r].phys_path, sizeof db[r].phys_path, api_priv_data[i].phys_path);
        db[r].host_no = uint8_t(api_priv_data[i].host_no);
        break;
      }
      if (sameRecord(db[r], api_priv_data[i])) break;
    }
  }
}

// The existing database file: a regular file of the database's size owned by this user, reached
// without following a link. Anything else is refused (-1).
int openExisting(const char *path) {
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The checks are made on the open descriptor, not on the path, so they apply to the very file
  // that will be mapped. A wrong size matters because access to a mapping beyond the end of its
  // file raises SIGBUS.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_size != off_t(QLAPI_DATABASE_SIZE)) {
    close(fd);
    // Anything but ENOENT will do here: qlapi_open_database creates a new file only on ENOENT, and
    // a refused file must not lead there. It also replaces whatever close left in errno.
    errno = EPERM;
    return -1;
  }
  return fd;
}

int createDatabase(const char *path) {
  // O_EXCL makes the call fail if the path has come into being since openExisting looked, instead
  // of writing zeros over another file's records.
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  fchmod(fd, 0644); // the database's own mode, whatever the process's umask
  static const qlapi_shared_t empty[QLAPI_MAX_INSTANCES] = {};
  const char *p = reinterpret_cast<const char *>(empty);
  size_t left = sizeof empty;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) {
      close(fd);
      // A partly written file would be refused by openExisting for its size on every later run, so
      // it is removed.
      unlink(path);
      return -1;
    }
    p += n;
    left -= size_t(n);
  }
  return fd;
}

qlapi_shared_t *mapDatabase(int fd) {
  // MAP_SHARED makes stores visible to the other processes that map the file; a private mapping
  // would keep the records to this one.
  void *m = mmap(nullptr, QLAPI_DATABASE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return m == MAP_FAILED ? nullptr : static_cast<qlapi_shared_t *>(m);
}

// A discovered port or target: on a loop (no fabric device, loop id 0-126) byte 3 of its id
// becomes the AL_PA of its loop id.
template <class Record>
int queryDiscovered(int fd, int inst, int index, uint16_t subcode, Record *record,
                    EXT_IOCTL *header) {
  if (qlapi_init_ext_ioctl(subcode, record, sizeof *record, inst, header) != 0) return 1;
  // The header's Instance normally selects the adapter, but here it carries the index of the port
  // or target. HbaSelect still holds the driver's instance number from the initialisation.
  header->Instance = uint16_t(index);
  int rc = call(fd, QL_IOCTL_QUERY, header);
  // The record is touched only when the driver filled it. For example, loop id 0 puts 0xEF in
  // Id[3] and loop id 126 puts 0x00; a larger id would run past the table and leaves Id as it
  // came.
  if (rc == 0 && header->Status == QL_STATUS_OK && !(record->Type & QL_DISC_TYPE_FABRIC) &&
      record->LoopID <= kMaxLoopId)
    record->Id[3] = kAlpaOfLoopId[record->LoopID];
  return rc;
}

} // namespace

extern "C" {

QLAPI_EXPORT int qlapi_sem_key(void) {
  const char *text = std::getenv("ZRV_QLSDM_SEM_KEY");
  if (text == nullptr || *text == 0) return QLAPI_DEFAULT_SEM_KEY;
  char *end = nullptr;
  // Base 0 accepts decimal, 0x and octal forms, so "0x10" gives 16.
  long key = std::strtol(text, &end, 0);
  // Text without a number, trailing characters, values below 1 and values over 31 bits all give
  // the default. Key 0 is IPC_PRIVATE, with which each process would get a semaphore of its own
  // and nothing would be shared.
  if (end == text || *end != 0 || key <= 0 || key > 0x7FFFFFFF) return QLAPI_DEFAULT_SEM_KEY;
  return int(key);
}

QLAPI_EXPORT void qlapi_database_path(char *out, unsigned size) {
  const char *text = std::getenv("ZRV_QLSDM_DATABASE");
  // Only an absolute path replaces the default; a relative one would depend on each process's
  // working directory.
  zrv_host_path(text && *text == '/' ? text : QLAPI_DEFAULT_DATABASE, out, size);
}

QLAPI_EXPORT int qlapi_init_ext_ioctl(uint16_t subcode, void *response, uint32_t response_len,
                                      int inst, EXT_IOCTL *header) {
  if (header == nullptr) return 1;
  std::memset(header, 0, sizeof *header);
  std::memcpy(header->Signature, QL_SIGNATURE, 4);
  header->AddrMode = QL_ADDR_MODE;
  header->Version = QL_VERSION;
  header->SubCode = subcode;
  // The driver counts its adapters from 0 on its own, so the table index has to be translated. An
  // index out of range gives driver instance 0 rather than an error.
  uint16_t drvr = validInstance(inst) ? api_priv_data[inst].drvr_inst : 0;
  header->Instance = drvr;
  header->ResponseAdr = response;
  header->ResponseLen = response_len;
  header->HbaSelect = drvr;
  header->VendorSpecificData = QL_VENDOR_DATA;
  return 0;
}

QLAPI_EXPORT int qlapi_status_ok(const EXT_IOCTL *h) {
  // A transfer shorter or longer than the buffer still counts as answered; the amount moved has to
  // be read from ResponseLen.
  return h->Status == QL_STATUS_OK || h->Status == QL_STATUS_DATA_UNDERRUN ||
         h->Status == QL_STATUS_DATA_OVERRUN;
}

QLAPI_EXPORT int qlapi_set_instance(int fd, uint16_t drvr_inst, int inst, EXT_IOCTL *header) {
  if (qlapi_init_ext_ioctl(0, nullptr, 0, inst, header) != 0) return 1;
  // Replaces the number taken from the table with the one asked for. On success qlapi_open_device
  // reads the host number from HbaSelect of this same header.
  header->Instance = drvr_inst;
  return call(fd, QL_IOCTL_SET_INSTANCE, header);
}

QLAPI_EXPORT int qlapi_get_driver_specifics(int fd, int inst, void *buffer, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_DRIVER_SPECIFICS, 0, nullptr, 0, buffer, QL_DRIVER_SPECIFICS_SIZE,
                  inst, header);
}

QLAPI_EXPORT int qlapi_query_hbanode(int fd, int inst, EXT_HBA_NODE *node, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_QUERY, QL_SC_QUERY_HBA_NODE, nullptr, 0, node, sizeof *node, inst,
                  header);
}

QLAPI_EXPORT int qlapi_query_hbaport(int fd, int inst, EXT_HBA_PORT *port, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_QUERY, QL_SC_QUERY_HBA_PORT, nullptr, 0, port, sizeof *port, inst,
                  header);
}

QLAPI_EXPORT int qlapi_query_discport(int fd, int inst, int index, EXT_DISC_PORT *port,
                                      EXT_IOCTL *header) {
  return queryDiscovered(fd, inst, index, QL_SC_QUERY_DISC_PORT, port, header);
}

QLAPI_EXPORT int qlapi_query_disctgt(int fd, int inst, int index, EXT_DISC_TARGET *target,
                                     EXT_IOCTL *header) {
  return queryDiscovered(fd, inst, index, QL_SC_QUERY_DISC_TGT, target, header);
}

QLAPI_EXPORT int qlapi_query_chip(int fd, int inst, EXT_CHIP *chip, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_QUERY, QL_SC_QUERY_CHIP, nullptr, 0, chip, sizeof *chip, inst,
                  header);
}

QLAPI_EXPORT int qlapi_async_event_reg(int fd, int inst, uint32_t on, EXT_IOCTL *header) {
  uint32_t request[2] = {on ? 1u : 0u, 0};
  return callWith(fd, QL_IOCTL_AEN_REG, 0, request, sizeof request, nullptr, 0, inst, header);
}

QLAPI_EXPORT int qlapi_async_event_get(int fd, int inst, void *buffer, uint32_t *length,
                                       EXT_IOCTL *header) {
  // *length goes in as the size of the buffer and comes back as the driver's ResponseLen; when the
  // ioctl fails it keeps its value.
  int rc = callWith(fd, QL_IOCTL_AEN_GET, 0, nullptr, 0, buffer, *length, inst, header);
  if (rc == 0) *length = header->ResponseLen;
  return rc;
}

QLAPI_EXPORT int qlapi_get_statistics(int fd, int inst, void *buffer, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_STATISTICS, QL_SC_STAT_ADAPTER, nullptr, 0, buffer,
                  QL_STATISTICS_SIZE, inst, header);
}

QLAPI_EXPORT int qlapi_get_port_statistics(int fd, int inst, void *request, void *buffer,
                                           EXT_IOCTL *header) {
  // The request part is always sent as 16 bytes, so the caller has to supply that many.
  return callWith(fd, QL_IOCTL_STATISTICS, QL_SC_STAT_PORT, request, 16, buffer,
                  QL_STATISTICS_SIZE, inst, header);
}

QLAPI_EXPORT int qlapi_get_nvram(int fd, int inst, void *buffer, uint32_t length,
                                 EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_READ_NVRAM, 0, nullptr, 0, buffer, length, inst, header);
}

QLAPI_EXPORT int qlapi_wwpn_to_scsiaddr(int fd, int inst, const uint8_t *name, uint32_t name_len,
                                        uint8_t *answer, EXT_IOCTL *header) {
  // Cleared first, so that a call the driver does not answer leaves zeros and not the caller's old
  // bytes. The caller must provide QL_SCSIADDR_ANSWER_SIZE bytes.
  std::memset(answer, 0, QL_SCSIADDR_ANSWER_SIZE);
  return callWith(fd, QL_IOCTL_WWPN_TO_SCSIADDR, 0, const_cast<uint8_t *>(name), name_len, answer,
                  QL_SCSIADDR_ANSWER_SIZE, inst, header);
}

QLAPI_EXPORT int qlapi_send_ct_passthru(int fd, int inst, void *request, uint32_t request_len,
                                        void *response, uint32_t response_len, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_CT_PASSTHRU, 0, request, request_len, response, response_len, inst,
                  header);
}

QLAPI_EXPORT int qlapi_send_els_passthru(int fd, int inst, void *request, uint32_t request_len,
                                         void *response, uint32_t response_len,
                                         EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_ELS_PASSTHRU, 0, request, request_len, response, response_len,
                  inst, header);
}

QLAPI_EXPORT int qlapi_get_lun_data_list(int fd, int inst, void *buffer, uint32_t length,
                                         EXT_IOCTL *header) {
  uint8_t request[QL_LUN_DATA_REQUEST_SIZE] = {};
  // This request names the adapter in its own first byte as well, in 8 bits, besides the header.
  request[0] = validInstance(inst) ? uint8_t(api_priv_data[inst].drvr_inst) : 0;
  return callWith(fd, QL_IOCTL_LUN_DATA_LIST, 0, request, sizeof request, buffer, length, inst,
                  header);
}

QLAPI_EXPORT int qlapi_send_scsi3pt(int fd, int inst, void *data, uint32_t length,
                                    EXT_FC_SCSI_PASSTHRU *pt, EXT_IOCTL *header) {
  return callWith(fd, QL_IOCTL_SCSI_PASSTHRU, QL_SC_SCSI_BY_FIBRE, pt, sizeof *pt, data, length,
                  inst, header);
}

QLAPI_EXPORT int qlapi_send_scsipt(int fd, int inst, const uint16_t *address, const uint8_t *cdb,
                                   uint32_t cdb_len, void *write_data, uint32_t write_len,
                                   void *read_buf, uint32_t *read_len, uint8_t *sense,
                                   uint32_t *sense_len, uint8_t *scsi_status) {
  // address holds bus, target and LUN in that order. The command is refused before anything is
  // sent when the CDB would not fit the 16 bytes allowed here.
  if (cdb_len > 16) return 1;
  uint32_t asked = sense_len ? std::min(*sense_len, kMaxSense) : 0;
  if (sense && asked) std::memset(sense, 0, asked);
  EXT_SCSI_PASSTHRU pt{};
  pt.Target.ScsiAddr.Bus = address[0];
  pt.Target.ScsiAddr.Target = address[1];
  pt.Target.ScsiAddr.Lun = address[2];
  pt.CdbLength = uint8_t(cdb_len);
  pt.SenseLength = uint16_t(asked);
  std::memcpy(pt.Cdb, cdb, cdb_len);
  void *response;
  uint32_t response_len;
  // Data travels through the header's response fields in both directions; pt.Direction tells the
  // driver which way. A command with both a write and a read buffer is refused.
  if (write_data != nullptr) {
    if (read_buf != nullptr) return 1;
    pt.Direction = QL_DIR_DATA_OUT;
    response = write_data;
    response_len = write_len;
  } else {
    pt.Direction = QL_DIR_DATA_IN;
    response = read_buf;
    response_len = read_len ? *read_len : 0;
  }
  EXT_IOCTL h;
  if (callWith(fd, QL_IOCTL_SCSI_PASSTHRU, QL_SC_SCSI_BY_ADDRESS, &pt, sizeof pt, response,
               response_len, inst, &h) != 0)
    return 1;
  // A SCSI status from the device is not a failure of the call: the result is 0 and *scsi_status
  // tells. It is written in that case only, so callers set it to 0 beforehand, as the two
  // functions below do.
  if (!qlapi_status_ok(&h) && h.Status != QL_STATUS_SCSI_STATUS) return 1;
  if (h.Status == QL_STATUS_SCSI_STATUS && scsi_status) *scsi_status = uint8_t(h.DetailStatus);
  // The reported length can only shrink, so it never exceeds the caller's buffer.
  if (read_buf && read_len) *read_len = std::min(*read_len, h.ResponseLen);
  // pt was passed by address, so its sense fields now hold what the driver wrote. Without the flag
  // *sense_len stays as given and the sense buffer holds the zeros from above, so judge sense by
  // its contents, not its length.
  if ((h.DetailStatus & QL_DETAIL_SENSE_VALID) && sense && sense_len) {
    // The driver's sense length is held to the record's area and the caller's buffer.
    uint32_t n = std::min<uint32_t>({pt.SenseLength, asked, sizeof pt.SenseData});
    std::memcpy(sense, pt.SenseData, n);
    *sense_len = n;
  }
  return 0;
}

QLAPI_EXPORT int qlapi_send_scsi_readcap(int fd, int inst, const uint16_t *address, void *buffer,
                                         uint32_t *length, uint8_t *sense, uint32_t *sense_len,
                                         uint8_t *scsi_status) {
  uint8_t cdb[10] = {kReadCapacity};
  // The top three bits of byte 1 take the low three bits of the LUN: LUN 3 gives 0x60, and LUN 9
  // gives 0x20 like LUN 1. The full number travels in the passthrough's address.
  cdb[1] = uint8_t(address[2] << 5);
  return qlapi_send_scsipt(fd, inst, address, cdb, sizeof cdb, nullptr, 0, buffer, length, sense,
                           sense_len, scsi_status);
}

QLAPI_EXPORT int qlapi_send_scsi_rlc(int fd, int inst, const uint16_t *address, void *buffer,
                                     uint32_t *length, uint8_t *sense, uint32_t *sense_len,
                                     uint8_t *scsi_status) {
  uint8_t cdb[12] = {kReportLuns};
  // Kept aside because qlapi_send_scsipt lowers *length to what came back, while the fallback list
  // needs the real size of the buffer.
  uint32_t allocation = *length;
  // The allocation length goes big-endian into bytes 6 to 9: 4096 becomes 00 00 10 00.
  for (int i = 0; i < 4; ++i) cdb[6 + i] = uint8_t(allocation >> (24 - 8 * i));
  // A buffer of its own, so that the sense can be examined below even when the caller asked for
  // none.
  uint8_t own[kMaxSense] = {};
  uint32_t ownLength = sizeof own;
  uint8_t status = 0;
  int rc = qlapi_send_scsipt(fd, inst, address, cdb, sizeof cdb, nullptr, 0, buffer, length, own,
                             &ownLength, &status);
  if (scsi_status) *scsi_status = status;
  if (sense && sense_len) {
    uint32_t n = std::min(*sense_len, ownLength);
    std::memcpy(sense, own, n);
    *sense_len = n;
  }
  // Fixed-format sense for the current command (0x70 without the valid bit) with sense key 5,
  // illegal request: the device does not accept REPORT LUNS in this form. Other outcomes go back
  // to the caller as they are.
  bool illegalRequest = rc == 0 && status != 0 && ownLength >= 3 && (own[0] & 0x7F) == 0x70 &&
                        (own[2] & 0x0F) == 0x05;
  if (!illegalRequest) return rc;
  // The list built from READ CAPACITY: an 8-byte header and one 8-byte entry per LUN that
  // answered, written only as far as the caller's buffer reaches.
  uint8_t *out = static_cast<uint8_t *>(buffer);
  std::memset(out, 0, allocation);
  uint32_t count = 0;
  for (unsigned lun = 0; lun < kFallbackLuns; ++lun) {
    uint16_t at[3] = {address[0], address[1], uint16_t(lun)};
    uint8_t capacity[8];
    uint32_t capLength = sizeof capacity;
    uint8_t capStatus = 0;
    // A LUN that cannot be reached, or answers with a SCSI status, is left out of the list; it
    // does not end the scan, since LUN numbers may have gaps.
    if (qlapi_send_scsi_readcap(fd, inst, at, capacity, &capLength, nullptr, nullptr,
                                &capStatus) != 0 ||
        capStatus != 0)
      continue;
    uint8_t entry[8] = {uint8_t((lun >> 8) & 0x3F), uint8_t(lun & 0xFF)};
    // Counts the LUN even when its entry no longer fits. With a 20-byte buffer the first entry
    // lies at 8 and the second at 16, of which 4 bytes are written.
    uint32_t at8 = 8 + 8 * count++;
    if (at8 < allocation) std::memcpy(out + at8, entry, std::min<uint32_t>(8, allocation - at8));
  }
  uint8_t head[4];
  // The header gives the bytes of the complete list, even if it was cut off, so a caller can see
  // how much room it needs. Three LUNs give 24, stored as 00 00 00 18, and *length becomes 32 if
  // the buffer is that large.
  for (int i = 0; i < 4; ++i) head[i] = uint8_t((8 * count) >> (24 - 8 * i));
  std::memcpy(out, head, std::min<uint32_t>(4, allocation));
  *length = std::min(allocation, 8 + 8 * count);
  // The device's refusal of REPORT LUNS was stored here earlier; the list now stands in for its
  // answer, so the status must read as good.
  if (scsi_status) *scsi_status = 0;
  return 0;
}

QLAPI_EXPORT int qlapi_get_hba_count(uint32_t *count) {
  uint32_t n = 0;
  while (n < QLAPI_MAX_INSTANCES && api_priv_data[n].phys_path[0]) ++n;
  *count = n;
  return 0;
}

QLAPI_EXPORT int qlapi_get_api_inst_by_handle(int handle, int *inst) {
  for (int i = 0; i < QLAPI_MAX_INSTANCES && api_priv_data[i].phys_path[0]; ++i) {
    if (api_priv_data[i].handle == handle) {
      *inst = i;
      return 0;
    }
  }
  *inst = -1;
  return 1;
}

QLAPI_EXPORT int qlapi_get_api_inst_by_drvr_inst(uint16_t drvr_inst, int *inst,
                                                 const char *driver) {
  *inst = -1;
  // The result is 0 whether or not a match exists; a miss shows only as *inst being -1. Numbers
  // are compared in their low 8 bits, and the driver name is needed because each driver counts
  // from 0.
  for (int i = 0; i < QLAPI_MAX_INSTANCES && api_priv_data[i].phys_path[0]; ++i)
    if (std::strncmp(api_priv_data[i].model, driver, sizeof api_priv_data[i].model) == 0 &&
        uint8_t(api_priv_data[i].drvr_inst) == uint8_t(drvr_inst))
      *inst = i;
  return 0;
}

QLAPI_EXPORT int qlapi_get_drvr_inst_by_api_inst(int inst, uint16_t *drvr_inst) {
  uint32_t count = 0;
  qlapi_get_hba_count(&count);
  // An index equal to the count passes the second test and is turned away by the empty phys_path.
  // A miss stores 255 and returns 1.
  if (inst >= 0 && uint32_t(inst) <= count && inst < QLAPI_MAX_INSTANCES &&
      api_priv_data[inst].phys_path[0]) {
    *drvr_inst = uint8_t(api_priv_data[inst].drvr_inst);
    return 0;
  }
  *drvr_inst = 255;
  return 1;
}

QLAPI_EXPORT void qlapi_chg_endian(uint8_t *buffer, uint32_t length) {
  // Reverses the buffer as a whole, not word by word: 01 02 03 04 becomes 04 03 02 01.
  std::reverse(buffer, buffer + length);
}

QLAPI_EXPORT int qlapi_is_wwn_zero(const uint8_t *name) {
  return std::all_of(name, name + 8, [](uint8_t b) { return b == 0; }) ? 1 : 0;
}

QLAPI_EXPORT int qlapi_open_device(uint16_t drvr_inst, int inst, int *fd, const char *path,
                                   uint16_t *host) {
  *fd = -1;
  int handle = hwio_open(path, O_RDWR);
  // There are three outcomes: 0 with a handle, 0 with *fd at -1 when the node cannot be opened or
  // the driver turns the instance down, and 1 when a call fails or the number is too high. Callers
  // must therefore check *fd as well as the result.
  if (handle < 0) return 0;
  EXT_IOCTL h;
  qlapi_init_ext_ioctl(0, nullptr, 0, inst, &h);
  // The Instance returned by the start call is the upper limit for drvr_inst, which is how a scan
  // over rising numbers comes to its end.
  if (call(handle, QL_IOCTL_START, &h) != 0 || h.Status != QL_STATUS_OK || drvr_inst > h.Instance) {
    hwio_close(handle);
    return 1;
  }
  if (qlapi_set_instance(handle, drvr_inst, inst, &h) != 0) {
    hwio_close(handle);
    return 1;
  }
  if (h.Status != QL_STATUS_OK) {
    hwio_close(handle);
    return 0;
  }
  *host = uint16_t(h.HbaSelect & 0xFF);
  last_handle_used = handle;
  *fd = handle;
  return 0;
}

QLAPI_EXPORT int qlapi_find_all_instances(const char *driver, int *index) {
  char path[256];
  std::snprintf(path, sizeof path, "/proc/scsi/%s/HbaApiNode", driver);
  int added = 0, rc = 0;
  // *index is the next free slot and carries over from one driver to the next, while drvr starts
  // at 0 for each driver.
  for (uint16_t drvr = 0; *index < QLAPI_MAX_INSTANCES; ++drvr) {
    int inst = *index;
    clearInstance(inst);
    // Set before the open, because the headers built there read the driver's number from this
    // slot.
    api_priv_data[inst].drvr_inst = drvr;
    int fd = -1;
    uint16_t host = 0;
    rc = qlapi_open_device(drvr, inst, &fd, path, &host);
    if (fd < 0 || rc != 0) {
      // Leaves an empty phys_path behind the last adapter found, which is what ends the table.
      clearInstance(inst);
      break;
    }
    qlapi_priv_db_t &p = api_priv_data[inst];
    // Only now does the slot count as used; a path stored before the open succeeded would show an
    // adapter that is not there.
    storeText(p.phys_path, sizeof p.phys_path, path);
    storeText(p.model, sizeof p.model, driver);
    p.host_no = host;
    EXT_IOCTL h;
    uint8_t specifics[QL_DRIVER_SPECIFICS_SIZE] = {};
    if (qlapi_get_driver_specifics(fd, inst, specifics, &h) == 0 && h.Status == QL_STATUS_OK)
      p.features |= QLAPI_FEATURE_PER_HEADER;
    else
      p.features &= ~QLAPI_FEATURE_PER_HEADER;
    EXT_HBA_NODE node{};
    p.drvr_attr = qlapi_query_hbanode(fd, inst, &node, &h) == 0 && qlapi_status_ok(&h)
                      ? node.DriverAttr
                      : 0;
    // The handle served the discovery only, so last_handle_used, set by qlapi_open_device, must
    // not go on naming it.
    hwio_close(fd);
    last_handle_used = 0;
    ++*index;
    ++added;
  }
  // Once an adapter was found, a failing open merely marks the end of the list. With none found,
  // the code tells an absent driver (0) from a failing one (1).
  return added ? 0 : rc;
}

QLAPI_EXPORT int qlapi_sem_get(int key) {
  // Only a set that root (or this process's user) made and that nobody else may use is taken; one
  // of another user is removed and made afresh.
  const zrv::OwnedIpc set = zrv::ownedSemaphoreSet(key_t(key), 1, 0600, true);
  if (!set.removed.empty())
    std::fprintf(stderr, "libqlsdm: WARNING - semaphore %d was another user's (%s): removed and made afresh.\n", key,
                 set.removed.c_str());
  // A newly made set gets the value 1, meaning free. If that fails the set is removed, or the next
  // process would find an existing set and wait on a value that was never set.
  if (set.id >= 0 && set.made && semctl(set.id, 0, SETVAL, 1) != 0) {
    semctl(set.id, 0, IPC_RMID);
    return -1;
  }
  // An existing set keeps its value: another process may hold it right now.
  return set.id;
}

QLAPI_EXPORT int qlapi_sem_wait(int id) {
  // SEM_UNDO makes the kernel give the semaphore back if the process dies while holding it.
  // qlapi_sem_signal uses the flag too, so that the two adjustments cancel out in a normal run.
  struct sembuf op = {0, -1, SEM_UNDO};
  if (semop(id, &op, 1) != 0) {
    std::fputs("libqlsdm: WARNING - semaphore wait operation failed.\n", stderr);
    return 1;
  }
  return 0;
}

QLAPI_EXPORT int qlapi_sem_signal(int id) {
  struct sembuf op = {0, 1, SEM_UNDO};
  if (semop(id, &op, 1) != 0) {
    std::fputs("libqlsdm: WARNING - semaphore signal operation failed.\n", stderr);
    return 1;
  }
  return 0;
}

// Removal takes effect at once for every process: those waiting on the set wake with an error.
QLAPI_EXPORT int qlapi_sem_del(int id) { return semctl(id, 0, IPC_RMID) == 0 ? 0 : 1; }

QLAPI_EXPORT int qlapi_open_database(int *fd) {
  // Already open: the same descriptor is handed out again, so it must not be closed by the caller
  // while the mapping is in use.
  if (api_shared_data != nullptr && api_shm_fildes >= 0) {
    *fd = api_shm_fildes;
    return 0;
  }
  int id = qlapi_sem_get(qlapi_sem_key());
  if (id < 0) {
    // Saved across the message, which may change errno; qlapi_load_lib checks it for ENOSYS to
    // decide whether to go on without a database.
    int error = errno;
    std::fprintf(stderr,
                 "libqlsdm: WARNING - semget function not supported.\n"
                 "          Each adapter instance should be opened at most one time. errno=%d.\n",
                 error);
    errno = error;
    return 1;
  }
  // Stored before the file is touched, so that qlapi_unload_lib still cleans up the semaphore when
  // a later step fails.
  api_dbupdate_sem_id = id;
  qlapi_sem_wait(id);
  char path[512];
  qlapi_database_path(path, sizeof path);
  int file = openExisting(path);
  // A new file is zero-filled: recording then fills records 0, 1, ... in order.
  if (file < 0 && errno == ENOENT) file = createDatabase(path);
  qlapi_shared_t *db = file >= 0 ? mapDatabase(file) : nullptr;
  if (db == nullptr) {
    // Closing the file and releasing the semaphore may both change errno, so the cause is put back
    // afterwards. The release is needed on this path too, or other processes would go on waiting.
    int error = errno;
    if (file >= 0) close(file);
    qlapi_sem_signal(id);
    errno = error;
    return 1;
  }
  recordInstances(db);
  msync(db, QLAPI_DATABASE_SIZE, MS_SYNC);
  qlapi_sem_signal(id);
  // Descriptor and mapping are published together, after everything has succeeded; the check at
  // the top relies on having both.
  api_shm_fildes = file;
  api_shared_data = db;
  *fd = file;
  return 0;
}

QLAPI_EXPORT int qlapi_close_database(void) {
  if (api_dbupdate_sem_id >= 0) {
    qlapi_sem_wait(api_dbupdate_sem_id);
    bool shared = false;
    if (api_shared_data != nullptr) {
      msync(api_shared_data, QLAPI_DATABASE_SIZE, MS_SYNC);
      for (int r = 0; r < QLAPI_MAX_INSTANCES; ++r)
        if (api_shared_data[r].phys_path[0] && api_shared_data[r].open_cnt > 1) shared = true;
    }
    qlapi_sem_signal(api_dbupdate_sem_id);
    if (!shared) qlapi_sem_del(api_dbupdate_sem_id);
    api_dbupdate_sem_id = -1;
  }
  if (api_shared_data != nullptr) munmap(api_shared_data, QLAPI_DATABASE_SIZE);
  if (api_shm_fildes >= 0) close(api_shm_fildes);
  // Back to the starting values, so a second close does nothing and a later open begins afresh.
  api_shared_data = nullptr;
  api_shm_fildes = -1;
  return 0;
}

QLAPI_EXPORT int qlapi_database_missing(void) {
  return api_use_database && (api_dbupdate_sem_id < 0 || api_shared_data == nullptr) ? 1 : 0;
}

QLAPI_EXPORT int qlapi_load_lib(void) {
  int rc = 0;
  // A filled slot 0 means discovery has been done, so a repeated load goes straight to the
  // database.
  if (api_priv_data[0].phys_path[0] == 0) {
    int index = 0;
    for (const char *driver : kDrivers) {
      rc = qlapi_find_all_instances(driver, &index);
      // A driver that is not present gives 0 and the next one is tried; only a failing one stops
      // the loop, and then the database is not opened either.
      if (rc != 0) break;
    }
  }
  // Without adapters there is nothing to record, so neither the semaphore nor the file is created
  // and the load succeeds.
  if (rc == 0 && api_priv_data[0].phys_path[0] != 0) {
    int fd = -1;
    rc = qlapi_open_database(&fd);
    // ENOSYS means the kernel offers no such semaphores. That is no reason to fail: the adapters
    // are usable without the shared records.
    if (rc != 0 && errno == ENOSYS) {
      api_use_database = 0;
      rc = 0;
    }
  }
  return rc;
}

QLAPI_EXPORT int qlapi_unload_lib(void) {
  // Emptying slot 0 is enough, since the scans stop there, and it makes the next qlapi_load_lib
  // search again. The later slots are cleared as discovery reuses them.
  api_priv_data[0].phys_path[0] = 0;
  if (api_shared_data != nullptr || api_dbupdate_sem_id >= 0) qlapi_close_database();
  return 0;
}

} // extern "C"
