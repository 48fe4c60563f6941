// Internal header of libfjoc23as: the process's list of queue objects, the queue class lock
// that guards it and every put, and the descriptor fall-back that gets and puts share.
#ifndef FJO_QUEUE_LIST_H
#define FJO_QUEUE_LIST_H

#include "fjo_queues.h"
#include "fjo_trace.h"

namespace fjo {

FjoClassLock& queueLock();
FjoQue*& firstQueue();  // newest first

// A refusal of the message descriptor's version (2026, 2257), and the version-1 form that a
// message without group or segment flags can take instead; new messages take it from then.
bool refusedDescriptor(long reason);
bool lowerDescriptorVersion(XKMD& md);

}  // namespace fjo

#endif
