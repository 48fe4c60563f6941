// The responding side of a session start: the queue manager's connection and attributes, the
// caller's channel and its definition, and the answers to each proposal until one is agreed.
#include "session_accept.h"

#include <sys/socket.h>

#include <cstring>

#include "accept_qmgr.h"
#include "accept_rules.h"
#include "agent_services.h"
#include "channel_context.h"
#include "channel_def.h"
#include "channel_exits.h"
#include "conversation.h"
#include "definition_fields.h"
#include "error_segment.h"
#include "initial_data.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"
#include "xkm.h"

namespace xk::accept {
namespace {

// Answers a caller that wants to start a channel session. The first segment is received before the
// queue manager is connected, because its flags choose the kind of connection. Each proposal then
// passes through exchange(), which makes it readable, sets the session up once, and either agrees
// or sends back a correction and asks for another round. State that must outlast a round, such as
// this side's proposal and the security outcome, lives in the Accept object, while the results go
// into the session record and its status entry. agreed() finishes the session once no further
// round is wanted.
constexpr int32_t kFirstReceiveTimeout = 150;
constexpr uint32_t kAcceptAction = 2;
constexpr uint32_t kStatusLength = rriTSH_LENGTH;
constexpr uint8_t kLevelWithInitialDataAnswer = 4;
constexpr int32_t kDefaultMaxMsgLength = 4194304;
constexpr uint8_t kCallerMustConvert = 0x01;  // second error byte of an unreadable proposal

RSTE* entryOf(RSES* s) { return reinterpret_cast<RSTE*>(s->statusEntry); }

// Tells findDefinition() whether the definition's heartbeat interval may serve as the receive
// timeout. Other types, such as a server connection, get -1 there.
bool runsHeartbeats(int32_t type) {
  switch (type) {
    case XKCHT_SENDER: case XKCHT_SERVER: case XKCHT_RECEIVER: case XKCHT_REQUESTER:
    case XKCHT_CLUSRCVR: case XKCHT_CLUSSDR: return true;
    default: return false;
  }
}

// Holds one session start from the first receive to the agreement. run() is meant to be called
// once per object; the destructor releases what an early return leaves behind, so the steps can
// return an error at any point without cleaning up.
class Accept {
 public:
  Accept(RWRK* context, char* channelName, CONV* conv)
      : context_(context), channelName_(channelName), conv_(conv) {}
  ~Accept() {
    // Reached with a segment only when run() returns between the first receive and the loop, for
    // example after a failed inquiry. By then s_ is set, as receive() works through it.
    if (segment_ != nullptr) ccxFreeMem(s_->conversation, segment_);
    if (definition_ != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, definition_);
    if (handle_ != nullptr) rrxCloseChannelDef(handle_, context_);
  }

  xecReturnCode run() {
    // Emptied first, so that a failure before the name is known is recorded with an empty name
    // instead of the buffer's old content.
    channelName_[0] = '\0';
    if (context_->session == nullptr) {
      if (xecReturnCode rc = createSessionRecord(context_, xk::fn::rriAcceptSess)) return rc;
    }
    s_ = context_->session;
    s_->callingSide = 0;
    s_->sendTurn = 0;
    s_->conversation = conv_;
    s_->conversationLent = 1;
    s_->role = rriROLE_RECEIVER;
    s_->protocolLevel = 5;
    // Limits the wait for the first segment; findDefinition() replaces the value once the channel
    // is known.
    ccxSetTimeOut(&s_->conversation, kFirstReceiveTimeout);
    if (xecReturnCode rc = receive()) return rc;

    if (context_->connectionHandle == -1) connectResponder(context_, firstFlags());
    // -1 stands for no connection. Without one, qmgr_ keeps its defaults, so automatic definition
    // stays off and the message length falls back to kDefaultMaxMsgLength.
    if (context_->connectionHandle != -1) {
      if (xecReturnCode rc = inquireQmgr(context_, qmgr_)) return rc;
      std::memcpy(context_->qmgrName, qmgr_.qmgrName, sizeof context_->qmgrName);
      // Both CCSIDs start as the queue manager's. The partner's changes only if a conversion or
      // the check of a proposal finds another. This must precede the loop, because readable()
      // compares each header with s_->ccsid.
      if (qmgr_.ccsid > 0) s_->ccsid = s_->partnerCcsid = uint16_t(qmgr_.ccsid);
    }
    for (bool first = true;; first = false) {
      // The first segment was already received above, so only later rounds receive here.
      if (!first) {
        if (xecReturnCode rc = receive()) return rc;
      }
      s_->sendTurn = 1;
      bool again = false;
      xecReturnCode rc = exchange(again);
      // Freed on success and failure alike, before rc is examined. The caller's decoded proposal
      // must not be used after this point.
      ccxFreeMem(s_->conversation, segment_);
      segment_ = nullptr;
      if (rc != 0) return rc;
      if (!again) break;
    }
    return agreed();
  }

