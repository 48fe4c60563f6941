/* Internal header of the channel code: the channel definition file "VDXRFCDA.DAT", the client
 * channel table "VDXCLCHL.TAB" and the single client definition that XKSERVER gives.
 *
 * Definitions travel as their stored image (channel_def_layout.h) in buffers of at least
 * kChannelDefBufferLength bytes; lengths are the buffer size in and the definition's length
 * out. Every operation takes the channel context last and records its failures in the
 * context's error block. Each keyed-file change runs under the file's own advisory lock,
 * which orders writers that have no channel status table; a context attached to the status
 * table also runs each read, iteration step, write and delete under the definition-file mutex
 * that the table publishes. */
#ifndef XK_CLIENT_CHANNEL_DEF_H
#define XK_CLIENT_CHANNEL_DEF_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;
typedef struct RCHN RCHN;

#define RCHN_EYECATCHER "RCHN"
#define rrxCHANNEL_DEF_FILE_NAME "VDXRFCDA.DAT"
#define rrxCLIENT_CHANNEL_TABLE_NAME "VDXCLCHL.TAB"

/* Modes of rrxOpenChannelDef. */
enum { rrxOPEN_READ = 1, rrxOPEN_UPDATE = 2 };

/* What the responding side of a session start asks for when a channel is not defined. */
typedef struct rriAutoDefRequest {
  int32_t channelType;      /* 3 receiver or 7 server connection; no other type is defined */
  char exitName[128];       /* auto-definition exit, blank when none */
  uint32_t eventFlag;       /* non-zero: auto-definition events wanted */
  int32_t seqNumberWrap;    /* the partner's */
  uint8_t protocolLevel;    /* the partner's */
  char partnerQMgrName[48];
} rriAutoDefRequest;

/* Name: null or empty for the definition file; '*' or '!' first for the client channel table
 * (with '!' and XKSERVER set, the XKSERVER definition instead of a file); else a file name in
 * the directory. */
xecReturnCode rrxOpenChannelDef(uint32_t mode, uint32_t reserved, const char* name,
                                RCHN** handle, struct RWRK* context);
xecReturnCode rrxCloseChannelDef(RCHN* handle, struct RWRK* context);
/* A null name reads the current record again. */
xecReturnCode rrxReadChannelDef(RCHN* handle, const char* channelName,
                                uint32_t reserved, uint16_t* length, uint8_t* buffer,
                                struct RWRK* context);
xecReturnCode rrxWriteChannelDef(RCHN* handle, uint8_t* definition,
                                 struct RWRK* context);
xecReturnCode rrxGetFirstChannelDef(RCHN* handle, const char* startName,
                                    uint16_t* length, uint8_t* buffer,
                                    struct RWRK* context);
xecReturnCode rrxGetNextChannelDef(RCHN* handle, uint16_t* length, uint8_t* buffer,
                                   struct RWRK* context);
/* Deletes the record last read through the handle, whose name must be this one. */
xecReturnCode rriDeleteChannelDef(RCHN* handle, const char* channelName,
                                  struct RWRK* context);
/* Reads a definition into storage it allocates (component 20; the caller frees it) and, with a
 * request, defines a missing receiver or server-connection channel from its model. */
xecReturnCode rriGetChannelDef(RCHN* handle, const char* channelName,
                               uint32_t reserved, const rriAutoDefRequest* request,
                               uint8_t** definition, struct RWRK* context);
xecReturnCode rrxValidateChannel(uint8_t* definition, struct RWRK* context);

XCS_END_C

#endif
