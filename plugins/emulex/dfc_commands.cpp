// The lpfcdfc driver's board commands: PCI configuration space, adapter memory and control
// registers, the mailbox, link and traffic information, the driver's configuration parameters,
// the boot-code flash, ELS requests and the diagnostic environment. Each is one command record
// through runcmd; the results are those the callers of this layer expect (runcmd's 0/9/22 for the
// raw accesses, 0/1 for the others).
#include "dfc_access.h"
#include "dfc_internal.h"

#include <cstring>

#define DFC_EXPORT __attribute__((visibility("default")))

namespace {

using dfc::address;
using dfc::command;

// A read or write of `count` bytes at `offset`: the raw accesses answer runcmd's result.
int transfer(uint16_t code, int board, void *buffer, uint32_t offset, uint32_t count, bool read) {
  dfc_input in{};
  in.arg1 = offset;
  in.arg2 = count;
  return command(board, code, in, buffer, read ? count : 0);
}

int simple(uint16_t code, int board, void *buffer, uint32_t answerSize) {
  dfc_input in{};
  return command(board, code, in, buffer, answerSize) == 0 ? 0 : 1;
}

// The flash is read and written one byte per command.
int flashBytes(uint16_t code, int board, uint8_t *buffer, uint32_t address, uint32_t count,
               bool read) {
  for (uint32_t i = 0; i < count; ++i) {
    dfc_input in{};
    in.arg1 = address + i;
    in.arg2 = 1;
    if (command(board, code, in, buffer + i, read ? 1 : 0) != 0) return 1;
  }
  return 0;
}

} // namespace

extern "C" {

DFC_EXPORT int ReadPciCfg(int board, void *buffer, uint32_t offset, uint32_t count) {
  return transfer(DFC_READ_PCI_CFG, board, buffer, offset, count, true);
}

DFC_EXPORT int WritePciCfg(int board, void *buffer, uint32_t offset, uint32_t count) {
  return transfer(DFC_WRITE_PCI_CFG, board, buffer, offset, count, false);
}

DFC_EXPORT int ReadMem(int board, void *buffer, uint32_t offset, uint32_t count) {
  return transfer(DFC_READ_MEM, board, buffer, offset, count, true);
}

DFC_EXPORT int WriteMem(int board, void *buffer, uint32_t offset, uint32_t count) {
  return transfer(DFC_WRITE_MEM, board, buffer, offset, count, false);
}

DFC_EXPORT int ReadCtlReg(int board, uint32_t *buffer, uint32_t offset) {
  dfc_input in{};
  in.arg1 = offset;
  return command(board, DFC_READ_CTL_REG, in, buffer, 4);
}

DFC_EXPORT int WriteCtlReg(int board, uint32_t *value, uint32_t offset) {
  dfc_input in{};
  in.arg1 = offset;
  in.arg2 = *value;
  return command(board, DFC_WRITE_CTL_REG, in, value, 0);
}

// A board still in its first environment (state 1) takes mailbox commands of 32 bytes only.
DFC_EXPORT int IssueMbox(int board, MAILBOX *mailbox, uint32_t size, uint32_t answerSize) {
  if (!dfc::validBoard(board)) return 9;
  mailbox->mbxStatus = 0;
  dfc_input in{};
  in.arg1 = address(mailbox);
  in.arg2 = dfc_state[board] == 1 ? 32 : size;
  int r = command(board, DFC_ISSUE_MBOX, in, mailbox, answerSize);
  return mailbox->mbxStatus != 0 ? -1 : r;
}

DFC_EXPORT int GetLinkInfo(int board, LINKINFO *buffer) {
  return simple(DFC_GET_LINK_INFO, board, buffer, sizeof(LINKINFO));
}

DFC_EXPORT int GetIOinfo(int board, IOINFO *buffer) {
  return simple(DFC_GET_IO_INFO, board, buffer, sizeof(IOINFO));
}

DFC_EXPORT int GetCfgParam(int board, CFGPARAM *table) {
  std::memset(table, 0, sizeof(CFGPARAM) * DFC_CFG_PARAMS);
  if (simple(DFC_GET_CFG_PARAM, board, table, sizeof(CFGPARAM) * DFC_CFG_PARAMS) != 0) return 0;
  int n = 0;
  while (n < DFC_CFG_PARAMS && table[n].a_string[0] != '\0') ++n;
  return n;
}

DFC_EXPORT int SetCfgParam(int board, uint32_t index, uint32_t value) {
  dfc_input in{};
  in.arg1 = index;
  in.arg2 = value;
  return command(board, DFC_SET_CFG_PARAM, in, nullptr, 0) == 0 ? 0 : 1;
}

DFC_EXPORT int ReadFcodeFlash(int board, uint8_t *buffer, uint32_t address, uint32_t count) {
  return flashBytes(DFC_READ_FLASH, board, buffer, address, count, true);
}

DFC_EXPORT int WriteFcodeFlash(int board, uint8_t *buffer, uint32_t address, uint32_t count) {
  return flashBytes(DFC_WRITE_FLASH, board, buffer, address, count, false);
}

DFC_EXPORT int SendElsCmd(int board, uint32_t a, uint32_t b) {
  dfc_input in{};
  in.arg1 = b;
  in.arg2 = a;
  return command(board, DFC_SEND_ELS, in, nullptr, 0) == 0 ? 0 : 1;
}

// The diagnostic environment of the driver, set through board 0.
DFC_EXPORT int SetDiagEnv(int environment) {
  if (environment < 0 || environment > 2) return 0;
  uint32_t answer = 0;
  dfc_input in{};
  in.arg1 = uint32_t(environment);
  if (command(0, DFC_SET_ENV, in, &answer, 4) != 0) return 0;
  return int(answer);
}

} // extern "C"
