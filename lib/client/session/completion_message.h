/* Internal header of the channel code: whether an ended channel is retried, and the channel
 * completion message "XKCHCOM " that wakes the channel initiator.
 *
 * The message data (852 bytes, integers of the error block in the machine's byte order):
 *   0  channel name (20)         20  message id of the reason, "VDX" + 4 characters + NUL,
 *   28 agent process id (32)         8 blanks when the channel did not fail
 *   60 the channel context's error block, whole (792) */
#ifndef XK_CLIENT_COMPLETION_MESSAGE_H
#define XK_CLIENT_COMPLETION_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "cs_types.h"
#include "error_block.h"

XCS_BEGIN_C

struct RWRK;
struct XKMD;

typedef struct RCOM {
  char channelName[20];
  char messageId[8];
  char agentPid[32]; /* decimal digits, at most 30; the rest is not examined */
  RERR errorBlock;
} RCOM;
static_assert(sizeof(RERR) == 792, "error block");
static_assert(offsetof(RCOM, messageId) == 20 && offsetof(RCOM, agentPid) == 28, "RCOM");
static_assert(offsetof(RCOM, errorBlock) == 60 && sizeof(RCOM) == 852, "RCOM");

/* Feedback of the completion message. */
enum {
  rriFEEDBACK_CHANNEL_ENDED = 262,
  rriFEEDBACK_CHANNEL_RETRY = 263,
  rriFEEDBACK_CHANNEL_FAILED = 264
};

/* Decides whether the ended channel is retried and sets its state; puts the completion message
 * when an initiation queue is due. *initiatorDue: 1 when one was due, else 0. Always 0. */
xecReturnCode rriWriteCompMsg(struct RWRK* context, const char* channelName,
                              uint32_t* initiatorDue);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// 1 when a reason of this severity means that the channel failed.
bool channelFailed(uint32_t reason);

// Whether a channel that ended with this reason is to be retried. The queuing reason is the
// numeric insert that queuing-call failures carry; sendingChannel tells whether the channel
// type sends (sender, server, cluster sender).
struct RetryChoice {
  bool retry;
  bool sendingChannel;
};
RetryChoice chooseRetry(uint32_t reason, int32_t queuingReason, bool retryAll,
                        int32_t channelType);

int32_t completionFeedback(uint32_t reason, bool retry);

// Fills the descriptor and the data of the completion message of a channel.
void buildCompletionMessage(const RERR& errorBlock, const char* channelName, XKMD* descriptor,
                            RCOM* data);

}  // namespace xk
#endif

#endif
