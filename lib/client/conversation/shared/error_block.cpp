// The channel error block: record the first real failure, pass a conversation's failure up
// into its channel context, and write the recorded failure once as a catalogue message.
#include "error_block.h"

#include <ctype.h>
#include <string.h>

#include "channel_context.h"
#include "conversation.h"
#include "return_codes.h"
#include "error_log.h"
#include "startup.h"
#include "trace.h"

namespace {

// Reasons that a non-default destination shows once on standard error, text only: listener and
// channel-program usage and progress messages.
constexpr xecReturnCode kTextOnlyReasons[] = {
    rrcI_ONE_LISTENERS_TERMINATING,
    rrcI_NO_LISTENERS_FOUND,
    rrcI_LISTENERS_TERMINATING,
    rrcW_BAD_LISTENER_PARM_FORMAT,
    rrcW_BAD_CALLER_PARM_FORMAT,
    rrcW_BAD_INIT_PARM_FORMAT,
    rrcW_ENDXKLSR_PARM_FORMAT,
    rrcE_BAD_PROTOCOL_TYPE,
    rrcE_NO_PROTOCOL_SPECIFIED,
    rrcE_QM_RUNNING,
};

// Copies one text insert: at most 255 characters, stopping at a NUL of the source, then
// trimmed of trailing blanks and NULs.
void copyInsert(int32_t length, const char* text, uint8_t& outLength, char* out) {
  size_t n = 0;
  if (text != nullptr) {
    if (length == -1) {
      n = strnlen(text, rrxTEXT_INSERT_MAX);
    } else if (length > 0) {
      n = length > rrxTEXT_INSERT_MAX ? size_t(rrxTEXT_INSERT_MAX) : size_t(length);
    }
  }
  memset(out, 0, rrxTEXT_INSERT_SIZE);
  size_t copied = text == nullptr ? 0 : strnlen(text, n);
  if (copied > 0) memcpy(out, text, copied);
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) --n;
  outLength = uint8_t(n);
  out[n] = '\0';
}

bool isTextOnly(xecReturnCode reason) {
  for (xecReturnCode r : kTextOnlyReasons)
    if (r == reason) return true;
  return false;
}

}  // namespace

xecReturnCode rrxError(RERR* block, xecReturnCode reason, int32_t arith1, int32_t arith2,
                       int32_t length1, const char* text1, int32_t length2, const char* text2,
                       int32_t length3, const char* text3) {
  xk::FunctionTrace trace(xk::fn::rrxError);
  if (block->reason == 0 || rrxIsWarning(block->reason)) {
    block->reason = reason;
    block->arith1 = arith1;
    block->arith2 = arith2;
    copyInsert(length1, text1, block->text1Length, block->text1);
    copyInsert(length2, text2, block->text2Length, block->text2);
    copyInsert(length3, text3, block->text3Length, block->text3);
  }
  xtr_parms("RetCode = %0lx, rc1 = %d, rc2 = %d, Comment1 = '%s', Comment2 = '%s', "
            "Comment3= '%s'",
            (unsigned long)reason, arith1, arith2, block->text1, block->text2, block->text3);
  return trace.exit(0);
}

xecReturnCode rrxReportError(HSUBPOOL subpool, RERR* block, uint32_t destination) {
  xk::FunctionTrace trace(xk::fn::rrxReportError);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(block->arith1), uint32_t(block->arith2),
                  block->text1, block->text2, block->text3};
  if (block->reason == 0) return trace.exit(0);
  if (block->reason & 0x00800000u) {
    // Internal and unexpected codes have no message of their own: show the generic one with
    // the code as its first numeric insert.
    inserts.arith1 = block->reason;
    block->reason = rrcE_UNEXPECTED_RETURN_CODE;
  }
  xecReturnCode rc;
  if (destination == rrxDEST_DEFAULT) {
    rc = xcsDisplayMessageForSubpool(subpool, block->reason, inserts, rrxDEST_ERROR_LOG);
  } else if (isTextOnly(block->reason)) {
    rc = xcsDisplayMessageForSubpool(subpool, block->reason, inserts, rrxDEST_STDERR_TEXT);
  } else {
    xcsDisplayMessageForSubpool(subpool, block->reason, inserts, rrxDEST_STDERR_DATED);
    rc = xcsDisplayMessageForSubpool(subpool, block->reason, inserts, destination);
  }
  block->reason = 0;
  return trace.exit(rc);
}

xecReturnCode rriCommsError(RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriCommsError);
  RERR* own = &context->errorBlock;
  RERR* conv = context->session->conversation->errorBlock;
  if (own->reason != 0 && !rrxIsWarning(own->reason)) return trace.exit(0);
  if (conv == own) return trace.exit(0);
  *own = *conv;
  conv->reason = 0;
  conv->passedOn = 1;
  return trace.exit(0);
}

void cciReportError(CONV* conversation, xecReturnCode reason, int32_t arith1, int32_t arith2,
                    const char* text1, const char* text2, const char* text3) {
  RERR* block = conversation->errorBlock;
  if (block == nullptr || block->passedOn) return;
  rrxError(block, reason, arith1, arith2, text1 ? -1 : 0, text1, text2 ? -1 : 0, text2,
           text3 ? -1 : 0, text3);
}

xecReturnCode cccUpper(char* buffer, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) buffer[i] = char(toupper((unsigned char)buffer[i]));
  return 0;
}

xecReturnCode cccLower(char* buffer, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) buffer[i] = char(tolower((unsigned char)buffer[i]));
  return 0;
}
