// The receiving side of distribution lists: one put to every destination, then each failed
// destination retried alone or dead-lettered.
#include <cstring>
#include <vector>

#include "channel_context.h"
#include "function_ids.h"
#include "list_common.h"
#include "lists.h"
#include "put.h"
#include "put_context.h"
#include "return_codes.h"
#include "trace.h"
#include "xki.h"
#include "xko.h"

using namespace xk;
using namespace xk::lists;

namespace {

// End of the transmission header and embedded descriptor, where the distribution header begins.
constexpr uint32_t kPrefix = 428;

// True means that the list was unreadable and has already gone to rriAddDLQMessage, with the
// outcome in rc; on false rc is untouched and h is filled. A 600-byte message passes on the 172
// bytes from offset 428, damaged header included. A 300-byte one has no whole descriptor, so all
// 300 bytes go with a default one.
bool damaged(RWRK* context, uint8_t* message, uint32_t length, DistHeader& h,
             xecReturnCode& rc) {
  if (length >= kPrefix && readDistHeader(message + kPrefix, length - kPrefix, h)) return false;
  XKMD md = length >= kPrefix ? embeddedDescriptor(message) : XKMD(XKMD_DEFAULT);
  uint32_t dataLength = length >= kPrefix ? length - kPrefix : 0;
  rc = rriAddDLQMessage(context, nullptr, nullptr, &md, message + (length >= kPrefix ? kPrefix : 0),
                        dataLength, XKRC_DH_ERROR, listSyncpoint(context, md));
  return true;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriAddMessageList(RWRK* context, uint8_t* message, uint32_t length,
                                uint32_t putAuthority) {
  FunctionTrace trace(xk::fn::rriAddMessageList);
  DistHeader h;
  xecReturnCode rc = 0;
  if (damaged(context, message, length, h, rc)) return trace.exit(rc);
  std::vector<XKRR> responses;
  try {
    // The count comes from the message and may reach 1 << 20, so a failed allocation is reported
    // as a storage error rather than left to escape as an exception.
    responses.assign(h.count, XKRR{});
  } catch (const std::bad_alloc&) {
    rrxError(&context->errorBlock, rrcE_FAILED_TO_ACQUIRE_STORAGE, int32_t(h.count), 0, 0,
             nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rrcE_FAILED_TO_ACQUIRE_STORAGE);
  }
  uint8_t* data = message + kPrefix + h.header.strucLength;
  // The bytes left after prefix and header; damaged has already made sure that both fit in length.
  const uint32_t dataLength = length - kPrefix - uint32_t(h.header.strucLength);
  XKMD md = listDescriptor(message, h);

  put::AgentView agent(context);
  // When puts are made under the message's context, the embedded descriptor supplies the user for
  // the open, and the alternate user option below makes the put use that authority.
  const bool byContext = agent.putsByContext(putAuthority);
  uint8_t securityId[40];
  put::securityIdOf(byContext ? md.accountingToken : nullptr, securityId);
  // The names in the object descriptor are blank because the destinations come from the object
  // records.
  char blanks[48];
  std::memset(blanks, ' ', sizeof blanks);
  XKOD od = put::openDescriptor(blanks, blanks, byContext ? &md : nullptr, securityId);
  od.RecsPresent = int32_t(h.count);
  // The records are used where they lie in the message, so message must stay in place until the
  // put has returned.
  od.ObjectRecPtr = reinterpret_cast<XKOR*>(const_cast<uint8_t*>(h.objectRecords));
  od.ResponseRecPtr = responses.data();
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.version = XKPMO_VERSION_2;
  const bool syncpoint = listSyncpoint(context, md);
  pmo.options = put::putOptions(syncpoint, context->quiescingSeen != 0);
  if (byContext) pmo.options |= XKPMO_ALTERNATE_USER_AUTHORITY;
  pmo.recsPresent = int32_t(h.count);
  pmo.responseRecPtr = responses.data();
  // Without put-message fields there are no records, and the options keep their defaults.
  if (h.putMsgRecordLength > 0) {
    pmo.putMsgRecordFields = h.header.putMsgRecFields;
    pmo.putMsgRecPtr = const_cast<uint8_t*>(h.putMsgRecords);
  }
  int32_t cc = 0, reason = 0;
  putList(context, od, md, pmo, dataLength, data, cc, reason);
  // XKRC_MULTIPLE_REASONS can come with a completion code other than failed when only some
  // destinations were reached, so the code alone does not show that the list is done.
  if (cc != XKCC_FAILED && reason != XKRC_MULTIPLE_REASONS) return trace.exit(0);
  // With no retry exit and a retry count of zero, the failures are dead-lettered at once.
  // Otherwise rriAddMessageListErr handles each failed destination as a single message.
  if (!agent.retryExitActive() && agent.msgRetryCount() == 0) {
    rc = deadLetterDestinations(context, md, h, data, dataLength, responses.data(), reason);
  } else {
    rc = rriAddMessageListErr(context, message, length, putAuthority, responses.data(), cc,
                              reason);
  }
  return trace.exit(rc);
}

xecReturnCode rriAddMessageListErr(RWRK* context, uint8_t* message, uint32_t length,
                                   uint32_t putAuthority, const XKRR* responses,
                                   int32_t compCode, int32_t reason) {
  FunctionTrace trace(xk::fn::rriAddMessageListErr);
  DistHeader h;
  xecReturnCode rc = 0;
  // The header is read again because this function is given the raw message, not the caller's
  // parsed header.
  if (damaged(context, message, length, h, rc)) return trace.exit(rc);
  // The single-destination message: transmission header and descriptor, then the data.
  const uint32_t dataLength = length - kPrefix - uint32_t(h.header.strucLength);
  // The distribution header and its records drop out: 1000 bytes with a header of 240 become 428 +
  // 332 = 760.
  std::vector<uint8_t> single(kPrefix + dataLength);
  std::memcpy(single.data(), message, kPrefix);
  std::memcpy(single.data() + kPrefix, message + kPrefix + h.header.strucLength, dataLength);
  const XKMD embedded = embeddedDescriptor(message);
  const bool syncpoint = listSyncpoint(context, embedded);
  for (uint32_t i = 0; i < h.count && rc == 0; ++i) {
    // A reason common to the whole list stands for each destination; only multiple reasons are
    // looked up one by one.
    int32_t cc = compCode, why = reason;
    if (reason == XKRC_MULTIPLE_REASONS && responses != nullptr) {
      cc = responses[i].completionCode;
      why = responses[i].reason;
    }
    // Destinations that already have the message are passed over, as another put would duplicate
    // it.
    if (cc != XKCC_FAILED) continue;
    const uint8_t* record = h.objectRecords + size_t(i) * kObjectRecordLength;
    // The record's two 48-byte names go to offsets 8 and 56 of the transmission header and end at
    // 104, just where the embedded descriptor starts.
    std::memcpy(single.data() + 8, record, kObjectRecordLength);
    // A fresh copy for each destination, since applyDestination leaves fields alone that the
    // record does not carry.
    XKMD md = embedded;
    if (h.header.flags & kNewMsgIds) std::memset(md.messageId, 0, sizeof md.messageId);
    applyDestination(md, h, i, single.data() + kPrefix, dataLength);
    storeEmbeddedDescriptor(single.data(), md);
    char queue[48], qmgr[48];
    std::memcpy(queue, record, 48);
    std::memcpy(qmgr, record + 48, 48);
    // The earlier completion code and reason go along with the message. A nonzero result ends the
    // loop, and the remaining destinations are not tried.
    rc = rriAddMessage(context, 1, 1, qmgr, queue, &md, single.data() + kPrefix, dataLength,
                       putAuthority, syncpoint, single.data(), cc, why);
  }
  return trace.exit(rc);
}

XCS_END_C
