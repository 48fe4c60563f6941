/* Internal header of the channel code: starting and ending a channel session, and the
 * security exchange that follows the initial data. */
#ifndef XK_CLIENT_SESSION_H
#define XK_CLIENT_SESSION_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
struct RSES;

/* Modes of rriInitSess. */
enum { rriMODE_START = 1, rriMODE_CALL_BACK = 2, rriMODE_PING = 3, rriMODE_CLIENT = 4 };

/* Starts a session as the calling side: opens the conversation to the definition's connection
 * name and negotiates the initial data. 0, or the reason recorded in the context. */
xecReturnCode rriInitSess(struct RWRK* context, uint8_t* definition, uint32_t mode);

/* Ends the session: tells the partner (with the recorded error, if any), closes the
 * conversation, ends the exits, decides whether the channel is retried, saves its status and
 * removes the status entry. The channel name is empty (first byte NUL) for a client.
 * *reported: 1 when a channel initiator was due to be told, else 0. */
xecReturnCode rriFreeSess(const char* channelName, struct RWRK* context,
                          uint32_t* reported);

/* Runs the initiating side of the security exchange; a client without a security exit sends
 * its user-identifier segment. The buffer (null: one is taken) is handed back. */
xecReturnCode rriInitSecurity(struct RWRK* context, uint32_t bufferSize,
                              uint8_t** buffer, uint32_t partnerStarts,
                              uint32_t client);

/* Answers a security or user-identifier segment of `received` bytes that the buffer holds; the
 * buffer may be replaced and is handed back. rrcW_BIND_COMPLETE: the exchange is complete. */
xecReturnCode rriAcceptSecurity(struct RWRK* context, uint32_t bufferSize, uint8_t** buffer,
                                uint32_t received);

XCS_END_C

#ifdef __cplusplus
#include <cstddef>

#include "function_ids.h"

namespace xk {

// Creates the context's session record, in storage owned by the function: this side's CCSID
// (850 without a control block), the partner's encoding this platform's, no transmission
// queue. A failure is recorded and returned.
xecReturnCode createSessionRecord(struct RWRK* context, XkFunction owner);

// Counts a segment in the status entry, between the entry's two update counters.
void countSegmentSent(uint8_t* statusEntry, uint32_t length);
void countSegmentReceived(uint8_t* statusEntry, uint32_t length);

// Sends one segment of the context's session: converted first when this side converts, then
// counted in the status entry. A failure is recorded and returned.
xecReturnCode sendSessionSegment(struct RWRK* context, uint8_t* segment, uint32_t length);
// Each session names its partner afresh: nothing of an earlier session's partner user,
// security block or authentication stays.
void forgetPartner(RSES* session);

}  // namespace xk
#endif

#endif
