/* Internal header of the channel code (also used by the transport modules): the channel error
 * block.
 *
 * Channel code records one failure (a reason with two numeric and three text inserts) where it
 * is detected and returns the reason; the top level writes the recorded failure once as a
 * catalogue message. The first real failure is kept; a warning (severity 0x10) may still be
 * replaced. */
#ifndef XK_CLIENT_ERROR_BLOCK_H
#define XK_CLIENT_ERROR_BLOCK_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

#define RERR_EYECATCHER "RERR"
#define rrxTEXT_INSERT_SIZE 256
#define rrxTEXT_INSERT_MAX 255

/* Message destinations of rrxReportError (those of the error log and standard error). */
#define rrxDEST_DEFAULT 0u
#define rrxDEST_ERROR_LOG 0xF0000002u
#define rrxDEST_END_MESSAGE 0xF0000010u
#define rrxDEST_STDERR_DATED 0xF0000040u
#define rrxDEST_STDERR_TEXT 32u

typedef struct RERR {
  char eyeCatcher[4]; /* "RERR", set by the owner when it creates the block */
  uint32_t reason;    /* 0: nothing recorded */
  int32_t arith1;
  int32_t arith2;
  uint8_t text1Length;
  char text1[rrxTEXT_INSERT_SIZE];
  uint8_t text2Length;
  char text2[rrxTEXT_INSERT_SIZE];
  uint8_t text3Length;
  char text3[rrxTEXT_INSERT_SIZE];
  uint32_t passedOn; /* 1: the failure was copied into a channel context; record no more here */
} RERR;

struct CONV;
struct RWRK;

/* Records a failure unless one that is not a warning is held. A text length of -1 means the
 * whole NUL-terminated text; lengths are cut to 255 and trailing blanks and NULs dropped.
 * Always 0. */
xecReturnCode rrxError(RERR* block, xecReturnCode reason, int32_t arith1,
                       int32_t arith2, int32_t length1, const char* text1,
                       int32_t length2, const char* text2, int32_t length3,
                       const char* text3);

/* Writes the recorded failure as one catalogue message and clears the reason; the result of
 * the last display, 0 when nothing was recorded. */
xecReturnCode rrxReportError(HSUBPOOL subpool, RERR* block, uint32_t destination);

/* Copies a conversation's separate error block up into the channel context; always 0. */
xecReturnCode rriCommsError(struct RWRK* context);

/* What the conversation layer and the transport modules call: rrxError on the conversation's
 * block (texts NUL-terminated, null for none), unless that block was passed on. */
void cciReportError(struct CONV* conversation, xecReturnCode reason, int32_t arith1,
                    int32_t arith2, const char* text1, const char* text2,
                    const char* text3);

/* Case mapping of the first n bytes of a fixed-length field, in place; always 0. */
xecReturnCode cccUpper(char* buffer, uint32_t n);
xecReturnCode cccLower(char* buffer, uint32_t n);

/* 1 when the reason is a warning, which a later failure may replace. */
static inline int rrxIsWarning(xecReturnCode reason) { return (reason >> 24) == 0x10u; }

/* 1 when the reason has error or stop severity: the channel failed. Information (such as the
 * disconnect interval passing) and warnings end nothing abnormally. */
static inline int rrxIsSevere(xecReturnCode reason) { return (reason >> 24) >= 0x20u; }

XCS_END_C

#endif
