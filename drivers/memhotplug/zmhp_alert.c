/* Alerts to the management event log and the caution list: serious entries are kept so that
 * they can be marked repaired when their condition clears. */
#include "zmhp_core.h"

/* MhpLogRecord, 44 bytes. */
enum {
  /* Byte offsets into a record. The logged data starts at LR_CART and runs for LR_COUNT bytes: a
     count of 3 covers cartridge, sub-code and one flag byte, and 6 covers a four-byte value at
     LR_FLAG. */
  LR_DETAIL1 = 4, LR_DETAIL2 = 8, LR_DETAIL3 = 12, LR_ENTRY = 20, LR_CLASS = 24, LR_CODE = 26,
  LR_SEVERITY = 28, LR_COUNT = 29, LR_CART = 30, LR_SUB = 31, LR_FLAG = 32, LR_SIZE = 44
};
/* A 28-byte header and at most 10 data bytes. */
#define LOG_FRAME_SIZE 38

typedef struct MhpLogNode {
  struct MhpLogNode *next;
  uint8_t record[LR_SIZE];
} MhpLogNode;

static MhpLogNode *pLogHead;

/* Sends a record to the event handler. Mode 2 marks an existing entry repaired and needs the entry
   number in the record. Otherwise a new entry is made, and its number is read back from the frame
   into the record for a later repair. */
static uint32_t zmhpLogEvent(int level, int mode, uint8_t *record) {
  (void)level;
  if (!record) return 0;
  uint8_t frame[LOG_FRAME_SIZE];
  unixMemZero(frame, sizeof frame);
  /* Keeps the copy below inside the frame: 28 + 10 = 38. */
  uint32_t n = record[LR_COUNT] > 10 ? 10 : record[LR_COUNT];
  zrv_put_le16(frame + 0, 28 + n);
  zrv_put_le32(frame + 2, zrv_le32(record + LR_ENTRY));
  frame[7] = record[LR_SEVERITY];
  zrv_put_le16(frame + 8, zrv_le16(record + LR_CLASS));
  zrv_put_le16(frame + 10, zrv_le16(record + LR_CODE));
  zrv_put_le32(frame + 24, 1);
  unixMemCpy(frame + 28, record + LR_CART, n);
  if (mode == 2) {
    zmhpEventHandler(6, 6, zrv_le32(record + LR_ENTRY), frame);
    return zrv_le32(record + LR_ENTRY);
  }
  zmhpEventHandler(1, 0, 0, frame);
  unixMemCpy(record + LR_ENTRY, frame + 2, 4);
  return zrv_le32(record + LR_ENTRY);
}

/* Keeps a copy, because the caller's record is on its stack. Call it after zmhpLogEvent, so that
   the copy holds the entry number. If allocation fails, the entry stays logged but cannot be
   marked repaired later. */
static void AddLogToCautionList(const uint8_t *record) {
  if (!record) return;
  MhpLogNode *node = (MhpLogNode *)zmhpMalloc(sizeof(MhpLogNode));
  if (!node) return;
  node->next = 0;
  unixMemCpy(node->record, record, LR_SIZE);
  MhpLogNode **pp = &pLogHead;
  while (*pp) pp = &(*pp)->next;
  *pp = node;
}

static void RmLogFromCautionList(const uint8_t *record) {
  for (MhpLogNode **pp = &pLogHead; *pp; pp = &(*pp)->next) {
    /* Matches by address, not content, so the argument must point into a listed node, as
       OsGetLogToRepair's result does. That pointer is dead once the node is freed. */
    if ((*pp)->record == record) {
      MhpLogNode *node = *pp;
      *pp = node->next;
      zmhpFree(node, sizeof(MhpLogNode));
      return;
    }
  }
}

void CleanUpLogList(void) {
  while (pLogHead) {
    MhpLogNode *node = pLogHead;
    pLogHead = node->next;
    zmhpFree(node, sizeof(MhpLogNode));
  }
}

/* The caution a query record repairs, or null. */
static uint8_t *OsGetLogToRepair(const uint8_t *query) {
  uint32_t code = zrv_le16(query + LR_CODE), sub = query[LR_SUB], cart = query[LR_CART];
  for (MhpLogNode *n = pLogHead; n; n = n->next) {
    const uint8_t *r = n->record;
    if (zrv_le16(r + LR_CLASS) != zrv_le16(query + LR_CLASS) || r[LR_CART] != cart) continue;
    uint32_t rc = zrv_le16(r + LR_CODE);
    /* Closing a lever (4, sub 3) repairs its opening (sub 2). Code 5 needs the same sub-code,
       while codes 1 and 6 match on the cartridge alone, whatever the socket. The oldest match is
       returned. */
    switch (code) {
    case 4:
      if (sub == 3 && rc == 4 && r[LR_SUB] == 2) return n->record;
      break;
    case 5:
      if (sub <= 2 && rc == 5 && r[LR_SUB] == sub) return n->record;
      break;
    case 1:
    case 6:
      if (rc == code) return n->record;
      break;
    default: return 0;
    }
  }
  return 0;
}

