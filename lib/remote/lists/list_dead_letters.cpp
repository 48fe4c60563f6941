// Dead-letter messages and exception reports for the failed destinations of a list.
#include <cstring>
#include <vector>

#include "channel_context.h"
#include "function_ids.h"
#include "list_common.h"
#include "lists.h"
#include "pvdr.h"
#include "put.h"
#include "put_context.h"
#include "return_codes.h"
#include "trace.h"
#include "xki.h"
#include "xko.h"

using namespace xk;
using namespace xk::lists;

namespace {

// The transmission header with its embedded descriptor, 104 + 324 bytes; the distribution header
// starts here.
constexpr uint32_t kTransmissionPrefix = 428;
constexpr size_t kEmbeddedDescriptor = 104;

// One failed destination. The index is its place in the original object and put-message records,
// not in the list of failures. deadLetterId holds a value only when deadLettered is true.
struct Failed {
  uint32_t index;
  int32_t reason;
  uint8_t deadLetterId[24];  // of its dead-letter message, once put
  bool deadLettered = false;
};

// Appends a field of the report's put-message records.
void append(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Records the error in the context's error block and in the diagnostics, then returns the code for
// the caller to pass on.
xecReturnCode groupIdWithoutExtension(RWRK* context) {
  rrxError(&context->errorBlock, rrcE_INVALID_MESSAGE, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
  xcsPVDR(xk::fn::rriAddDlqMessageList, 1, rrcE_INVALID_MESSAGE, inserts, nullptr, 0);
  return rrcE_INVALID_MESSAGE;
}

}  // namespace

namespace xk::lists {

// The length test comes first so that the comparisons stay inside the message. Only the
// eye-catchers and the format are looked at; the distribution header itself is checked later by
// readDistHeader.
bool isListMessage(const uint8_t* message, uint32_t length) {
  return length >= kTransmissionPrefix && std::memcmp(message, "XQH ", 4) == 0 &&
         std::memcmp(message + kEmbeddedDescriptor, "MD  ", 4) == 0 &&
         std::memcmp(message + kEmbeddedDescriptor + offsetof(XKMD, format), kDistFormat,
                     sizeof XKMD::format) == 0;
}

// False means the list could not be read and nothing was put, so the message is still the caller's
// to deal with. With no responses passed on, every destination is treated as failed for the one
// reason.
bool deadLetterList(RWRK* context, uint8_t* message, uint32_t length, int32_t reason) {
  DistHeader h;
  if (length < kTransmissionPrefix ||
      !readDistHeader(message + kTransmissionPrefix, length - kTransmissionPrefix, h))
    return false;
  XKMD md = listDescriptor(message, h);
  uint8_t* data = message + kTransmissionPrefix + h.header.strucLength;
  // Cannot wrap, since readDistHeader accepted strucLength only within the bytes after the prefix.
  // A message of 1000 bytes with a header of 240 leaves 1000 - 428 - 240 = 332.
  const uint32_t dataLength = length - kTransmissionPrefix - uint32_t(h.header.strucLength);
  deadLetterDestinations(context, md, h, data, dataLength, nullptr, reason);
  return true;
}

}  // namespace xk::lists

XCS_BEGIN_C

xecReturnCode rriAddDLQMessageList(RWRK* context, XKMD* md, uint8_t* data, uint32_t dataLength,
                                   uint32_t count, int32_t fields, uint32_t newMsgIds,
                                   const XKOR* objectRecords, const uint8_t* putMsgRecords,
                                   const XKRR* responses, int32_t reason) {
  FunctionTrace trace(xk::fn::rriAddDlqMessageList);
  // The response records tell destinations apart only when the reason is XKRC_MULTIPLE_REASONS.
  // Any other reason applies to the whole list, and every destination is then taken as failed with
  // it.
  const bool perDestination = responses != nullptr && reason == XKRC_MULTIPLE_REASONS;
  std::vector<Failed> failed;
  for (uint32_t i = 0; i < count; ++i) {
    if (perDestination && responses[i].completionCode != XKCC_FAILED) continue;
    failed.push_back(Failed{i, perDestination ? responses[i].reason : reason, {}, false});
  }
  if (failed.empty()) return trace.exit(0);
  // A partial header, filled just far enough for recordFields to find each destination's record.
  // Its objectRecords stays null; the object records are taken from the parameter.
  DistHeader h{};
  h.header.putMsgRecFields = fields;
  h.putMsgRecordLength = putMsgRecordLength(fields);
  h.putMsgRecords = h.putMsgRecordLength > 0 ? putMsgRecords : nullptr;
  h.count = count;
  const bool syncpoint = listSyncpoint(context, *md);
  const bool reports = (md->report & put::kReportException) != 0;
  // This changes the caller's descriptor, and both the dead letters and the reports below are
  // built from it.
  if (newMsgIds) std::memset(md->messageId, 0, sizeof md->messageId);

  xecReturnCode rc = 0;
  // The discard option suppresses only the dead letters; reports are still made below.
  if (!(md->report & put::kReportDiscard)) {
    // One buffer serves all destinations: the data is copied once behind room for the dead-letter
    // header, and only that header is rewritten for each failure.
    std::vector<uint8_t> work(dataLength + XKDLH_LENGTH_1);
    std::memcpy(work.data() + XKDLH_LENGTH_1, data, dataLength);
    uint8_t* body = work.data() + XKDLH_LENGTH_1;
    for (Failed& f : failed) {
      const XKOR& o = objectRecords[f.index];
      XKDLH dlh = put::deadLetterHeader(*md, f.reason, o.objectQMgrName, o.objectName);
      std::memcpy(work.data(), &dlh, sizeof dlh);
      // Built anew for each destination, so that no identifier or token from one record carries
      // over to the next.
      XKMD dead = put::deadLetterDescriptor(*md);
      PutMsgRecord r = recordFields(h, f.index);
      if (r.messageId) std::memcpy(dead.messageId, r.messageId, 24);
      if (r.correlationId) std::memcpy(dead.correlationId, r.correlationId, 24);
      if (r.feedback) std::memcpy(&dead.feedback, r.feedback, 4);
      if (r.accountingToken) std::memcpy(dead.accountingToken, r.accountingToken, 32);
      if (r.groupId) {
        // A version 2 descriptor has its own group id field. An older one needs the extension at
        // the start of the data, and there the copy in work is changed, not the caller's data.
        uint8_t* group = dead.version >= XKMD_VERSION_2 ? dead.groupId
                                                        : extensionGroupId(body, dataLength);
        if (group == nullptr) return trace.exit(groupIdWithoutExtension(context));
        std::memcpy(group, r.groupId, 24);
      }
      char queue[48], qmgr[48];
      std::memset(queue, ' ', sizeof queue);
      std::memset(qmgr, ' ', sizeof qmgr);
      rc = rriAddMessage(context, 0, 0, qmgr, queue, &dead, work.data(), uint32_t(work.size()),
                         rriPUT_AUTHORITY_DEFAULT, syncpoint, nullptr, 0, 0);
      if (rc == 0) {
        // Kept because the report for this destination refers to the dead-letter message by its
        // id.
        std::memcpy(f.deadLetterId, dead.messageId, 24);
        f.deadLettered = true;
      }
    }
    if (context->session != nullptr) context->session->deadLettered = 1;
  }
  if (!reports) return trace.exit(rc);

  // One report list: every failed destination's report to the message's reply queue.
  int32_t reportFields = fields;
  // Each destination failed for its own reason, so feedback has to travel in the records.
  // Otherwise the single reason given to the report descriptor covers them all.
  if (perDestination) reportFields |= XKPMRF_FEEDBACK;
  if (!(md->report & put::kReportPassMsgId)) reportFields &= ~XKPMRF_MSG_ID;
  // A report's correlation id normally carries the message id of the original. When the
  // destinations had separate ids, one descriptor cannot hold them, so the field moves into the
  // records.
  if (!(md->report & put::kReportPassCorrelId) && ((fields & XKPMRF_MSG_ID) || newMsgIds))
    reportFields |= XKPMRF_CORREL_ID;
  // All entries name the same reply queue; one entry per failure is needed because each report has
  // its own record and response.
  std::vector<XKOR> replyTo(failed.size());
  std::vector<XKRR> reportResponses(failed.size());
  std::vector<uint8_t> reportRecords;
  for (size_t k = 0; k < failed.size(); ++k) {
    const Failed& f = failed[k];
    std::memcpy(replyTo[k].objectName, md->replyToQueueName, 48);
    std::memcpy(replyTo[k].objectQMgrName, md->replyToQueueManagerName, 48);
    PutMsgRecord r = recordFields(h, f.index);
    uint8_t fallbackId[24];
    // The id to report on, in order of preference: that of the dead letter just put, the
    // destination's own from its record, or the one shared through the descriptor.
    const uint8_t* original = f.deadLettered ? f.deadLetterId
                              : r.messageId    ? r.messageId
                                               : md->messageId;
    // Copied because original may point into the caller's descriptor or records, which rriSetMsgId
    // must not change.
    std::memcpy(fallbackId, original, 24);
    // Fills the copy only when it is all zero; an id that is already set is kept.
    if (!f.deadLettered && r.messageId == nullptr) rriSetMsgId(context, fallbackId);
    // The appends must keep the order that recordFields reads and add the full width for each
    // field set. Correlation id plus feedback gives 28 bytes a record, so three failures give 84.
    if (reportFields & XKPMRF_MSG_ID) append(reportRecords, original, 24);
    if (reportFields & XKPMRF_CORREL_ID) {
      const bool pass = (md->report & put::kReportPassCorrelId) && r.correlationId != nullptr;
      append(reportRecords, pass ? r.correlationId : fallbackId, 24);
    }
    if (reportFields & XKPMRF_GROUP_ID) {
      // Zeros stand in for a missing group id, as leaving it out would shift every field after it.
      static const uint8_t kNone[24] = {};
      append(reportRecords, r.groupId ? r.groupId : kNone, 24);
    }
    if (reportFields & XKPMRF_FEEDBACK) append(reportRecords, &f.reason, 4);
    if (reportFields & XKPMRF_ACCOUNTING_TOKEN)
      append(reportRecords, r.accountingToken ? r.accountingToken : md->accountingToken, 32);
  }
  XKMD report = put::reportDescriptor(*md, reason);
  uint32_t reportLength = 0;
  // Each option is compared on all of its bits, full data before partial. With neither set, the
  // report carries no data.
  if ((md->report & put::kReportExceptionWithFullData) == put::kReportExceptionWithFullData)
    reportLength = dataLength;
  else if ((md->report & put::kReportExceptionWithData) == put::kReportExceptionWithData)
    reportLength = std::min(dataLength, put::kExceptionDataBytes);
  XKOD od = XKOD_DEFAULT;
  // The record and response pointers set below belong to version 2 of the structure.
  od.Version = XKOD_VERSION_2;
  od.RecsPresent = int32_t(failed.size());
  od.ObjectRecPtr = replyTo.data();
  // The open and the put options share one response array, so a destination that fails in either
  // step is found in the same entry.
  od.ResponseRecPtr = reportResponses.data();
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.version = XKPMO_VERSION_2;
  pmo.options = put::putOptions(syncpoint, context->quiescingSeen != 0);
  pmo.recsPresent = od.RecsPresent;
  pmo.putMsgRecordFields = reportFields;
  pmo.putMsgRecPtr = reportRecords.empty() ? nullptr : reportRecords.data();
  pmo.responseRecPtr = reportResponses.data();
  int32_t cc = 0, why = 0;
  putList(context, od, report, pmo, reportLength, data, cc, why);
  // Reports that could not be delivered are dead-lettered by this same function. Records,
  // responses and reply names were all built in the order of failed, so one index fits all three,
  // and reportFields describes the new record layout.
  if (cc == XKCC_FAILED || why == XKRC_MULTIPLE_REASONS) {
    rc = rriAddDLQMessageList(context, &report, data, reportLength, uint32_t(failed.size()),
                              reportFields, 0, replyTo.data(), pmo.putMsgRecPtr
                                  ? reportRecords.data() : nullptr,
                              reportResponses.data(), why);
  }
  return trace.exit(rc);
}

XCS_END_C
