// The fibre-array agent's controller pass-through: the vorm, zwexa and information-manager routes.
#include "fca_access.h"

#include "fca_agent.h"
#include "fca_hooks.h"

#include "hwio.h"
#include "infomgr_client.h"
#include "zrvfc_ioctl.h"
#include "zwexa_ioctl.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Controller command codes the routes treat specially.
constexpr uint8_t kIdentifyLogicalDrive = 0x10, kLogicalDriveStatus = 0x12, kIdentifyPhysicalDrive = 0x15;
constexpr uint8_t kBlinkDrives = 0x16, kBlinkState = 0x17, kLogicalDriveConfig = 0x50;
constexpr uint8_t kMonitorPerformance = 0xA0, kDriveParameters = 0xA2, kDriveThresholds = 0xA4;
constexpr uint8_t kNotifyOnEvent = 0xD0;

// Sense keys and codes the wrappers test.
constexpr uint8_t kKeyNotReady = 2, kKeyIllegalRequest = 5, kKeyUnitAttention = 6;
constexpr uint8_t kAscBecomingReady = 4, kAscqBecomingReady = 1, kAscReset = 0x29, kAscNoMedium = 0x3A;

// zwexa command statuses that carry an answer: success, data underrun, data overrun.
constexpr uint16_t kZwexaSuccess = 0, kZwexaTargetStatus = 1, kZwexaUnderrun = 2, kZwexaOverrun = 3;
// The SCSI status that announces sense data; the routes read sense bytes only when they see it.
constexpr uint8_t kScsiCheckCondition = 2;

// The vorm route's failing combinations already reported (command, descriptor, lc, node).
using Combination = std::tuple<int, int, int, int>;
// Shared with reportImFailure, which marks its keys so that they cannot equal those of the vorm
// route.
std::set<Combination> g_reported;
// Once this many combinations are stored, new ones are no longer printed either, which bounds both
// the memory and the output.
constexpr size_t kMaxReported = 255;

// Information-manager sense area.
constexpr uint32_t kImSenseSize = 16;

// Reads fixed-format sense data: the key is the low half of byte 2, the code and its qualifier are
// bytes 12 and 13. Bytes beyond the given length count as zero, so 8 bytes of sense give a key but
// code 0. The valid flag is set even then.
void fillSense(uint8_t &valid, uint8_t &key, uint8_t &asc, uint8_t &ascq, const uint8_t *sense, size_t length) {
  valid = 1;
  key = length > 2 ? sense[2] & 0x0F : 0;
  asc = length > 12 ? sense[12] : 0;
  ascq = length > 13 ? sense[13] : 0;
}

// Must run before a route is taken, because the routes write these fields only when there is
// sense; otherwise a reused request would show the sense of its previous run.
void clearSense(fca_request *r) {
  r->sense_valid = r->sense_response = r->sense_key = r->asc = r->ascq = 0;
}

// The 10-byte block of a controller command: 0x26 (read) or 0x27 (write), unit, P3-P6, the
// command code and the transfer length (high, low).
void controllerBlock(const fca_request *r, uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  cdb[0] = r->direction == FCA_WRITE ? ZRVFC_VORM_WRITE : ZRVFC_VORM_READ;
  cdb[1] = r->unit;
  std::memcpy(cdb + 2, r->param, 4);
  cdb[6] = r->command;
  // Only 16 bits of the length fit here: 6728 is 0x1A48 and goes out as 0x1A, 0x48. The routes
  // keep their own limits on the length.
  cdb[7] = static_cast<uint8_t>(r->length >> 8);
  cdb[8] = static_cast<uint8_t>(r->length);
}

// The unit word at 18 of the vorm block.
uint16_t vormUnitWord(const fca_request *r) {
  // Where the number of the addressed drive sits depends on the command: identify physical drive 5
  // has it in P6, drive parameters of drive 5 in P3. A command not listed, such as 0x10, sends 0
  // here and carries its unit in the command block alone.
  switch (r->command) {
  case kLogicalDriveStatus:
  case kLogicalDriveConfig:
    return r->unit;
  case kIdentifyPhysicalDrive:
  case kBlinkDrives:
  case kBlinkState:
    return r->param[3];
  case kMonitorPerformance:
  case kDriveParameters:
  case kDriveThresholds:
    return r->param[0];
  default:
    return 0;
  }
}

// A unit behind the port's array controller (a tape drive: target in byte 6, bus + 1 in byte 7)
// is addressed by its LUN address; the array controller itself by zeros.
void unitAddress(const fca_ctx *ctx, zrvfc_vorm_block &block) {
  // Writes only for a unit behind the controller, so the caller must pass a zeroed block for the
  // other case to hold.
  if (ctx->lun[6] != 0 || ctx->lun[7] != 0) std::memcpy(block.lun_addr, ctx->lun, 8);
}

// One vorm ioctl on the port's node with the given block; the data goes to or from `data`.
int vormIoctl(const fca_ctx *ctx, zrvfc_vorm_block &block) {
  // One descriptor can serve several ports; lc and node choose among them. The block is passed by
  // reference because the SCSI status and sense come back in it, where vormSense reads them.
  zrvfc_vorm_arg arg{};
  arg.lc = static_cast<uint32_t>(ctx->ctlr);
  arg.node = static_cast<uint32_t>(ctx->node);
  arg.block = &block;
  return hwio_ioctl(ctx->fd, ZRVFC_VORM, &arg);
}

