/* The handler families: fans, temperatures, supplies, VRMs, indicators, the I2C sensor and
 * fan-controller chips, the Yarp supplies, blowout and the fan-speed policy, and the steps the
 * basic families share. */
#ifndef ZASM_FAMILIES_H
#define ZASM_FAMILIES_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ blowout and fan speed */
#define COOL_DOWN_DEFAULT 124  /* multiplier-coded 600 seconds */
uint8_t BlowoutCheckState(HealthContext *ctx);
void BlowoutRaise(HealthContext *ctx);
void BlowoutLower(HealthContext *ctx);
void InsrtDhfBlowoutFuncs(FeatureHandler *tmpl);
uint8_t DhfFanSpeedAdjustPerDevice(HealthContext *ctx, uint8_t fan);
void DhfCalculateShifts(uint8_t mask, uint8_t *high, uint8_t *middle, uint8_t *low);
uint8_t DhfMorphSpeed(uint8_t level, uint8_t high, uint8_t middle, uint8_t low);
uint8_t FanCtlCheckState(uint8_t t, uint8_t ref, uint8_t low, uint8_t h, uint8_t raised);
uint8_t FanCtlDetermineActionForController(uint8_t low, uint8_t high, uint8_t channel, uint8_t fan,
                                           uint8_t master, HealthContext *ctx);

/* ------------------------------------------------------------------ handler families */
uint8_t HandlerInsrtBasicFan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtTrossetFan(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicTemp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtTrossetPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicVrm(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtBasicIndc(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
void HandlerEnableAllBasicIndc(HealthContext *ctx);
void HandlerDisableAllBasicIndc(HealthContext *ctx);
/* The basic temperature family's slots that the I2C sensor families share. */
void HandlerInitBasicTemp(HealthContext *ctx, uint8_t i);
void HandlerEnableBasicTemp(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
void HandlerDisableBasicTemp(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
void HandlerFillDTBasicTemp(FeatureDispatch *d);
uint8_t HandlerBasicTempThresholdCheck(FeatureDispatch *d);
/* I2C temperature sensors: Korb (type 7), LM75 (type 4), MAX1617 (types 5 and 13). */
uint8_t HandlerInsrtKorbTemp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtLM75Temp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtMaxim1617Temp(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
/* The Korb fan loop: fan speed register, speed steps and the temperature windows. */
void InsrtKorbSimpleBlowoutFuncs(FeatureHandler *t);
void InsrtKorbBlowoutFuncs(FeatureHandler *t);
uint8_t KorbConvertDeltaToIncrement(uint8_t percent);
uint8_t KorbAdjustFanMotorSpeed(uint8_t action, uint8_t speed, uint8_t increment, uint8_t *direction);
uint8_t KorbSetFanSpeed(HealthContext *ctx, uint8_t fan, uint8_t speed);
uint8_t KorbAdjustTempWindow(HealthContext *ctx, uint8_t index, uint8_t delta);
uint8_t KorbCheckTempWindow(HealthContext *ctx, uint8_t fan, uint8_t delta);

/* ADM1029 fan controllers (type 6), Pelk fan controllers (types 2, 4), Yarp supplies (2, 5). */
uint8_t HandlerInsrtADM1029Controller(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
uint8_t HandlerInsrtPelkController(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
/* The Pelk operations over every Pelk controller of the table, results ORed (0 success). */
uint8_t FanBlowout(HealthContext *ctx, uint8_t state);
uint8_t HandlerInsrtYarpPS(HealthContext *ctx, uint8_t index, FeatureHandler *tmpl);
void YarpQuietSupplies(HealthContext *ctx);
void YarpBlowout(HealthContext *ctx, uint8_t state);
void YarpDisablePowerDelayNow(HealthContext *ctx);
uint8_t ADM1029SpeedValue(uint8_t request, uint8_t default_speed);
uint8_t PelkBlockLength(uint8_t a, uint8_t b, uint8_t c);
uint8_t PelkCountingFault(uint8_t e0);
uint8_t UpdateHotPlugFanState(HealthContext *ctx, uint8_t fan, uint8_t status);
uint8_t UpdateNonHotPlugFanState(HealthContext *ctx, uint8_t fan, uint8_t channel,
                                 FanCtlrPrivate *map);
/* The I2C chip families' shared pieces: the setup mechanism, and a chip sensor's temperature
 * event with its reaction (blowout toggling, ROM report, log, shutdown request). */
void I2cSetupMechanism(HealthContext *ctx, uint8_t *m, uint8_t allow_rmw);
void I2cTempChipEvent(HealthContext *ctx, uint8_t sensor, uint16_t device, uint8_t repair);
void BasicFanRedundancy(HealthContext *ctx, uint8_t index, uint8_t with_event);

/* The basic supply family's slots that the Yarp family shares. */
void HandlerReadStatusBasicPS(FeatureDispatch *d);
void HandlerSetupBasicPS(FeatureDispatch *d);
uint8_t BasicPSWorking(HealthContext *ctx, uint8_t i, const uint8_t *scratch);
void HandlerEnableBasicPS(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
void HandlerDisableBasicPS(HealthContext *ctx, uint8_t i, uint8_t a, uint8_t b, uint8_t c);
/* Yarp pure conversions (see fam_yarp.c). */
int32_t YarpCurrentMilliamps(uint8_t channel, uint32_t max_amps, uint8_t low, uint8_t high,
                             uint8_t reading, uint8_t flag_b);
uint8_t YarpCurrentReadingsAgree(const uint8_t *a, const uint8_t *b, uint8_t count);
int32_t YarpStatusCode(const uint8_t *s, const uint8_t *intr, int32_t current);
uint8_t YarpParseConfigMemory(const uint8_t *copy, int16_t *ptr);
typedef void (*YarpDisplayHook)(const char *text, uint32_t length, uint8_t clear_first);
void YarpProcessPowerSwitch(HealthContext *ctx);


/* Shared steps of the basic families (famcommon.c). */
typedef struct FamilyRef {
  uint8_t *entry;
  WorkBlock *wb;
} FamilyRef;
void FamClearSlots(FeatureHandler *t);
uint8_t FamSyncDispatch(HealthContext *ctx, uint8_t index, void (*read)(FeatureDispatch *),
                        void (*setup)(FeatureDispatch *));
uint8_t FamEnable(HealthContext *ctx, uint8_t *entry, uint8_t *mech);
void FamDisable(HealthContext *ctx, uint8_t *entry, uint8_t *mech);
void FamReadStatus(FeatureDispatch *d, uint8_t *mech);
uint8_t FamWorking(const uint8_t *m, uint32_t v, uint8_t i2c_too);
uint8_t FamThreshold(FeatureDispatch *d, WorkBlock *wb);
void FamSetupMechanism(FeatureDispatch *d, uint8_t *mech);
void FamDisableHandlers(HealthContext *ctx, uint8_t *mech, uint8_t index,
                        void (*post_init)(HealthContext *, uint8_t));
void FamShutdown(HealthContext *ctx, int32_t reason, int32_t kind, int32_t priority,
                 uint8_t device, uint16_t delay, uint8_t repair);

#endif
