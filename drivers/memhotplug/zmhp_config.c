/* DIMM configuration rules: every DIMM is classified against its bank position (the same socket
 * in all cartridges) and its interleave partner, then three policies enforce the hot-add and
 * upgrade rules. */
#include "zmhp_core.h"

/* Classifies DIMMs by status code and lets the hot-add and upgrade rules turn some of them down.
   CheckDimmConfiguration is the entry: it checks one cartridge, then the others if that one has no
   fault, and finally recounts the new and upgraded DIMMs per bank. The passes communicate through
   the status fields in gMhpInfo, so their order matters. Statuses used here are 0 empty, 1 not yet
   classified, 2 in use, 3 new, 4 upgrade, 5 missing, 6 mismatched, 7 unsupported, 8 rejected and
   10 unlike its interleave partner. */
static uint32_t St(uint32_t c, uint32_t d) { return gMhpInfo.cart[c].dimm[d].status; }
static void SetSt(uint32_t c, uint32_t d, uint32_t s) { gMhpInfo.cart[c].dimm[d].status = s; }
static const uint8_t *Spd(uint32_t c, uint32_t d) { return gMhpInfo.cart[c].dimm[d].spd; }
static int Present(uint32_t c, uint32_t d) { return St(c, d) != 0 && St(c, d) != 5; }

static uint32_t NumDimmWithSameStatusInBank(uint32_t i, uint32_t s) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < NUM_CARTS; c++)
    if (St(c, i) == s) n++;
  return n;
}

/* Cartridge c is not skipped, so a present DIMM is compared with itself too and a result of 1
   normally means no other one matches. DIMMs with status 10 are left out of both counts. */
static uint32_t NumSameDimmInBank(uint32_t c, uint32_t i, uint32_t *present) {
  uint32_t same = 0, pres = 0;
  for (uint32_t o = 0; o < NUM_CARTS; o++) {
    if (!Present(o, i) || St(o, i) == 10) continue;
    pres++;
    if (Are2DimmsSimilar(Spd(c, i), Spd(o, i))) same++;
  }
  if (present) *present = pres;
  return same;
}

static int IsThereSimilarDimmInBank(uint32_t c, uint32_t i, uint32_t s) {
  for (uint32_t o = 0; o < NUM_CARTS; o++)
    if (St(o, i) == s) return Are2DimmsSimilar(Spd(c, i), Spd(o, i));
  return 0;
}

static int CartHasStatus(uint32_t c, uint32_t s1, uint32_t s2) {
  for (uint32_t d = 0; d < NUM_DIMMS; d++)
    if (St(c, d) == s1 || St(c, d) == s2) return 1;
  return 0;
}

void SetDimmLED(uint32_t c) {
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  for (uint32_t d = 0; d < NUM_DIMMS; d++) {
    /* DIMMs marked by HandleDimmEr keep the LED code they were given there. */
    if ((ci->failMask | ci->degradeMask) & (1u << d)) continue;
    uint32_t s = ci->dimm[d].status;
    if (s == 1 || MhpDimmStatusIsFault(s)) {
      MhpLED(2, 2, c, d);
      if (gMhpInfo.systemType == 2) MhpLED(1, 1, c, 0);
    } else if (s == 3 || s == 4) {
      MhpLED(2, 2, c, d);
    }
  }
}

static void CheckDimmCfgAtInit(int mode) {
  if (mode == 1) {
    for (uint32_t c = 0; c < NUM_CARTS; c++)
      for (uint32_t d = 0; d < NUM_DIMMS; d++) {
        uint32_t p = MhpGetInterleaveDimmNumber(d);
        /* Status 10 still counts as present, so the partner is compared and marked as well on its
           own turn. */
        if (Present(c, d) && Present(c, p) && !Are2DimmsSimilar(Spd(c, d), Spd(c, p))) SetSt(c, d, 10);
      }
    return;
  }
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    uint32_t b = NumDimmWithSameStatusInBank(i, 2);
    uint32_t n = NumDimmWithSameStatusInBank(i, 3);
    for (uint32_t c = 0; c < NUM_CARTS; c++) {
      if (gMhpInfo.cart[c].dimmCount == 0 || gMhpInfo.cart[c].state == CS_GONE) continue;
      if (St(c, i) == 0) {
        /* An empty socket is a missing DIMM if the bank is in use, or if the bank is being added
           and this cartridge takes part in the addition. With four DIMMs at 2, the fifth
           cartridge's empty socket becomes 5. */
        if (b > 0 || (n > 0 && CartHasStatus(c, 3, 3))) SetSt(c, i, 5);
      } else if (St(c, i) == 1) {
        SetSt(c, i, (b || n) ? 6 : 8);
      }
    }
  }
  for (uint32_t c = 0; c < NUM_CARTS; c++) SetDimmLED(c);
}

