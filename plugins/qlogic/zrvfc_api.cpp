// The ZRVFC_ adapter API over the QLogic access core.
#include "zrvfc_api.h"

#include "hwio.h"
#include "qlapi_core.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Exports a C interface to adapters whose handles are the descriptors of opened driver nodes. A
// data request first turns its handle into an index of api_priv_data through check_handle, then
// queries the driver into a local record and translates that into the caller's structure. Opening
// stores the descriptor in the instance, which is how later calls find it again, and closing
// clears it. The open count in the shared database is changed under a semaphore, while
// last_handle_used remembers which instance the driver was last told to serve.
#define ZRVFC_EXPORT __attribute__((visibility("default")))

extern "C" {
ZRVFC_EXPORT char Telso_Version[80] = "TELSO LIB VERSION v1.05";
}

namespace {

// Reported for local and discovered ports alike; it is not read from the driver.
constexpr uint32_t kMaxFrameSize = 2048;

// Copies up to the first NUL, inSize bytes or N - 1 bytes, whichever comes first, so the source
// needs no terminator and the result has one. A full 16-byte field copied into 64 bytes gives 16
// characters followed by zeros.
template <size_t N> void text(char (&out)[N], const uint8_t *in, size_t inSize) {
  std::memset(out, 0, N);
  size_t n = std::min({N - 1, inSize, strnlen(reinterpret_cast<const char *>(in), inSize)});
  std::memcpy(out, in, n);
}

// Bounds a driver field by its array size before it reaches a %s, which would read past the field
// if all M bytes were in use.
template <size_t M> std::string field(const uint8_t (&in)[M]) {
  return std::string(reinterpret_cast<const char *>(in), strnlen(reinterpret_cast<const char *>(in), M));
}

// The shared record of an instance (same node path and host number), under the semaphore.
qlapi_shared_t *sharedRecord(const qlapi_priv_db_t &p) {
  if (api_shared_data == nullptr) return nullptr;
  // Records are packed from the front, so the first empty path ends the search. Only the low eight
  // bits of the instance's host number take part in the comparison.
  for (int r = 0; r < QLAPI_MAX_INSTANCES && api_shared_data[r].phys_path[0]; ++r)
    if (std::strncmp(api_shared_data[r].phys_path, p.phys_path, 256) == 0 &&
        api_shared_data[r].host_no == uint8_t(p.host_no))
      return &api_shared_data[r];
  return nullptr;
}

// Callers hold the semaphore across this call, so the change is written out before the next holder
// reads the database.
void syncDatabase() {
  if (api_shared_data != nullptr) msync(api_shared_data, QLAPI_DATABASE_SIZE, MS_SYNC);
}

// The instance of a handle the checks accept, -1 otherwise.
int instanceOf(ZRVFC_HANDLE handle) {
  int inst = -1;
  // Zero is what a failed ZRVFC_OpenAdapter returns. The check is more than a lookup: it may also
  // select the instance in the driver, so it has to precede the query it serves.
  if (handle == 0 || check_handle(handle, &inst) != 0) return -1;
  return inst;
}

// Passes 1, 2 and 4 through and turns other codes into 0; a driver value of 8 is reported as 0.
uint8_t portSpeed(uint8_t speed) { return speed == 1 || speed == 2 || speed == 4 ? speed : 0; }

} // namespace

