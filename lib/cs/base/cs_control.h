/* Internal header for every subsystem: the process control block CSCtrl and the per-thread
 * block XIHT.
 *
 * Both are process-private records in the natural layout of this host; other deliverables of
 * the system read CSCtrl through the exported pointer (services up, threaded, trace words,
 * process CCSID, process id). Each field names the concern that owns it. */
#ifndef XK_CS_CONTROL_H
#define XK_CS_CONTROL_H

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct xxxConversionState;

#define XIH_EYECATCHER "XIH "
#define XIHT_EYECATCHER "XIHT"

#define XIHT_STACK_SLOTS 50
#define XIHT_HISTORY_SLOTS 200
#define XIHT_PARM_TEXT_SIZE 4000
#define XIHT_RECOVERY_POINTS 9
#define XIHT_SOCKET_SLOTS 10
#define XIHT_SUBPOOL_SLOTS 16
#define XIHT_QM_NAME_SIZE 100
#define XCS_EXTENT_LOOKASIDE 32
#define XCS_PATH_FIELD 1028

/* Values of the recovery-mode word of a thread block. */
enum {
  xihRECOVERY_NONE_ACTIVE = 1,   /* a created thread runs its routine, no recovery level */
  xihRECOVERY_CHECK_POINTER = 2, /* inside a pointer check */
  xihRECOVERY_LEVEL_ACTIVE = 3,
  xihRECOVERY_INITIAL = 4
};

/* Bits of the CSCtrl flags word. */
enum {
  xihFLAG_SCAN_MEMORY_BLOCKS = 0x1, /* VDX_SCAN_MEMORY_BLOCKS=ON */
  xihFLAG_PROCESS_CONDEMNED = 0x2
};

/* Header of the list of shared-memory sets this process is connected to. */
typedef struct xihConnectedSets {
  uint32_t count;
  uint32_t capacity;
  void** entries; /* set connection entries */
} xihConnectedSets;

/* One registered per-thread destructor; routine(resource-manager id, argument). */
typedef struct xihDestructor {
  struct xihDestructor* next;
  void (*routine)(uint16_t rmid, void* argument);
  uint16_t rmid;
  void* argument;
  uint32_t allocatedHere; /* 1: allocated by the registration, freed by it */
} xihDestructor;

