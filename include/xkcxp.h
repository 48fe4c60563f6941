/* Channel exits: the parameter block that every channel exit receives, and the call signature
 * of message, send, receive, message-retry and security exits.
 *
 * Natural layout of this host; integers in the machine's byte order. The block is 156 bytes. */
#ifndef XKCXP_H
#define XKCXP_H

#include <stdint.h>

#include "xkcd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XKCXP_STRUC_ID "CXP "
#define XKCXP_VERSION_4 4

/* Exit kinds (ExitKind). */
#define XKXT_CHANNEL_SEC_EXIT        11
#define XKXT_CHANNEL_MSG_EXIT        12
#define XKXT_CHANNEL_SEND_EXIT       13
#define XKXT_CHANNEL_RCV_EXIT        14
#define XKXT_CHANNEL_MSG_RETRY_EXIT  15
#define XKXT_CHANNEL_AUTO_DEF_EXIT   16

/* Call reasons (CallReason). */
#define XKXR_INIT            11
#define XKXR_TERM            12
#define XKXR_MSG             13
#define XKXR_XMIT            14
#define XKXR_SEC_MSG         15
#define XKXR_INIT_SEC        16
#define XKXR_RETRY           17
#define XKXR_AUTO_CLUSSDR    18
#define XKXR_AUTO_RECEIVER   19
#define XKXR_AUTO_SVRCONN    27
#define XKXR_AUTO_CLUSRCVR   28

/* Responses (Response). */
#define XKXCC_OK                  0
#define XKXCC_SUPPRESS_FUNCTION  -1
#define XKXCC_SEND_AND_REQUEST_SEC_MSG -3
#define XKXCC_SEND_SEC_MSG       -4
#define XKXCC_SUPPRESS_EXIT      -5
#define XKXCC_CLOSE_CHANNEL      -6

/* Response flags (ResponseFlags). */
#define XKXR2_USE_AGENT_BUFFER   0x0
#define XKXR2_PUT_WITH_DEF_USERID 0x1
#define XKXR2_PUT_WITH_MSG_USERID 0x2
#define XKXR2_USE_EXIT_BUFFER    0x4
#define XKXR2_CONTINUE_CHAIN     0x8
#define XKXR2_SUPPRESS_CHAIN     0x10

typedef struct XKCXP {
  char    EyeCatcher[4];         /* "CXP " */
  int32_t Version;               /* 4 */
  int32_t ExitKind;
  int32_t CallReason;
  int32_t Response;              /* set by the exit; 0 on entry */
  int32_t ResponseFlags;         /* set by the exit; 0 on entry */
  int32_t FeedbackCode;
  int32_t MaxSegmentSize;
  uint8_t UserArea[16];          /* the exit's own, kept between calls */
  char    UserData[32];
  int32_t RetryCount;
  int32_t RetryInterval;
  int32_t RetryReason;
  int32_t HeaderBytes;
  char    PartnerQueueManager[48];
  int32_t ProtocolLevel;
  int32_t PartnerCapabilities;
  int32_t ExitIndex;             /* 1-based position in the chain */
} XKCXP;

/* A channel exit: parameter block, channel definition, data length (in/out), agent buffer
 * length, agent buffer, exit buffer length (in/out) and exit buffer address (in/out). Init and
 * term calls pass a data length and agent buffer length of 0 and a null agent buffer. */
typedef void XKCHANNEL_EXIT(XKCXP* parameters, XKCD* definition, int32_t* dataLength,
                            int32_t* agentBufferLength, void* agentBuffer,
                            int32_t* exitBufferLength, void** exitBufferAddress);

/* The channel auto-definition exit: parameter block and the candidate definition. */
typedef void XKCHANNEL_AUTO_DEF_EXIT(XKCXP* parameters, XKCD* definition);

#ifdef __cplusplus
}
#endif

#endif
