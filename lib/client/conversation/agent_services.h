/* Internal header of the channel code: the operations of the message channel agent, the
 * channel status table and the cluster cache that the session code calls. Channel processes
 * bind them to the agent; the client libraries to their own replacements (request/). */
#ifndef XK_CLIENT_AGENT_SERVICES_H
#define XK_CLIENT_AGENT_SERVICES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct CONV;

/* Converts a segment in place into the target byte order (header byte 8) and CCSID; the outs
 * give the values the segment had. */
xecReturnCode rriConvert(struct RWRK* context, uint8_t* segment, uint32_t length,
                         uint8_t targetByteOrder, uint16_t targetCcsid,
                         uint8_t* previousByteOrder, uint16_t* previousCcsid);

/* Finds or adds a channel's status entry (action 1 start, 2 accept, 3 ping, 5 initiator). */
xecReturnCode rriAddStatusEntry(const uint8_t* definition, uint32_t action,
                                uint8_t** entry, struct RWRK* context);
xecReturnCode rriDeleteStatusEntry(uint8_t* entry, struct RWRK* context);
xecReturnCode rrxReleaseStatusTable(struct RWRK* context);
xecReturnCode rriUpdateCacheChannel(struct RWRK* context, const char* channelName,
                                    uint32_t state);
uint32_t rriCacheStatus(uint32_t state);
xecReturnCode rriCheckInitiators(uint8_t** slot, uint32_t retryTime,
                                 uint32_t* sendFlag, struct RWRK* context);

struct XKMD;
/* Puts one message to a queue of the context's queue manager (object queue-manager name
 * blank) with the put options (version 2); 0, or the queuing reason of a failed put. */
xecReturnCode rriPutToQueue(struct RWRK* context, const char* queueName,
                            struct XKMD* descriptor, int32_t putOptions, uint32_t length,
                            const void* data);

/* 1 when the context's queue manager takes distribution lists (its integer attribute 34),
 * which the calling side then offers its partner; 0 otherwise or when it cannot tell. */
uint32_t rriQmgrTakesLists(struct RWRK* context);

/* Opens the definition's transmission queue as the session's (gets allowed, triggering on). */
xecReturnCode rriOpenTransmissionQueue(struct RWRK* context, const uint8_t* definition);
/* Closes the session's transmission queue and opens it again, as it was changed or its handle
 * went; 0x20009509 recorded when it does not open. */
xecReturnCode rriReopenTransmissionQueue(struct RWRK* context, const uint8_t* definition);
/* Closes the session's transmission queue, when it has one open. */
void rriCloseTransmissionQueue(struct RWRK* context);
xecReturnCode rriRollback(struct RWRK* context);
/* Stores the sequence number that the channel's next message carries (0: none pending). */
xecReturnCode rrxResetChannel(const char* channelName, int32_t sequenceNumber,
                              struct RWRK* context);
xecReturnCode rriSaveChannelStatus(struct RWRK* context, uint8_t* definition,
                                   uint8_t* savedStatus);
xecReturnCode rrxCloseSync(void* syncHandle, struct RWRK* context);
xecReturnCode rriWriteChannelCommand(const char* channelName, const char* queueName,
                                     uint32_t command, struct RWRK* context);
/* Runs the responding agent on an accepted conversation; the caller frees the record after. */
xecReturnCode rrxResponder(const char* qmgrName, struct CONV* conversation,
                           uint32_t threadFlag);
/* Stop modes of rrxStopChannel that the status table uses on a channel's owning agent. */
enum { rrxSTOP_REQUEST = 4, rrxSTOP_END_JOB = 5 };
/* Stops a channel with a mode (0-5). With statusOnly set, only the status entries are
 * handled (the one given, else the channel's); statusEntry is an "RSTE" or null. */
xecReturnCode rrxStopChannel(const char* channelName, uint32_t statusOnly, uint32_t mode,
                             uint8_t* statusEntry, uint32_t reserved, struct RWRK* context,
                             void* cacheConnection);
/* Deletes a channel with its sync data and saved status (skipStatus: neither is touched). A
 * definition given is used as it is and stays in the file; null reads it and deletes it. */
xecReturnCode rrxDeleteChannel(uint32_t skipStatus, const char* channelName, uint8_t* definition,
                               struct RWRK* context);
/* Inquires the queue-manager name of the context's connection into the context. */
xecReturnCode rrxQueryQMName(struct RWRK* context);

xecReturnCode rfxConnectCache(struct RWRK* context, void** cacheHandle,
                              uint32_t option);
xecReturnCode rfxDisconnectCache(struct RWRK* context, void* cacheHandle);
/* Cluster queue managers by key type (1 name, 2 identifier, 3 channel name); count: in the
 * array's capacity, out the matches; set: the registration of the stored records, 0 none. */
xecReturnCode rfxQueryCLQMGR(struct RWRK* context, void* cacheHandle, uint32_t statusMask,
                             uint32_t flagMask, uint32_t keyType, const char* key,
                             uint32_t* count, void** array, uint32_t options, int32_t* set);

XCS_END_C

#endif