typedef struct XIHT {
  char xihEyeCatcher[4]; /* "XIHT"; '?' while destroyed, '!' when the services ended under it */
  uint32_t xihLength;
  uint32_t xihTid; /* process-unique thread number, from 1 */
  struct XIHT* xihNext;
  struct XIHT* xihPrev;
  uint32_t xihKnown;   /* started the services or created by xcsCreateThread */
  uint32_t xihCreated; /* created by xcsCreateThread */

  /* trace hooks */
  uint32_t xihTraceOn;
  uint32_t xihHistoryIndex; /* slots used this round; >= 200 restarts at 0 before a write */
  uint32_t xihStackDepth;   /* may exceed 50; only the first 50 are stored */
  uint32_t xihFunctionStack[XIHT_STACK_SLOTS];
  uint32_t xihTraceHistory[XIHT_HISTORY_SLOTS];
  uint16_t xihParmComponent;
  uint16_t xihParmFunction;
  uint32_t xihParmDetail;
  char* xihParmText; /* XIHT_PARM_TEXT_SIZE bytes, malloc'ed on first use */

  /* extent lookaside; a slot is valid while its generation equals CSCtrl's */
  uint32_t xihExtentGeneration[XCS_EXTENT_LOOKASIDE];
  uint32_t xihExtentShmId[XCS_EXTENT_LOOKASIDE];
  uintptr_t xihExtentAddress[XCS_EXTENT_LOOKASIDE];

  /* fault recovery */
  uint32_t xihRecoveryMode;
  uint32_t xihRecoveryArmed;
  /* [0]: the probe buffer of the pointer check; [1 + n]: recovery point n of the stack */
  sigjmp_buf xihRecoveryJump[1 + XIHT_RECOVERY_POINTS];
  uint32_t xihRecoveryDepth[XIHT_RECOVERY_POINTS]; /* function-stack depth saved with point n */
  int32_t xihRecoveryLevel;  /* top point of the stack; -1: none active */
  uint32_t xihSignalState[2]; /* [0]: last signal handled on the thread */

  /* wake-up sockets of the waiter records, one per subpool slot below 10 */
  int32_t xihSockets[XIHT_SOCKET_SLOTS];
  char* xihSocketNames[XIHT_SOCKET_SLOTS];

  uint32_t xihDumpList; /* a first-failure dump area list is registered */

  uint32_t xihSignalTrapState;
  uint32_t xihSignalSaveNesting;

  char xihQMName[XIHT_QM_NAME_SIZE];
  char xihConnectedQMName[XIHT_QM_NAME_SIZE]; /* set by the queue manager's own code */

  uint32_t xihUniqueTag[2]; /* current range of unique tags */

  pthread_t xihPthreadT;
  xihDestructor* xihDestructors;
  pthread_mutex_t xihDestructorMutex;
  pthread_cond_t xihEndCondition;
  /* threads waiting on the end condition; while not 0 the last of them frees a block whose
   * thread has ended (xihEnded = 1) */
  uint32_t xihEndWaiters;
  uint32_t xihEnded;
  uint32_t xihPoolThread;
  uint32_t xihInServiceTrace;
  uint32_t xihServiceTraceStarted;
  uint32_t xihAnnounced;
  uint32_t xihConnectionCount;
  sigset_t xihSignalMask;
  void* xihEventWait;
  uint32_t xihSubpoolCounts[XIHT_SUBPOOL_SLOTS];
} XIHT;

/* Saved and installed actions of the synchronous signals SIGFPE, SIGSEGV, SIGBUS (index 0-2). */
typedef struct xihSignalActionSet {
  struct sigaction services[3]; /* the services' own: xehExceptionHandler, SA_SIGINFO */
  struct sigaction saved[3];    /* the application's, kept by the installing sigaction */
  uint32_t savedValid[3];       /* saved[n] holds an action */
  uint32_t actionsSaved;        /* the outermost save installed the services' actions */
} xihSignalActionSet;

/* One entry of the asynchronous signal monitor's handler list, newest first. */
typedef struct xehAsyHandler {
  void (*handler)(int32_t signal);
  int32_t signal;
  struct xehAsyHandler* next;
} xehAsyHandler;

typedef struct xihMonitorState {
  int32_t tid;    /* 0: no monitor; -1: being started; else its thread number */
  uint32_t mutex; /* thread-mutex handle guarding the list and tid */
  xehAsyHandler* handlers;
  uint32_t started; /* set by the exception handling once the monitor runs */
} xihMonitorState;

struct XIHQ; /* control block of a shared subpool, in shared memory */

typedef xecReturnCode (*xcsServiceInitTermFn)(void* subpool, XIHT* thread, uint32_t flags);
typedef void (*xcsServiceEntryFn)(void);

