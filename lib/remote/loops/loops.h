/* Internal header of the message channel agent (used by both agents): the sending loop, which
 * moves messages from the channel's transmission queue to the partner in batches, and the
 * receiving loop, which puts what arrives and confirms each batch. Both take the context of a
 * running session and return 0 or the error recorded in it. */
#ifndef XK_REMOTE_LOOPS_H
#define XK_REMOTE_LOOPS_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

xecReturnCode rriSendData(struct RWRK* context);
xecReturnCode rriReceiveData(struct RWRK* context);

XCS_END_C

#ifdef __cplusplus
#include <cstddef>

namespace xk::loops {

// The message segment: the segment header, then "MSH " with the message's sequence number,
// its length without the transmission header, the segment's number and its data bytes.
inline constexpr uint32_t kMshOffset = 28, kSequenceOffset = 32, kMessageLengthOffset = 36,
                          kSegmentNumberOffset = 40, kSegmentBytesOffset = 44,
                          kMessageDataOffset = 48;
// A first segment holds at least the message header and the transmission header.
inline constexpr uint32_t kMinFirstSegment = kMessageDataOffset + 428;
// Protocol error codes of a received message segment.
inline constexpr uint32_t kUnexpectedType = 10, kLengthError = 18, kSegmentNumberError = 19;

}  // namespace xk::loops
#endif

#endif