// The sense a failed vorm request hands back in its block (a check condition).
void vormSense(const zrvfc_vorm_block &block, uint8_t &valid, uint8_t &response, uint8_t &key, uint8_t &asc,
               uint8_t &ascq) {
  // Without sense the outputs stay as they are, so callers clear them beforehand.
  if (block.scsi_status != kScsiCheckCondition || block.sense_len == 0) return;
  // The reported sense length is cut to the size of the block's own array before any byte is read.
  fillSense(valid, key, asc, ascq, block.sense, std::min<size_t>(block.sense_len, sizeof block.sense));
  // The low seven bits of byte 0 are the response code; the top bit is a separate flag.
  response = block.sense[0] & 0x7F;
}

int vormCommand(const fca_ctx *ctx, fca_request *r, uint8_t *data) {
  zrvfc_vorm_block block{};
  // Every parameter travels in the block (the unit in byte 1, P3-P6 in bytes 2-5), so commands
  // such as 0x5C, 0x65 and 0x70 reach the logical drive or backplane they name.
  controllerBlock(r, block.cdb);
  block.unit = vormUnitWord(r);
  unitAddress(ctx, block);
  block.xfer_len = r->length;
  block.buf = data;
  block.direction = r->direction == FCA_WRITE ? ZRVFC_VORM_WRITE : ZRVFC_VORM_READ;
  int rc = vormIoctl(ctx, block);
  // The sense is taken only from a failed request and stored in the request itself, where
  // driveCommand and FcaBoxIdentification look for the reason of the failure.
  if (rc != 0) vormSense(block, r->sense_valid, r->sense_response, r->sense_key, r->asc, r->ascq);
  return rc;
}

// The data passes through a buffer of its own, so the caller's buffer is changed only by a
// successful read or by the all-zero identity of an absent drive. Other failures leave it
// untouched.
int vormRoute(const fca_ctx *ctx, fca_request *r, void *buffer) {
  if (r->length > ZRVFC_MAX_TRANSFER) return -1;
  // Reading a configuration therefore costs two requests: the status of the same logical drive
  // comes first and can end the call.
  if (r->command == kLogicalDriveConfig) {
    // A logical drive that is not configured has no configuration to read.
    fca_request status{};
    // A separate request is used so that the caller's command, length and sense fields are not
    // overwritten by this check.
    status.command = kLogicalDriveStatus;
    status.unit = r->unit;
    status.length = 1024;
    std::vector<uint8_t> answer(1024);
    if (vormCommand(ctx, &status, answer.data()) != 0) {
      std::fprintf(stderr, "ioctl: Can't identify logical status");
      return -1;
    }
    // The first byte of the status answer is the drive's status; 2 is taken as not configured.
    if (answer[0] == 2) {
      std::fprintf(stderr, "ioctl: No Logical Drives configured\n");
      return -1;
    }
  }
  // Zero-filled, so bytes the driver does not deliver reach the caller as zeros. With length 0
  // there may be no storage at all, hence the length tests before both copies.
  std::vector<uint8_t> data(r->length);
  if (r->direction == FCA_WRITE && r->length) std::memcpy(data.data(), buffer, r->length);
  if (vormCommand(ctx, r, data.data()) != 0) {
    // Returning here, ahead of the report below, keeps a scan over empty drive numbers from
    // printing messages and using up the limited set of reported combinations.
    if (r->command == kIdentifyPhysicalDrive) {
      // No drive answers at that number: an all-zero identity.
      std::memset(buffer, 0, r->length);
      return 0;
    }
    Combination c{r->command, ctx->fd, ctx->ctlr, ctx->node};
    if (!g_reported.count(c) && g_reported.size() < kMaxReported) {
      g_reported.insert(c);
      std::fprintf(stderr, "FcaPassthrough: vorm_ioctl error: cmd = x%x fd=%d lc =%d node=%d\n", r->command,
                   ctx->fd, ctx->ctlr, ctx->node);
    }
    return -1;
  }
  if (r->direction == FCA_READ && r->length) std::memcpy(buffer, data.data(), r->length);
  return 0;
}

