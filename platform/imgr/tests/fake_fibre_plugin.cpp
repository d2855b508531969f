// A fibre plug-in for the information manager's tests (built as libfibreimgr.so in a directory of
// its own): one host adapter in slot 0 with two array controllers behind it. Each answer names
// what it was asked, so the tests see the device path the information manager built.
#include "im_plugin.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t kWwn[2][8] = {{0x50, 0x01, 0x43, 0x80, 0, 0, 0, 0xA1},
                            {0x50, 0x01, 0x43, 0x80, 0, 0, 0, 0xB2}};

template <class Record> IM_LONG answer(const IM_CMDBUF &cmd, const Record &r) {
  std::memcpy(cmd.pBuffer, &r, std::min<size_t>(cmd.dwBufferLength, sizeof r));
  return cmd.dwBufferLength == sizeof r ? 0 : cmd.dwBufferLength < sizeof r ? 1 : 2;
}

// Which remote controller a path names, by its world-wide name; -1 for none.
int remoteOf(const IM_DEVICEPATH &p) {
  for (int i = 0; i < 2; ++i)
    if (std::memcmp(p.abWorldWideName, kWwn[i], 8) == 0) return i;
  return -1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) IM_LONG IM_service_request(IM_REQUEST *r) {
  if (r == nullptr || r->stCmdBuf.pBuffer == nullptr) return IMP_STATUS_INTERNAL;
  const IM_DEVICEPATH &p = r->stDevPath;
  const IM_CMDBUF &cmd = r->stCmdBuf;
  if (cmd.wCommand == IMR_RD_DETAILS) return IMP_STATUS_UNSUPPORTED;
  if (p.wHostCtlrIndex != 0) {
    if (cmd.wCommand != IMR_HC_DETAILS) return IMP_STATUS_NOT_PRESENT;
    std::memset(cmd.pBuffer, 0, cmd.dwBufferLength);
    return 0;
  }
  switch (cmd.wCommand) {
  case IMR_HC_DETAILS: {
    IM_HC_DETAILS d{};
    d.dwBusType = 2;
    d.wSlotNumber = 7;
    d.dwID = 0xF9001077;
    d.wAdapterObjectId = 0x21;
    return answer(cmd, d);
  }
  case IMR_HOST_DEVICE_INFO: {
    IMP_HOST_DEVICE_INFO d{};
    d.wSlotNumber = 7;
    d.type.stPciDevInfo.wPciVendorID = 0x10DF;
    return answer(cmd, d);
  }
  case IMR_FIBRE_INFO_HOST: {
    IMP_FIBRE_DEVICE_INFO d{};
    d.abPortName[0] = 0x10;
    d.bRole = 1;
    return answer(cmd, d);
  }
  case IMR_RC_DETAILS: {
    IM_RC_DETAILS d{};
    if (p.dwRemoteCtlrIndex < 2) {
      std::memcpy(d.abWorldWideName, kWwn[p.dwRemoteCtlrIndex], 8);
      d.wDeviceObjectId = uint16_t(0x100 + p.dwRemoteCtlrIndex);
      d.abControllerSerialNumber[0] = uint8_t('P' + p.dwRemoteCtlrIndex);
    }
    return answer(cmd, d);
  }
  case IMR_FIBRE_INFO_REMOTE: {
    int i = remoteOf(p);
    if (i < 0) return IMP_STATUS_NOT_PRESENT;
    IMP_FIBRE_DEVICE_INFO d{};
    std::memcpy(d.abPortName, kWwn[i], 8);
    d.bDomain = 2;
    d.bArea = 1;
    d.bPort = uint8_t(p.wRemoteAdapterObjectId & 0xFF);
    return answer(cmd, d);
  }
  case IMR_PASSTHRU_REMOTE_CTLR_CMD:
  case IMR_PASSTHRU_CTLR_SCSI: {
    // The data buffer gets: the request code, the remote controller, the command block.
    IM_PASSTHRU_BUF buf{};
    std::memcpy(&buf, cmd.pBuffer, std::min<size_t>(cmd.dwBufferLength, sizeof buf));
    auto *ret = static_cast<IM_SCSI_RETURN_DATA *>(buf.pIoBuffer);
    int i = remoteOf(p);
    if (ret == nullptr || i < 0) return IMP_STATUS_NOT_PRESENT;
    auto *data = static_cast<uint8_t *>(ret->pBuf);
    if (data && ret->dwBufferLength >= 20) {
      data[0] = uint8_t(cmd.wCommand);
      data[1] = uint8_t(i);
      std::memcpy(data + 2, buf.pCDB, std::min<size_t>(buf.bCdbSize, 16));
      data[18] = buf.bCdbSize;
      if (cmd.wCommand == IMR_PASSTHRU_CTLR_SCSI) data[0] = 0x0C; // INQUIRY: array controller
    }
    ret->bDeviceStatus = 0;
    ret->wCommandStatus = 0;
    return 0;
  }
  default:
    return IMP_STATUS_UNSUPPORTED;
  }
}
