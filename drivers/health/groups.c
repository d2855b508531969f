/* Redundancy groups of fans and power supplies, and the shutdown-request list. */
#include "zasm_core.h"
#include "zasm_context.h"
#include "zasm_datatable.h"
#include "zasm_events.h"
#include "zasm_groups.h"
#include "zasm_services.h"

/* Tracks redundancy groups, each a linked list of member features, and a separate list of shutdown
   requests. A feature joins the group numbered in its table entry, and the first feature to name a
   group creates it. Status updates then recount the stored member flags and derive the redundant
   and degraded flags. Shutdown requests are keyed by reason, and a single acting node marks the
   one scheduled with the OS layer. A higher priority can replace the acting request on add, and
   cancelling hands over to the highest priority left. */
Group *OsGrpFindGroup(GroupList *list, uint8_t number) {
  for (Group *g = list->first; g; g = g->next)
    if (((g->word >> 6) & 0x1F) == number) return g;
  return 0;
}

GroupMember *OsGrpFindFeature(Group *g, uint8_t feature) {
  for (GroupMember *m = g->first; m; m = m->next)
    if (m->feature == feature) return m;
  return 0;
}

static Group *OsGrpAddGroup(GroupList *list, uint16_t word) {
  Group *g = (Group *)zasmw_malloc(sizeof(Group));
  if (!g) return 0;
  zasmw_memzero(g, sizeof *g);
  /* The word packs bit 0 redundancy, bits 1-5 needed, bits 6-10 number and bits 11-15 minimum. For
     0x0085 that gives number 2 and needed 2; the minimum field is 0, so minimum becomes needed - 1
     = 1. */
  g->word = word;
  g->needed = (word >> 1) & 0x1F;
  g->minimum = (word >> 11) ? (uint16_t)(word >> 11) : (uint16_t)(g->needed ? g->needed - 1 : 0);
  g->prev = list->last;
  if (list->last) list->last->next = g;
  else list->first = g;
  list->last = g;
  list->count++;
  return g;
}

/* With needed 2 and minimum 1, no good member means degraded, one means neither flag, and two
   means redundant if bit 0 of the word is set. */
static void recompute(Group *g) {
  if (g->good < g->needed) {
    g->redundant = 0;
    g->degraded = g->good < g->minimum;
  } else {
    g->degraded = 0;
    g->redundant = g->word & 1;
  }
}

Group *OsGrpAddFeature(GroupList *list, uint8_t feature, uint8_t *entry, uint8_t shared) {
  /* A shared membership takes the fan's shared group word. */
  uint16_t word = zrv_le16(entry + (shared ? FAN_SHARED_GROUP : CE_GROUP));
  uint8_t number = (word >> 6) & 0x1F;
  /* Number 0 means the entry belongs to no group. */
  if (!number) return 0;
  Group *g = OsGrpFindGroup(list, number);
  if (!g) g = OsGrpAddGroup(list, word);
  if (!g) return 0;
  if (OsGrpFindFeature(g, feature)) return g;
  GroupMember *m = (GroupMember *)zasmw_malloc(sizeof(GroupMember));
  if (!m) return g;
  zasmw_memzero(m, sizeof *m);
  m->feature = feature;
  /* The entry is kept by pointer and OsGrpUpdateGroup reads the status through it, so it must
     outlive the member. */
  m->entry = entry;
  m->shared = shared;
  m->prev = g->last;
  if (g->last) g->last->next = m;
  else g->first = m;
  g->last = m;
  g->members++;
  /* With needed 2 and minimum 1, the first member gives excess 0, the second 1 and the third 2. */
  if (g->members >= g->needed) g->excess = (uint16_t)(g->members - g->needed + 1);
  else if (g->minimum < g->members) g->excess = g->members;
  else g->excess = 0;
  if (!shared) {
    g->location = zrv_le16(entry + CE_LOCATION);
    /* The group keeps the word of its first feature, so a later member's own entry is rewritten to
       match it. */
    zrv_put_le16(entry + CE_GROUP, g->word);
  }
  return g;
}

/* Updates one group for one of its members (skipped while a change waits to be handled);
 * returns the old redundant flag. */
uint8_t OsGrpUpdateGroup(Group *g, uint8_t feature) {
  GroupMember *m = OsGrpFindFeature(g, feature);
  uint8_t old = g->redundant;
  if (!m || g->changed) return old;
  /* Bit 0 is present and bit 1 is failed: status 3 is present but not good, while status 0 still
     counts as not failed. */
  uint8_t st = m->entry[CE_STATUS];
  m->present = st & 1;
  m->not_failed = !(st & 2);
  m->good = m->present && m->not_failed;
  /* The totals are rebuilt from stored flags, so the other members count with the state of their
     own last update, or zero before the first one. */
  g->present = g->not_failed = g->good = 0;
  for (GroupMember *x = g->first; x; x = x->next) {
    g->present += x->present;
    g->not_failed += x->not_failed;
    g->good += x->good;
  }
  recompute(g);
  if (g->redundant != old) g->changed = 1;
  return old;
}

uint8_t OsGrpUpdateGroupStatus(GroupList *list, uint8_t feature, uint8_t *entry) {
  (void)entry;
  for (Group *g = list->first; g; g = g->next)
    if (OsGrpFindFeature(g, feature)) return OsGrpUpdateGroup(g, feature);
  return 0;
}

void OsGrpRemoveFeature(Group *g, uint8_t feature) {
  GroupMember *m = OsGrpFindFeature(g, feature);
  if (!m) return;
  if (m->prev) m->prev->next = m->next;
  else g->first = m->next;
  if (m->next) m->next->prev = m->prev;
  else g->last = m->prev;
  g->members--;
  /* Subtracts just what this member's stored flags added to the totals. */
  if (m->present) g->present--;
  if (m->not_failed) g->not_failed--;
  if (m->good) g->good--;
  if (g->excess) g->excess--;
  recompute(g);
  zasmw_free(m, sizeof *m);
}

