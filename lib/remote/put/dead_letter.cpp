// The dead-letter put: the message with a dead-letter header on the dead-letter queue, and the
// exception report that its report options ask for.
#include <algorithm>
#include <cstring>

#include "channel_context.h"
#include "datetime.h"
#include "function_ids.h"
#include "put.h"
#include "put_context.h"
#include "storage.h"
#include "trace.h"
#include "transmission_header.h"

using namespace xk;
using namespace xk::put;

namespace {

// Puts a message that could not reach its queue on the dead-letter queue and then, if asked, sends
// an exception report, both out of one work buffer. rriAddDLQMessage copies the data once to
// kDataOffset and builds headers in front of it: first the dead-letter header, later the
// transmission header and the report descriptor over the same bytes, so the two puts cannot change
// places. Both go through rriAddMessage, which in turn calls back here when a target put with
// fallback fails.
constexpr uint32_t kHeaderOffset = 256;  // the dead-letter header in the work buffer
constexpr uint32_t kDataOffset = 428;    // the message data, behind the header
constexpr uint32_t kReportHeaderLength = 104;
constexpr int32_t kMessageTypeReport = 4;

// Copies the full width without looking for a terminator, so a non-null text must have at least
// width readable bytes.
void blankPadded(char* field, size_t width, const char* text) {
  std::memset(field, ' ', width);
  if (text != nullptr) std::memcpy(field, text, width);
}

// The exception options share bits, so a plain non-zero test is not enough: 0x01000000 masked with
// 0x03000000 gives 0x01000000, which is non-zero but not the whole option.
bool allSet(int32_t report, int32_t bits) { return (report & bits) == bits; }

}  // namespace

namespace xk::put {

XKDLH deadLetterHeader(const XKMD& md, int32_t reason, const char* qmgrName,
                       const char* queueName) {
  XKDLH h;
  std::memcpy(h.eyeCatcher, XKDLH_STRUC_ID, 4);
  h.version = XKDLH_VERSION_1;
  h.reason = reason;
  blankPadded(h.destinationQueueName, sizeof h.destinationQueueName, queueName);
  blankPadded(h.destinationQueueManagerName, sizeof h.destinationQueueManagerName, qmgrName);
  // The dead-letter descriptor describes this header rather than the data, so the data's own
  // encoding, character set and format are kept here.
  h.encoding = md.encoding;
  h.characterSet = md.characterSet;
  std::memcpy(h.format, md.format, sizeof h.format);
  h.putApplicationType = XKAT_UNIX;
  programName(h.putApplicationName, sizeof h.putApplicationName);
  xcsQueryPutDateTime(h.putDate, h.putTime);
  return h;
}

XKMD deadLetterDescriptor(const XKMD& md) {
  XKMD d = XKMD_DEFAULT;
  d.version = XKMD_VERSION_2;
  // A version 1 descriptor is read only for its shorter length; the fields behind it keep their
  // defaults.
  std::memcpy(&d, &md, md.version == XKMD_VERSION_1 ? XKMD_LENGTH_1 : XKMD_LENGTH_2);
  std::memcpy(d.format, "XKDEAD  ", sizeof d.format);
  d.encoding = XKENC_NATIVE;
  d.characterSet = 0;
  return d;
}

XKMD reportDescriptor(const XKMD& md, int32_t feedback) {
  XKMD r = XKMD_DEFAULT;
  r.messageType = kMessageTypeReport;
  // With no options of its own, a report that ends up on the dead-letter queue is not discarded
  // and causes no further report.
  r.report = 0;
  r.expiry = -1;
  r.feedback = feedback;
  r.putApplicationType = XKAT_UNIX;
  programName(r.putApplicationName, sizeof r.putApplicationName);
  xcsQueryPutDateTime(r.putDate, r.putTime);
  std::memcpy(r.format, md.format, sizeof r.format);
  r.encoding = md.encoding;
  r.characterSet = md.characterSet;
  r.priority = md.priority;
  r.persistence = md.persistence;
  std::memcpy(r.userId, md.userId, sizeof r.userId);
  std::memcpy(r.accountingToken, md.accountingToken, sizeof r.accountingToken);
  std::memcpy(r.applicationIdData, md.applicationIdData, sizeof r.applicationIdData);
  std::memset(r.replyToQueueName, ' ', sizeof r.replyToQueueName);
  std::memcpy(r.replyToQueueManagerName, md.replyToQueueManagerName,
              sizeof r.replyToQueueManagerName);
  if (md.report & kReportPassMsgId) std::memcpy(r.messageId, md.messageId, sizeof r.messageId);
  else std::memset(r.messageId, 0, sizeof r.messageId);
  // The report normally carries the message's id as its correlation id, which ties the two
  // together; the pass option hands on the original correlation id instead.
  std::memcpy(r.correlationId, (md.report & kReportPassCorrelId) ? md.correlationId : md.messageId,
              sizeof r.correlationId);
  return r;
}

}  // namespace xk::put

