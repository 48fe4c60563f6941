// The calling side of a session start: the session record, the status entry, the conversation
// and the exchange of initial data with the responder, then the security exchange.
#include <cstring>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_exits.h"
#include "conversation.h"
#include "cs_control.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "initial_data.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"

namespace xk {
namespace {

// Opens a session from the calling side. rriInitSess prepares the session record and its status
// entry, runs the exits, opens the conversation and then lets negotiate pass one SessionProposal
// between sendProposal and readAnswer until the partner accepts it. The agreed values land in the
// definition copy inside the status entry and in the session record, both reached through
// context->session. The order matters: the role decides the receive timeout, and the open
// conversation supplies the segment size that the proposal starts from. A step that returns a
// non-zero code stops the ones after it, and the entry's state is settled last.
constexpr int kNegotiationRounds = 10;
constexpr uint16_t kCcsidWithoutControlBlock = 850;
constexpr int32_t kDefaultMaxMsgLength = 4194304;
// Holds only while a client connection is being set up; rriInitSess replaces it with the agreed
// heartbeat interval before the security exchange.
constexpr int32_t kClientReceiveTimeout = 60;
constexpr uint32_t kBufferKindAgent = 1;

// The session keeps the entry as raw bytes. The result is null while there is no entry, so it may
// be dereferenced only after prepareStatusEntry has succeeded.
RSTE* entryOf(RSES* session) { return reinterpret_cast<RSTE*>(session->statusEntry); }

// Puts a failure into the context's error block with two numbers and the channel name as its one
// text insert, passed with an explicit width because the definition field has a fixed size.
void recordChannelError(RWRK* context, xecReturnCode reason, int32_t arith1, int32_t arith2,
                        const uint8_t* definition) {
  rrxError(&context->errorBlock, reason, arith1, arith2, int32_t(def::kChannelNameWidth),
           def::text(definition, def::kChannelName), 0, nullptr, 0, nullptr);
}

// Works in two ways: a session without an entry gets a new one, while a session that is started
// again keeps its entry and its state, with the traffic counts back at zero and the definition
// replaced.
xecReturnCode prepareStatusEntry(RWRK* context, uint8_t* definition, uint32_t mode) {
  RSES* s = context->session;
  if (s->statusEntry == nullptr) {
    xecReturnCode rc = rriAddStatusEntry(definition, mode, &s->statusEntry, context);
    if (rc != 0) return rc;
    entryOf(s)->sessionToken = 1;
    // This state lasts only for the duration of the start; the end of rriInitSess turns it into
    // running or stopping.
    if (def::i32(definition, def::kChannelType) == def::kTypeRequester) {
      entryOf(s)->state = rriSTATE_REQUESTING;
    }
    return 0;
  }
  RSTE* e = entryOf(s);
  e->messages = e->bytesSent = e->bytesReceived = e->batches = 0;
  e->buffersSent = e->buffersReceived = 0;
  std::memcpy(e->definition, definition, rriCHANNEL_DEFINITION_RECORD_LENGTH);
  return 0;
}

// Opens the conversation to the definition's connection name. A failure before the
// conversation exists was recorded in the context's own block by the conversation layer.
xecReturnCode openConversation(RWRK* context, const uint8_t* definition) {
  RSES* s = context->session;
  CCXP parms;
  // All-ones bytes make the signed fields that are not set below read as -1, which the TCP code
  // takes to mean that no port was given.
  std::memset(&parms, 0xFF, sizeof parms);
  std::memcpy(parms.eyeCatcher, CCXP_EYECATCHER, 4);
  std::memset(parms.qmgrName, ' ', sizeof parms.qmgrName);
  // Without a queue manager connection the name is an asterisk followed by blanks.
  if (context->connectionHandle == -1) {
    parms.qmgrName[0] = '*';
  } else {
    std::memcpy(parms.qmgrName, context->qmgrName, sizeof parms.qmgrName);
  }
  parms.transportType = uint16_t(def::i32(definition, def::kTransportType));
  std::memcpy(parms.connectionName, def::text(definition, def::kConnectionName),
              sizeof parms.connectionName);

  xecReturnCode rc = ccxNetworkInit(&parms, &s->conversation, &context->errorBlock, 0);
  if (rc == 0) {
    // The role must be set before this point. The sending and requesting roles are tested as a
    // numeric range, so the values of the role constants matter here. They wait by the heartbeat
    // interval, a client connection waits 60, and other roles pass -1.
    const int32_t timeout = s->role >= rriROLE_SENDER && s->role <= rriROLE_REQUESTER
                                ? def::i32(definition, def::kHeartbeatInterval)
                                : s->role == rriROLE_CLIENT_CONNECTION ? kClientReceiveTimeout
                                                                        : -1;
    ccxSetTimeOut(&s->conversation, timeout);
    ccxSetTraceIdentifier(s->conversation, def::text(definition, def::kChannelName));
    rc = ccxAllocConv(&parms, s->conversation, &s->retryFlag);
  }
  if (rc != 0 && s->conversation != nullptr) rriCommsError(context);
  return rc;
}

// The role of the calling side by the type of its channel.
uint8_t callerRole(int32_t type) {
  switch (type) {
    case def::kTypeClientConnection: return rriROLE_CLIENT_CONNECTION;
    case XKCHT_SENDER:
    case XKCHT_CLUSSDR: return rriROLE_SENDER;
    case XKCHT_SERVER: return rriROLE_SERVER;
    case def::kTypeRequester: return rriROLE_REQUESTER;
    // rriInitSess treats this result as a bad channel type and ends the start before a
    // conversation is opened.
    default: return rriROLE_NONE;
  }
}

// Builds the first offer from the entry's definition copy, not from the caller's definition,
// because rriInitSess has already filled in a missing maximum message length there. The session's
// transmission size must be set beforehand.
SessionProposal initialProposal(RWRK* context, const uint8_t* copy, uint32_t mode) {
  const RSES* s = context->session;
  SessionProposal p;
  p.level = s->protocolLevel;
  p.ccsid = s->ccsid;
  p.batchSize = def::i32(copy, def::kBatchSize);
  p.transmissionSize = s->transmissionSize;
  p.maxMsgLength = def::i32(copy, def::kMaxMsgLength);
  p.seqNumberWrap = def::i32(copy, def::kSeqNumberWrap);
  p.heartbeatInterval = def::i32(copy, def::kHeartbeatInterval);
  p.nonPersistentMsgSpeed = def::i32(copy, def::kNonPersistentMsgSpeed);
  def::copyBlankPadded(p.channelName, def::text(copy, def::kChannelName), sizeof p.channelName);
  std::memset(p.qmgrName, ' ', sizeof p.qmgrName);
  std::memcpy(p.qmgrName, context->qmgrName, sizeof p.qmgrName);

  const int32_t type = def::i32(copy, def::kChannelType);
  // A ping does not offer to span segments, so its message has to fit into one: the limit is the
  // transmission size less the overhead of a single segment.
  if (mode == rriMODE_PING) {
    p.flags = kIdFlagAlways;
    p.maxMsgLength = int32_t(p.transmissionSize) - kSingleSegmentOverhead;
  } else {
    p.flags = kIdFlagAlways | kIdFlagSpanSegments;
  }
  p.capabilities = kCapReceiverConverts;
  if (p.nonPersistentMsgSpeed == 2) p.capabilities |= kCapFastMessages;
  // The test of the type comes first, so the queue manager is not asked on behalf of a client
  // connection.
  if (type != def::kTypeClientConnection && rriQmgrTakesLists(context))
    p.capabilities |= kCapDistributionLists;
  // Conversion by the caller is offered on channels between queue managers only; a client
  // connection does not offer it, even with convert set to 1.
  if (type == def::kTypeClientConnection) {
    p.flags |= kIdFlagClientConnection;
  } else if (context->config.convert == 1) {
    p.flags |= kIdFlagCallerConverts;
  }
  if (type == def::kTypeRequester) p.flags |= kIdFlagRequester;
  if (s->securityExitPresent && type == def::kTypeRequester) p.flags |= kIdFlagRequesterSecurity;
  // An exit may have lowered the level at its init: what that level cannot carry is not
  // proposed, so that both ends agree on it.
  fitProposalToLevel(p);
  return p;
}

// The agreed values go into the definition copy that the status entry holds.
void storeAgreement(RSES* s, const SessionProposal& p) {
  // initialProposal read its values from this same copy. The sequence number wrap is not written
  // back, so the copy keeps the one it had.
  uint8_t* copy = entryOf(s)->definition;
  def::setI32(copy, def::kBatchSize, p.batchSize);
  def::setI32(copy, def::kMaxMsgLength, p.maxMsgLength);
  def::setI32(copy, def::kHeartbeatInterval, p.heartbeatInterval);
  def::setI32(copy, def::kNonPersistentMsgSpeed, p.nonPersistentMsgSpeed);
  s->transmissionSize = p.transmissionSize;
  s->protocolLevel = p.level;
  s->flags = p.flags;
  s->capabilities = p.capabilities;
}

// Encodes and sends one offer. The extra flags go into a local copy, so the connect variant flag
// reaches the partner without becoming part of what storeAgreement later records.
xecReturnCode sendProposal(RWRK* context, const SessionProposal& proposal, int32_t type) {
  RSES* s = context->session;
  SessionProposal sent = proposal;
  if (context->zrtFlag && type == def::kTypeClientConnection) sent.flags |= kIdFlagConnectVariant;
  if (type == def::kTypeRequester) sent.flags |= kIdFlagRequester;
  // The length depends on the level, so it is worked out anew for each offer: an answer may have
  // changed the level since the last one.
  const uint32_t length = uint32_t(initialDataLength(sent.level));
  void* buffer = nullptr;
  xecReturnCode rc = ccxAllocMem(s->conversation, kBufferKindAgent, length, &buffer);
  if (rc != 0) {
    rriCommsError(context);
    return rc;
  }
  auto* segment = static_cast<uint8_t*>(buffer);
  // The batch identifier starts 24 bytes into batchSync, which is entry offset 2192 + 24 = 2216,
  // and leaves 16 of the field's 40 bytes.
  encodeInitialData(sent, entryOf(s)->batchSync + rriCALLER_BATCH_ID_OFFSET, segment, length);
  rc = sendSessionSegment(context, segment, length);
  // Sending does not take over the buffer, so it is released here whether or not the send worked.
  ccxFreeMem(s->conversation, buffer);
  return rc;
}

// What negotiate does next. Both agreed and ended make it return 0; they differ in that ended has
// cleared the session's role. After security it reads again without sending, after again it sends
// the adjusted proposal.
enum class Round { again, agreed, ended, failed, security };

// Reads one answer and decides what follows; *rc carries a failure.
Round readAnswer(RWRK* context, SessionProposal& proposal, const uint8_t* definition,
                 bool& sendAgain, xecReturnCode& rc) {
  RSES* s = context->session;
  uint32_t length = 0;
  uint8_t* segment = nullptr;
  rc = ccxReceive(s->conversation, &length, &segment, &s->retryFlag);
  if (rc != 0) {
    rriCommsError(context);
    return Round::failed;
  }
  s->sendTurn = 1;
  // Counted before any check, so a segment that is refused below is in the totals too.
  countSegmentReceived(s->statusEntry, length);
  // This value survives only when the partner turned the offer down and applyAnswer found no
  // reason to give up.
  Round outcome = Round::again;
  sendAgain = false;
  // The block runs once; it exists so that each break leads to the one release of the segment at
  // the end.
  do {
    // A shorter segment has no complete header to decode.
    if (length < rriTSH_LENGTH) {
      rc = rrcE_PROTOCOL_ERROR;
      recordChannelError(context, rc, 10, 0, definition);
      outcome = Round::failed;
      break;
    }
    SegmentHeaderView header;
    decodeSegmentHeader(segment, length, header);
    // Brings the segment into this machine's byte order and character set. The header is decoded a
    // second time afterwards because the first view describes the bytes before conversion. The
    // order reported by rriConvert is kept for sendSessionSegment, which converts outgoing
    // segments to it.
    if (header.byteOrder != rriBYTE_ORDER_NATIVE || header.ccsid != s->ccsid) {
      uint8_t order = 0;
      uint16_t ccsid = 0;
      rc = rriConvert(context, segment, length, rriBYTE_ORDER_NATIVE, s->ccsid, &order, &ccsid);
      if (rc != 0) {
        outcome = Round::failed;
        break;
      }
      s->partnerEncodingIndicator = order;
      decodeSegmentHeader(segment, length, header);
    }
    const Order order = segmentOrder(header.byteOrder);
    s->partnerEncoding = header.encoding;
    const uint8_t type = header.type;
    const uint8_t control = header.control;

    // Tested before the segment type, so an ending is honoured on whatever segment carries it.
    // Without the error bit it is an orderly end and rc stays 0.
    if (control & rriCTL_ENDING) {
      s->role = rriROLE_NONE;
      if (control & rriCTL_ERROR) {
        rc = partnerError(context, length, segment);
        outcome = Round::failed;
      } else {
        outcome = Round::ended;
      }
      break;
    }
    if (type == rriSEG_INITIAL_DATA) {
      const InitialDataView answer = decodeInitialData(segment, length, order);
      // Fields that the answer leaves out keep the values the session already has.
      if (answer.ccsid) s->partnerCcsid = *answer.ccsid;
      if (answer.qmgrName) std::memcpy(s->partnerQMgrName, answer.qmgrName, 48);
      // Initial data without the error bit accepts the offer as it stands; with the bit it carries
      // the partner's own values to adjust to.
      if (!(control & rriCTL_ERROR)) {
        outcome = Round::agreed;
        break;
      }
      sendAgain = true;
      const bool client = def::i32(definition, def::kChannelType) == def::kTypeClientConnection;
      const AnswerOutcome applied = applyAnswer(proposal, answer, context->config.convert == 1,
                                                client);
      // A later answer can set these marks but not take them back within this negotiation. The
      // first one makes sendSessionSegment convert from the next offer on.
      if (applied.convert) s->thisSideConverts = 1;
      if (applied.partnerSecurityExit) s->partnerSecurityExit = 1;
      if (applied.reason != 0) {
        rc = applied.reason;
        // This reason is reported with the connection name as well as the channel name, and
        // without numbers.
        if (rc == rrcE_PROTOCOL_NOT_SUPPORTED) {
          rrxError(&context->errorBlock, rc, 0, 0, int32_t(def::kChannelNameWidth),
                   def::text(definition, def::kChannelName), int32_t(def::kConnectionNameWidth),
                   def::text(definition, def::kConnectionName), 0, nullptr);
        } else {
          recordChannelError(context, rc, applied.arith1, applied.arith2, definition);
        }
        outcome = Round::failed;
      }
      break;
    }
    // A status segment without the error bit counts as acceptance, just like initial data without
    // it.
    if (type == rriSEG_STATUS) {
      if (control & rriCTL_ERROR) {
        rc = partnerError(context, length, segment);
        outcome = Round::failed;
      } else {
        outcome = Round::agreed;
      }
      break;
    }
    if (type == rriSEG_SECURITY) {
      // The partner's security exit speaks first; the proposal stands meanwhile.
      rc = rriAcceptSecurity(context, length, &segment, length);
      // The completed bind is reported as a warning code; it is reset to 0 because callers take
      // any other value as a failure.
      if (rc == rrcW_BIND_COMPLETE) {
        rc = 0;
        outcome = Round::agreed;
      } else {
        outcome = rc == 0 ? Round::security : Round::failed;
      }
      break;
    }
    rc = rrcE_PROTOCOL_ERROR;
    recordChannelError(context, rc, 10, type, definition);
    outcome = Round::failed;
  } while (false);
  // rriAcceptSecurity was given the address of this pointer, so what is released is the buffer
  // that the pointer names now, not necessarily the one received.
  ccxFreeMem(s->conversation, segment);
  return outcome;
}

// Exchanges initial data until the responder accepts, ends the session, or the rounds run out.
// An acceptance on the last round is an agreement.
xecReturnCode negotiate(RWRK* context, SessionProposal& proposal, const uint8_t* definition) {
  const int32_t type = def::i32(definition, def::kChannelType);
  bool sendAgain = true;
  bool propose = true;
  // Rounds 0 to 9 allow ten offers. If the tenth is also answered with a request for changes, the
  // loop ends and the bind fails.
  for (int round = 0; round < kNegotiationRounds && sendAgain; ++round) {
    xecReturnCode rc = propose ? sendProposal(context, proposal, type) : 0;
    if (rc != 0) return rc;
    propose = true;
    switch (readAnswer(context, proposal, definition, sendAgain, rc)) {
      case Round::agreed:
        return 0;
      // Success as far as the return code goes, so storeAgreement still runs; the cleared role
      // then makes rriInitSess skip the client's security exchange and mark the entry as stopping.
      case Round::ended:
        return 0;
      case Round::failed:
        return rc;
      case Round::security:
        // A security exchange does not count as a round; the answer to the proposal follows.
        --round;
        // readAnswer has cleared sendAgain, which would end the loop. In round 0 the counter drops
        // to -1 and the loop's increment brings it back to 0, and the next pass only reads.
        sendAgain = true;
        propose = false;
        break;
      case Round::again:
        break;
    }
  }
  recordChannelError(context, rrcE_BIND_FAILED, 0, 0, definition);
  return rrcE_BIND_FAILED;
}

}  // namespace

// Allocates a zeroed record and links it to the context only when that worked, so after a failure
// context->session is unchanged.
xecReturnCode createSessionRecord(RWRK* context, XkFunction owner) {
  void* area = nullptr;
  xecReturnCode rc = xcsGetMem(owner, sizeof(RSES), 0, &area);
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  std::memset(area, 0, sizeof(RSES));
  RSES* s = static_cast<RSES*>(area);
  std::memcpy(s->eyeCatcher, RSES_EYECATCHER, 4);
  // The control block is used only if it exists and bears its eye-catcher; otherwise the character
  // set is 850.
  const bool haveControlBlock = CSCtrl != nullptr && std::memcmp(CSCtrl->xihEyeCatcher, "XIH ", 4) == 0;
  s->ccsid = haveControlBlock ? uint16_t(CSCtrl->xihProcessCCSID) : kCcsidWithoutControlBlock;
  // The partner is taken to use the same character set until its initial data says otherwise.
  s->partnerCcsid = s->ccsid;
  s->partnerEncoding = rriENCODING_NATIVE;
  s->transmissionQueue = -1;
  context->session = s;
  return 0;
}

// The entry must exist. The two update counters differ while the totals are being changed: from 7
// and 7 they go to 8 and 7, and then to 8 and 8.
void countSegmentSent(uint8_t* statusEntry, uint32_t length) {
  auto* e = reinterpret_cast<RSTE*>(statusEntry);
  ++e->updateCounterA;
  e->bytesSent += length;
  ++e->buffersSent;
  ++e->updateCounterB;
}

void countSegmentReceived(uint8_t* statusEntry, uint32_t length) {
  auto* e = reinterpret_cast<RSTE*>(statusEntry);
  ++e->updateCounterA;
  e->bytesReceived += length;
  ++e->buffersReceived;
  ++e->updateCounterB;
}

// Conversion happens in place, so afterwards the caller's buffer may hold the partner's encoding
// and should not be read as native data. The buffer stays the caller's. Traffic is counted only
// after a successful send, and only if there is an entry.
xecReturnCode sendSessionSegment(RWRK* context, uint8_t* segment, uint32_t length) {
  RSES* s = context->session;
  xecReturnCode rc = 0;
  if (s->thisSideConverts) {
    uint8_t order;
    uint16_t ccsid;
    rc = rriConvert(context, segment, length, s->partnerEncodingIndicator, s->partnerCcsid,
                    &order, &ccsid);
    if (rc != 0) return rc;
  }
  rc = ccxSend(s->conversation, length, segment, &s->retryFlag);
  if (rc != 0) {
    rriCommsError(context);
    return rc;
  }
  if (s->statusEntry != nullptr) countSegmentSent(s->statusEntry, length);
  return 0;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriInitSess(RWRK* context, uint8_t* definition, uint32_t mode) {
  FunctionTrace trace(xk::fn::rriInitSess);
  xecReturnCode rc = 0;
  if (context->session == nullptr) {
    rc = createSessionRecord(context, xk::fn::rriInitSess);
    if (rc != 0) return trace.exit(rc);
  } else {
    context->session->sendTurn = 0;
  }
  RSES* s = context->session;
  s->callingSide = 1;
  s->protocolLevel = 5;
  // Set or cleared on each start, so that a reused record does not carry the mark of an earlier
  // ping.
  if (mode == rriMODE_PING) s->sessionFlags |= rriSESSION_PING;
  else s->sessionFlags &= ~uint32_t(rriSESSION_PING);

  rc = prepareStatusEntry(context, definition, mode);
  const int32_t type = def::i32(definition, def::kChannelType);
  if (rc == 0) rc = rriParseExits(context, definition);
  if (rc == 0) {
    // Copied after the exits were parsed, so that the entry holds the definition as it stands
    // after that step; a newly added entry has not been through the copy in prepareStatusEntry.
    std::memcpy(entryOf(s)->definition, definition, rriCHANNEL_DEFINITION_RECORD_LENGTH);
    // A requester waits to be sent to: there is nothing to ping.
    s->role = mode == rriMODE_PING && type == def::kTypeRequester ? rriROLE_NONE : callerRole(type);
    if (s->role == rriROLE_NONE) {
      rc = rrcE_BAD_CHANNEL_TYPE;
      recordChannelError(context, rc, type, 0, definition);
    } else if (s->role == rriROLE_SENDER || s->role == rriROLE_SERVER) {
      // The sending types need their transmission queue, which only the channel agent's build
      // of this code opens.
      rc = rriOpenTransmissionQueue(context, entryOf(s)->definition);
    }
  }
  // The exits are initialised before the proposal is built, since they can change the protocol
  // level it starts from.
  if (rc == 0) rc = rriInitExits(context, definition);
  if (rc == 0) rc = openConversation(context, definition);

  if (rc == 0) {
    RSTE* e = entryOf(s);
    e->conversationToken = 1;
    forgetPartner(s);
    s->sendTurn = 1;
    // The entry now shows the address that was actually reached; the caller's definition keeps the
    // configured name.
    std::memcpy(e->definition + def::kConnectionName, s->conversation->partnerAddress,
                def::kConnectionNameWidth);
    s->transmissionSize = s->conversation->maxSegmentLength;
    // Zero stands for no limit given and becomes 4194304, in the entry's copy only.
    if (def::i32(e->definition, def::kMaxMsgLength) == 0) {
      def::setI32(e->definition, def::kMaxMsgLength, kDefaultMaxMsgLength);
    }
    SessionProposal proposal = initialProposal(context, e->definition, mode);
    // The first offer goes out in this side's own encoding; only an answer can ask for conversion.
    s->thisSideConverts = 0;
    rc = negotiate(context, proposal, e->definition);
    if (rc == 0) storeAgreement(s, proposal);
  }

  if (rc == 0 && s->role == rriROLE_CLIENT_CONNECTION) {
    // storeAgreement has just written the agreed interval, so this must come after the
    // negotiation.
    ccxSetTimeOut(&s->conversation, def::i32(entryOf(s)->definition, def::kHeartbeatInterval));
    s->sendTurn = 1;
    uint8_t* buffer = nullptr;
    const xecReturnCode security = rriInitSecurity(context, 0, &buffer, 0, 1);
    if (buffer != nullptr) ccxFreeMem(s->conversation, buffer);
    // The top byte is the severity: 0x20001234 gives 0x20 and fails the start, while 0x10001234
    // gives 0x10 and leaves rc at 0.
    if ((security >> 24) == 0x20 || (security >> 24) == 0x40) rc = security;
  }

  if (s->statusEntry != nullptr) {
    RSTE* e = entryOf(s);
    const uint8_t state = e->state;
    // An entry that is retrying or stopped keeps that state whatever the outcome. A failure also
    // leaves the two starting states alone, while success replaces them.
    const bool kept = state == rriSTATE_RETRYING || state == rriSTATE_STOPPED;
    if (rc == 0) {
      if (!kept) e->state = s->role == rriROLE_NONE ? rriSTATE_STOPPING : rriSTATE_RUNNING;
    } else if (!kept && state != rriSTATE_STARTING && state != rriSTATE_STARTING_DEFERRED) {
      e->state = rriSTATE_STOPPING;
    }
  }
  return trace.exit(rc);
}

XCS_END_C
