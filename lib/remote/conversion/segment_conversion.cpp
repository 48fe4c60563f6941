// rriConvert: one segment in place into the target byte order and CCSID: its header, then what
// its type carries.
#include "agent_services.h"
#include "conversion_steps.h"
#include "error_block.h"
#include "initial_data.h"
#include "return_codes.h"
#include "segment_header.h"
#include "trace.h"

namespace xk::conv {

namespace {

constexpr uint8_t kIdAscii[4] = {'I', 'D', ' ', ' '}, kIdEbcdic[4] = {0xC9, 0xC4, 0x40, 0x40};
constexpr uint8_t kMshAscii[4] = {'M', 'S', 'H', ' '}, kMshEbcdic[4] = {0xD4, 0xE2, 0xC8, 0x40};
constexpr uint8_t kUidAscii[4] = {'U', 'I', 'D', ' '}, kUidEbcdic[4] = {0xE4, 0xC9, 0xC4, 0x40};

// Fields after the segment header, by offset from the segment's start.
constexpr uint32_t kEyeCatcherAt = rriTSH_LENGTH;
constexpr uint32_t kIdAfterHeartbeat = kIdHeartbeat + 4;  // 16 bits
constexpr uint8_t kIdLevelCcsid = 3, kIdLevelQMgr = 4;    // levels that carry them
constexpr uint8_t kIdErr2OwnCcsid = 0x01;  // an error reply whose text stays in its own CCSID
constexpr uint32_t kMessageHeaderWordsAt = 32, kTransmissionHeaderAt = 48;
constexpr uint32_t kUserIdAt = 32, kUserIdLength = 24, kLongUserIdAt = 56, kLongUserIdLength = 64;
constexpr uint8_t kLevelLongUserId = 5;
constexpr uint32_t kCallHeaderWordsAt = 32;

// The encoding of a partner whose segments stand in the given order: the one it stated, with the
// integer bits the order says when it has not stated one that agrees.
uint32_t partnerEncoding(const RSES& session, Order order) {
  const uint32_t bits = order == Order::big ? 1 : 2;
  return (session.partnerEncoding & 0xF) == bits ? session.partnerEncoding
                                                 : (session.partnerEncoding & ~0xFu) | bits;
}

bool isClientCall(uint8_t type) {
  const uint8_t request =
      type >= rriSEG_CLIENT_CONN + rriSEG_REPLY_OFFSET ? uint8_t(type - rriSEG_REPLY_OFFSET) : type;
  return request >= rriSEG_CLIENT_CONN && request <= rriSEG_CLIENT_BACK;
}

void convertInitialData(Job& job, Step& s, uint8_t control) {
  Fields& seg = s.bytes();
  const uint8_t level = seg.holds(kIdLevel, 1) ? seg.data()[kIdLevel] : 0;
  const bool ownCcsid = (control & rriCTL_ERROR) && seg.holds(kIdErrorFlags2, 1) &&
                        (seg.data()[kIdErrorFlags2] & kIdErr2OwnCcsid);
  const bool chars = s.chars() && !ownCcsid;
  if (chars) {
    if (!job.session->callingSide || job.session->thisSideConverts)
      s.text(kIdChannelName, kIdCapabilities - kIdChannelName);
    seg.rewriteEyeCatcher(kEyeCatcherAt, kIdAscii, kIdEbcdic, s.facts().targetNotEbcdic);
  }
  s.swap16(kIdBatchSize);
  s.swap(kIdTransmissionSize, 3);
  if (level >= kIdLevelCcsid) s.swap16(kIdCcsid);
  if (level >= kIdLevelQMgr) {
    if (chars && !s.facts().compatible) s.text(kIdQMgrName, kIdHeartbeat - kIdQMgrName);
    s.swap(kIdHeartbeat);
    s.swap16(kIdAfterHeartbeat);
  }
}

xecReturnCode convertByType(Job& job, Step& s, uint8_t type, uint8_t control) {
  Fields& seg = s.bytes();
  switch (type) {
    case rriSEG_INITIAL_DATA:
      convertInitialData(job, s, control);
      break;
    case rriSEG_RESYNC:
    case rriSEG_RESET:
      s.swap(rriTSH_LENGTH, 2);
      break;
    case rriSEG_MESSAGE:
      s.swap(kMessageHeaderWordsAt, 4);
      if (s.chars() && !s.facts().compatible)
        seg.rewriteEyeCatcher(kEyeCatcherAt, kMshAscii, kMshEbcdic, s.facts().targetNotEbcdic);
      if (control & rriCTL_FIRST) {
        Fields rest = seg.from(kTransmissionHeaderAt);
        return convertTransmissionHeader(job, rest, true);
      }
      break;
    case rriSEG_STATUS:
    case rriSEG_HEARTBEAT:
      // Error data: every whole word after the header (the fixed part of three words only as
      // far as the segment holds it).
      s.swap(rriTSH_LENGTH, (seg.size() - rriTSH_LENGTH) / 4);
      break;
    case rriSEG_SECURITY:
      s.swap(rriTSH_LENGTH);
      break;
    case rriSEG_USERID:
      if (!s.chars()) break;
      s.text(kUserIdAt, kUserIdLength);
      seg.rewriteEyeCatcher(kEyeCatcherAt, kUidAscii, kUidEbcdic, s.facts().targetNotEbcdic);
      if (job.session->protocolLevel >= kLevelLongUserId) s.text(kLongUserIdAt, kLongUserIdLength);
      break;
    default:
      if (!isClientCall(type)) break;
      if (xecReturnCode rc = convertCallData(job, seg, type)) return rc;
      s.swap(kCallHeaderWordsAt, 3);
      break;
  }
  return conversionFailed(s.result()) ? s.result() : 0;
}

}  // namespace

}  // namespace xk::conv

