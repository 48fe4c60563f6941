/* Internal header for every subsystem: start-up and termination of the common services.
 *
 * A process uses the services between a successful xcsInitialize and the matching
 * xcsTerminate. The first start-up builds CSCtrl and starts the per-process services in a
 * fixed order; the termination that ends the last connection ends them again. */
#ifndef XK_CS_STARTUP_H
#define XK_CS_STARTUP_H

#include <signal.h>
#include <stdint.h>

#include "cs_types.h"
#include "global_locks.h"
#include "subpool_handles.h"
#include "thread_mutex.h"

XCS_BEGIN_C

/* Open options of xcsInitialize. */
enum {
  xcsIC_CREATE = 16,
  xcsIC_CONNECT = 32,
  xcsIC_CREATE_OR_CONNECT = 48,
  xcsIC_ATTACH = 64 /* the handle of a subpool this process is connected to is passed in */
};

/* Termination options of xcsTerminate. */
enum {
  xcsIC_DISCONNECT = 4,
  xcsIC_DISCONNECT_2 = 5,
  xcsIC_DESTROY = 6,
  xcsIC_END_MINI = 7, /* what the mini subpool handle always means */
  xcsIC_QUIESCE = 8
};

/* Attribute words: below 0x800 private; the top five bits pick the other kinds. */
enum {
  xcsIC_ATTR_PRIVATE = 0,
  xcsIC_ATTR_CLIENT = 0x0800,
  xcsIC_ATTR_SHARED_PERSISTENT = 0x1000,
  xcsIC_ATTR_SHARED_NON_PERSISTENT = 0x2000,
  xcsIC_ATTR_SHARED_WHILE_USED = 0x4000, /* persistent, invalid once no user is alive */
  xcsIC_ATTR_KIND_MASK = 0xF800
};

/* Subpool kinds as AnalyseAttributes gives them. */
enum {
  xcsKIND_SHARED_PERSISTENT = 0,
  xcsKIND_SHARED_NON_PERSISTENT = 1,
  xcsKIND_PRIVATE = 2,
  xcsKIND_CLIENT = 3,
  xcsKIND_NONE = -1
};

/* The signal that interrupts a timed semaphore wait (SIGALRM unless UYL_SIGNAL_OVERRIDE). */
extern int32_t SemopSig2Use;

/* Serialises start-up and termination among the threads of the process. */
extern HTMTX htmtxCSCtrl;

xecReturnCode xcsInitialize(uint16_t option, uint16_t attributes, const char* name,
                            const char* prefix, HSUBPOOL* handle);
xecReturnCode xcsTerminate(HSUBPOOL handle, uint16_t option);
/* For a child of fork: drops the inherited control block; always 0. */
xecReturnCode xcsClearCS(void);

/* directory null means the data root; previous (1024 bytes) may be null. */
xecReturnCode xcsSetWorkingDirectory(const char* directory, char* previous);
xecReturnCode SetWorkingDirectory(const char* directory, char* previous);

int AnalyseAttributes(uint16_t attributes);

/* One live process of a subpool; the caller frees each node with xcsFreeMem. */
typedef struct xcsProcessListNode {
  struct xcsProcessListNode* next;
  uint32_t pid;
} xcsProcessListNode;

/* The live connected processes of a subpool this process is connected to, in the order of its
 * connector list; an unknown handle gives xecI_S_NOT_INIT and an empty list. */
xecReturnCode xcsGetProcessListForSubpool(HSUBPOOL subpool, xcsProcessListNode** list);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Steps of the per-process start-up, in their order; a test names one to make it fail.
enum class StartupStep {
  none,
  processVariables,
  threadLayer,
  semopSignal,
  trace,
  exceptionHandling,
  conversion
};
extern StartupStep failStartupStepForTest;

}  // namespace xk
#endif

#endif
