// Controller contexts: the library's copies of the registered controller records, their handles,
// and the interface-type predicates the rest of the library uses.
#ifndef ZRV_DEVACCESS_CONTROLLER_CONTEXT_H
#define ZRV_DEVACCESS_CONTROLLER_CONTEXT_H

#include "lcalltbl.h"

// First controller handle; each registration takes the next one, and none is reused.
namespace CommonTypes {
constexpr unsigned short msc_hContextMinimumValueForInfoManager = 150;
}

// The registered context of h, or null.
ControllerContext *PointerFromCtlrHandle(unsigned short h);
// Closes the information-manager object of every registered context, in registration order, and
// forgets the handles.
void closeControllerObjects();

bool isHostArrayInterface(uint32_t interfaceType); // 1, 2, 3 or 6
bool isFCMInterface(uint32_t interfaceType);       // 4

// Predicates on a controller handle; all false for an unknown handle.
bool isBMICInterface(unsigned short h);
bool isPCIInterface(unsigned short h);
bool isI2OInterface(unsigned short h);
bool isFCMInterface(unsigned short h);
bool isHostInterface(unsigned short h);
bool isWEXAInterface(unsigned short h);
bool isWEXAFCInterface(unsigned short h);
bool isWEXAScsiInterface(unsigned short h);
bool isHostArrayInterface(unsigned short h);

#endif
