/* Internal header for every subsystem: per-thread blocks XIHT.
 *
 * Every thread that calls into the services owns one block, found through a thread-specific
 * key and kept in the process's thread list (anchored in CSCtrl). The thread-list mutex also
 * guards the thread counter, every block's links and end condition, and the start-up
 * hand-shake with the asynchronous signal monitor. */
#ifndef XK_CS_THREAD_BLOCK_H
#define XK_CS_THREAD_BLOCK_H

#include <stdint.h>

#include "cs_control.h"
#include "cs_types.h"
#include "function_ids.h"

XCS_BEGIN_C

/* The calling thread's block, made on first use; null while the services are down. */
XIHT* xihQueryThreadEntry(void);
/* The calling thread's block if it has one and the services are up; never makes one. */
XIHT* xihPeekThreadEntry(void);

/* The calling thread's block, or null: a copy kept beside the thread-specific key (whose
 * destructor ends the block with its thread), so that hot paths find it with one load. A
 * block is found here from the moment it is bound to its thread. */
extern __thread XIHT* xihThreadBlockOfThread __attribute__((tls_model("initial-exec")));

/* Per-process thread layer: the key, the list and the calling thread's block. */
xecReturnCode xppInitialize(void);
xecReturnCode xppTerminate(void);

/* Marks the process as being ended by a signal and wakes its threads that wait on an event,
 * so that they leave at once; safe in signal context. */
void xppCondemnProcess(void);
/* The abnormal wake-up of the threads waiting on the event block that their XIHT records
 * (xihEventWait); the event service, which lives above this room, registers it. */
typedef void (*xppEventWakeup)(uint32_t unused, void* block);
void xppSetEventWakeup(xppEventWakeup wakeup);

/* Start-up hand-shake between the thread that starts the signal monitor and the monitor. */
xecReturnCode xppTestAndSetupInitCondition(void);
xecReturnCode xppWaitForAsySigMonThread(void);
xecReturnCode xppPostAsySigMonThread(void);

/* Wake-up sockets of the waiter records, one per subpool slot below 10. */
void initSocketsForThread(XIHT* block);
void closeSubpoolSocketForThread(uint32_t slot, XIHT* block);
void closeSocketsForThread(XIHT* block);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// xihPeekThreadEntry for the services' own hot paths, without a call.
inline XIHT* peekThreadBlock() { return servicesUp() ? xihThreadBlockOfThread : nullptr; }

// Thread-list mutex; every function below that says "locked" expects the caller to hold it.
void lockThreadList();
void unlockThreadList();
pthread_mutex_t* threadListMutex();

// Locked: the block with that thread number in the list, or null.
XIHT* findThreadBlock(uint32_t tid);
// Locked: takes the next thread number; 0 when the counter would wrap (nothing changed).
uint32_t nextThreadNumber();
// Reports (as a first-failure report of that function and probe) that nextThreadNumber
// found the thread numbers used up.
void reportThreadNumbersUsedUp(xk::XkFunction function, uint32_t probe);
// Locked: appends the block at the end of the list.
void appendThreadBlock(XIHT* block);

// Zeroes and fills a block for the calling thread; false when its end condition cannot be
// made (nothing to undo).
bool initialiseThreadBlock(XIHT* block);
// The key of the blocks; valid once xppInitialize has run in the process.
void setCurrentThreadBlock(XIHT* block);
XIHT* currentThreadBlock();  // async-signal-safe: no allocation, no lock

// Ends a block whose thread is finishing: locked unlink, '?' mark, broadcast of its end
// condition; the block is freed now, or by the last thread still waiting on it.
void retireThreadBlock(XIHT* block);
// Locked: called by a waiter when it stops waiting on the block's end condition.
void leaveEndCondition(XIHT* block);

// In a child of fork: the library's own process-wide state starts afresh.
void resetThreadLayerAfterFork();

}  // namespace xk
#endif

#endif
