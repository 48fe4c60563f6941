/* Internal header of the shared storage: the sets of a subpool and the subpools this process
 * is connected to. */
#ifndef XK_CS_SUBPOOL_SETS_H
#define XK_CS_SUBPOOL_SETS_H

#include <stdint.h>

#include "connection.h"
#include "subpool_memory.h"

namespace xk {

HSUBPOOL subpoolHandle(const XIHQ* q);

// The connected-subpool list, under the process-wide lock.
xecReturnCode addConnectedSubpool(const HSUBPOOL& handle, XIHQ* q);
void removeConnectedSubpool(const HSUBPOOL& handle);

// Sets inside a subpool; each takes the subpool's set-list lock. A null name makes an
// anonymous set ("Anon001" and so on).
xecReturnCode createSetInSubpool(XIHQ* q, const char* name, uint32_t size, uint32_t options,
                                 HSHMEMS* handle, xstSetControlBlock** scb, ConnectionRecord& r);
xecReturnCode connectSetInSubpool(XIHQ* q, const char* name, int32_t firstShmid,
                                  HSHMEMS* handle, xstSetControlBlock** scb, ConnectionRecord& r);
xecReturnCode disconnectSetInSubpool(XIHQ* q, xstSetControlBlock* scb, ConnectionRecord& r);
// Destroys a set; ifUnused: only when no other live process is connected (xecS_E_SEG_IN_USE).
xecReturnCode destroySetInSubpool(XIHQ* q, const HSHMEMS& set, xstSetControlBlock* scb,
                                  ConnectionRecord& r, bool ifUnused);

}  // namespace xk

#endif
