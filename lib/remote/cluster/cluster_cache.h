/* Internal header for the channel agent, the repository process and the dump tool: the
 * operations of the cluster cache. A cache handle (void*) comes from rfxConnectCache; every
 * operation takes the caller's channel context first and returns an internal return code. */
#ifndef XK_REMOTE_CLUSTER_CACHE_H
#define XK_REMOTE_CLUSTER_CACHE_H

#include <stdint.h>

#include "agent_services.h"
#include "cs_types.h"

/* Declares the cache operations with C linkage, passing handles and records as void*, so the
   compiler cannot tell a queue record from a queue manager record and the caller must pair each
   with the right function. A handle is attached first, may then become the owner through
   rfxOwnCache, and ends with disconnect or rfxDestroyCache. Attach and disconnect are not declared
   here. CheckFree and SetQueues take the cache header instead of a handle; the collector calls
   them with the cache mutex already held. */
XCS_BEGIN_C

struct RWRK;

/* Store: attach, own, detach and destroy; areas; registrations. */
xecReturnCode rfxOwnCache(struct RWRK* context, void* handle);
/* Ends the handle as well as the shared memory set, so the pointer must not be used again whatever
   code comes back. An owner's cache is hardened first. */
xecReturnCode rfxDestroyCache(struct RWRK* context, void* handle);
xecReturnCode rfiAllocCacheArea(struct RWRK* context, void* handle, uint32_t flag,
                                uint32_t length, void** address);
xecReturnCode rfiFreeCacheArea(struct RWRK* context, void* handle, uint32_t flag,
                               void* address);
uint32_t GetHashKey(const void* key, uint32_t words, uint32_t buckets);
/* The offset is that of the record, counted from the header. Nonzero means that the collector may
   free it, provided its status also says it is gone. */
uint32_t CheckFree(const void* header, uint32_t offset);
xecReturnCode rfxRegister(struct RWRK* context, void* handle, uint32_t count,
                          void* const* objects, int32_t* set);
xecReturnCode rfxDeregister(struct RWRK* context, void* handle, int32_t except, int32_t* set);
xecReturnCode rfxCompressRegistration(void* handle);
/* Takes the cache mutex even inside a query, which is why the collector lets go of it while it
   waits for readers. */
xecReturnCode rfxEnlargeRegistration(struct RWRK* context, void* handle, uint32_t words);
xecReturnCode rfxWaitCollection(struct RWRK* context, void* handle);
/* Call it before the buffer is filled, not after, because growing or shrinking replaces the memory
   without copying. Lengths under 5000 are raised to 5000. */
xecReturnCode rfiCheckMsgBuffer(struct RWRK* context, void* handle, uint32_t length);
/* Accepts a handle that has no buffer. The context is not used. */
xecReturnCode rfiFreeMsgBuffer(struct RWRK* context, void* handle);

/* Objects. */
xecReturnCode rfxAddCLQ(struct RWRK* context, void* handle, uint32_t options, void* record,
                        void* cluster, void** result);
xecReturnCode rfxAddCLQMGR(struct RWRK* context, void* handle, uint32_t options, void* record,
                           void* cluster, void** result);
xecReturnCode rfxAddCLSUB(struct RWRK* context, void* handle, uint32_t options, void* record,
                          void** result);
xecReturnCode rfxDeleteCLQ(struct RWRK* context, void* handle, uint32_t options, void* record,
                           void* cluster, void** result);
xecReturnCode rfxDeleteCLQMGR(struct RWRK* context, void* handle, uint32_t options,
                              void* record, void* cluster, void** result);
xecReturnCode rfxDeleteCLSUB(struct RWRK* context, void* handle, uint32_t options,
                             void* record);
/* Nonzero tells the collector that two neighbouring records are versions of one object, so their
   clusters are judged together. It has a counterpart for queue managers, while subscriptions are
   collected one by one. */
uint32_t rfiSameClq(const void* a, const void* b);
uint32_t rfiSameClqMgr(const void* a, const void* b);
uint32_t rfiSameClSub(const void* a, const void* b);
/* The collector passes the next record with the same identifier as clusterQmgr, or null when the
   last one is going away. */
xecReturnCode SetQueues(void* header, const char* identifier, void* clusterQmgr);
xecReturnCode ClearChlState(struct RWRK* context, void* record, void* argument);

/* Queries and collection. The count is in: capacity of the array; out: matches. */
typedef xecReturnCode (*rfxEnumCallback)(struct RWRK* context, void* record, void* argument);
xecReturnCode rfxQueryCLQ(struct RWRK* context, void* handle, uint32_t statusMask,
                          uint32_t flagMask, const char* queueName, const char* identifier,
                          uint32_t* count, void** array, int32_t* set);
xecReturnCode rfxQueryCLSUB(struct RWRK* context, void* handle, uint32_t statusMask,
                            uint32_t flagMask, const char* name, uint32_t* count, void** array,
                            int32_t* set);
xecReturnCode rfxQueryQCLQMGR(struct RWRK* context, void* handle, uint32_t statusMask,
                              const char* queueName, uint32_t* count, void** qmgrs,
                              void** queues, uint32_t options, uint32_t* noRefresh,
                              int32_t* qmgrSet, int32_t* queueSet);
xecReturnCode rfxMatchQuery(struct RWRK* context, void* handle, uint32_t statusMask,
                            uint32_t flagMask, const char* name, uint32_t* count, void*** array,
                            int32_t* set);
xecReturnCode rfxEnumCLQ(struct RWRK* context, void* handle, uint32_t flagMask,
                         rfxEnumCallback callback, void* argument, uint32_t options);
xecReturnCode rfxEnumCLQMGR(struct RWRK* context, void* handle, uint32_t flagMask,
                            rfxEnumCallback callback, void* argument, uint32_t options);
xecReturnCode rfxEnumCLSUB(struct RWRK* context, void* handle, uint32_t flagMask,
                           rfxEnumCallback callback, void* argument, uint32_t options);
/* Runs one collection and may sleep several times while queries are open. It gives
   rrcE_ACTIVE_CACHE_QUERY when they do not end in time, in which case no object has been freed,
   though areas of dead processes may have been. */
xecReturnCode rfxCheckRegister(struct RWRK* context, void* handle);

/* Hardening and restore through the repository queue. */
xecReturnCode rfiHardenObject(struct RWRK* context, void* handle, char action, void* object,
                              void* record);
/* rfxDestroyCache calls this while the owner still has the repository queue open. */
xecReturnCode rfiHardenCache(struct RWRK* context, void* handle);
xecReturnCode rfiRestoreCache(struct RWRK* context, void* handle);
xecReturnCode rfiRestoreObject(struct RWRK* context, void* handle, uint32_t options,
                               const uint8_t* entry, uint32_t available);
xecReturnCode rfxWriteRecord(struct RWRK* context, void* handle, const char* key,
                             uint32_t length, const void* data);
xecReturnCode rfxReadRecord(struct RWRK* context, void* handle, const char* key,
                            uint32_t* length, void* buffer);

XCS_END_C

#endif
