/* The whole agent support library: include this, or the one concept header a file needs. */
#ifndef ZRVAGENT_ZRVAGENT_H
#define ZRVAGENT_ZRVAGENT_H

#include "agent_build.h"
#include "agent_config.h"
#include "agentlog.h"
#include "mailbox.h"
#include "mib_lookup.h"
#include "mibdefs.h"
#include "oid.h"
#include "queue.h"
#include "registry.h"
#include "util.h"

#endif
