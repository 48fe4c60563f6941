// Internal to the control room: what the initiator's trigger and scan do with an entry.
#ifndef XK_REMOTE_INITIATOR_AGENTS_H
#define XK_REMOTE_INITIATOR_AGENTS_H

#include <sys/types.h>

#include "cs_types.h"
#include "status_entry_layout.h"

struct RWRK;

namespace xk::control {

// Starts an agent for the entry (state 9 already set) and keeps the started process beside
// the entry; a failure other than "already running" leaves the entry retrying (4). Needs the
// table mutex.
void startEntryAgent(RWRK* c, RSTE& e);

// Keeps the process of an agent started for an entry that no agent owns yet beside the entry.
void noteStartedAgent(RSTE& e, pid_t pid);

}  // namespace xk::control

#endif
