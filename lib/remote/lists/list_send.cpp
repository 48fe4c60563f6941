// The sending side of distribution lists: the session's preparation, the expansion of a list
// message for a partner without lists, and the agent's own message identifiers.
#include <cstring>
#include <vector>

#include "channel_context.h"
#include "function_ids.h"
#include "initial_data.h"
#include "list_common.h"
#include "lists.h"
#include "put.h"
#include "qm_services.h"
#include "return_codes.h"
#include "storage.h"
#include "trace.h"
#include "unique_tag.h"
#include "xki.h"
#include "xko.h"

using namespace xk;
using namespace xk::lists;

namespace {

constexpr int32_t kDistListsAttribute = 34;
constexpr int32_t kListsInUse = 0x10;  // local connect option
constexpr uint32_t kPrefix = 428;

// Brings the transmission queue's list attribute into line with what the session's capabilities
// allow.
xecReturnCode setListAttribute(RWRK* context) {
  RSES* s = context->session;
  int32_t selector = kDistListsAttribute, value = 0, cc = 0, reason = 0;
  XKINQ(context->connectionHandle, s->transmissionQueue, 1, &selector, 1, &value, 0, nullptr,
        &cc, &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKINC_FAILED, reason, 0, 48, context->qmgrName, 0,
             nullptr, 0, nullptr);
    return rrcE_XKINC_FAILED;
  }
  const int32_t wanted = (s->capabilities & kCapDistributionLists) ? 1 : 0;
  // The attribute is set only when it differs, which spares an update on each start.
  if (value == wanted) return 0;
  XKSET(context->connectionHandle, s->transmissionQueue, 1, &selector, 1,
        const_cast<int32_t*>(&wanted), 0, nullptr, &cc, &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKSET_FAILED, reason, 0, 48, context->qmgrName, 0,
             nullptr, 0, nullptr);
    return rrcE_XKSET_FAILED;
  }
  return 0;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rriInitDistList(RWRK* context, uint32_t, uint32_t checkTransmissionQueue) {
  FunctionTrace trace(xk::fn::rriInitDistList);
  // The queue attribute is settled first; if that fails, the connection is left unaltered.
  if (checkTransmissionQueue) {
    if (xecReturnCode rc = setListAttribute(context)) return trace.exit(rc);
  }
  uint8_t lcno[128] = {};
  std::memcpy(lcno, "LCNO", 4);
  // These four words fill bytes 4 to 19 after the eye-catcher, with the option that lists are in
  // use as the second; the rest of the block stays zero.
  int32_t words[4] = {1, kListsInUse, 0, -1};
  std::memcpy(lcno + 4, words, sizeof words);
  int32_t cc = 0, reason = 0;
  lpiSPIAlter(context->connectionHandle, 0, lcno, &cc, &reason);
  if (cc == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_XKCONN_FAILED, cc, reason, 48, context->qmgrName, 0,
             nullptr, 0, nullptr);
    return trace.exit(rrcE_XKCONN_FAILED);
  }
  return trace.exit(0);
}

// Puts one ordinary message on the transmission queue for each destination, reusing a single
// buffer whose names, descriptor and any group id are rewritten on every pass.
xecReturnCode rriExpandMsgList(RWRK* context, XKMD* descriptor, uint8_t* message,
                               uint32_t length) {
  FunctionTrace trace(xk::fn::rriExpandMsgList);
  DistHeader h;
  if (length < kPrefix || !readDistHeader(message + kPrefix, length - kPrefix, h)) {
    // A damaged list cannot be expanded: the message as it came goes to the dead-letter queue.
    return trace.exit(rriAddDLQMessage(context, nullptr, nullptr, descriptor, message, length,
                                       XKRC_DH_ERROR, 1));
  }
  // Still counts the 428-byte prefix: a message of 1000 bytes with a header of 240 gives 760, of
  // which 332 are data.
  const uint32_t single = length - uint32_t(h.header.strucLength);
  void* storage = nullptr;
  // From here on nothing may return before the xcsFreeMem at the end, so the loop stops through rc
  // instead.
  xecReturnCode rc = xcsGetMem(xk::fn::rriExpandMsgList, single, 0, &storage);
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, int32_t(single), 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  uint8_t* out = static_cast<uint8_t*>(storage);
  std::memcpy(out, message, kPrefix);
  const uint8_t* after = message + kPrefix + h.header.strucLength;
  std::memcpy(out + kPrefix, after, single - kPrefix);
  const XKMD embedded = embeddedDescriptor(message);
  for (uint32_t i = 0; i < h.count && rc == 0; ++i) {
    // putMd describes the message on the transmission queue, while md below is the one embedded in
    // it for the destination. The zeroed id gives every copy its own.
    XKMD putMd = *descriptor;
    std::memset(putMd.messageId, 0, sizeof putMd.messageId);
    const uint8_t* record = h.objectRecords + size_t(i) * kObjectRecordLength;
    std::memcpy(out + 8, record, kObjectRecordLength);  // remote queue and queue manager
    // Taken from the original each time, so that one destination's record fields do not reach the
    // next.
    XKMD md = embedded;
    applyDestination(md, h, i, out + kPrefix, single - kPrefix);
    storeEmbeddedDescriptor(out, md);
    XKPMO pmo = XKPMO_DEFAULT;
    // Under syncpoint the copies become visible together when the unit of work is committed.
    // Setting all context keeps the origin fields given in putMd.
    pmo.options = XKPMO_SYNCPOINT | XKPMO_SET_ALL_CONTEXT;
    int32_t cc = 0, reason = 0;
    XKPUT(context->connectionHandle, context->session->transmissionQueue, &putMd, &pmo,
          int32_t(single), out, &cc, &reason);
    // One failed put does not stop the expansion: that copy is dead-lettered under its own names,
    // queue manager at 48 and queue at 0 of the record. Only a failure of rriAddDLQMessage ends
    // the loop.
    if (cc == XKCC_FAILED)
      rc = rriAddDLQMessage(context, reinterpret_cast<const char*>(record) + 48,
                            reinterpret_cast<const char*>(record), &putMd, out, single, reason, 1);
  }
  xcsFreeMem(xk::component::kRemoteQueueProcessor, out);
  return trace.exit(rc);
}

// Fills a message id only when all 24 bytes are zero, so an id that is already set survives the
// call.
xecReturnCode rriSetMsgId(RWRK* context, uint8_t* messageId) {
  FunctionTrace trace(xk::fn::rriSetMsgId);
  static const uint8_t kZero[24] = {};
  if (std::memcmp(messageId, kZero, sizeof kZero) != 0) return trace.exit(0);
  // The id is made of 4 fixed bytes, the first 12 of the queue manager name and a unique tag from
  // offset 16, which leaves 8 bytes for the tag.
  std::memcpy(messageId, "VDX ", 4);
  std::memcpy(messageId + 4, context->qmgrName, 12);
  return trace.exit(xcsGetUniqueTag(messageId + 16, context->subpool));
}

XCS_END_C