 private:
  xecReturnCode receive() {
    xecReturnCode rc = ccxReceive(s_->conversation, &length_, &segment_, &s_->retryFlag);
    if (rc != 0) {
      // Cleared so that the destructor does not free a segment after a failed receive.
      segment_ = nullptr;
      rriCommsError(context_);
    }
    return rc;
  }

  uint8_t firstFlags() const {
    // The length test comes first, since a short segment has no flags byte. Type and flags are
    // single bytes, so they can be read before byte order and CCSID are dealt with.
    if (length_ <= kIdFlags || segment_[rriTSH_OFFSET_TYPE] != rriSEG_INITIAL_DATA) return 0;
    return segment_[kIdFlags];
  }

  xecReturnCode recordWithChannel(xecReturnCode reason, int32_t arith1 = 0) {
    const char* name = channelName_[0] != '\0' ? channelName_ : "";
    rrxError(&context_->errorBlock, reason, arith1, 0, int32_t(strnlen(name, def::kChannelNameWidth)),
             name, 0, nullptr, 0, nullptr);
    return reason;
  }

  // Readable: in this side's byte order and CCSID, or converted into them.
  xecReturnCode readable(bool& ok, SegmentHeaderView& header) {
    ok = false;
    // ok stays false while the return code is 0: the proposal is unreadable, but the session goes
    // on and the caller is asked to convert.
    if (!decodeSegmentHeader(segment_, length_, header)) return 0;
    if (header.byteOrder == rriBYTE_ORDER_NATIVE && header.ccsid == s_->ccsid) {
      ok = true;
      return 0;
    }
    if (context_->config.convert == 0) return 0;
    uint8_t order = 0;
    uint16_t ccsid = 0;
    xecReturnCode rc = rriConvert(context_, segment_, length_, rriBYTE_ORDER_NATIVE, s_->ccsid,
                                  &order, &ccsid);
    // These three codes mean only that this side cannot convert. The recorded reason is cleared
    // because setUpSession() stops on any reason it finds in the error block, which would
    // otherwise end a later, readable proposal.
    if (rc == xecX_E_CONV_NOT_SUP || rc == xecX_E_FROM_CCSID || rc == xecX_E_INVALID_CCSID) {
      context_->errorBlock.reason = 0;
      s_->thisSideConverts = 0;
      return 0;
    }
    if (rc != 0) return rc;
    s_->partnerCcsid = ccsid;
    s_->partnerEncodingIndicator = order;
    conversionTarget_ = true;
    ok = true;
    // The header is decoded again because the conversion rewrote the segment, and the caller goes
    // on with the new byte order.
    return decodeSegmentHeader(segment_, length_, header) ? 0 : rrcE_PROTOCOL_ERROR;
  }

