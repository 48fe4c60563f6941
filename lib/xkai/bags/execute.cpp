// The steps of command execution that need no queue: options, the request's descriptor and
// the assembly of the responses.
#include "execute.h"

#include <cstring>

#include "bag_trace.h"
#include "pcf_conversion.h"
#include "trace.h"
#include "xkrc.h"

namespace xk::bag {

// Turns options into a wait time, builds the request's descriptor and folds replies into the
// response bag. The wait interval found here feeds requestExpiry, whose result goes into
// requestDescriptor. After that, zaiProcessPCFReplyMsg runs once per reply and keeps the running
// totals in a ResponseSet, which finishResponseSet turns into summary items and final codes.
// Failures travel through cc and rc, and later steps are skipped once they are set.
void zaiProcessExecuteOptionsBag(ZABG* options, int32_t* waitInterval, int32_t* cc,
                                 int32_t* rc) {
  FunctionTrace trace(fn::zaiProcessExecuteOptionsBag);
  *cc = XKCC_OK;
  *rc = XKRC_NONE;
  *waitInterval = kDefaultWaitInterval;
  if (options == nullptr) return;
  constexpr int32_t kWaitInterval = 1075;
  int32_t found = 0;
  zaiInquireInteger(options, kWaitInterval, kOnlyItem, waitInterval, cc, rc);
  if (*cc == XKCC_OK) {
    found = 1;
  } else if (*rc == XKRC_SELECTOR_NOT_PRESENT) {
    *cc = XKCC_OK;
    *rc = XKRC_NONE;
  } else {
    *cc = XKCC_FAILED;
    *rc = XKRC_WAIT_INTERVAL_ERROR;
    return;
  }
  // The count of user items must equal what was recognised: an empty bag gives 0 and 0 and passes,
  // while a wait interval beside another user item gives 2 against 1 and fails.
  if (zaiCountItems(options, 0, kAnyUserSelector) != found) {
    *cc = XKCC_FAILED;
    *rc = XKRC_OPTIONS_ERROR;
  }
}

int32_t requestExpiry(int32_t waitInterval) {
  if (waitInterval == -1) return -1;
  // The wait is in milliseconds: 30000 becomes 300 tenths, while 50 divides to 0 and is raised to
  // 1.
  const int32_t tenths = waitInterval / 100;
  return tenths < 1 ? 1 : tenths;
}

XKMD requestDescriptor(int32_t expiry, int32_t ccsid, const char* format,
                       const char* replyToQueueName) {
  XKMD md = XKMD_DEFAULT;
  md.messageType = XKMT_REQUEST;
  md.expiry = expiry;
  md.feedback = 0;
  md.encoding = XKENC_NATIVE;
  md.characterSet = ccsid;
  // Copied at full field width, as is the queue name below, so both arguments must be fixed-length
  // fields and not short C strings.
  std::memcpy(md.format, format, sizeof md.format);
  md.priority = -1;
  md.persistence = 2;
  std::memcpy(md.replyToQueueName, replyToQueueName, sizeof md.replyToQueueName);
  return md;
}

void zaiProcessPCFReplyMsg(ZABG* responseBag, int32_t ccsid, const uint8_t* message,
                           int32_t length, ResponseSet& set, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiProcessPCFReplyMsg);
  BagHandle handle = kNoBag;
  zaiCreateBag(kSystemBag | kCheckSelectors, &handle, cc, rc);
  if (*cc != XKCC_OK) return;
  ZABG* response = bagOf(handle);
  int32_t control = 0, compCode = 0, reason = 0, ignoredCc, ignoredRc;
  // Set before the message is converted, so the bag already carries the reply's character set at
  // that point.
  zaiSetInteger(response, kSelCodedCharSetId, 0, ccsid, cc, rc);
  if (*cc == XKCC_OK) zaiPCFMsgToBag(length, message, response, cc, rc);
  if (*cc == XKCC_OK) zaiInquireInteger(response, kSelControl, 0, &control, cc, rc);
  if (*cc == XKCC_OK) zaiInquireInteger(response, kSelCompCode, 0, &compCode, cc, rc);
  if (*cc == XKCC_OK) zaiInquireInteger(response, kSelReason, 0, &reason, cc, rc);
  // Added only after the three items were read, so a reply lacking one of them never reaches the
  // response bag.
  if (*cc == XKCC_OK) zaiAddBag(responseBag, 4001, handle, cc, rc);
  if (*cc != XKCC_OK) {
    // Until the add succeeds the new bag belongs to this function. The deletion gets codes of its
    // own, which keeps the original failure for the caller.
    zaiDeleteBag(&handle, &ignoredCc, &ignoredRc);
    return;
  }
  // The totals change only once the reply is in the bag, so they never count a rejected one.
  ++set.responses;
  if (compCode != 0) ++set.failed;
  set.complete = control == 1;
  set.lastCcsid = ccsid;
  set.lastCompCode = compCode;
  set.lastReason = reason;
}

void finishResponseSet(ZABG* responseBag, const ResponseSet& set, int32_t* cc, int32_t* rc) {
  *cc = XKCC_OK;
  *rc = XKRC_NONE;
  zaiSetInteger(responseBag, kSelCodedCharSetId, 0, set.lastCcsid, cc, rc);
  if (*cc == XKCC_OK) zaiSetInteger(responseBag, kSelCompCode, 0, set.lastCompCode, cc, rc);
  if (*cc == XKCC_OK) zaiSetInteger(responseBag, kSelReason, 0, set.lastReason, cc, rc);
  if (*cc != XKCC_OK) return;
  // Dumped after the summary items are set, so that the trace shows them.
  zaiTraceBagContents(responseBag);
  // One failure in three responses gives a warning, three in three a failure; the reason is the
  // same for both.
  if (set.failed > 0) {
    *cc = set.failed == set.responses ? XKCC_FAILED : XKCC_WARNING;
    *rc = XKRCCF_COMMAND_FAILED;
  }
}

}  // namespace xk::bag
