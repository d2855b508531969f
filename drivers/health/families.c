/* Handler insertion by family and feature type. Each row names the feature types a family takes;
 * a type listed with no inserter (a chip family this build does not have) is parsed into the data
 * table and its work block but gets no handler. */
#include "zasm_core.h"
#include "zasm_families.h"
#include "zasm_features.h"
#include "zasm_recovery.h"

typedef struct InserterRow {
  uint8_t family;
  uint8_t type;
  HandlerInsert insert;
} InserterRow;

static const InserterRow rows[] = {
    {FAM_FAN, 1, HandlerInsrtBasicFan},   {FAM_FAN, 7, HandlerInsrtBasicFan},
    {FAM_FAN, 3, HandlerInsrtTrossetFan}, {FAM_FAN, 2, 0},
    {FAM_FAN, 4, 0},                      {FAM_FAN, 6, 0},
    {FAM_TEMP, 1, HandlerInsrtBasicTemp}, {FAM_TEMP, 2, HandlerInsrtBasicTemp},
    {FAM_TEMP, 3, HandlerInsrtBasicTemp}, {FAM_TEMP, 12, HandlerInsrtBasicTemp},
    {FAM_TEMP, 4, HandlerInsrtLM75Temp},  {FAM_TEMP, 5, HandlerInsrtMaxim1617Temp},
    {FAM_TEMP, 13, HandlerInsrtMaxim1617Temp}, {FAM_TEMP, 7, HandlerInsrtKorbTemp},
    {FAM_TEMP, 11, 0},                    {FAM_PS, 1, HandlerInsrtBasicPS},
    {FAM_PS, 4, HandlerInsrtBasicPS},     {FAM_PS, 7, HandlerInsrtBasicPS},
    {FAM_PS, 3, HandlerInsrtTrossetPS},   {FAM_PS, 2, HandlerInsrtYarpPS},
    {FAM_PS, 5, HandlerInsrtYarpPS},      {FAM_VRM, 1, HandlerInsrtBasicVrm},
    {FAM_VRM, 3, HandlerInsrtBasicVrm},   {FAM_ASR, 1, HandlerInsrtAsr},
    {FAM_ASR, 2, 0},                      {FAM_ECC, 1, HandlerInsrtEcc},
    {FAM_RESMEM, 1, HandlerInsrtMem},     {FAM_FANCTL, 2, HandlerInsrtPelkController},
    {FAM_FANCTL, 4, HandlerInsrtPelkController}, {FAM_FANCTL, 6, HandlerInsrtADM1029Controller},
    {FAM_INDC, 1, HandlerInsrtBasicIndc}, {FAM_INDC, 2, HandlerInsrtBasicIndc},
    {FAM_SHUTDOWN, 1, HandlerInsrtBasicShutDown}, {FAM_PWRSTATE, 1, HandlerInsrtBasicPowerState},
    {FAM_HEALTHREQ, 1, HandlerInsrtBasicHealthRequest}, {FAM_CRASHCART, 1, HandlerInsrtBasicCrashCart},
};

HandlerInsert zasm_family_inserter(uint8_t family, uint8_t type, uint8_t *known) {
  for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
    if (rows[i].family == family && rows[i].type == type) {
      *known = 1;
      return rows[i].insert;
    }
  *known = 0;
  return 0;
}