XCS_BEGIN_C

xecReturnCode rriConvert(RWRK* context, uint8_t* segment, uint32_t length, uint8_t targetByteOrder,
                         uint16_t targetCcsid, uint8_t* previousByteOrder,
                         uint16_t* previousCcsid) {
  using namespace xk;
  using namespace xk::conv;
  FunctionTrace trace(fn::rriConvert);
  RSES* session = context->session;
  if (length < rriTSH_LENGTH || session == nullptr) {
    rrxError(&context->errorBlock, rrcE_PROTOCOL_ERROR, int32_t(length), 0, 0, nullptr, 0, nullptr,
             0, nullptr);
    return trace.exit(rrcE_PROTOCOL_ERROR);
  }
  Fields seg(segment, length);
  const uint8_t entryOrder = segment[rriTSH_OFFSET_BYTE_ORDER];
  uint16_t entryCcsid = 0;
  uint32_t sourceEncoding = rriENCODING_NATIVE, targetEncoding = rriENCODING_NATIVE;
  if (entryOrder == targetByteOrder) {
    const Order order = segmentOrder(entryOrder);
    seg.read16(rriTSH_OFFSET_CCSID, order, entryCcsid);
    seg.write16(rriTSH_OFFSET_CCSID, order, targetCcsid);
  } else {
    // Made ready for a partner of the other order, or from one: the length stays as it is.
    const Order from = targetByteOrder == rriBYTE_ORDER_BIG ? Order::little : Order::big;
    const Order to = from == Order::big ? Order::little : Order::big;
    seg.read16(rriTSH_OFFSET_CCSID, from, entryCcsid);
    seg.write16(rriTSH_OFFSET_CCSID, to, targetCcsid);
    (from == Order::big ? sourceEncoding : targetEncoding) = partnerEncoding(*session, Order::big);
    seg.swapWords(rriTSH_OFFSET_ENCODING, 1);
    segment[rriTSH_OFFSET_BYTE_ORDER] = targetByteOrder;
  }
  if (previousByteOrder != nullptr) *previousByteOrder = entryOrder;
  if (previousCcsid != nullptr) *previousCcsid = entryCcsid;

  RCVC cv;
  rriStartConversion(&cv, session->ccsid, entryCcsid, sourceEncoding, targetCcsid, targetEncoding);
  Job job{context, session, &cv};
  Step s(job, seg, entryCcsid, sourceEncoding, true);
  xecReturnCode rc = s.begin();
  if (rc == 0) {
    if (s.chars()) seg.rewriteEyeCatcher(0, kTshAscii, kTshEbcdic, s.facts().targetNotEbcdic);
    rc = convertByType(job, s, segment[rriTSH_OFFSET_TYPE], segment[rriTSH_OFFSET_CONTROL]);
  }
  return trace.exit(rc);
}

XCS_END_C
