/* Action numbers of the two state-transition tables (0 = no action: the event is ignored). */
#ifndef ZMHP_TABLES_H
#define ZMHP_TABLES_H

/* Two X-macro lists hold the action names, and the enums below expand them into constants with the
   CA_ and MA_ prefixes. A name's place in its list is its number, so inserting or reordering names
   renumbers the ones after it. */
#define ZMHP_CART_ACTIONS(X)                                                                       \
  X(NmiAction) X(HandleDimmEr) X(HandleCf) X(HandleCfs) X(HandlePf) X(IllegalIrsRm) X(MinorAlert)  \
  X(PowerDownCart) X(DoNothing) X(IncSoftNr) X(DecSoftNr) X(LrvPirnUlk) X(LrvPf) X(LrvCfs)         \
  X(LrvSoftRd) X(LnrPirnUlk) X(UnrPirnLck) X(UarPirnLck) X(UnrUarCf) X(UarPf) X(UarCfs) X(UpdPd)   \
  X(UpdPf) X(LpdPf) X(LpdPd) X(UoffPirnLck) X(IrsRm) X(LpuPu) X(LpuPd) X(LspdIicrd) X(LspdDone)    \
  X(LrsRsync) X(GoneIrsIn) X(LrbPirnUlk) X(LrbCfs) X(LrbVd) X(LcfPirnUlk) X(LcfPf) X(DimmCfgFault)

#define ZMHP_MEM_ACTIONS(X)                                                                        \
  X(C5Add) X(C5UA) X(C5Dis) X(DoNothing) X(NmiAction) X(C4Id) X(C4Enb) X(C4CMem) X(InId) X(InVnDis) \
  X(VnVd) X(RbRd) X(RbDis) X(VrVd) X(VrDis)

#define ZMHP_ENUM_CA(name) CA_##name,
#define ZMHP_ENUM_MA(name) MA_##name,
/* Counting starts after CA_None, so NmiAction is 1 and DoNothing 9; CA_Count is one past the last
   action. */
enum { CA_None = 0, ZMHP_CART_ACTIONS(ZMHP_ENUM_CA) CA_Count };
/* Numbered separately: DoNothing is 4 here. */
enum { MA_None = 0, ZMHP_MEM_ACTIONS(ZMHP_ENUM_MA) MA_Count };

#endif