// One zwexa pass-through; fills the sense fields on a check condition.
int zwexaIoctl(const fca_ctx *ctx, const uint8_t lun[8], const uint8_t *cdb, uint8_t cdbLength, bool write,
               void *buffer, uint32_t length, uint8_t &senseValid, uint8_t &key, uint8_t &asc, uint8_t &ascq,
               uint8_t *response = nullptr) {
  // The driver's structure has a 16-bit length and a 16-byte command block. Larger values are
  // refused before the cast below could cut them: 0x10000 would otherwise become 0.
  if (length > 0xFFFF || cdbLength > 16) return -1;
  IOCTL_Command_struct cmd{};
  std::memcpy(cmd.LUN_info.addr, lun, 8);
  cmd.Request.CDBLen = cdbLength;
  cmd.Request.Type = ZWEXA_TYPE_BYTE(ZWEXA_TYPE_CMD, ZWEXA_ATTR_SIMPLE, write ? ZWEXA_XFER_WRITE : ZWEXA_XFER_READ);
  cmd.Request.Timeout = 0;
  std::memcpy(cmd.Request.CDB, cdb, cdbLength);
  cmd.buf_size = static_cast<uint16_t>(length);
  // The driver works directly on the caller's buffer, unlike the vorm route, so a failed request
  // may leave it partly filled.
  cmd.buf = static_cast<uint8_t *>(buffer);
  // When the ioctl itself fails there is no command status to judge, so the sense fields stay
  // cleared.
  if (hwio_ioctl(ctx->fd, ZWEXA_PASSTHRU, &cmd) != 0) return -1;
  // fca_zwexa_outcome writes into an fca_request, but this function also serves SCSI requests, so
  // the result is taken in a temporary and copied field by field. The response code is handed on
  // only to callers that pass a place for it.
  fca_request outcome{};
  int rc = fca_zwexa_outcome(cmd.error_info.CommandStatus, cmd.error_info.ScsiStatus, cmd.error_info.SenseLen,
                             cmd.error_info.SenseInfo, &outcome);
  if (outcome.sense_valid) {
    senseValid = 1;
    key = outcome.sense_key;
    asc = outcome.asc;
    ascq = outcome.ascq;
    if (response) *response = outcome.sense_response;
  }
  return rc;
}

int zwexaRoute(const fca_ctx *ctx, fca_request *r, void *buffer) {
  uint8_t cdb[16];
  controllerBlock(r, cdb);
  // The context is shared and constant, so the address is changed in a copy.
  uint8_t lun[8];
  std::memcpy(lun, ctx->lun, 8);
  // The event command goes to the zwexa controller itself.
  if (r->command == kNotifyOnEvent) std::memset(lun, 0, 8);
  // Controller commands use a 10-byte block; the rest of the 16-byte array is not sent.
  return zwexaIoctl(ctx, lun, cdb, 10, r->direction == FCA_WRITE, buffer, r->length, r->sense_valid, r->sense_key,
                    r->asc, r->ascq, &r->sense_response);
}

// The three objects of an information-manager target, opened in order and closed in reverse.
struct ImTarget {
  IM_HANDLE root = 0, ctlr = 0, target = 0;
  // Counts the successful steps of open, so the destructor closes exactly those objects. If the
  // target cannot be opened the count is 2, and the controller and then the root are closed. The
  // object must not be copied, or the handles would be closed twice.
  int opened = 0;
  ~ImTarget() {
    if (opened > 2) infomgr_close(target);
    if (opened > 1) infomgr_close(ctlr);
    if (opened > 0) infomgr_close(root);
  }
  // Each level is found through the handle of the level above it, by the indexes in the context.
  // On failure the caller just returns; the destructor cleans up what was opened.
  bool open(const fca_ctx *ctx) {
    if (open_or_enum_object(nullptr, IMC_CLASS_FIBRE, &root, 0) != 0) return false;
    opened = 1;
    if (open_or_enum_object(&root, IM_RELATION_CONTROLLERS, &ctlr, static_cast<uint32_t>(ctx->im_ctlr)) != 0)
      return false;
    opened = 2;
    if (open_or_enum_object(&ctlr, IM_RELATION_CONTROLLER_CHILDREN, &target, static_cast<uint32_t>(ctx->im_target)) !=
        0)
      return false;
    opened = 3;
    return true;
  }
};

// The information manager's failures are written once per command and target.
void reportImFailure(const fca_ctx *ctx, uint8_t command, IM_STATUS status) {
  // Commands are one byte, so adding 0x1000 keeps these keys apart from those of the vorm route:
  // command 0x15 is stored as 0x1015.
  Combination c{command | 0x1000, -1, ctx->im_ctlr, ctx->im_target};
  if (g_reported.count(c) || g_reported.size() >= kMaxReported) return;
  g_reported.insert(c);
  std::fprintf(stderr, "BMIC Request Failed <%x> \n", static_cast<unsigned>(status));
  print_infomgr_status(status);
}

// The objects are opened for each request and closed when t leaves scope, on every return path, so
// no handle is kept between calls.
int imRoute(const fca_ctx *ctx, fca_request *r, void *buffer) {
  ImTarget t;
  if (!t.open(ctx)) return -1;
  uint8_t sense[kImSenseSize] = {};
  INFOMGR_BMIC_REQUEST rq{};
  rq.bCommand = r->command;
  // P3 to P6 are packed with P3 in the highest byte: 0, 0, 0, 5 becomes 5, and 0xC5, 2, 0, 0
  // becomes 0xC5020000.
  rq.dwDetails = static_cast<uint32_t>(r->param[0]) << 24 | static_cast<uint32_t>(r->param[1]) << 16 |
                 static_cast<uint32_t>(r->param[2]) << 8 | r->param[3];
  rq.bLUN = r->unit;
  rq.pIOBuffer = buffer;
  rq.dwIOBufferSize = r->length;
  rq.pBMICResult = sense;
  rq.dwBMICResultSize = sizeof sense;
  uint32_t size = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
  uint32_t direction = r->direction == FCA_WRITE ? IM_DIRECTION_OUT : IM_DIRECTION_IN;
  IM_STATUS status = infomgr_control(t.target, IM_CONTROL_BMIC, direction, &rq, &size, 0, 0);
  // This status tells whether the manager carried out the call. The device's own result is judged
  // separately below, and only that one comes with sense.
  if (status != IM_STATUS_SUCCESS) {
    reportImFailure(ctx, r->command, status);
    return -1;
  }
  // A command that ran but ended in a check condition has no answer.
  if (rq.bDeviceStatus == kScsiCheckCondition) {
    fillSense(r->sense_valid, r->sense_key, r->asc, r->ascq, sense, sizeof sense);
    r->sense_response = sense[0] & 0x7F;
    return -1;
  }
  return 0;
}