XCS_BEGIN_C

xecReturnCode rriAddDLQMessage(RWRK* context, const char* destinationQmgrName,
                               const char* destinationQueueName, XKMD* md, uint8_t* data,
                               uint32_t length, int32_t reason, uint32_t syncpoint) {
  FunctionTrace trace(xk::fn::rriAddDLQMessage);
  void* storage = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rriAddDLQMessage, length + kDataOffset, 0, &storage);
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, int32_t(length), 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  uint8_t* work = static_cast<uint8_t*>(storage);
  if (length > 0) std::memcpy(work + kDataOffset, data, length);
  // With discard set, rc is still 0 from the allocation, so the exception report can go out
  // without a dead-letter put.
  if (!(md->report & kReportDiscard)) {
    XKDLH header = deadLetterHeader(*md, reason, destinationQmgrName, destinationQueueName);
    std::memcpy(work + kHeaderOffset, &header, sizeof header);
    XKMD dead = deadLetterDescriptor(*md);
    char qmgr[48], queue[48];
    std::memset(qmgr, ' ', sizeof qmgr);
    std::memset(queue, ' ', sizeof queue);
    // Target and fallback both 0 make rriAddMessage fill in the queue name and keep a failure from
    // leading back here.
    rc = rriAddMessage(context, 0, 0, qmgr, queue, &dead, work + kHeaderOffset,
                       length + XKDLH_LENGTH_1, rriPUT_AUTHORITY_DEFAULT, syncpoint, nullptr, 0, 0);
    if (rc == 0 && context->session != nullptr) context->session->deadLettered = 1;
  }
  if (rc == 0 && (md->report & kReportException)) {
    // Built over the dead-letter header only now that the dead-letter message is put.
    uint32_t reportLength = length;
    if (!allSet(md->report, kReportExceptionWithFullData)) {
      // For 1000 bytes of data that start with one chained header of 200, the option with data
      // gives 100 + 200 = 300 bytes, and the plain exception option gives 200.
      uint32_t headers = allSet(md->report, kReportExceptionWithData) ? kExceptionDataBytes : 0;
      GetXKHdrsLen(context, md, data, length, &headers);
      reportLength = std::min(headers, length);
    }
    XKMD report = reportDescriptor(*md, reason);
    XKXQH xqh;
    std::memcpy(xqh.eyeCatcher, "XQH ", 4);
    xqh.version = 1;
    std::memcpy(xqh.remoteQName, md->replyToQueueName, sizeof xqh.remoteQName);
    std::memcpy(xqh.remoteQMgrName, md->replyToQueueManagerName, sizeof xqh.remoteQMgrName);
    std::memcpy(work, &xqh, kReportHeaderLength);
    std::memcpy(work + kReportHeaderLength, &report, XKMD_LENGTH_1);
    char qmgr[48], queue[48];
    // Copies, because rriAddMessage overwrites both names when a retry exit picks another
    // destination.
    std::memcpy(queue, md->replyToQueueName, sizeof queue);
    std::memcpy(qmgr, md->replyToQueueManagerName, sizeof qmgr);
    // The report is a target put with fallback, so it may itself be dead-lettered. Its result
    // becomes the result of the whole call, even when the dead-letter message is already put.
    rc = rriAddMessage(context, 1, 1, qmgr, queue, &report, work + kDataOffset, reportLength,
                       rriPUT_AUTHORITY_CHANNEL, syncpoint, work, 0, 0);
  }
  xcsFreeMem(xk::component::kRemoteQueueProcessor, work);
  return trace.exit(rc);
}

XCS_END_C
