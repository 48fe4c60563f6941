/* Internal header of the command programs: the start-up hooks (empty here), the termination
 * signals, thread numbers and the queue-manager option of the execution-controller programs. */
#ifndef XK_ZU_PROCESS_HOOKS_H
#define XK_ZU_PROCESS_HOOKS_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

#define zutRC_BAD_EC_OPTION 0x20805001u
#define zutRC_NO_EC_QM 0x20805004u

void lpiQMUserInit(void);
xecReturnCode zutOSInit(void);
xecReturnCode zutUserInit(void);
xecReturnCode zutCheckThread(void);
xecReturnCode zutStartMonitorThread(void);
xecReturnCode zutMonitorThread(void);
xecReturnCode zutMarkAsRunning(void);

/* SIGTERM and SIGINT set the ended flag (handlers of the services' signal monitor). */
xecReturnCode zutSetUpTermination(void);
void zutSigHandler(int32_t signal);
int zutEnded(void);

/* The calling thread's number in a threaded process; otherwise 0 (zutGetTid) or 1. */
void zutGetTid(uint32_t* tid);
uint32_t zutQueryThreadId(void);

/* Option -n names the queue manager (name: size bytes); without it the default queue
 * manager. defaultName and prefix (1025 bytes) may be null. */
xecReturnCode zutGetECParms(int argc, char* const argv[], uint32_t size, char* name,
                            char* defaultName, char* prefix);

XCS_END_C

#endif