// Sends a raw SCSI command, with the data going from the device to the host. Failures are returned
// without being printed, unlike those of controller commands in imRoute.
int imScsiRoute(const fca_ctx *ctx, fca_scsi_request *r, uint32_t length, void *buffer) {
  ImTarget t;
  if (!t.open(ctx)) return -1;
  uint8_t sense[kImSenseSize] = {};
  INFOMGR_SCSI_REQUEST rq{};
  rq.pCDB = r->cdb;
  rq.bCDBSize = r->cdb_length;
  rq.pIOBuffer = buffer;
  rq.dwIOBufferSize = length;
  // READ BUFFER carries a data transfer the adapter must be told of.
  rq.dwHostSCSIFlags = r->cdb[0] == 0x3C ? 2 : 0;
  rq.pSCSIResult = sense;
  rq.dwSCSIResultSize = sizeof sense;
  uint32_t size = INFOMGR_SCSI_REQUEST_SIZE;
  IM_STATUS status = infomgr_control(t.target, IM_CONTROL_SCSI, IM_DIRECTION_IN, &rq, &size, 0, 0);
  if (status != IM_STATUS_SUCCESS) return -1;
  // The sense area starts zeroed, so bytes the manager does not fill read as zero. A SCSI request
  // keeps no response code.
  if (rq.bDeviceStatus == kScsiCheckCondition) {
    fillSense(r->sense_valid, r->sense_key, r->asc, r->ascq, sense, sizeof sense);
    return -1;
  }
  return 0;
}

// A controller command with its parameters; the answer in `buffer`.
int command(const fca_ctx *ctx, uint8_t code, uint8_t unit, std::array<uint8_t, 4> params, uint32_t length,
            void *buffer, uint8_t direction = FCA_READ, fca_request *out = nullptr) {
  fca_request r{};
  r.command = code;
  r.unit = unit;
  r.direction = direction;
  std::memcpy(r.param, params.data(), 4);
  r.length = length;
  int rc = FcaPassthrough(ctx, &r, buffer);
  // The finished request is handed out on failure too, since its sense fields tell the caller why
  // the command failed.
  if (out) *out = r;
  return rc;
}

// A drive command for which the absent-drive sense counts as success with a zeroed answer.
int driveCommand(const fca_ctx *ctx, uint8_t code, std::array<uint8_t, 4> params, uint32_t length, void *buffer,
                 bool absentIsSuccess) {
  // Kept here to read the sense after a failure. An absent drive then gives 0 and a zeroed answer,
  // so callers must recognise it by its contents; other failures, or absentIsSuccess being false,
  // give -1.
  fca_request r{};
  if (command(ctx, code, 0, params, length, buffer, FCA_READ, &r) == 0) return 0;
  if (absentIsSuccess && fca_sense_absent_drive(&r)) {
    std::memset(buffer, 0, length);
    return 0;
  }
  return -1;
}

// The list may hold at most 16 bytes, because it is copied before FcaScsiPassthrough checks the
// length; the longest one used here has 13. The remaining bytes stay zero.
int scsi(const fca_ctx *ctx, std::initializer_list<uint8_t> cdb, uint32_t length, void *buffer, int selector = 0) {
  fca_scsi_request r{};
  std::copy(cdb.begin(), cdb.end(), r.cdb);
  r.cdb_length = static_cast<uint8_t>(cdb.size());
  r.selector = static_cast<uint16_t>(selector);
  return FcaScsiPassthrough(ctx, &r, length, buffer);
}

// Inquiry fields have a fixed width and no terminating zero, so only as many characters as the
// text has are compared.
bool beginsNoCase(const uint8_t *field, const char *text) {
  return strncasecmp(reinterpret_cast<const char *>(field), text, std::strlen(text)) == 0;
}

} // namespace

