/* Redundancy groups of fans and power supplies, and the list of pending shutdown requests. */
#ifndef ZASM_GROUPS_H
#define ZASM_GROUPS_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ groups and shutdown list */
typedef struct GroupMember {
  struct GroupMember *next, *prev;
  uint8_t feature;
  uint8_t *entry;
  uint8_t shared, present, not_failed, good;
} GroupMember;

typedef struct Group {
  struct Group *next, *prev;
  /* The counts here are unsigned 16-bit, so a shortfall cannot be held as a negative excess: good
     1 less needed 2 would read 65,535. Compare good with needed before subtracting. */
  uint16_t location, members, not_failed, present, good, excess, minimum, needed, word;
  uint8_t redundant, degraded;
  GroupMember *first, *last;
  uint8_t changed;
} Group;

typedef struct GroupList {
  Group *first, *last;
  uint16_t count;
} GroupList;

typedef struct ShutdownRequest {
  int32_t reason;
  int32_t kind;
  uint8_t supersedable;
  int32_t priority;
  int32_t device;
  /* Holds at most 65,535. Taken as seconds that is 65,535,000,000 microseconds, which does not fit
     in 32 bits, so widen the value to 64 bits before multiplying it for zasmw_timeout. */
  uint16_t delay;
  int32_t event_number;
  uint8_t extra;
} ShutdownRequest;

typedef struct ShutdownNode {
  struct ShutdownNode *next, *prev;
  ShutdownRequest *request;
  uint8_t count;
  uint8_t owned;
} ShutdownNode;

typedef struct ShutdownList {
  /* acting is a pointer to a node, not a copy of one, so freeing that node without clearing or
     moving acting leaves it dangling. */
  ShutdownNode *first, *last, *acting;
  uint8_t count;
} ShutdownList;

/* ------------------------------------------------------------------ groups, shutdown list */
Group *OsGrpAddFeature(GroupList *list, uint8_t feature, uint8_t *entry, uint8_t shared);
uint8_t OsGrpUpdateGroupStatus(GroupList *list, uint8_t feature, uint8_t *entry);
uint8_t OsGrpUpdateGroup(Group *g, uint8_t feature);
void OsGrpRemoveFeature(Group *g, uint8_t feature);
void OsGrpRemoveGroups(GroupList *list);
void OsShtDwnInitializeList(ShutdownList *l);
ShutdownNode *OsShtDwnFindShutdownRequest(ShutdownList *l, int32_t reason);
uint8_t OsShtDwnAddShutdownRequest(HealthContext *ctx, ShutdownRequest *req, uint8_t copy);
uint8_t OsShtDwnCancelShutdownRequest(HealthContext *ctx, ShutdownRequest *req, uint8_t release);
void OsShtDwnDeleteList(ShutdownList *l);

#endif
