// The scratch pads that hold the sync records: each channel's pad is opened under its sync
// handle, one at a time.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "byte_codec.h"
#include "channel_context.h"
#include "qm_services.h"
#include "return_codes.h"
#include "sync_handle.h"
#include "xkrc.h"

namespace xk::sync {
namespace {

// Keeps at most one scratch pad open per sync handle and moves records through the handle's
// buffer. openPad sets the pad name and handle that queryPad and updatePad then use; queryPad must
// fill the buffer before padPrepared or resolvePad reads it. A padHandle of -1 means that no pad
// is open. Failures are recorded through padError, except in updatePad, which passes the reason
// back to its caller.
constexpr int32_t kPreparedWord = 28;  // header word 7

xecReturnCode padError(RWRK* context, const RSYN* h, xecReturnCode code, int32_t reason) {
  rrxError(&context->errorBlock, code, reason, 0, 48, h->padName, 48, context->qmgrName, 0,
           nullptr);
  return code;
}

}  // namespace

void padNameOf(uint32_t number, char name[48]) {
  // Number 4 gives "%CHLBATCH.4" followed by 37 blanks; the result fills all 48 bytes and has no
  // terminating null.
  char text[49];
  int n = std::snprintf(text, sizeof text, "%%CHLBATCH.%u", number);
  std::memset(name, ' ', 48);
  std::memcpy(name, text, size_t(n));
}

xecReturnCode openPad(RWRK* context, RSYN* h, uint32_t number, bool* missing) {
  char name[48];
  padNameOf(number, name);
  *missing = false;
  // The pad already open under this name is reused; any other open pad is closed first, since the
  // handle has room for one.
  if (h->padHandle != -1 && std::memcmp(name, h->padName, 48) == 0) return 0;
  if (h->padHandle != -1) {
    if (xecReturnCode rc = closePad(context, h)) return rc;
  }
  std::memcpy(h->padName, name, 48);
  int32_t compCode = 0, reason = 0;
  lpiSPIOpenScratchPad(context->connectionHandle, h->padName, &h->padHandle, &compCode, &reason);
  if (compCode != XKCC_FAILED) return 0;
  h->padHandle = -1;
  // An absent pad is no error: the call returns 0 and sets missing, so callers must test both
  // before they use the handle.
  if (reason == XKRC_UNKNOWN_OBJECT_NAME) {
    *missing = true;
    return 0;
  }
  return padError(context, h, rrcE_OPEN_SCRATCHPAD_FAILED, reason);
}

xecReturnCode closePad(RWRK* context, RSYN* h) {
  if (h->padHandle == -1) return 0;
  int32_t compCode = 0, reason = 0;
  lpiSPICloseScratchPad(context->connectionHandle, &h->padHandle, &compCode, &reason);
  // The handle is dropped even when the close fails, so a later openPad does not try to close it
  // again.
  h->padHandle = -1;
  if (compCode == XKCC_FAILED) return padError(context, h, rrcE_CLOSE_SCRATCHPAD_FAILED, reason);
  return 0;
}

xecReturnCode queryPad(RWRK* context, RSYN* h) {
  int32_t compCode = 0, reason = 0;
  int32_t length = int32_t(sizeof h->buffer);
  lpiSPIQueryScratchPad(context->connectionHandle, h->padHandle, 1, &length, h->buffer,
                        &compCode, &reason);
  if (compCode == XKCC_FAILED) return padError(context, h, rrcE_QUERY_SCRATCHPAD_FAILED, reason);
  // The reported length is limited to what the buffer can hold; a negative one becomes 0, which
  // padPrepared takes as not prepared.
  h->padLength = length < 0 ? 0 : std::min<uint32_t>(uint32_t(length), sizeof h->buffer);
  return 0;
}

xecReturnCode createPad(RWRK* context, RSYN* h, uint32_t number, uint32_t size) {
  padNameOf(number, h->padName);
  int32_t compCode = 0, reason = 0;
  lpiSPICreateScratchPad(context->connectionHandle, h->padName, int32_t(size), 2, &compCode,
                         &reason);
  if (compCode == XKCC_FAILED) return padError(context, h, rrcE_CREATE_SCRATCHPAD_FAILED, reason);
  bool missing = false;
  xecReturnCode rc = openPad(context, h, number, &missing);
  // This function has no missing flag to hand back, so a pad that cannot be found right after its
  // creation becomes an open failure.
  if (rc == 0 && missing) rc = padError(context, h, rrcE_OPEN_SCRATCHPAD_FAILED,
                                        XKRC_UNKNOWN_OBJECT_NAME);
  return rc;
}

xecReturnCode updatePad(RWRK* context, RSYN* h, int32_t options, uint32_t length,
                        int32_t* reason) {
  int32_t compCode = 0;
  store_le32(h->buffer, 0);
  store_le32(h->buffer + 4, 0);
  // The length passed in includes the 32-byte header, while the header stores only what follows
  // it: 468 is stored as 436. The length must therefore be at least 32.
  store_le32(h->buffer + 8, length - kPadHeaderLength);
  lpiSPIUpdateScratchPad(context->connectionHandle, h->padHandle, options, int32_t(length),
                         h->buffer, &compCode, reason);
  return compCode == XKCC_FAILED ? rrcE_UPDATE_SCRATCHPAD_FAILED : 0;
}

bool padPrepared(const RSYN* h) {
  // The word lies at offset 28, the last four bytes of the header, so the length test comes first
  // to keep a short read from being judged by old buffer contents.
  return h->padLength >= kPadHeaderLength && load_le32(h->buffer + kPreparedWord) != 0;
}

xecReturnCode resolvePad(RWRK* context, RSYN* h, int32_t action) {
  uint8_t unit[16];
  // The unit of work identifier fills bytes 12 to 27 of the header, which updatePad leaves as they
  // were read.
  std::memcpy(unit, h->buffer + 12, sizeof unit);
  int32_t compCode = 0, reason = 0;
  lpiSPIResolveTransaction(context->connectionHandle, unit, action, &compCode, &reason);
  if (compCode == XKCC_FAILED) return padError(context, h, rrcE_RESOLVE_SCRATCHPAD_FAILED, reason);
  return 0;
}

}  // namespace xk::sync