typedef struct CSCtrlBlock {
  char xihEyeCatcher[4]; /* "XIH " */
  uint32_t xihLength;
  uint32_t xihPid;
  uint32_t xihServicesUp;
  uint32_t xihSignalsInitialised;
  uint32_t xihThreadKey;
  uint32_t xihThreadCounter;
  XIHT* xihFirstThread;
  XIHT* xihLastThread;
  uint32_t xihAllInitsCount;
  uint32_t xihTimedWaitState[2];
  uint32_t xihReportNesting;
  uint32_t xihChildHandler; /* a SIGCHLD handler is registered */
  char xihUserName[8]; /* not terminated when it has eight characters */
  uint32_t xihUid;
  uint32_t xihProcessCCSID;
  struct xxxConversionState* xihConversionState; /* CCSID tree, P and E tables, defaults, lock */
  xihConnectedSets* xihConnectedSets;
  uint32_t xihConnectedSetsMutex; /* thread-mutex handle */
  uint32_t xihExtentGenerations[XCS_EXTENT_LOOKASIDE];
  struct XIHQ* xihSystemSubpool;
  uint32_t xihThreaded;
  uint32_t xihSubpoolsLockId; /* System V set id, 0 until first used */

  /* trace */
  uint32_t xihTraceStarted;
  int32_t xihTraceLockId;    /* -1: none */
  int32_t xihTraceSegmentId; /* -1: none */
  void* xihTraceSegment;
  char xihTraceFile[XCS_PATH_FIELD];
  int32_t xihTraceFd; /* -1: no trace file open; read and swapped atomically */
  uint32_t xihTraceClassMask;
  uint32_t xihTraceMaxSize;  /* bytes, 0: no limit */
  uint32_t xihTraceWrapSeen; /* wrap word of the slot when this file was started */
  uint32_t xihTraceSlot;     /* number of the control slot that applies */

  char xihMiniPrefix[XCS_PATH_FIELD];
  uint32_t xihWholeProcessTrap;
  xihSignalActionSet xihSignalActions;
  xihMonitorState xihMonitor;

  /* restricted mode */
  uint32_t xihRestrictedModeRead;
  uint32_t xihRestrictedMode;
  char xihApplicationGroup[12];

  uint32_t xihProcessShared; /* process-shared mutexes and conditions usable */

  /* service module */
  uint32_t xihServiceInitTermPresent;
  uint32_t xihServiceTracePresent; /* the service-trace switch every trace call tests */
  uint32_t xihServicePVDRPresent;
  xcsServiceInitTermFn xihServiceInitTerm;
  xcsServiceEntryFn xihServiceTrace;
  xcsServiceEntryFn xihServicePVDR;
  uint32_t xihServiceModule; /* loader handle, 0 when none */
  uint32_t xihServiceFirstCall;

  uint32_t xihClientExitPathRead;
  uint32_t xihClientExitPathFound;
  char xihClientExitPath[XCS_PATH_FIELD];

  uint32_t xihFlags;
  uint32_t xihConversion[5];
  uintptr_t xihConnectedSubpools[9];
} CSCtrlBlock;

/* The process control block: null until the first start-up, after a failed first start-up
 * and after xcsClearCS; kept (services up = 0) after termination. */
extern CSCtrlBlock* CSCtrl;

XCS_END_C

#ifdef __cplusplus
namespace xk {

// The flags of the control block that other services ask about; each is false while there is
// no control block. Start-up and termination change the services-up word and the trace swaps
// its file descriptor while other threads run, so both are read and written atomically.

// The services of this process are started and not yet ended.
inline bool servicesUp() {
  const CSCtrlBlock* c = CSCtrl;
  return c != nullptr && __atomic_load_n(&c->xihServicesUp, __ATOMIC_ACQUIRE) != 0;
}
inline void setServicesUp(bool up) {
  __atomic_store_n(&CSCtrl->xihServicesUp, up ? 1u : 0u, __ATOMIC_RELEASE);
}

// The process may create threads of the services (set once, at start-up).
inline bool processThreaded() {
  const CSCtrlBlock* c = CSCtrl;
  return c != nullptr && __atomic_load_n(&c->xihThreaded, __ATOMIC_RELAXED) != 0;
}

// A trace file is open.
inline bool traceFileOpen() {
  const CSCtrlBlock* c = CSCtrl;
  return c != nullptr && __atomic_load_n(&c->xihTraceFd, __ATOMIC_ACQUIRE) >= 0;
}

// The process traces at all: a trace file is open or the service trace is switched on.
inline bool traceActive() {
  const CSCtrlBlock* c = CSCtrl;
  return c != nullptr && (traceFileOpen() || c->xihServiceTracePresent != 0);
}

}  // namespace xk
#endif

#endif
