/* Internal header of the common services: opening and closing subpool connections.
 *
 * xcsInitialize and xcsTerminate call these while they hold htmtxCSCtrl and the subpools
 * lock. Every connection is counted per process (the initialisation count) and per thread;
 * each process that uses a shared subpool has a connector cell in it. */
#ifndef XK_CS_SUBPOOL_OPEN_H
#define XK_CS_SUBPOOL_OPEN_H

#include <stdint.h>

#include "cs_control.h"
#include "cs_types.h"

XCS_BEGIN_C

xecReturnCode InitPrivateSubpool(uint16_t option, uint16_t attributes, const char* name,
                                 const char* prefix, struct XIHQ** block);
xecReturnCode InitClientSubpool(uint16_t option, uint16_t attributes, const char* name,
                                const char* prefix, struct XIHQ** block);
xecReturnCode InitExistingSubpool(struct XIHQ* block);
xecReturnCode InitPersistentSharedSubpool(uint16_t option, uint16_t attributes, const char* name,
                                          const char* prefix, struct XIHQ** block);
xecReturnCode InitNonPersistentSharedSubpool(uint16_t option, uint16_t attributes,
                                             const char* name, const char* prefix,
                                             struct XIHQ** block);

/* 0, xecI_E_NO_SUCH_SUBPOOL (none, or destroyed as invalid), xecI_E_SUBPOOL_ALREADY_CONNECTED
 * (block: this process's connection), xecC_E_NOT_INIT (not fully initialised), xecI_S_FAIL. */
xecReturnCode ConnectToSharedSubpool(const char* name, uint16_t attributes, const char* prefix,
                                     struct XIHQ** block);
xecReturnCode CreateSharedSubpool(const char* name, uint16_t attributes, const char* prefix,
                                  struct XIHQ** block);
/* 0 (valid), xecI_E_NO_SUCH_SUBPOOL (destroyed) or xecI_S_FAIL (invalid, of another user). */
xecReturnCode DestroyInvalidSubpool(struct XIHQ* block);
xecReturnCode DisconnectFromSharedSubpool(struct XIHQ** block);
xecReturnCode DestroySharedSubpool(struct XIHQ** block);

/* block null: a connection without a subpool (private and client kinds). */
xecReturnCode RegisterConnection(struct XIHQ* block);
xecReturnCode UnRegisterConnection(struct XIHQ* block, uint32_t* stillConnected);
xecReturnCode RegisterProcWithSubpool(struct XIHQ* block);
xecReturnCode UnRegisterProcFromSubpool(struct XIHQ* block, uint32_t* stillConnected);

/* The control block of a subpool this process is connected to; xecI_S_NOT_INIT when the
 * handle names none. */
xecReturnCode FindConnectedSubpool(HSUBPOOL handle, struct XIHQ** block);

XCS_END_C

#ifdef __cplusplus
#include <sys/types.h>

#include <vector>

namespace xk {
// The validity check of DestroyInvalidSubpool. The users of a non-persistent subpool whose
// creator died are killed when they are provably users of it (alive, attached to its memory,
// of this user); they are listed in ending and the subpool is left as it is, for the opener to
// wait for them without the subpools lock (awaitEnd) and look again.
xecReturnCode validateSubpool(struct XIHQ* block, std::vector<pid_t>& ending);
// Gives the subpools lock up while the processes end, each for at most the wait below, and
// takes it again: 0 or the lock's failure.
xecReturnCode awaitEnd(const std::vector<pid_t>& ending);
// How long the opener that killed the users of an invalid subpool waits, without the subpools
// lock, for each of them to end; tests shorten it.
extern uint32_t invalidSubpoolUserWaitMs;
}  // namespace xk
#endif

#endif