  xecReturnCode exchange(bool& again) {
    SegmentHeaderView header;
    const bool whole = decodeSegmentHeader(segment_, length_, header);
    // Anything but whole initial data without the ending flag stops the start. An error segment's
    // own reason is returned if the analysis finds one; otherwise the failure is recorded as
    // rrcE_BIND_FAILED.
    if (!whole || (header.control & rriCTL_ENDING) || header.type != rriSEG_INITIAL_DATA) {
      s_->role = rriROLE_NONE;
      xecReturnCode reason = whole ? rriAnalyseErrorSegment(context_, length_, segment_) : 0;
      return reason != 0 ? reason : recordWithChannel(rrcE_BIND_FAILED);
    }
    bool ok = false;
    if (xecReturnCode rc = readable(ok, header)) return rc;
    const Order order = segmentOrder(header.byteOrder);
    const InitialDataView caller = decodeInitialData(segment_, length_, order);
    // An unreadable proposal skips the set-up, which waits for the first one that can be read.
    if (ok && !setUp_) {
      s_->partnerEncoding = header.encoding;
      // This side converts only if it had to convert this proposal and the caller did not offer to
      // do so itself.
      s_->thisSideConverts = conversionTarget_ && !(caller.flags.value_or(0) & kIdFlagCallerConverts);
      if (xecReturnCode rc = setUpSession(caller)) return rc;
    }
    // The entry is created during set-up, so the test must stay: a round that comes before it may
    // have no entry to count in.
    if (s_->statusEntry != nullptr) countSegmentReceived(s_->statusEntry, length_);
    if (!ok) return answerUnreadable(again);
    const size_t received = length_ > rriTSH_LENGTH ? length_ - rriTSH_LENGTH : 0;
    // A caller that sends the same proposal again has not acted on the last answer. Ending here
    // keeps the two sides from repeating the exchange forever. The segment header is left out of
    // the comparison.
    if (remembered_.repeats(segment_ + rriTSH_LENGTH, received)) return recordWithChannel(rrcE_BIND_FAILED);
    return answer(caller, again);
  }

  // Steps that run once, at the first readable proposal: the channel name, the definition,
  // the role and the session's set-up.
  xecReturnCode setUpSession(const InitialDataView& caller) {
    setUp_ = true;
    char name[20];
    std::memset(name, ' ', sizeof name);
    // A segment too short for the whole name leaves it blank instead of reading past the end.
    if (length_ >= kIdChannelName + sizeof name) std::memcpy(name, segment_ + kIdChannelName, sizeof name);
    if (resolveQmgrName(name, context_->qmgrName) && length_ >= kIdChannelName + sizeof name)
      std::memcpy(segment_ + kIdChannelName, name, sizeof name);
    // All 20 bytes are copied without a terminator, so the caller's buffer must hold at least that
    // many.
    std::memcpy(channelName_, name, sizeof name);
    ccxSetTraceIdentifier(s_->conversation, name);
    if (context_->errorBlock.reason != 0) return context_->errorBlock.reason;

    if (xecReturnCode rc = findDefinition(caller, name)) return rc;
    const int32_t type = def::i32(definition_, def::kChannelType);
    s_->role = acceptedRole(type, caller.flags.value_or(0));
    if (s_->role == rriROLE_NONE) {
      rrxError(&context_->errorBlock, rrcE_BAD_CHANNEL_TYPE, type, 0, int32_t(sizeof name), name, 0,
               nullptr, 0, nullptr);
      return rrcE_BAD_CHANNEL_TYPE;
    }
    return sessionForRole(caller);
  }

  xecReturnCode findDefinition(const InitialDataView& caller, const char* name) {
    if (xecReturnCode rc = rrxOpenChannelDef(rrxOPEN_UPDATE, 0, nullptr, &handle_, context_)) return rc;
    rriAutoDefRequest request = {};
    const uint8_t flags = caller.flags.value_or(0);
    // The type is the counterpart of the caller's: a client meets a server connection, a requester
    // a sender, anyone else a receiver. The client flag wins if both are set.
    request.channelType = (flags & kIdFlagClientConnection) ? XKCHT_SVRCONN
                          : (flags & kIdFlagRequester)      ? XKCHT_SENDER
                                                            : XKCHT_RECEIVER;
    std::memcpy(request.exitName, qmgr_.autoDefinitionExit, sizeof request.exitName);
    request.seqNumberWrap = int32_t(caller.seqNumberWrap.value_or(0));
    request.protocolLevel = caller.level.value_or(0);
    std::memset(request.partnerQMgrName, ' ', sizeof request.partnerQMgrName);
    if (caller.qmgrName) std::memcpy(request.partnerQMgrName, caller.qmgrName, 48);
    request.eventFlag = qmgr_.autoDefinitionEvent == 1;
    // A null request tells the lookup that no definition may be made automatically.
    const rriAutoDefRequest* wanted = qmgr_.autoDefinition == 1 ? &request : nullptr;
    xecReturnCode rc = rriGetChannelDef(handle_, name, 0, wanted, &definition_, context_);
    // Closed before rc is tested, so a failed lookup closes it too. Clearing the handle keeps the
    // destructor from closing it twice.
    rrxCloseChannelDef(handle_, context_);
    handle_ = nullptr;
    if (rc != 0) return rc;
    if (def::i32(definition_, def::kChannelType) == XKCHT_SERVER &&
        def::text(definition_, def::kConnectionName)[0] == ' ')
      s_->sessionFlags |= rriSESSION_NO_RETRY;
    std::memcpy(definition_ + def::kQueueManagerName, context_->qmgrName, sizeof context_->qmgrName);
    const int32_t type = def::i32(definition_, def::kChannelType);
    ccxSetTimeOut(&s_->conversation,
                  runsHeartbeats(type) ? def::i32(definition_, def::kHeartbeatInterval) : -1);
    return 0;
  }