/* The memory-map register of socket i's chip select: in use when non-zero. */
static int BankPositionInUse(uint32_t c, uint32_t i) {
  uint32_t cs = MhpGetCSFromDimmNumber(i);
  uint32_t off = (i & 1) ? R0_MAP0(cs) : R0_MAP1(cs);
  /* Prefers the saved register image and reads the live register only while the image's first byte
     is 0. For chip select 2 the offset is 136 for an odd socket and 168 for an even one. */
  if (gMhpInfo.alphaRegs[0] != 0) {
    const uint8_t *a = &gMhpInfo.alphaRegs[off];
    return (a[0] | a[1] | a[2] | a[3]) != 0;
  }
  return F0R32(RISER(c) + off) != 0;
}

/* Upgrades go in by interleave pairs: an empty partner becomes missing (5), and a partner that is
   still old or mismatched turns the upgrade into a mismatch (6). visited keeps a pair from being
   judged twice. */
static void EnforceUpgradePolicy(uint32_t c) {
  int visited[NUM_DIMMS] = {0};
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    if (visited[i] || St(c, i) != 4) continue;
    uint32_t p = MhpGetInterleaveDimmNumber(i);
    visited[p] = 1;
    if (St(c, p) == 0) SetSt(c, p, 5);
    else if (St(c, p) == 2 || St(c, p) == 6) SetSt(c, i, 6);
  }
}

static void EnforceHotAddPolicy(uint32_t c) {
  int visited[NUM_DIMMS] = {0};
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    if (visited[i] || St(c, i) != 3) continue;
    uint32_t p = MhpGetInterleaveDimmNumber(i);
    visited[p] = 1;
    int gap = 0;
    /* Looks at the lower bank pairs from an even socket. If socket 0 is still empty, a new DIMM in
       socket 2 is rejected with 8, along with its partner if that is new too. */
    if (!(i & 1) && i > 0)
      for (uint32_t b = 0; b < i; b = MhpGetNextBankPair(b))
        if (St(c, b) == 0) gap = 1;
    if (gap) {
      /* New memory fills bank positions from the bottom. */
      SetSt(c, i, 8);
      if (St(c, p) == 3) SetSt(c, p, 8);
    } else if (St(c, p) == 0) {
      SetSt(c, p, 5);
    } else if (St(c, p) == 6) {
      SetSt(c, i, 6);
    }
  }
}

static void EnforceAlphaOmegaPolicy(uint32_t c) {
  int reject = 0;
  for (uint32_t i = 0; i < NUM_DIMMS; i++) {
    uint32_t u = NumDimmWithSameStatusInBank(i, 4);
    uint32_t s = St(c, i);
    uint32_t empty = 0;
    for (uint32_t o = 0; o < NUM_CARTS; o++)
      if (!Present(o, i)) empty++;
    /* Picks out the DIMM that would begin an operation: the first new one in an otherwise empty
       bank, or the only upgrade in its bank. It is rejected if another cartridge already has new
       or upgraded DIMMs. */
    if ((s == 3 && empty == 4) || (s == 4 && u == 1)) {
      /* Only one hot-plug operation at a time. */
      for (uint32_t o = 0; o < NUM_CARTS; o++)
        if (o != c && CartHasStatus(o, 3, 4)) {
          SetSt(c, i, 8);
          break;
        }
    } else if (s == 2 && u > 0) {
      /* This cartridge still holds the old DIMM of a bank being upgraded, so its other new and
         upgraded DIMMs are rejected below. */
      reject = 1;
    }
  }
  if (reject) {
    for (uint32_t d = 0; d < NUM_DIMMS; d++)
      if (St(c, d) == 3 || St(c, d) == 4) SetSt(c, d, 8);
  } else if (CartHasStatus(c, 3, 4)) {
    for (uint32_t j = 0; j < NUM_DIMMS; j++)
      if (St(c, j) == 0 && NumDimmWithSameStatusInBank(j, 3) > 0) SetSt(c, j, 5);
  }
}

