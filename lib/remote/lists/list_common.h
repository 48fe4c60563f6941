/* Private to the lists room: what the list operations share. */
#ifndef XK_REMOTE_LIST_COMMON_H
#define XK_REMOTE_LIST_COMMON_H

#include <cstdint>

#include "cs_types.h"
#include "dist_header.h"
#include "xkc.h"

struct RWRK;

namespace xk::lists {

// The descriptor embedded in a transmission message (version 1, at 104).
XKMD embeddedDescriptor(const uint8_t* transmission);
void storeEmbeddedDescriptor(uint8_t* transmission, const XKMD& md);

// The descriptor of a list's message: the embedded one with the format, encoding and character
// set of the data after the distribution header, and no message id when the destinations get
// new ones.
XKMD listDescriptor(const uint8_t* transmission, const DistHeader& h);

// A destination's descriptor: format, encoding and character set from the header, then the
// fields of its put-message record; the group id into the descriptor extension that begins
// the data (when one does).
void applyDestination(XKMD& md, const DistHeader& h, uint32_t index, uint8_t* data,
                      uint32_t dataLength);

// Dead letters and reports for the destinations that failed (all of them without responses).
xecReturnCode deadLetterDestinations(RWRK* context, XKMD& md, const DistHeader& h, uint8_t* data,
                                     uint32_t dataLength, const XKRR* responses, int32_t reason);

// No syncpoint for a non-persistent message on a fast channel; else syncpoint.
bool listSyncpoint(RWRK* context, const XKMD& md);

// XKPUT1 of a list, put again after the queue manager said it is quiescing (the channel then
// stops and fail-if-quiescing is dropped).
void putList(RWRK* context, XKOD& od, XKMD& md, XKPMO& pmo, uint32_t length, void* data,
             int32_t& compCode, int32_t& reason);

}  // namespace xk::lists

#endif