  xecReturnCode sessionForRole(const InitialDataView& caller) {
    // The partner's name is taken only from level 4 upwards, and only if the proposal carried one.
    if (caller.level.value_or(0) >= 4 && caller.qmgrName)
      std::memcpy(s_->partnerQMgrName, caller.qmgrName, sizeof s_->partnerQMgrName);
    if (xecReturnCode rc = rriAddStatusEntry(definition_, kAcceptAction, &s_->statusEntry, context_))
      return rc;
    RSTE* e = entryOf(s_);
    e->conversationToken = e->sessionToken = 1;
    forgetPartner(s_);
    s_->transmissionSize = s_->conversation->maxSegmentLength;
    s_->flags = kIdFlagAlways | kIdFlagSpanSegments;
    if (s_->role == rriROLE_SERVER) {
      if (xecReturnCode rc = openTransmissionQueue()) return rc;
    }
    // Zero in the definition means no limit of its own: the queue manager's applies, or 4194304
    // bytes if that is unknown. This comes before the copies below, so the status entry receives
    // the filled-in value.
    if (def::i32(definition_, def::kMaxMsgLength) == 0)
      def::setI32(definition_, def::kMaxMsgLength,
                  qmgr_.maxMsgLength > 0 ? qmgr_.maxMsgLength : kDefaultMaxMsgLength);
    // The order matters: the exits are parsed in the definition, the result is copied to the
    // status entry, and they are then initialized on that copy. A sender role takes the plain copy
    // without either exit step.
    if (s_->role != rriROLE_SENDER) {
      if (xecReturnCode rc = rriParseExits(context_, definition_)) return rc;
      std::memcpy(e->definition, definition_, rriCHANNEL_DEFINITION_RECORD_LENGTH);
      if (xecReturnCode rc = rriInitExits(context_, e->definition)) return rc;
    } else {
      std::memcpy(e->definition, definition_, rriCHANNEL_DEFINITION_RECORD_LENGTH);
    }
    s_->securityExitPresent = def::text(definition_, def::kSecurityExitName)[0] != ' ' &&
                              def::text(definition_, def::kSecurityExitName)[0] != '\0';
    // Built last, because it reads the maximum message length and transmission size settled above.
    ours_ = proposal();
    return 0;
  }

  xecReturnCode openTransmissionQueue() { return rriOpenTransmissionQueue(context_, definition_); }

  SessionProposal proposal() const {
    SessionProposal p;
    p.level = 5;
    p.ccsid = s_->ccsid;
    p.batchSize = def::i32(definition_, def::kBatchSize);
    p.transmissionSize = s_->transmissionSize;
    p.maxMsgLength = def::i32(definition_, def::kMaxMsgLength);
    p.seqNumberWrap = def::i32(definition_, def::kSeqNumberWrap);
    p.heartbeatInterval = def::i32(definition_, def::kHeartbeatInterval);
    p.nonPersistentMsgSpeed = def::i32(definition_, def::kNonPersistentMsgSpeed);
    std::memcpy(p.channelName, channelName_, sizeof p.channelName);
    std::memcpy(p.qmgrName, context_->qmgrName, sizeof p.qmgrName);
    return p;
  }

  // The caller must convert: its own proposal goes back with the error flag.
  xecReturnCode answerUnreadable(bool& again) {
    // Another round is wanted, but run() looks at the return code first, so a failed send or a
    // segment too short for the error byte still ends the loop.
    again = true;
    if (length_ < kIdErrorFlags2 + 1) return recordWithChannel(rrcE_BIND_FAILED);
    // The segment is reused in place. Its header now names this side's byte order and CCSID, which
    // shows the caller what to convert to.
    segment_[rriTSH_OFFSET_BYTE_ORDER] = rriBYTE_ORDER_NATIVE;
    store_le16(segment_ + rriTSH_OFFSET_CCSID, s_->ccsid);
    segment_[rriTSH_OFFSET_CONTROL] = rriCTL_ERROR;
    segment_[kIdErrorFlags2] = kCallerMustConvert;
    return sendSessionSegment(context_, segment_, length_);
  }