extern "C" {

ZRVFC_EXPORT int check_handle(ZRVFC_HANDLE handle, int *inst) {
  // The signed cast makes values from 0x80000000 upwards negative, so they are refused together
  // with 0.
  if (int32_t(handle) < 1 || qlapi_get_api_inst_by_handle(int(handle), inst) != 0) return 1;
  qlapi_priv_db_t &p = api_priv_data[*inst];
  // Drivers with per-header selection need no set-instance call; for the others it is skipped
  // while the same handle stays in use.
  if ((p.features & QLAPI_FEATURE_PER_HEADER) || last_handle_used == int32_t(handle)) return 0;
  EXT_IOCTL h;
  if (qlapi_set_instance(int(handle), p.drvr_inst, *inst, &h) != 0) return 1;
  // Recorded after success only, so a failed selection is tried again on the next call.
  last_handle_used = int32_t(handle);
  return 0;
}

// Fills the caller's table, which must not be null. ZRVFC_SendScsiCommand has no slot in it and is
// reached by its symbol.
ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_RegisterLibrary(ZRVFC_ENTRYPOINTS *table) {
  table->GetVersionHandler = ZRVFC_GetVersion;
  table->LoadLibraryHandler = ZRVFC_LoadLibrary;
  table->FreeLibraryHandler = ZRVFC_FreeLibrary;
  table->GetNumberOfAdaptersHandler = ZRVFC_GetNumberOfAdapters;
  table->GetAdapterNameHandler = ZRVFC_GetAdapterName;
  table->OpenAdapterHandler = ZRVFC_OpenAdapter;
  table->CloseAdapterHandler = ZRVFC_CloseAdapter;
  table->GetAdapterAttributesHandler = ZRVFC_GetAdapterAttributes;
  table->GetAdapterPortAttributesHandler = ZRVFC_GetAdapterPortAttributes;
  table->GetDiscoveredPortAttributesHandler = ZRVFC_GetDiscoveredPortAttributes;
  return ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT uint32_t ZRVFC_GetVersion(void) { return 1; }

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_LoadLibrary(void) {
  int rc = qlapi_load_lib();
  // A missing database takes precedence over the load result; other load failures answer 2, which
  // has no macro in the header.
  if (qlapi_database_missing()) return ZRVFC_STATUS_ERROR;
  return rc != 0 ? 2 : ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_FreeLibrary(void) {
  return qlapi_unload_lib() != 0 ? ZRVFC_STATUS_ERROR : ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT uint32_t ZRVFC_GetNumberOfAdapters(void) {
  if (qlapi_database_missing()) return 0;
  // The query's result is not looked at, so the count starts at 0 for a call that leaves it
  // untouched.
  uint32_t count = 0;
  qlapi_get_hba_count(&count);
  return count;
}

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_GetAdapterName(uint32_t index, char *name) {
  if (qlapi_database_missing()) return ZRVFC_STATUS_ERROR;
  if (index >= QLAPI_MAX_INSTANCES || api_priv_data[index].phys_path[0] == 0)
    return ZRVFC_STATUS_ERROR_ILLEGAL_INDEX;
  // ZRVFC_OpenAdapter rebuilds this text to find the instance, so both formats must change
  // together. A model "ABC" in slot 1 gives "qlogic-ABC-1".
  std::sprintf(name, "qlogic-%.16s-%u", api_priv_data[index].model, index);
  return ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT ZRVFC_HANDLE ZRVFC_OpenAdapter(char *name) {
  if (qlapi_database_missing() || name == nullptr) return 0;
  for (int i = 0; i < QLAPI_MAX_INSTANCES && api_priv_data[i].phys_path[0]; ++i) {
    char own[64];
    std::snprintf(own, sizeof own, "qlogic-%.16s-%d", api_priv_data[i].model, i);
    if (std::strcmp(own, name) != 0) continue;
    qlapi_priv_db_t &p = api_priv_data[i];
    int fd = hwio_open(p.phys_path, O_RDWR);
    if (fd < 0) return 0;
    // Stored before check_handle runs, because that looks the instance up by its handle.
    p.handle = fd;
    EXT_IOCTL h;
    int inst = i;
    // Event registration is best effort: the open succeeds even when the selection or the
    // registration fails.
    if (check_handle(ZRVFC_HANDLE(fd), &inst) == 0) qlapi_async_event_reg(fd, i, 1, &h);
    if (api_use_database && api_dbupdate_sem_id >= 0) {
      qlapi_sem_wait(api_dbupdate_sem_id);
      // The count stops at 255, and an instance without a shared record is opened uncounted.
      if (qlapi_shared_t *r = sharedRecord(p); r != nullptr && r->open_cnt < 255) ++r->open_cnt;
      syncDatabase();
      qlapi_sem_signal(api_dbupdate_sem_id);
    }
    return ZRVFC_HANDLE(fd);
  }
  return 0;
}

ZRVFC_EXPORT void ZRVFC_CloseAdapter(ZRVFC_HANDLE handle) {
  int inst = -1;
  if (check_handle(handle, &inst) != 0 || qlapi_database_missing()) return;
  qlapi_priv_db_t &p = api_priv_data[inst];
  EXT_IOCTL h;
  // Forgetting last_handle_used matters because the system reuses descriptor numbers: a later open
  // could get the same number, and check_handle would then skip selecting its instance.
  auto release = [&] {
    hwio_close(p.handle);
    if (last_handle_used == p.handle) last_handle_used = 0;
    p.handle = 0;
  };
  // Without the database there is no count of other users, so events are unregistered on each
  // close.
  if (!api_use_database) {
    qlapi_async_event_reg(p.handle, inst, 0, &h);
    release();
    return;
  }
  qlapi_sem_wait(api_dbupdate_sem_id);
  qlapi_shared_t *r = sharedRecord(p);
  if (r == nullptr) {
    // The semaphore is given back before the driver is called, and the close goes on as if this
    // were the sole user.
    qlapi_sem_signal(api_dbupdate_sem_id);
    qlapi_async_event_reg(p.handle, inst, 0, &h);
    release();
    return;
  }
  // Only the last user unregisters events, and does so while the descriptor is still open. With a
  // count of 2 the registration stays and the count drops to 1.
  if (r->open_cnt == 1) qlapi_async_event_reg(p.handle, inst, 0, &h);
  release();
  if (r->open_cnt > 0) --r->open_cnt;
  syncDatabase();
  qlapi_sem_signal(api_dbupdate_sem_id);
}

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_GetAdapterAttributes(ZRVFC_HANDLE handle,
                                                     ZRVFC_ADAPTERATTRIBUTES *a) {
  int inst = instanceOf(handle);
  if (inst < 0) return ZRVFC_STATUS_ERROR_INVALID_HANDLE;
  const qlapi_priv_db_t &p = api_priv_data[inst];
  EXT_IOCTL h;
  EXT_HBA_NODE node{};
  // The output structure is still untouched when this query fails; a failure of the later chip
  // query leaves it partly filled.
  if (qlapi_query_hbanode(int(handle), inst, &node, &h) != 0 || !qlapi_status_ok(&h))
    return ZRVFC_STATUS_ERROR_ILLEGAL_INDEX;
  std::memset(a, 0, sizeof *a);
  text(a->Manufacturer, node.Manufacturer, sizeof a->Manufacturer);
  // The serial is a 21-bit number with byte 0 on top, then byte 2, then byte 1. Bytes 05 00 00
  // give 327680, printed as 'A' + 3 and 27680: "D27680". The largest value, 2097151, starts with
  // 'U', so the prefix remains a letter.
  uint32_t v = uint32_t(node.SerialNum[0] & 0x1F) * 65536u + uint32_t(node.SerialNum[2]) * 256u +
               node.SerialNum[1];
  std::snprintf(a->SerialNumber, sizeof a->SerialNumber, "%c%05u", char('A' + v / 100000),
                v % 100000);
  text(a->Model, node.Model, sizeof node.Model);
  std::string model = a->Model;
  std::snprintf(a->ModelDescription, sizeof a->ModelDescription, "QLogic %s", model.c_str());
  std::memcpy(a->NodeWWN.wwn, node.WWNN, 8);
  std::snprintf(a->NodeSymbolicName, sizeof a->NodeSymbolicName, "%s HBA Driver", model.c_str());
  uint8_t nvram[QL_NVRAM_SIZE] = {};
  // The NVRAM read is optional: if it fails, HardwareVersion stays empty and the request
  // continues.
  if (qlapi_get_nvram(int(handle), inst, nvram, sizeof nvram, &h) == 0 && h.Status == QL_STATUS_OK)
    text(a->HardwareVersion, nvram + QL_NVRAM_HW_VERSION, 16);
  std::snprintf(a->DriverVersion, sizeof a->DriverVersion, "v.%s",
                field(node.DriverVersion).c_str());
  std::snprintf(a->OptionROMVersion, sizeof a->OptionROMVersion, "v.%s",
                field(node.OptRomVersion).c_str());
  std::snprintf(a->FirmwareVersion, sizeof a->FirmwareVersion, "v.%s",
                field(node.FWVersion).c_str());
  a->NumberOfPorts = node.PortCount;
  std::snprintf(a->DriverName, sizeof a->DriverName, "%.16s", p.model);
  EXT_CHIP chip{};
  if (qlapi_query_chip(int(handle), inst, &chip, &h) != 0) return ZRVFC_STATUS_ERROR_ILLEGAL_INDEX;
  if (h.Status != QL_STATUS_OK) return ZRVFC_STATUS_ERROR;
  // Device in the high half, vendor in the low half: vendor 0x1234 and device 0x5678 give
  // 0x56781234. The subsystem word is packed the same way.
  a->VendorSpecificID = uint32_t(chip.VendorId) + uint32_t(chip.DeviceId) * 65536u;
  a->SubsystemID = uint32_t(chip.SubVendorId) + uint32_t(chip.SubSystemId) * 65536u;
  a->BusID = uint8_t(chip.PciBusNumber);
  a->DevFuncID = uint8_t(chip.PciDevFunc);
  return ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_GetAdapterPortAttributes(ZRVFC_HANDLE handle, uint32_t,
                                                         ZRVFC_PORTATTRIBUTES *a) {
  int inst = instanceOf(handle);
  if (inst < 0) return ZRVFC_STATUS_ERROR_INVALID_HANDLE;
  qlapi_priv_db_t &p = api_priv_data[inst];
  EXT_IOCTL h;
  EXT_HBA_PORT port{};
  EXT_HBA_NODE node{};
  // Both queries must succeed before the output is cleared and filled. The port number argument is
  // unnamed and has no effect.
  if (qlapi_query_hbaport(int(handle), inst, &port, &h) != 0 || !qlapi_status_ok(&h))
    return ZRVFC_STATUS_ERROR;
  if (qlapi_query_hbanode(int(handle), inst, &node, &h) != 0 || !qlapi_status_ok(&h))
    return ZRVFC_STATUS_ERROR;
  std::memset(a, 0, sizeof *a);
  std::memcpy(a->NodeWWN.wwn, node.WWNN, 8);
  std::memcpy(a->PortWWN.wwn, port.WWPN, 8);
  // The four bytes are copied as they lie in the driver's record, with no byte-order conversion.
  std::memcpy(&a->PortFcId, port.Id, 4);
  // The names and port ID are also kept in the instance, so this query refreshes the process's
  // private record.
  std::memcpy(p.wwnn, node.WWNN, 8);
  std::memcpy(p.wwpn, port.WWPN, 8);
  std::memcpy(p.port_id, port.Id, 4);
  a->PortType = port.Mode == 1 ? ZRVFC_PORTTYPE_NPORT : ZRVFC_PORTTYPE_NLPORT;
  switch (port.State) {
  case 0: a->PortState = ZRVFC_PORTSTATE_ONLINE; break;
  case 1: a->PortState = ZRVFC_PORTSTATE_OFFLINE; break;
  case 2: a->PortState = ZRVFC_PORTSTATE_LINKDOWN; break;
  default: a->PortState = ZRVFC_PORTSTATE_UNKNOWN; break;
  }
  // Bit 0x01 sets byte 1 to 1 and bit 0x02 sets byte 0 to 2; with both set the array begins 02 01.
  if (port.PortSupportedFC4Types & 0x01) a->PortSupportedFc4Types[1] = 1;
  if (port.PortSupportedFC4Types & 0x02) a->PortSupportedFc4Types[0] = 2;
  if (port.PortActiveFC4Types & 0x01) a->PortActiveFc4Types[1] = 1;
  if (port.PortActiveFC4Types & 0x02) a->PortActiveFc4Types[0] = 2;
  std::snprintf(a->OSDeviceName, sizeof a->OSDeviceName, "/proc/scsi/%.16s/%u", p.model,
                unsigned(p.host_no));
  a->PortSupportedSpeed = portSpeed(port.PortSupportedSpeed);
  a->PortSpeed = portSpeed(port.PortSpeed);
  a->PortMaxFrameSize = kMaxFrameSize;
  a->NumberofDiscoveredPorts = port.DiscPortCount;
  return ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_GetDiscoveredPortAttributes(ZRVFC_HANDLE handle, uint32_t,
                                                            uint32_t index,
                                                            ZRVFC_PORTATTRIBUTES *a) {
  int inst = instanceOf(handle);
  if (inst < 0) return ZRVFC_STATUS_ERROR_INVALID_HANDLE;
  EXT_IOCTL h;
  EXT_DISC_PORT port{};
  // A failed query is reported as an illegal index, whatever its cause.
  if (qlapi_query_discport(int(handle), inst, int(index), &port, &h) != 0 || !qlapi_status_ok(&h))
    return ZRVFC_STATUS_ERROR_ILLEGAL_INDEX;
  std::memset(a, 0, sizeof *a);
  std::memcpy(a->NodeWWN.wwn, port.WWNN, 8);
  std::memcpy(a->PortWWN.wwn, port.WWPN, 8);
  std::memcpy(&a->PortFcId, port.Id, 4);
  // Type, state and speed are fixed values here, not answers from the driver.
  a->PortType = 1;
  a->PortState = 1;
  a->PortSpeed = 1;
  a->PortMaxFrameSize = kMaxFrameSize;
  return ZRVFC_STATUS_OK;
}

ZRVFC_EXPORT ZRVFC_STATUS ZRVFC_SendScsiCommand(ZRVFC_HANDLE handle, ZRVFC_WWN port,
                                                FCP_CMD *command, void *data,
                                                uint32_t *data_length, FCP_RSP *response) {
  int inst = instanceOf(handle);
  if (inst < 0) return ZRVFC_STATUS_ERROR_INVALID_HANDLE;
  EXT_FC_SCSI_PASSTHRU pt{};
  std::memcpy(pt.Target.FCScsiAddr.Name, port.wwn, 8);
  pt.Target.FCScsiAddr.Type = QL_DEST_BY_PORT_NAME;
  // The unit is the upper half of the first LUN word taken as a host number: 0x00050000 addresses
  // LUN 5.
  pt.Target.FCScsiAddr.Lun = uint16_t(command->FcpLunHigh >> 16);
  pt.CdbLength = 16;
  std::memcpy(pt.Cdb, command->FcpCdb, 16);
  // The low two bits choose the direction: 2 reads, 3 asks for both ways and is refused before
  // anything is sent, and 0 or 1 goes out as a write.
  switch (command->FcpCntl[3] & 3) {
  case 2: pt.Direction = QL_DIR_DATA_IN; break;
  case 3: return ZRVFC_STATUS_ERROR_ARG;
  default: pt.Direction = QL_DIR_DATA_OUT; break;
  }
  pt.SenseLength = sizeof pt.SenseData; // the driver answers how much of it holds sense
  EXT_IOCTL h;
  int rc = qlapi_send_scsi3pt(int(handle), inst, data, command->fcpDl, &pt, &h);
  std::memset(response, 0, sizeof *response);
  if (rc == 0 && h.Status == QL_STATUS_SCSI_STATUS) response->rspStatus[3] = uint8_t(h.DetailStatus);
  // A SCSI status is a delivered command, not a failure: the caller gets ZRVFC_STATUS_OK and must
  // look at rspStatus[3].
  if (rc != 0 || (!qlapi_status_ok(&h) && h.Status != QL_STATUS_SCSI_STATUS)) {
    *data_length = 0;
    return ZRVFC_STATUS_ERROR;
  }
  // Sense is passed on only when the driver both flags it and gives a length; the copy is cut to
  // the 128 bytes of snsInfo.
  if ((h.DetailStatus & QL_DETAIL_SENSE_VALID) && pt.SenseLength != 0) {
    // The sense the driver returned, held to the response's sense area.
    uint32_t n = std::min<uint32_t>(pt.SenseLength, sizeof response->snsInfo);
    response->rspSenseLen = n;
    response->rspStatus[2] |= FCP_RSP_SENSE_VALID;
    std::memcpy(response->snsInfo, pt.SenseData, n);
  }
  *data_length = h.ResponseLen;
  return ZRVFC_STATUS_OK;
}

} // extern "C"