extern "C" {

// The common entry of all controller commands: 0 means an answer was obtained, -1 a failure whose
// sense fields may tell why. A null buffer is accepted only with length 0. A kind that is neither
// information manager nor zwexa takes the vorm route.
int FcaPassthrough(const fca_ctx *ctx, fca_request *request, void *buffer) {
  if (ctx == nullptr || request == nullptr || (buffer == nullptr && request->length)) return -1;
  clearSense(request);
  if (ctx->kind == FCA_KIND_INFOMGR) return imRoute(ctx, request, buffer);
  if (ctx->kind == FCA_KIND_ZWEXA) return zwexaRoute(ctx, request, buffer);
  return vormRoute(ctx, request, buffer);
}

// The direction is a read on all three routes, so a command that sends data to the device cannot
// go this way. The selector is used by the vorm route alone.
int FcaScsiPassthrough(const fca_ctx *ctx, fca_scsi_request *request, uint32_t length, void *buffer) {
  if (ctx == nullptr || request == nullptr || (buffer == nullptr && length) || request->cdb_length > 16) return -1;
  request->sense_valid = request->sense_key = request->asc = request->ascq = 0;
  if (ctx->kind == FCA_KIND_INFOMGR) return imScsiRoute(ctx, request, length, buffer);
  if (ctx->kind == FCA_KIND_ZWEXA)
    return zwexaIoctl(ctx, ctx->lun, request->cdb, request->cdb_length, false, buffer, length, request->sense_valid,
                      request->sense_key, request->asc, request->ascq);
  if (length > ZRVFC_MAX_TRANSFER) return -1;
  zrvfc_vorm_block block{};
  // The whole 16-byte array is copied and its length is not passed on, so callers leave the unused
  // bytes zero.
  std::memcpy(block.cdb, request->cdb, 16);
  block.selector = request->selector;
  unitAddress(ctx, block);
  // The field that holds a drive number for controller commands holds this mark for a SCSI
  // command.
  block.unit = ZRVFC_VORM_SCSI_MARK;
  block.xfer_len = length;
  block.buf = static_cast<uint8_t *>(buffer);
  block.direction = ZRVFC_VORM_READ;
  if (vormIoctl(ctx, block) != 0) {
    uint8_t response = 0;
    vormSense(block, request->sense_valid, response, request->sense_key, request->asc, request->ascq);
    // Printed at every failure; the set of reported combinations is not consulted here.
    std::fprintf(stderr, "FcaScsiPassthrough: vorm_ioctl call error\n");
    return -1;
  }
  return 0;
}

// Judges a finished zwexa command without touching the device. It writes to out only for a check
// condition with sense, so the caller must pass a cleared request.
int fca_zwexa_outcome(uint16_t command_status, uint8_t scsi_status, uint8_t sense_length, const uint8_t sense[32],
                      fca_request *out) {
  switch (command_status) {
  case kZwexaSuccess:
  // A transfer shorter or longer than the buffer still counts as answered, because buffers have
  // fixed sizes and answers may not.
  case kZwexaUnderrun:
  case kZwexaOverrun:
    return 0;
  case kZwexaTargetStatus:
    if (scsi_status == kScsiCheckCondition && sense_length != 0) {
      // The given length may exceed the 32 bytes that are there, so it is limited before use.
      size_t n = std::min<size_t>(sense_length, 32);
      fillSense(out->sense_valid, out->sense_key, out->asc, out->ascq, sense, n);
      out->sense_response = sense[0] & 0x7F;
    }
    return -1;
  default:
    return -1;
  }
}

// True for key 5 with code 0x3A; the qualifier is not looked at.
int fca_sense_absent_drive(const fca_request *r) {
  return r->sense_valid && r->sense_key == kKeyIllegalRequest && r->asc == kAscNoMedium;
}

// Two states count as busy: key 2 with code 4 and qualifier 1 (becoming ready), and key 6 with
// code 0x29 (after a reset) with whatever qualifier. Key 2 with code 4 and qualifier 2 is not
// busy.
int fca_sense_busy(const fca_request *r) {
  if (!r->sense_valid) return 0;
  if (r->sense_key == kKeyNotReady && r->asc == kAscBecomingReady && r->ascq == kAscqBecomingReady) return 1;
  return r->sense_key == kKeyUnitAttention && r->asc == kAscReset;
}

// Unit and drive numbers are sent as one byte in these wrappers, so they must lie in 0 to 255; 256
// would address unit 0.
int FcaIdentifyLogicalDrive(const fca_ctx *ctx, int unit, uint8_t answer[512]) {
  return command(ctx, kIdentifyLogicalDrive, static_cast<uint8_t>(unit), {}, 512, answer);
}
int FcaIdentifyController(const fca_ctx *ctx, uint8_t answer[512]) { return command(ctx, 0x11, 0, {}, 512, answer); }
int FcaLogicalDriveStatus(const fca_ctx *ctx, int unit, uint8_t answer[1024]) {
  return command(ctx, kLogicalDriveStatus, static_cast<uint8_t>(unit), {}, 1024, answer);
}
// The drive number goes in P6. Success does not prove that a drive is there: an absent one gives 0
// with an all-zero answer.
int FcaIdentifyPhysicalDrive(const fca_ctx *ctx, int drive, uint8_t answer[256]) {
  return driveCommand(ctx, kIdentifyPhysicalDrive, {0, 0, 0, static_cast<uint8_t>(drive)}, 256, answer, true);
}
// The one wrapper here that writes: the buffer is the request sent to the controller, not room for
// an answer.
int FcaBlinkDrives(const fca_ctx *ctx, uint8_t request[512]) {
  return command(ctx, kBlinkDrives, 0, {}, 512, request, FCA_WRITE);
}
int FcaBlinkState(const fca_ctx *ctx, uint8_t answer[512]) { return command(ctx, kBlinkState, 0, {}, 512, answer); }
int FcaLogicalDriveConfig(const fca_ctx *ctx, int unit, uint8_t answer[512]) {
  return command(ctx, kLogicalDriveConfig, static_cast<uint8_t>(unit), {}, 512, answer);
}
int FcaSnapshotDetails(const fca_ctx *ctx, int unit, uint8_t answer[6728]) {
  return command(ctx, 0x5C, static_cast<uint8_t>(unit), {0xC5, 2, 0, 0}, 6728, answer);
}
int FcaControllerParameters(const fca_ctx *ctx, uint8_t answer[512]) { return command(ctx, 0x64, 0, {}, 512, answer); }
int FcaReadBackplane(const fca_ctx *ctx, int backplane, uint8_t answer[512]) {
  return command(ctx, 0x65, 0, {0, 0, 0, static_cast<uint8_t>(backplane)}, 512, answer);
}
// busy may be null and is only ever set to 1, so the caller clears it first and can gather the
// result of several calls in one variable.
int FcaBoxIdentification(const fca_ctx *ctx, uint8_t answer[512], int *busy) {
  fca_request r{};
  int rc = command(ctx, 0x66, 0, {}, 512, answer, FCA_READ, &r);
  if (rc != 0 && busy && fca_sense_busy(&r)) *busy = 1;
  return rc;
}
int FcaLogicalDriveDetails(const fca_ctx *ctx, int unit, uint8_t answer[1536]) {
  return command(ctx, 0x70, static_cast<uint8_t>(unit), {}, 1536, answer);
}
// The drive goes in P3 and the choice of current values in P4. An absent drive is a zeroed success
// only when current is 0; with current set it is a failure.
int FcaMonitorPerformance(const fca_ctx *ctx, int drive, int current, uint8_t answer[256]) {
  return driveCommand(ctx, kMonitorPerformance,
                      {static_cast<uint8_t>(drive), static_cast<uint8_t>(current ? 1 : 0), 2, 0}, 256, answer,
                      !current);
}
int FcaPhysicalDriveParameters(const fca_ctx *ctx, int drive, uint8_t answer[160]) {
  return driveCommand(ctx, kDriveParameters, {static_cast<uint8_t>(drive), 0, 0, 0}, 160, answer, true);
}
int FcaPhysicalDriveThresholds(const fca_ctx *ctx, int drive, uint8_t answer[128]) {
  return driveCommand(ctx, kDriveThresholds, {static_cast<uint8_t>(drive), 0, 0, 0}, 128, answer, true);
}
int FcaAcceleratorStatus(const fca_ctx *ctx, uint8_t answer[512]) { return command(ctx, 0xC1, 0, {}, 512, answer); }
int FcaNotifyOnEvent(const fca_ctx *ctx, uint8_t answer[512]) {
  return command(ctx, kNotifyOnEvent, 0, {0, 0, 0, 1}, 512, answer);
}

// A 6-byte command has a single byte for the answer length, at byte 4, so the inquiry length must
// stay below 256.
int FcaInquiry(const fca_ctx *ctx, uint8_t answer[FCA_INQUIRY_LENGTH]) {
  return scsi(ctx, {0x12, 0, 0, 0, FCA_INQUIRY_LENGTH, 0}, FCA_INQUIRY_LENGTH, answer);
}

// This 12-byte command carries the answer length in bytes 6 to 9, highest byte first.
int FcaReportPhysicalLuns(const fca_ctx *ctx, uint8_t answer[FCA_REPORT_LUNS_LENGTH]) {
  constexpr uint32_t n = FCA_REPORT_LUNS_LENGTH;
  return scsi(ctx,
              {0xC3, 0, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0},
              n, answer);
}

// Gives 1 or 0, not an error status. A failed request counts as not alive, as does an answer whose
// byte 6 is neither 0 nor 2.
int FcaControllerAlive(const fca_ctx *ctx) {
  constexpr uint32_t n = 28;
  uint8_t answer[n] = {};
  if (scsi(ctx, {0xC0, 1, 0, 0, 0, 0, 0, 0, 0, n, 0, 0, 0}, n, answer) != 0) return 0;
  return answer[6] == 0 || answer[6] == 2;
}

// The page number is part of the command block, but the selector travels beside it, so on the
// zwexa and information-manager routes it has no effect.
int FcaEnvironmentPage(const fca_ctx *ctx, int page, int selector, uint8_t answer[FCA_ENV_PAGE_LENGTH]) {
  return scsi(ctx, {0x08, 0, 0, static_cast<uint8_t>(page), FCA_ENV_PAGE_LENGTH, 0}, FCA_ENV_PAGE_LENGTH, answer,
              selector);
}

// The first four bytes give the list's length in bytes, highest first, and the entries of 8 bytes
// start after an 8-byte header. A length of 24 means 3 entries; in a 72-byte buffer no more than 8
// are counted whatever the header says, so callers can index by the result.
uint32_t fca_lun_count(const uint8_t *answer, uint32_t answer_length) {
  if (answer == nullptr || answer_length < 8) return 0;
  uint32_t bytes = static_cast<uint32_t>(answer[0]) << 24 | static_cast<uint32_t>(answer[1]) << 16 |
                   static_cast<uint32_t>(answer[2]) << 8 | answer[3];
  return std::min(bytes / 8, (answer_length - 8) / 8);
}

// Needs device type 12 in the low five bits, the vendor at byte 8 in exact case, and a known
// product at byte 16 in either case. The spaces after WRA2200 are compared too, so a longer
// product name starting the same way does not match.
int fca_is_array_controller(const uint8_t inquiry[FCA_INQUIRY_LENGTH]) {
  if ((inquiry[0] & 0x1F) != 12) return 0;
  if (std::memcmp(inquiry + 8, "ZORVAN", 6) != 0) return 0;
  const uint8_t *product = inquiry + 16;
  return beginsNoCase(product, "ARRAY CONTROLLER") || beginsNoCase(product, "WRA2200         ") ||
         beginsNoCase(product, "KELDA ARRAY CL");
}

// Finds the next array controller after *position, where a negative position starts from the
// beginning. On 1, position, lun and box describe the one found; on 0, position is the list's
// length. The list is read on the first call and kept in list, which the caller frees with
// fca_free_lun_list.
int fca_next_zwexa_array_controller(const fca_ctx *host, fca_lun_list *list, int *position, uint8_t lun[8],
                                    uint8_t box[512], int *busy) {
  if (host == nullptr || list == nullptr || position == nullptr || host->kind != FCA_KIND_ZWEXA) return 0;
  if (list->data == nullptr) {
    list->data = static_cast<uint8_t *>(std::calloc(1, FCA_REPORT_LUNS_LENGTH));
    if (list->data == nullptr) return 0;
    // The list must come from the host controller itself, so the request goes out with a zero LUN
    // address whatever the context holds.
    fca_ctx self = *host;
    std::memset(self.lun, 0, 8);
    // If the list cannot be read the count is 0 but the storage stays, so later calls find nothing
    // and do not ask again until the list is freed.
    list->count = FcaReportPhysicalLuns(&self, list->data) == 0 ? fca_lun_count(list->data, FCA_REPORT_LUNS_LENGTH) : 0;
  }
  // The search resumes behind the last find: position 2 continues at entry 3, position -1 starts
  // at entry 0.
  for (int i = *position < 0 ? 0 : *position + 1; i < static_cast<int>(list->count); ++i) {
    const uint8_t *address = list->data + 8 + 8 * i;
    // Entries are passed over by address before any command is sent to them: byte 3 must be at
    // least 0xC0 and byte 4 zero.
    if (address[3] < 0xC0 || address[4] != 0) continue;
    fca_ctx target = *host;
    std::memcpy(target.lun, address, 8);
    uint8_t inquiry[FCA_INQUIRY_LENGTH] = {};
    if (FcaInquiry(&target, inquiry) != 0 || !fca_is_array_controller(inquiry)) continue;
    int wasBusy = 0;
    // A controller that cannot identify its box is skipped and the walk goes on. If it was only
    // busy the caller is told, since a later walk may find it.
    if (FcaBoxIdentification(&target, box, &wasBusy) != 0) {
      if (wasBusy && busy) *busy = 1;
      continue;
    }
    *position = i;
    std::memcpy(lun, address, 8);
    return 1;
  }
  *position = static_cast<int>(list->count);
  return 0;
}

// Setting the pointer to null makes a second call harmless and lets the next walk read a new list.
void fca_free_lun_list(fca_lun_list *list) {
  if (list == nullptr) return;
  std::free(list->data);
  list->data = nullptr;
  list->count = 0;
}

// After this, failures already printed once are printed again.
void fca_access_reset(void) { g_reported.clear(); }

} // extern "C"

