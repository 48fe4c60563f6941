/* Internal header for every subsystem: the socket kinds of mutex and event, whose waiters
 * each listen on a Unix-domain socket of their own thread, and whose releasers and posters
 * wake them by connecting to it.
 *
 * No create operation makes a block of these kinds; they serve blocks made so by hand. The
 * block's spin lock guards the owner of a socket mutex, the wake state of a socket event, the
 * waiter list (the 44 bytes at offset 160, where the process-shared kinds keep their mutex and
 * condition) and the states of its records. The owner fields and the records' states decide
 * who was woken; a connection only makes the waiter look. */
#ifndef XK_CS_SOCKET_WAITERS_H
#define XK_CS_SOCKET_WAITERS_H

#include <stdint.h>

#include "semaphore_block.h"

XCS_BEGIN_C

struct XIHQ;
struct XIHT;

/* Wake states of a socket event. */
#define xllWAKE_POSTING 7u /* a post is waking the waiters */

/* The waiter list of a socket-kind block. */
HQC* xllSocketWaiters(XLSB* block);

/* The slot's path "<prefix>/qmgrs/<name>/ssem/socket.<pid>.<thread>" in the thread block; 0,
 * xecS_E_NO_MEM, or xecF_E_INVALID_PARAMETER for a path too long for a socket
 * address (the name stays null). */
xecReturnCode xllFitSocketPathname(struct XIHQ* subpool, struct XIHT* thread, uint32_t pid,
                                   uint32_t threadNumber);
/* The calling thread's listening socket for the subpool, made on first need; -1 when none. */
int xllOurSocket(struct XIHQ* subpool);
/* Waits for a connection on the socket (0 no wait, negative no limit) and closes it at once;
 * *count 1 when one came, 0 at the time-out. 0 or xecSTOP. */
xecReturnCode xllSelectAcceptAndClose(int socket, int32_t timeoutMs, int32_t* count);

/* timeoutMs 0xFFFFFFFF: no limit. 0, xecL_W_SEM_OWNER_DIED (the mutex was handed on for an
 * owner that died), xecL_W_TIMEOUT, xecS_E_NO_MEM, xecSTOP or the spin lock's failure. */
xecReturnCode xllRequestSocketMutex(XLSB* block, uint32_t timeoutMs);
/* The owner's release: to the first waiter that lives, else free. */
xecReturnCode xllReleaseSocketMutex(XLSB* block);
/* Releases on behalf of (pid, thread) if it still owns the mutex; ownerDied 1 marks it for the
 * next owner. */
xecReturnCode xllReleaseSocketMutexFor(XLSB* block, uint32_t pid, uint32_t thread,
                                       uint32_t ownerDied);

xecReturnCode xllResetSocketEvent(XLSB* block);
xecReturnCode xllPostSocketEvent(XLSB* block);
/* Wakes every waiter of the event; the caller holds the block's spin lock. 0 or xecSTOP. */
xecReturnCode xllRecoverSocketEvent(XLSB* block);
/* 0 (posted), xecL_W_TIMEOUT (also when the thread has no socket), xecS_E_NO_MEM, xecSTOP or
 * the spin lock's failure. */
xecReturnCode xllWaitSocketEvent(XLSB* block, uint32_t timeoutMs);
/* Drops every waiter record of the block (its deletion or close). */
void xllDropSocketWaiters(XLSB* block);

XCS_END_C

#endif