static int CheckCartridgeDimmCfg(uint32_t c, int atInit) {
  MhpCartInfo *ci = &gMhpInfo.cart[c];
  if (ci->dimmCount == 0) return 0;
  if (ci->state != CS_GONE) {
    for (uint32_t i = 0; i < NUM_DIMMS; i++) {
      int present = Present(c, i);
      if (present) {
        if (IsDimmSupported(Spd(c, i)) < 0) {
          SetSt(c, i, 7);
          continue;
        }
        /* A DIMM slower than the running memory is rejected; the continue keeps the bank rules
           below from replacing the status. */
        if (GetDimmFrequency(Spd(c, i)) < gMhpInfo.sdramFreq) {
          SetSt(c, i, 8);
          continue;
        }
        uint32_t p = MhpGetInterleaveDimmNumber(i);
        if (St(c, i) == 1 && Present(c, p) && !Are2DimmsSimilar(Spd(c, i), Spd(c, p))) SetSt(c, i, 10);
      }
      uint32_t pres = 0;
      uint32_t csim = present ? NumSameDimmInBank(c, i, &pres) : 0;
      if (!present) NumSameDimmInBank(c, i, &pres);
      if (BankPositionInUse(c, i)) {
        if (csim == 0) {
          if (St(c, i) != 10) SetSt(c, i, 5);
        } else if (csim == 1) {
          /* No other cartridge matches, so the next one, wrapping from 4 to 0, stands for the
             bank. A larger DIMM, or a faster one of equal size, is an upgrade; otherwise it must
             match the saved SPD data to count as in use. */
          uint32_t n = (c + 1) % NUM_CARTS;
          uint16_t mine = MhpGetDimmSize(Spd(c, i)), theirs = MhpGetDimmSize(Spd(n, i));
          if (mine > theirs || (mine == theirs && GetDimmFrequency(Spd(c, i)) > GetDimmFrequency(Spd(n, i))))
            SetSt(c, i, 4);
          else
            SetSt(c, i, Are2DimmsSimilar(Spd(c, i), gMhpInfo.alphaSpd[i]) ? 2 : 6);
        } else {
          SetSt(c, i, IsThereSimilarDimmInBank(c, i, 4) ? 4 : 2);
        }
      } else if (present) {
        /* The majority decides what an unused bank will hold. With 5 present, 3 alike are new (3 >
           2) and 2 alike are mismatched (2 < 3). With 4 present, 2 alike match neither test and go
           to the tie rule. */
        if (csim > pres / 2) {
          SetSt(c, i, 3);
        } else if (csim < (pres + 1) / 2) {
          if (St(c, i) != 10) SetSt(c, i, 6);
        } else if (pres >= 2) {
          for (uint32_t o = 0; o < NUM_CARTS; o++) {
            if (!Present(o, i) || Are2DimmsSimilar(Spd(c, i), Spd(o, i))) continue;
            /* In a tie the larger group wins, as in 2 against 1 and 1. At 2 against 2, DIMMs
               already marked new keep that status and the others become mismatched. */
            if (csim > NumSameDimmInBank(o, i, 0))
              SetSt(c, i, 3);
            else if (St(c, i) != 3 && St(c, i) != 10)
              SetSt(c, i, 6);
            break;
          }
        }
      } else if (St(c, i) == 5) {
        /* Nothing in this bank calls for a DIMM any more, so the missing mark and its LED are
           cleared; the policies below may set it again. */
        SetSt(c, i, 0);
        MhpLED(0, 2, c, i);
        if (gMhpInfo.systemType == 2) MhpLED(0, 1, c, 0);
      }
    }
    EnforceUpgradePolicy(c);
    EnforceHotAddPolicy(c);
  }
  /* At initialisation the other cartridges are not classified yet, so this policy is left out, and
     the LEDs are set by CheckDimmCfgAtInit(2). */
  if (!atInit) {
    EnforceAlphaOmegaPolicy(c);
    SetDimmLED(c);
  }
  for (uint32_t d = 0; d < NUM_DIMMS; d++)
    if (MhpDimmStatusIsFault(St(c, d))) return 1;
  return 0;
}

/* Returns 1 if cartridge c has a faulty DIMM. Outside initialisation the others are then not
   rechecked, so the faulty DIMM does not change their statuses. */
int CheckDimmConfiguration(uint32_t c, int atInit) {
  if (atInit == 1) CheckDimmCfgAtInit(1);
  int r = CheckCartridgeDimmCfg(c, atInit);
  if (r == 0 || atInit == 1) {
    for (uint32_t o = 0; o < NUM_CARTS; o++)
      if (o != c) CheckCartridgeDimmCfg(o, atInit);
    if (atInit == 1) CheckDimmCfgAtInit(2);
  }
  for (uint32_t k = 0; k < NUM_DIMMS; k++) {
    uint32_t n = 0, u = 0;
    for (uint32_t o = 0; o < NUM_CARTS; o++) {
      /* DIMMs in cartridges without power stay out of the counts, in line with
         PowerDownAdjustHotPlugDimmInfo, which subtracts them at power-down. */
      if (MhpCartPoweredOffOrEmpty(o)) continue;
      if (St(o, k) == 3) n++;
      if (St(o, k) == 4) u++;
    }
    gMhpInfo.bank[k].newCount = n;
    gMhpInfo.bank[k].upgradeCount = u;
  }
  return r;
}