  xecReturnCode answer(const InitialDataView& caller, bool& again) {
    ResponderSide side;
    side.serverConnection = s_->role == rriROLE_SERVER_CONNECTION;
    side.securityExitNamed = s_->securityExitPresent;
    side.distributionLists = qmgr_.distributionLists == 1;
    side.conversionTarget = conversionTarget_;
    // The counter rises with every readable proposal, so only the first one sees zero; unreadable
    // rounds do not count.
    side.firstExchange = exchanges_++ == 0;
    ours_.flags = caller.flags.value_or(0);
    ProposalVerdict v = checkProposal(caller, ours_, side);
    if (v.reason != 0) {
      rrxError(&context_->errorBlock, v.reason, v.arith1, 0, int32_t(def::kChannelNameWidth),
               channelName_, 0, nullptr, 0, nullptr);
      return v.reason;
    }
    if (v.thisSideConverts) s_->thisSideConverts = 1;
    if (v.partnerCcsid != 0) s_->partnerCcsid = v.partnerCcsid;
    s_->protocolLevel = v.sessionLevel;
    // Once a round has asked for security the wish stays, even if a later proposal is the one
    // agreed on.
    startSecurity_ = startSecurity_ || v.startSecurity;
    again = v.askAgain;

    uint8_t out[kIdMaxLength];
    const uint8_t* identifier = entryOf(s_)->batchSync + rriRESPONDER_BATCH_ID_OFFSET;
    if (again) {
      const uint32_t n = uint32_t(encodeInitialData(ours_, identifier, out, sizeof out));
      out[rriTSH_OFFSET_CONTROL] = rriCTL_ERROR;
      out[kIdErrorFlags1] = v.errorFlags1;
      out[kIdErrorFlags2] = v.errorFlags2;
      // The encoded proposal may end before this byte; then the capability errors are left out and
      // nothing outside the n bytes is written.
      if (n > kIdCapabilityErrors) out[kIdCapabilityErrors] = v.capabilityErrors;
      return sendSessionSegment(context_, out, n);
    }
    // Stored before the security exchange and the final answer, so both run with the agreed values
    // in the session.
    storeAgreement();
    // The exchange has answered already, so no second answer is sent. Its result waits in
    // securityResult_, which agreed() returns if it is not zero.
    if (securityAnswers()) return 0;
    uint32_t n = kStatusLength;
    // From level 4 the caller gets the agreed values back as initial data. Below that a bare
    // status segment accepts the proposal, with the batch identifier in its header.
    if (s_->protocolLevel >= kLevelWithInitialDataAnswer) {
      n = uint32_t(encodeInitialData(ours_, identifier, out, sizeof out));
    } else {
      fillSegmentHeader(out, rriSEG_STATUS, 0, s_->ccsid);
      std::memcpy(out + rriTSH_OFFSET_IDENTIFIER, identifier, sizeof TSH::identifier);
    }
    const int32_t type = def::i32(definition_, def::kChannelType);
    uint8_t control = 0;
    // The ending flag is the one that exchange() itself treats as the end of a session start when
    // it arrives from a caller.
    if (type == XKCHT_SENDER || type == XKCHT_CLUSSDR) control |= rriCTL_ENDING;
    if (type == XKCHT_SERVER) control |= rriCTL_SERVER_ANSWER;
    out[rriTSH_OFFSET_CONTROL] = control;
    return sendSessionSegment(context_, out, n);
  }

