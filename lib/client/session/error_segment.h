/* Internal header of the channel code: error data in status and heartbeat segments.
 *
 * Internal reason codes never cross the wire: the side that ends a session maps its recorded
 * reason to a small wire code, and the partner maps the wire code back to a reason, which it
 * records with the channel's name. Both sides use the one table. */
#ifndef XK_CLIENT_ERROR_SEGMENT_H
#define XK_CLIENT_ERROR_SEGMENT_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Appends error data for the context's recorded reason to a status or heartbeat segment and
 * adds its length to *length. The segment must have room for 12 bytes behind its header.
 * Always 0. */
xecReturnCode rriMakeErrorSegment(struct RWRK* context, uint32_t* length, uint8_t* segment);

/* Records in the context the reason that the partner's error data carries; the reason, or 0
 * when the segment carries none. Reads nothing past the received length. */
xecReturnCode rriAnalyseErrorSegment(struct RWRK* context, uint32_t length, const uint8_t* segment);

/* Error data directly behind the header of a status or heartbeat segment. */
typedef struct rriErrorData {
  uint8_t length[4]; /* 8, or 12 when the value follows */
  uint8_t code[4];   /* wire error code */
  uint8_t value[4];
} rriErrorData;
static_assert(sizeof(rriErrorData) == 12, "error data");

#define rriERROR_DATA_SHORT 8u
#define rriERROR_DATA_LONG 12u

/* Offsets in the channel status entry "RSTE" read here. */
#define rriSTE_DEFINITION 44u          /* channel definition; its name comes first (20) */
#define rriSTE_SEQ_NUMBER_WRAP (44u + 840u)
#define rriSTE_MESSAGE_SEQUENCE 2212u  /* sequence number of the last message of the batch */

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Records the error that a partner's status segment carries, or rrcE_BIND_FAILED with the
// channel name when it carries none; returns the reason.
xecReturnCode partnerError(struct RWRK* context, uint32_t length, const uint8_t* segment);

}  // namespace xk
#endif

#endif
