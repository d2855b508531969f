/* The interface headers compile as C too. */
#include "infomgr.h"
#include "lcalltbl.h"

int yska_header_c_check(void);
int yska_header_c_check(void) {
  CallTable table;
  return (int)(sizeof table + sizeof(INFOMGR_BMIC_REQUEST) + sizeof(ControllerContext));
}
