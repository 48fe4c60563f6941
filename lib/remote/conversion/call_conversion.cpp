// The call data of client call and reply segments: the parameters of each call after the call
// header, with the queuing structures they carry and the message headers in front of message
// data.
#include <algorithm>

#include "conversion_steps.h"
#include "segment_header.h"
#include "xkrc.h"

namespace xk::conv {

namespace {

// The call header after the segment header: call length (most significant byte first),
// completion code, reason, object handle; the call's parameters follow.
constexpr uint32_t kCompCodeAt = 32, kReasonAt = 36, kCallDataAt = 44;
// CONN: queue-manager name and program name (76 characters), application type, accounting
// token, then the flags and connect options of later protocol levels.
constexpr uint32_t kConnNamesLength = 76, kConnApplTypeAt = 120, kConnFlagsAt = 156;
// SET and INQ: selector count, integer count and character length, then the arrays.
constexpr uint32_t kInqArraysAt = 56;

enum : uint8_t {
  kConn = rriSEG_CLIENT_CONN,
  kOpen = rriSEG_CLIENT_OPEN,
  kClose = rriSEG_CLIENT_CLOSE,
  kGet = rriSEG_CLIENT_GET,
  kPut = rriSEG_CLIENT_PUT,
  kPut1 = rriSEG_CLIENT_PUT1,
  kSet = rriSEG_CLIENT_SET,
  kInq = rriSEG_CLIENT_INQ,
  kReply = rriSEG_REPLY_OFFSET
};

// The message data of a GET reply or a PUT request, with the headers its descriptor names.
// A failure is handed back with the error block as it was before, since the caller handles it.
xecReturnCode convertMessageHeaders(Job& job, Fields data) {
  const RERR before = job.context->errorBlock;
  uint32_t length = data.size();
  uint8_t* next = nullptr;
  xecReturnCode rc =
      rriConvertMsgHdrs(job.context, rriCONVERT_XMIT_HEADER, job.cv, &length, data.data(), &next);
  if (rc != 0) job.context->errorBlock = before;
  return rc;
}

// The descriptor and options of a message call, with its buffer-length word; rest then holds
// the message data.
xecReturnCode convertMessageCall(Job& job, Step& call, Fields& rest, uint8_t type) {
  const uint8_t request = type & ~kReply;
  xecReturnCode rc = 0;
  if (request == kPut1 && (rc = convertObjectDescriptor(job, rest)) != 0) return rc;
  if ((rc = convertMessageDescriptor(job, rest, true)) != 0) return rc;
  rc = request == kGet ? convertGetOptions(job, rest) : convertPutOptions(job, rest);
  if (rc != 0) return rc;
  Fields word = rest;
  rest = rest.from(4);
  if (type == (kGet | kReply) && call.readInt(kCompCodeAt) != XKCC_FAILED) {
    if (convertMessageHeaders(job, rest) != 0 && call.readInt(kCompCodeAt) == XKCC_OK) {
      // Still in the segment's order: the call header is swapped after the call data.
      call.bytes().write32(kCompCodeAt, call.sourceOrder(), XKCC_WARNING);
      call.bytes().write32(kReasonAt, call.sourceOrder(), XKRC_NOT_CONVERTED);
    }
  } else if (type == kPut || type == kPut1) {
    convertMessageHeaders(job, rest);  // the message goes as it is when its headers do not
  }
  call.swap(word.data() - call.bytes().data());
  return 0;
}

// SET, INQ and the INQ reply: the counts, then the selectors and integer attributes, then the
// character attributes (not those of an INQ request, which are not there yet).
void convertAttributes(Step& call, uint8_t type) {
  uint32_t selectors = 0, integers = 0, characters = 0;
  call.read(kCallDataAt, selectors);
  call.read(kCallDataAt + 4, integers);
  call.read(kCallDataAt + 8, characters);
  call.swap(kCallDataAt, 3);
  const uint64_t words = uint64_t(selectors) + integers;
  call.swap(kInqArraysAt, words);
  if (type != kInq) call.text(kInqArraysAt + 4 * words, characters);
}

}  // namespace

xecReturnCode convertCallData(Job& job, Fields segment, uint8_t type) {
  if (segment.size() <= kCallDataAt) return 0;
  Step call(job, segment, job.cv->entryCcsid, job.cv->entryEncoding, true);
  xecReturnCode rc = call.begin();
  if (rc != 0) return rc;
  Fields rest = segment.from(kCallDataAt);
  switch (type) {
    case kConn:
      call.text(kCallDataAt, kConnNamesLength);
      call.swap(kConnApplTypeAt);
      call.swap(kConnFlagsAt, 2);
      break;
    case kOpen:
    case kOpen | kReply:
      if ((rc = convertObjectDescriptor(job, rest)) == 0) call.swap(rest.data() - segment.data());
      break;
    case kClose:
      call.swap(kCallDataAt);
      break;
    case kGet:
    case kGet | kReply:
    case kPut:
    case kPut | kReply:
    case kPut1:
    case kPut1 | kReply:
      rc = convertMessageCall(job, call, rest, type);
      break;
    case kSet:
    case kInq:
    case kInq | kReply:
      convertAttributes(call, type);
      break;
    default:
      break;
  }
  if (rc == 0 && conversionFailed(call.result())) rc = call.result();
  return rc;
}

}  // namespace xk::conv
