/* Internal header of the shared storage: shared-memory sets at the level of their extents.
 *
 * A set is one or more extents described by its set control block, the first block of its
 * first extent; it also lists the processes connected to it. */
#ifndef XK_CS_MEMORY_SET_H
#define XK_CS_MEMORY_SET_H

#include <stdint.h>

#include "connection.h"

namespace xk {

// The room the first extent keeps beyond the caller's size: the set control block and the
// first process array.
constexpr uint32_t kSetOverhead = 1312;

xecReturnCode xstCreateSet(const char* prefix, const char* subpool, const char* name,
                           uint32_t size, uint32_t options, HSHMEMS* handle, int32_t* firstShmid,
                           xstSetControlBlock** scb, ConnectionRecord& r);
xecReturnCode xstConnSharedMemSet(int32_t firstShmid, HSHMEMS* handle, xstSetControlBlock** scb,
                                  ConnectionRecord& r);
xecReturnCode xstConnSharedMemSetByName(const char* prefix, const char* subpool, const char* name,
                                        HSHMEMS* handle, int32_t* firstShmid,
                                        xstSetControlBlock** scb, ConnectionRecord& r);
// xecS_I_NO_OTHER_CONNS when this process was the last one connected.
xecReturnCode xstDisconnectFromSet(xstSetControlBlock* scb, ConnectionRecord& r);
xecReturnCode xstDestroySet(xstSetControlBlock* scb, ConnectionRecord& r);
// xecS_E_SEG_IN_USE while another live process is connected.
xecReturnCode xstDestroySetIfUnused(xstSetControlBlock* scb, ConnectionRecord& r);

// The connected-process list, under its own spin lock.
xecReturnCode xstAddConnProcessToList(xstSetControlBlock* scb, ConnectionRecord& r, pid_t pid);
xecReturnCode xstDeleteConnProcessFromList(xstSetControlBlock* scb, ConnectionRecord& r, pid_t pid);
// Drops the entries of processes that are gone; *inUse: another live process remains.
xecReturnCode xstIsConnProcessListInUse(xstSetControlBlock* scb, ConnectionRecord& r,
                                        uint32_t* inUse);

}  // namespace xk

#endif