  // Channels that answer with the security exchange instead of an acceptance. True when the
  // exchange answered the caller itself.
  bool securityAnswers() {
    const int32_t type = def::i32(definition_, def::kChannelType);
    if (type == XKCHT_SENDER || type == XKCHT_CLUSSDR || type == XKCHT_SVRCONN) return false;
    // The exchange runs at most once, and only if an exit is named or the caller asked for it.
    if (s_->securityDone || !(s_->securityExitPresent || startSecurity_)) return false;
    uint8_t* buffer = nullptr;
    // A caller that asked for the exchange has the exit that speaks first.
    securityResult_ = rriInitSecurity(context_, 0, &buffer, startSecurity_ ? 1 : 0, 0);
    if (buffer != nullptr) ccxFreeMem(s_->conversation, buffer);
    s_->securityDone = 1;
    // The exchange has completed the bind itself, so this code becomes success and no status
    // segment follows. A plain zero does need one, sent below.
    if (securityResult_ == rrcW_BIND_COMPLETE) {
      securityResult_ = 0;
      return true;
    }
    if (securityResult_ != 0) return true;
    uint8_t status[kStatusLength];
    fillSegmentHeader(status, rriSEG_STATUS, 0, s_->ccsid);
    securityResult_ = sendSessionSegment(context_, status, sizeof status);
    return true;
  }

  void storeAgreement() {
    // The negotiated values go into the status entry's copy; definition_ keeps what was
    // configured.
    uint8_t* copy = entryOf(s_)->definition;
    def::setI32(copy, def::kBatchSize, ours_.batchSize);
    def::setI32(copy, def::kMaxMsgLength, ours_.maxMsgLength);
    def::setI32(copy, def::kHeartbeatInterval, ours_.heartbeatInterval);
    def::setI32(copy, def::kNonPersistentMsgSpeed, ours_.nonPersistentMsgSpeed);
    s_->transmissionSize = ours_.transmissionSize;
    s_->flags = ours_.flags;
    s_->capabilities = ours_.capabilities;
  }

  xecReturnCode agreed() {
    if (securityResult_ != 0) return securityResult_;
    RSTE* e = entryOf(s_);
    const uint8_t role = s_->role;
    // The timeout is set again because the heartbeat interval may have changed in the negotiation.
    // The range test relies on the numeric order of the role constants.
    ccxSetTimeOut(&s_->conversation, role >= rriROLE_SENDER && role <= rriROLE_CLIENT_CONNECTION
                                         ? def::i32(e->definition, def::kHeartbeatInterval)
                                         : -1);
    // A receiver or requester now waits for data, while a server sends first. Other roles keep the
    // turn that run() set to 1.
    if (role == rriROLE_RECEIVER || role == rriROLE_REQUESTER) {
      s_->conversation->ops.SetBuffers(s_->conversation, 0);
      s_->sendTurn = 0;
    } else if (role == rriROLE_SERVER) {
      s_->conversation->ops.SetBuffers(s_->conversation, 1);
      s_->sendTurn = 1;
    }
    if (role == rriROLE_SERVER_CONNECTION) keepAlive();
    // An entry that was already stopped stays stopped; otherwise this would set it running again.
    if (e->state != rriSTATE_STOPPED) e->state = role == rriROLE_NONE ? rriSTATE_STOPPING : rriSTATE_RUNNING;
    return 0;
  }

  // A client that vanishes without a word must still free its server's thread.
  void keepAlive() {
    const int on = 1;
    if (s_->conversation->socket >= 0)
      setsockopt(s_->conversation->socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  }

  RWRK* context_;
  char* channelName_;
  CONV* conv_;
  RSES* s_ = nullptr;
  uint8_t* segment_ = nullptr;
  uint32_t length_ = 0;
  QmgrAttributes qmgr_;
  RCHN* handle_ = nullptr;
  // Owned here once rriGetChannelDef() has filled it. The status entry holds its own copy, so
  // freeing this one does not affect the session.
  uint8_t* definition_ = nullptr;
  RememberedProposal remembered_;
  SessionProposal ours_;
  bool setUp_ = false;
  bool conversionTarget_ = false;
  bool startSecurity_ = false;
  int exchanges_ = 0;
  xecReturnCode securityResult_ = 0;
};

}  // namespace
}  // namespace xk::accept

XCS_BEGIN_C

xecReturnCode rriAcceptSess(RWRK* context, char* channelName, CONV* conversation) {
  // The object lives only for this call. The session and status entry remain in the context, and
  // the conversation is marked there as lent.
  xk::FunctionTrace trace(xk::fn::rriAcceptSess);
  xk::accept::Accept accept(context, channelName, conversation);
  return trace.exit(accept.run());
}

XCS_END_C
