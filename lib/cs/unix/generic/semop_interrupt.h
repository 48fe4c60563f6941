/* Internal header of the common services: the action of the semop-interrupt signal.
 *
 * Its delivery to a thread blocked in semop ends that call with EINTR, which is how a timed
 * semaphore wait is cut short; the action itself does nothing else. */
#ifndef XK_CS_SEMOP_INTERRUPT_H
#define XK_CS_SEMOP_INTERRUPT_H

#include <signal.h>

#include "cs_types.h"

XCS_BEGIN_C

void xllSignal(int signal, siginfo_t* info, void* context);

XCS_END_C

#endif