void OsGrpRemoveGroup(GroupList *list, Group *g) {
  while (g->first) OsGrpRemoveFeature(g, g->first->feature);
  if (g->prev) g->prev->next = g->next;
  else list->first = g->next;
  if (g->next) g->next->prev = g->prev;
  else list->last = g->prev;
  list->count--;
  zasmw_free(g, sizeof *g);
}

void OsGrpRemoveGroups(GroupList *list) {
  while (list->first) OsGrpRemoveGroup(list, list->first);
}

/* ------------------------------------------------------------------ shutdown requests */
void OsShtDwnInitializeList(ShutdownList *l) {
  l->first = l->last = l->acting = 0;
  l->count = 0;
}

ShutdownNode *OsShtDwnFindShutdownRequest(ShutdownList *l, int32_t reason) {
  for (ShutdownNode *n = l->first; n; n = n->next)
    if (n->request->reason == reason) return n;
  return 0;
}

static void OsShtDwnActOnShutdownRequest(ShutdownList *l, ShutdownNode *n) {
  OSC_ScheduleOSShutdown(n);
  l->acting = n;
}

static void OsShtDwnDeleteShutdownRequest(ShutdownList *l, ShutdownNode *n) {
  if (n->prev) n->prev->next = n->next;
  else l->first = n->next;
  if (n->next) n->next->prev = n->prev;
  else l->last = n->prev;
  /* Drops the pointer before the node is freed; cancelling the OS shutdown itself is left to the
     caller. */
  if (l->acting == n) l->acting = 0;
  if (n->owned) zasmw_free(n->request, sizeof(ShutdownRequest));
  zasmw_free(n, sizeof *n);
}

static ShutdownNode *OsShtDwnHighestShutdownRequest(ShutdownList *l) {
  ShutdownNode *best = 0;
  /* The strict comparison lets the earliest added request win a tie. */
  for (ShutdownNode *n = l->first; n; n = n->next)
    if (!best || n->request->priority > best->request->priority) best = n;
  return best;
}

static uint8_t OsShtDwnSupercedeShutdownRequest(HealthContext *ctx, ShutdownNode *n) {
  ShutdownList *l = &ctx->sdl;
  ShutdownNode *a = l->acting;
  if (!a || !a->request->supersedable) return 0;
  /* If the OS refuses the cancel, the old request stays acting and the new one waits in the list. */
  if (!OSC_CancelOSShutdown()) return 0;
  OsuvlLogShutdownRequest(ctx, a, 1);
  l->acting = 0;
  OsShtDwnActOnShutdownRequest(l, n);
  return 1;
}

uint8_t OsShtDwnAddShutdownRequest(HealthContext *ctx, ShutdownRequest *req, uint8_t copy) {
  ShutdownList *l = &ctx->sdl;
  ShutdownNode *n = OsShtDwnFindShutdownRequest(l, req->reason);
  if (n) {
    /* A repeated reason adds no node: two adds leave one node with count 2, and the list count
       also rises by two. */
    n->count++;
    return ++l->count;
  }
  n = (ShutdownNode *)zasmw_malloc(sizeof(ShutdownNode));
  if (!n) return l->count;
  zasmw_memzero(n, sizeof *n);
  n->request = req;
  if (copy) {
    ShutdownRequest *c = (ShutdownRequest *)zasmw_malloc(sizeof(ShutdownRequest));
    if (c) {
      zasmw_memcpy(c, req, sizeof *c);
      n->request = c;
      n->owned = 1;
    }
  }
  n->prev = l->last;
  if (l->last) l->last->next = n;
  else l->first = n;
  l->last = n;
  n->count = 1;
  l->count++;
  n->request->event_number = -1;
  OsuvlLogShutdownRequest(ctx, n, 0);
  if (!l->acting) OsShtDwnActOnShutdownRequest(l, n);
  else if (l->acting->request->priority < n->request->priority)
    OsShtDwnSupercedeShutdownRequest(ctx, n);
  return l->count;
}

uint8_t OsShtDwnCancelShutdownRequest(HealthContext *ctx, ShutdownRequest *req, uint8_t release) {
  ShutdownList *l = &ctx->sdl;
  ShutdownNode *n = OsShtDwnFindShutdownRequest(l, req->reason);
  if (!n) return 0;
  /* With release set, one reference is dropped and the node goes only when its count was 1;
     without it the node goes whatever its count. */
  if (release) {
    if (l->count) l->count--;
    uint8_t was = n->count;
    if (n->count) n->count--;
    if (was != 1) return 1;
  }
  if (l->acting == n) {
    if (!OSC_CancelOSShutdown()) return 0;
    l->acting = 0;
  }
  OsuvlLogShutdownRequest(ctx, n, 1);
  OsShtDwnDeleteShutdownRequest(l, n);
  ShutdownNode *h = OsShtDwnHighestShutdownRequest(l);
  /* The cancelled request is already gone here, so a failed takeover still returns 1 and leaves
     the other request acting. */
  if (h && h != l->acting) {
    if (l->acting) {
      if (!OSC_CancelOSShutdown()) return 1;
      l->acting = 0;
    }
    OsShtDwnActOnShutdownRequest(l, h);
  }
  return 1;
}

void OsShtDwnDeleteList(ShutdownList *l) {
  while (l->first) OsShtDwnDeleteShutdownRequest(l, l->first);
  /* Deleting nodes does not touch the count, so it is reset here. */
  l->count = 0;
}
