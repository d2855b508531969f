// The priorities in the controller's parameter block (the controller parameters command): byte 14
// holds the rebuild priority, byte 15 the expand priority (0 low, 64 medium, 118 high).
#pragma once

#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"

#include <cstdint>

using RebuildPriorityAtom = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 14>;
using ExpandPriorityAtom = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 15>;
