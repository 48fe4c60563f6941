/* Internal header of the data bags: the steps of command execution that need no queue. */
#ifndef XK_XKAI_EXECUTE_H
#define XK_XKAI_EXECUTE_H

#include <cstdint>

#include "bag.h"
#include "xkc.h"

namespace xk::bag {

inline constexpr int32_t kDefaultWaitInterval = 30000;

// The wait interval of an options bag (null: none): item 1075 when present, and no other
// user item.
void zaiProcessExecuteOptionsBag(ZABG* options, int32_t* waitInterval, int32_t* cc,
                                 int32_t* rc);
// The request's expiry in tenths of a second: -1 for an unlimited wait, else at least 1.
int32_t requestExpiry(int32_t waitInterval);
// The request's descriptor.
XKMD requestDescriptor(int32_t expiry, int32_t ccsid, const char* format,
                       const char* replyToQueueName);

// What the responses of one execute came to so far.
struct ResponseSet {
  int32_t responses = 0;
  int32_t failed = 0;
  bool complete = false;  // the last response (Control 1) arrived
  int32_t lastCcsid = 0;
  int32_t lastCompCode = 0;
  int32_t lastReason = 0;
};

// Adds one response message to the response bag as a nested system bag; a response that
// cannot be converted is deleted and fails the call with its conversion reason.
void zaiProcessPCFReplyMsg(ZABG* responseBag, int32_t ccsid, const uint8_t* message,
                           int32_t length, ResponseSet& set, int32_t* cc, int32_t* rc);
// After the last response: the response bag's summary items and the call's codes.
void finishResponseSet(ZABG* responseBag, const ResponseSet& set, int32_t* cc, int32_t* rc);

}  // namespace xk::bag

#endif
