// What the list operations share.
#include "list_common.h"

#include <cstring>

#include "channel_context.h"
#include "lists.h"
#include "put_context.h"
#include "return_codes.h"
#include "xki.h"
#include "xko.h"

namespace xk::lists {
namespace {
// The two add up to 428, the offset at which the data of a transmission message starts.
constexpr size_t kEmbeddedMd = 104, kEmbeddedMdLength = 324;
constexpr int32_t kFastSpeed = 2;
}  // namespace

// Starting from the default gives the fields beyond the 324 embedded bytes defined values. The
// version is forced to 1 because no later fields came with the message.
XKMD embeddedDescriptor(const uint8_t* transmission) {
  XKMD md = XKMD_DEFAULT;
  std::memcpy(&md, transmission + kEmbeddedMd, kEmbeddedMdLength);
  md.version = XKMD_VERSION_1;
  return md;
}

// Only the first 324 bytes go back; a longer copy would run into the data that follows at 428.
void storeEmbeddedDescriptor(uint8_t* transmission, const XKMD& md) {
  std::memcpy(transmission + kEmbeddedMd, &md, kEmbeddedMdLength);
}

XKMD listDescriptor(const uint8_t* transmission, const DistHeader& h) {
  XKMD md = embeddedDescriptor(transmission);
  // A zero message id asks the queue manager to generate one at the put.
  if (h.header.flags & kNewMsgIds) std::memset(md.messageId, 0, sizeof md.messageId);
  std::memcpy(md.format, h.header.format, sizeof md.format);
  md.encoding = h.header.encoding;
  md.characterSet = h.header.characterSet;
  return md;
}

// Record fields overwrite what md already holds, and absent ones leave it alone, so callers pass a
// fresh copy of the descriptor for each destination. The fields are copied as bytes because packed
// records give no alignment.
void applyDestination(XKMD& md, const DistHeader& h, uint32_t index, uint8_t* data,
                      uint32_t dataLength) {
  std::memcpy(md.format, h.header.format, sizeof md.format);
  md.encoding = h.header.encoding;
  md.characterSet = h.header.characterSet;
  PutMsgRecord r = recordFields(h, index);
  if (r.messageId) std::memcpy(md.messageId, r.messageId, 24);
  if (r.correlationId) std::memcpy(md.correlationId, r.correlationId, 24);
  if (r.feedback) std::memcpy(&md.feedback, r.feedback, 4);
  if (r.accountingToken) std::memcpy(md.accountingToken, r.accountingToken, 32);
  // A version 1 descriptor has no group id, so it is written into the extension in data. Where
  // data is shared by several destinations, each call replaces the group id of the one before.
  if (r.groupId && std::memcmp(h.header.format, kMdeFormat, 8) == 0) {
    if (uint8_t* group = extensionGroupId(data, dataLength)) std::memcpy(group, r.groupId, 24);
  }
}

xecReturnCode deadLetterDestinations(RWRK* context, XKMD& md, const DistHeader& h, uint8_t* data,
                                     uint32_t dataLength, const XKRR* responses, int32_t reason) {
  return rriAddDLQMessageList(context, &md, data, dataLength, h.count, h.header.putMsgRecFields,
                              uint32_t(h.header.flags & kNewMsgIds),
                              reinterpret_cast<const XKOR*>(h.objectRecords), h.putMsgRecords,
                              responses, reason);
}

// On a fast channel any persistence other than 1 gives false; on other channels the result is true
// whatever the persistence.
bool listSyncpoint(RWRK* context, const XKMD& md) {
  put::AgentView agent(context);
  return !(agent.nonPersistentMsgSpeed() == kFastSpeed && md.persistence != 1);
}

void putList(RWRK* context, XKOD& od, XKMD& md, XKPMO& pmo, uint32_t length, void* data,
             int32_t& compCode, int32_t& reason) {
  for (;;) {
    // The flag stays set in the context, so once quiescing has been seen, later lists drop the
    // option before their first put.
    if (context->quiescingSeen) pmo.options &= ~XKPMO_FAIL_IF_QUIESCING;
    XKPUT1(context->connectionHandle, &od, &md, &pmo, int32_t(length), data, &compCode, &reason);
    if (reason != XKRC_Q_MGR_QUIESCING) return;
    put::AgentView(context).quiescing();
    // Must be set before the loop goes round, because the next pass drops fail-if-quiescing only
    // when it sees this flag.
    context->quiescingSeen = 1;
    rrxError(&context->errorBlock, rrcI_QM_TERMINATING, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  }
}

}  // namespace xk::lists
