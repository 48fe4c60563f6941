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

/* Offsets in the channel status entry "RSTE" read here. */
#define rriSTE_DEFINITION 44u          /* channel definition; its name comes first (20) */
#define rriSTE_SEQ_NUMBER_WRAP (44u + 840u)
#define rriSTE_MESSAGE_SEQUENCE 2212u  /* sequence number of the last message of the batch */

XCS_END_C

#endif
