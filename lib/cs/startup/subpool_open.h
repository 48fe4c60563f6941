/* Internal header of the common services: opening and closing subpool connections.
 *
 * xcsInitialize and xcsTerminate call these while they hold htmtxCSCtrl and the subpools
 * lock. Every connection is counted per process (the initialisation count) and per thread. */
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
xecReturnCode DisconnectFromSharedSubpool(struct XIHQ** block);
xecReturnCode DestroySharedSubpool(struct XIHQ** block);

/* block null: a connection without a subpool (private and client kinds). */
xecReturnCode RegisterConnection(struct XIHQ* block);
xecReturnCode UnRegisterConnection(struct XIHQ* block, uint32_t* stillConnected);

/* The control block of a subpool this process is connected to; xecI_S_NOT_INIT when the
 * handle names none. */
xecReturnCode FindConnectedSubpool(HSUBPOOL handle, struct XIHQ** block);

XCS_END_C

#endif