// ---- the access hooks of the list build (fca_hooks.h) ----

namespace fca {

namespace {

// The LUN lists of the zwexa walks in progress, one per host controller: read when a walk starts.
std::map<int, fca_lun_list> g_walks;

// The LUN address starts as zeros, which addresses the controller itself. The descriptor is only
// borrowed: copies of a context share it. The indexes of -1 stand for not chosen and must be set
// before the information-manager route is used.
std::shared_ptr<fca_ctx> newCtx(int fd, int kind, int number, int node, int slot) {
  auto ctx = std::make_shared<fca_ctx>();
  ctx->fd = fd;
  ctx->kind = kind;
  ctx->ctlr = number;
  ctx->node = node;
  ctx->slot = slot;
  ctx->im_ctlr = -1;
  ctx->im_target = -1;
  return ctx;
}

// Callers that do not need the reason of a failure pass null. failed tells that sense was
// delivered, so a request can fail without it being set.
void copySense(FcaSense *out, uint8_t valid, uint8_t response, uint8_t key, uint8_t asc, uint8_t ascq) {
  if (out == nullptr) return;
  out->failed = valid != 0;
  out->response = response;
  out->key = key;
  out->asc = asc;
  out->ascq = ascq;
}

} // namespace

// Builds a context for the host itself, or null when the number is unknown. For a zrvfc host the
// first port with that number is taken, whichever its node is.
std::shared_ptr<fca_ctx> fca_host_ctx(int number) {
  const AgentState &s = state();
  switch (controllerKind(number)) {
  case kKindZrvfc:
    for (const ZrvfcPort &p : s.zrvfc_ports)
      if (p.lc == number) return newCtx(p.fd, FCA_KIND_ZRVFC, number, p.node, p.slot);
    return nullptr;
  case kKindZwexa:
    for (const ZwexaCtlr &c : s.zwexa_ctlrs)
      if (c.number == number) return newCtx(c.fd, FCA_KIND_ZWEXA, number, 0, c.slot);
    return nullptr;
  case kKindInfoMgr: {
    const ctlr_node *n = ctlrNodeOf(number);
    if (n == nullptr) return nullptr;
    // The information manager is reached by indexes and not through a device node, so there is no
    // descriptor. The target index stays -1 until fca_path_ctx sets it.
    auto ctx = newCtx(-1, FCA_KIND_INFOMGR, number, 0, n->slot_number);
    ctx->im_ctlr = n->index;
    return ctx;
  }
  default:
    return nullptr;
  }
}

// The meaning of position depends on the host's kind: the node of a zrvfc port, or the target
// index of an information-manager host. For zwexa it is not used; there the LUN address selects
// the controller, and a null one leaves the host itself addressed.
std::shared_ptr<fca_ctx> fca_path_ctx(const FcaHost &host, int position, const uint8_t lun[8]) {
  if (host.kind == kKindZrvfc) {
    for (const ZrvfcPort &p : state().zrvfc_ports)
      if (p.lc == host.number && p.node == position) {
        auto ctx = newCtx(p.fd, FCA_KIND_ZRVFC, host.number, p.node, p.slot);
        std::memcpy(ctx->lun, p.lun.data(), 8);
        return ctx;
      }
    return nullptr;
  }
  std::shared_ptr<fca_ctx> ctx = fca_host_ctx(host.number);
  if (!ctx) return nullptr;
  if (host.kind == kKindZwexa && lun != nullptr) std::memcpy(ctx->lun, lun, 8);
  if (host.kind == kKindInfoMgr) ctx->im_target = position;
  return ctx;
}

// The sense is copied out after success as well, so sense always describes this command and holds
// nothing from an earlier one.
int fca_command(fca_ctx *ctx, const FcaCommand &cmd, void *buffer, uint32_t length, FcaSense *sense) {
  fca_request r{};
  r.command = cmd.code;
  r.unit = cmd.unit;
  r.direction = cmd.write ? FCA_WRITE : FCA_READ;
  r.param[0] = cmd.p3;
  r.param[1] = cmd.p4;
  r.param[2] = cmd.p5;
  r.param[3] = cmd.p6;
  r.length = length;
  int rc = FcaPassthrough(ctx, &r, buffer);
  copySense(sense, r.sense_valid, r.sense_response, r.sense_key, r.asc, r.ascq);
  return rc;
}

int fca_scsi_command(fca_ctx *ctx, const uint8_t *cdb, int cdb_length, uint16_t selector, void *buffer,
                     uint32_t length, FcaSense *sense) {
  // Checked before the copy, because the request holds only 16 command bytes.
  if (cdb == nullptr || cdb_length <= 0 || cdb_length > 16) return -1;
  fca_scsi_request r{};
  std::memcpy(r.cdb, cdb, static_cast<size_t>(cdb_length));
  r.cdb_length = static_cast<uint8_t>(cdb_length);
  r.selector = selector;
  int rc = FcaScsiPassthrough(ctx, &r, length, buffer);
  copySense(sense, r.sense_valid, 0, r.sense_key, r.asc, r.ascq);
  return rc;
}

// Steps through the array controllers behind a zwexa host; hosts of other kinds have none to walk.
// The caller starts with a negative position and passes it back unchanged until 0 is returned.
// busy is only ever set, never cleared.
int fca_next_array_ctlr(const FcaHost &host, int &position, uint8_t lun[8], bool &busy) {
  if (host.kind != kKindZwexa) return 0;
  std::shared_ptr<fca_ctx> ctx = fca_host_ctx(host.number);
  if (!ctx) return 0;
  // One list is kept per host number, so walks over different hosts can alternate, but two walks
  // over the same host at once would share and free one list.
  fca_lun_list &list = g_walks[host.number];
  if (position < 0) fca_free_lun_list(&list); // a new walk reads the list anew
  // The walk needs the box identification only to prove that the controller answers; its contents
  // are dropped here.
  uint8_t box[512];
  int wasBusy = 0;
  int found = fca_next_zwexa_array_controller(ctx.get(), &list, &position, lun, box, &wasBusy);
  if (wasBusy) busy = true;
  // The end of the walk releases the list. A walk given up earlier leaves it in place until the
  // next one starts on that host.
  if (!found) fca_free_lun_list(&list);
  return found;
}

} // namespace fca
