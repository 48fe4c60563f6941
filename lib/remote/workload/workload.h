/* Internal header for the queue manager's put path, the channel agent, the repository process
 * and the workload server: workload choice among the records of the cluster cache, and the
 * calls of the cluster workload exit in process (fast mode) or through the serving process
 * (safe mode). */
#ifndef XK_REMOTE_WORKLOAD_H
#define XK_REMOTE_WORKLOAD_H

#include <stdint.h>

#include "cs_types.h"
#include "workload_layout.h"
#include "xkwlm.h"

XCS_BEGIN_C

struct RWRK;

/* What the caller of a choice gives for the exit. */
typedef struct RFXWLMCTX {
  XKCLWL_EXIT* entry;               /* the exit loaded in this process; null in safe mode */
  struct RFXWLMCB* control;         /* the shared workload control block; null: no exit */
  const void* cache;                /* this process's mapping of the cluster cache */
  uint8_t* userArea;                /* 16 bytes carried from call to call */
} RFXWLMCTX;

/* Exit calls. parameters is the caller's block; destinations and queues are cache records. */
xecReturnCode rfxCallWLM(RFXWLMCTX* exitContext, XKWXP* parameters, uint32_t localPreference,
                         uint32_t count, void** destinations, void** queues);
xecReturnCode rfiInitWLM(RFXWLMCTX* exitContext, XKWXP* parameters);
xecReturnCode rfiCallWLMfast(RFXWLMCTX* exitContext, XKWXP* parameters,
                             uint32_t localPreference, uint32_t count, void** destinations,
                             void** queues);
xecReturnCode rfiCallWLMsafe(RFXWLMCTX* exitContext, XKWXP* parameters,
                             uint32_t localPreference, uint32_t count, void** destinations,
                             void** queues);
xecReturnCode rfiMakePrivateWLMParmBlock(RFXWLMCTX* exitContext, XKWXP* parameters,
                                         uint32_t localPreference, uint32_t count,
                                         void** destinations, void** queues, XKWXP** block);
xecReturnCode rfiMakeSharedWLMParmBlock(RFXWLMCTX* exitContext, XKWXP* parameters,
                                        uint32_t localPreference, uint32_t count,
                                        void** destinations, void** queues,
                                        RFXWLMRQ* request);
void rfiSetWLMParms(RFXWLMCTX* exitContext, const XKWXP* parameters, uint32_t localPreference,
                    uint32_t count, void** destinations, void** queues, XKWXP* block);
/* The serving side's view of a request block of size bytes: checks its counts, copy flags and
 * lengths against the block, then fills the native parameters with addresses in the reader's
 * own mappings (arrays of capacity entries). 0, or 0x20809700 for a block that does not hold
 * together (answered failed). */
xecReturnCode rfxFixupWLMParms(RFXWLMRQ* request, uint32_t size, const void* cache,
                               XKWXP* native, void** destinations, void** queues,
                               uint32_t capacity);
/* The serving side's answer: the exit's user area, DestinationChosen and response go back to
 * the shared block. */
void rfxAnswerWLMParms(RFXWLMRQ* request, const XKWXP* native);

/* Choice. The chosen records stay registered in the returned sets; the caller releases them.
 * The arrays given to rfiChooseOne hold 2 x count entries when queues are given. */
xecReturnCode rfiChooseOne(struct RWRK* context, void* handle, RFXWLMCTX* exitContext,
                           XKWXP* parameters, uint32_t localPreference, uint32_t count,
                           void** qmgrs, void** queues, void** chosenQmgr, void** chosenQueue,
                           int32_t* index);
xecReturnCode rfxChooseQ(struct RWRK* context, void* handle, const char* queueName,
                         RFXWLMCTX* exitContext, XKWXP* parameters, void** chosenQmgr,
                         void** chosenQueue, uint32_t* options, int32_t* qmgrSet,
                         int32_t* queueSet);
xecReturnCode rfxChooseQMGR(struct RWRK* context, void* handle, uint32_t keyType,
                            const char* key, RFXWLMCTX* exitContext, XKWXP* parameters,
                            void** chosen, uint32_t* options, uint32_t* alias,
                            uint32_t* noRefresh, int32_t* set);
xecReturnCode rfxChooseReposQMGR(struct RWRK* context, void* handle, const char* clusterName,
                                 const char* excludeIdentifier, RFXWLMCTX* exitContext,
                                 XKWXP* parameters, void** chosen, int32_t* set);
xecReturnCode ResetChannelSequence(struct RWRK* context, void* handle);

/* Test hook: the requester's wait slice and the first warning of a safe-mode call. */
void rfiSetWLMWaitForTest(uint32_t sliceMs, uint32_t warnMs);

XCS_END_C

#endif