static void RepairAllLogsOnMrm(int level, uint32_t cart1) {
  /* Code and sub-code pairs that removing the cartridge settles. Code 5 with sub-code 2 is left
     out: that caution waits for the EV_VD alert. */
  static const uint8_t kQueries[4][2] = {{1, 0}, {5, 0}, {5, 1}, {6, 0}};
  for (uint32_t q = 0; q < 4; q++) {
    uint8_t query[LR_SIZE];
    unixMemZero(query, sizeof query);
    zrv_put_le16(query + LR_CLASS, 3);
    zrv_put_le16(query + LR_CODE, kQueries[q][0]);
    query[LR_SUB] = kQueries[q][1];
    query[LR_CART] = (uint8_t)cart1;
    uint8_t *found;
    while ((found = OsGetLogToRepair(query)) != 0) {
      /* Report before removing, since removal frees the record. Each pass takes one node off the
         list, so the loop ends. */
      zmhpLogEvent(level, 2, found);
      RmLogFromCautionList(found);
    }
  }
}

static void LogRecord(int level, uint8_t *record) {
  /* Severity 6 reports a cleared condition. If a caution is waiting for it, that entry is marked
     repaired and no new one is written; otherwise it is logged like any other record. */
  if (record[LR_SEVERITY] == 6) {
    uint8_t *found = OsGetLogToRepair(record);
    if (found) {
      zmhpLogEvent(level, 2, found);
      RmLogFromCautionList(found);
      return;
    }
  }
  zmhpLogEvent(level, 1, record);
  /* Severities 9 and 15 are the ones DoAlert uses above this limit. */
  if (record[LR_SEVERITY] > 8) AddLogToCautionList(record);
}

static void Fill(uint8_t *r, uint32_t code, uint32_t severity, uint32_t cart, uint32_t sub,
                 uint32_t count) {
  /* Also clears the entry number and the detail words, so callers set those fields and the flag
     afterwards. */
  unixMemZero(r, LR_SIZE);
  zrv_put_le16(r + LR_CLASS, 3);
  zrv_put_le16(r + LR_CODE, code);
  r[LR_SEVERITY] = (uint8_t)severity;
  r[LR_CART] = (uint8_t)cart;
  r[LR_SUB] = (uint8_t)sub;
  r[LR_COUNT] = (uint8_t)count;
}

void DoAlert(int level, MhpEvent *ev) {
  uint32_t lv = gMhpInfo.logLevel;
  if (lv == 0) return;
  /* Events count cartridges from 0, the log from 1. */
  uint32_t c1 = (ev->cart & 0xFF) + 1;
  uint8_t r[LR_SIZE];
  int log = 1;
  switch (ev->code) {
  case EV_PIRNLCK:
  case EV_PIRNULK: {
    int closed = ev->code == EV_PIRNLCK;
    uint32_t sev = closed ? (ev->alert == MHP_ALERT_CLEARED ? 6 : 2) : (ev->alert == MHP_ALERT_NOT_REDUNDANT ? 9 : 2);
    Fill(r, 4, sev, c1, closed ? 3 : 2, 3);
    r[LR_FLAG] = 1;
    /* Routine lever movements, severity 2, need a log level above 2; the others pass at level 1. */
    log = sev != 2 || lv > 2;
    break;
  }
  case EV_IRSIN:
    Fill(r, 4, 2, c1, 1, 3);
    r[LR_FLAG] = 1;
    log = lv > 1;
    break;
  case EV_IRSRM: {
    uint32_t sev = ev->alert == MHP_ALERT_NOT_REDUNDANT ? 15 : 2;
    Fill(r, 4, sev, c1, 0, 3);
    r[LR_FLAG] = 1;
    log = sev != 2 || lv > 1;
    break;
  }
  case EV_PF: Fill(r, 5, 15, c1, 1, 2); break;
  case EV_CF:
  case EV_CFS:
    Fill(r, 5, 15, c1, 0, 2);
    zrv_put_le32(r + LR_DETAIL1, ev->code);
    zrv_put_le32(r + LR_DETAIL2, ev->cart);
    zrv_put_le32(r + LR_DETAIL3, ev->alert);
    break;
  case EV_IICRD:
    Fill(r, 6, 9, c1, (ev->dimm & 0xFF) + 1, 3);
    zrv_put_le32(r + LR_DETAIL1, ev->alert);
    r[LR_FLAG] = 1;
    break;
  case EV_DIMMER:
    Fill(r, 1, 9, c1, (ev->dimm & 0xFF) + 1, 3);
    zrv_put_le32(r + LR_DETAIL1, ev->syndrome);
    zrv_put_le32(r + LR_DETAIL2, ev->address);
    zrv_put_le32(r + LR_DETAIL3, (ev->flags & 0x20) ? 1 : 0);
    break;
  case EV_VD:
    if (ev->alert != 0) {
      Fill(r, 7, 2, 0xFF, 0, 6);
      zrv_put_le32(r + LR_FLAG, ev->alert);
    } else {
      log = lv > 1;
      if (log && lv > 2) {
        /* The extra entry has to go out before r is refilled with the severity 6 record, which
           repairs the caution left by EV_DIS. */
        Fill(r, 5, 2, c1, 3, 2);
        LogRecord(level, r);
      }
      Fill(r, 5, 6, c1, 2, 2);
    }
    break;
  case EV_DIS:
    Fill(r, 5, 9, c1, 2, 2);
    log = lv > 1;
    break;
  case EV_CMEM:
    Fill(r, 2, 15, 0, 0, 0);
    zrv_put_le32(r + LR_DETAIL1, ev->alert);
    break;
  default: Fill(r, 0, 0, 0, 0, 0); break;
  }
  if (log) LogRecord(level, r);
  /* Runs even when the removal itself was not logged, because older cautions for this cartridge no
     longer apply. */
  if (ev->code == EV_IRSRM) RepairAllLogsOnMrm(level, c1);
}

void MinorAlert(MhpEvent *event) { DoAlert(2, event); }
void MajorAlert(MhpEvent *event) { DoAlert(1, event); }
