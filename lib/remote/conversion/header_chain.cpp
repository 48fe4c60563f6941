// The chain of message headers in front of message data: the message descriptor, the
// transmission queue header and the headers that formats name, each converted from the CCSID
// and encoding that the structure before it states.
#include <cstring>

#include "conversion_steps.h"
#include "message_headers.h"
#include "structure_sizes.h"
#include "trace.h"
#include "xki_codec.h"
#include "xki_layouts.h"
#include "xkrc.h"

namespace xk::conv {

namespace {

// Where a chained structure keeps what describes the data after it.
struct Describes {
  uint32_t encoding, characterSet, format;
};
constexpr Describes kXkhDescribes = {
    offsetof(wire::Xkh, encoding), offsetof(wire::Xkh, characterSet), offsetof(wire::Xkh, format)};

void storeWord(uint8_t* field, Order order, uint32_t value) {
  order == Order::big ? store_be32(field, value) : store_le32(field, value);
}

// Ends the step of a chained structure of `length` bytes: the structure before it is told the
// target CCSID and encoding that this one now stands in, this one's fields become the previous
// ones, what it describes becomes the current source, and its format (converted into the local
// CCSID) the next format name. rest moves past it. The result of the last character conversion.
xecReturnCode link(Step& s, Fields& rest, uint32_t length, const Describes& own,
                   bool formatConverted) {
  RCVC& cv = *s.job().cv;
  if (s.converting()) {
    const Order previous = orderAgainst(cv.previousIntegerEncoding, cv.targetEncoding);
    if (s.chars() && cv.previousCharacterSet != nullptr)
      storeWord(cv.previousCharacterSet, previous, cv.targetCcsid);
    if (cv.previousEncoding != nullptr) storeWord(cv.previousEncoding, previous, cv.targetEncoding);
  }
  Fields& f = s.bytes();
  cv.previousCharacterSet = f.data() + own.characterSet;
  cv.previousEncoding = f.data() + own.encoding;
  cv.previousIntegerEncoding = s.swaps() ? cv.targetEncoding : s.sourceEncoding();
  f.read32(own.characterSet, s.currentOrder(), cv.sourceCcsid);
  f.read32(own.encoding, s.currentOrder(), cv.sourceEncoding);

  xecReturnCode rc = s.result();
  std::memcpy(cv.formatName, f.data() + own.format, sizeof cv.formatName);
  const uint32_t formatCcsid = formatConverted ? cv.targetCcsid : s.sourceCcsid();
  if (!conversionFailed(rc) && formatCcsid != cv.localCcsid) {
    uint8_t name[sizeof cv.formatName];
    std::memcpy(name, cv.formatName, sizeof name);
    xecReturnCode nameRc = convertInPlace(s.job(), formatCcsid, cv.localCcsid, name, sizeof name);
    // A name that cannot be converted stays as it came.
    if (!conversionFailed(nameRc)) {
      std::memcpy(cv.formatName, name, sizeof name);
      rc = nameRc;
    }
  }
  rest = rest.from(length);
  return rc;
}

// Only a failure ends the caller of these; warnings are not passed on.
xecReturnCode failureOnly(xecReturnCode rc) { return conversionFailed(rc) ? rc : 0; }

xecReturnCode convertDistributionHeader(Job& job, Fields& rest) {
  Step s(job, rest, job.cv->sourceCcsid, job.cv->sourceEncoding, true);
  uint32_t version = 0, length = 0;
  if (!s.read(offsetof(wire::Xkh, version), version) ||
      !s.read(offsetof(wire::Xkh, structureLength), length) || version != 1 ||
      length < sizeof(wire::Xkdh) || length > rest.size())
    return XKRC_DH_ERROR;
  s.limit(length);
  const int32_t fields = s.readInt(offsetof(wire::Xkdh, putMsgRecordFields));
  const int32_t count = s.readInt(offsetof(wire::Xkdh, recsPresent));
  const int32_t objects = s.readInt(offsetof(wire::Xkdh, objectRecOffset));
  const int32_t records = s.readInt(offsetof(wire::Xkdh, putMsgRecOffset));
  const uint64_t recordLength = putMsgRecordLength(fields);
  // The records lie inside the header; an offset of 0 gives none.
  auto inside = [&](int32_t offset, uint64_t each) {
    return count == 0 || offset == 0 ||
           (offset > 0 && uint64_t(offset) + uint64_t(count) * each <= length);
  };
  if (count < 0 || !inside(objects, XKOR_LENGTH) || !inside(records, recordLength))
    return XKRC_DH_ERROR;
  if (xecReturnCode rc = s.begin()) return rc;
  if (s.chars() && !s.facts().compatible) {
    s.text(0, 4);
    s.text(offsetof(wire::Xkh, format), 8);
  }
  if (objects != 0) s.text(uint32_t(objects), uint64_t(count) * XKOR_LENGTH);
  s.swap(offsetof(wire::Xkh, version), 4);
  s.swap(offsetof(wire::Xkdh, flags), 5);
  if (records != 0) swapFeedback(s, uint32_t(records), fields, uint64_t(count));
  return link(s, rest, length, kXkhDescribes, s.chars() && !s.facts().compatible);
}

// The message descriptor extension and the work information header: a version, a length of at
// least the fixed part, and fixed fields only.
struct SimpleHeader {
  uint32_t version, fixedLength;
  int32_t reason;
  uint16_t text[2];      // characters beside eye-catcher and format (0 length: none)
  uint16_t words[2][2];  // offset and count of the integers beside the first four
};
constexpr SimpleHeader kMde = {
    2,
    sizeof(wire::Xkmde),
    XKRC_MDE_ERROR,
    {0, 0},
    {{offsetof(wire::Xkmde, flags), 1}, {offsetof(wire::Xkmde, messageSequenceNumber), 4}}};
constexpr SimpleHeader kWih = {1,
                               sizeof(wire::Xkwih),
                               XKRC_WIH_ERROR,
                               {offsetof(wire::Xkwih, serviceName), 40},
                               {{offsetof(wire::Xkwih, flags), 1}, {0, 0}}};

xecReturnCode convertSimpleHeader(Job& job, Fields& rest, const SimpleHeader& h) {
  Step s(job, rest, job.cv->sourceCcsid, job.cv->sourceEncoding, true);
  uint32_t version = 0, length = 0;
  if (!s.read(offsetof(wire::Xkh, version), version) ||
      !s.read(offsetof(wire::Xkh, structureLength), length) || version != h.version ||
      length < h.fixedLength || length > rest.size())
    return h.reason;
  s.limit(length);
  if (xecReturnCode rc = s.begin()) return rc;
  if (s.chars() && !s.facts().compatible) {
    s.text(0, 4);
    s.text(offsetof(wire::Xkh, format), 8);
    s.text(h.text[0], h.text[1]);
  }
  s.swap(offsetof(wire::Xkh, version), 4);
  for (const auto& w : h.words) s.swap(w[0], w[1]);
  return link(s, rest, length, kXkhDescribes, s.chars() && !s.facts().compatible);
}

// Headers that are only stepped over: the dead-letter header and any other "XKH" header.
xecReturnCode followDeadLetterHeader(Job& job, Fields& rest) {
  Step s(job, rest, job.cv->sourceCcsid, job.cv->sourceEncoding, false);
  uint32_t version = 0;
  if (!s.read(offsetof(XKDLH, version), version) || version != XKDLH_VERSION_1 ||
      rest.size() < sizeof(XKDLH))
    return XKRC_DLH_ERROR;
  s.limit(sizeof(XKDLH));
  constexpr Describes own = {offsetof(XKDLH, encoding), offsetof(XKDLH, characterSet),
                             offsetof(XKDLH, format)};
  return failureOnly(link(s, rest, sizeof(XKDLH), own, false));
}

xecReturnCode followHeader(Job& job, Fields& rest) {
  Step s(job, rest, job.cv->sourceCcsid, job.cv->sourceEncoding, false);
  uint32_t length = 0;
  if (!s.read(offsetof(wire::Xkh, structureLength), length) || length < sizeof(wire::Xkh) ||
      length > rest.size())
    return XKRC_HEADER_ERROR;
  s.limit(length);
  return link(s, rest, length, kXkhDescribes, false);
}

bool formatIs(const RCVC& cv, const char (&name)[9]) {
  return std::memcmp(cv.formatName, name, 8) == 0;
}

}  // namespace

xecReturnCode convertMessageDescriptor(Job& job, Fields& rest, bool converting) {
  Step s(job, rest, job.cv->sourceCcsid, job.cv->sourceEncoding, converting);
  uint32_t version = 0, length = 0;
  constexpr SizeByVersion sizing = sizeOfVersion<XKMD, rriWireSizeofXKMD>;
  if (xecReturnCode rc = sizeStructure(s, sizing, XKRC_MD_ERROR, version, length)) return rc;
  if (xecReturnCode rc = s.begin()) return rc;
  const bool names = s.chars() && !s.facts().compatible;
  if (names) {
    s.text(0, 4);
    s.text(offsetof(XKMD, format), 8);
    s.text(offsetof(XKMD, replyToQueueName), 96);
    s.text(offsetof(XKMD, putDate), 16);
  }
  static constexpr uint16_t identity[][2] = {{offsetof(XKMD, userId), 12},
                                             {offsetof(XKMD, applicationIdData), 32},
                                             {offsetof(XKMD, putApplicationName), 28},
                                             {offsetof(XKMD, applicationOriginData), 4}};
  s.texts(identity, 4);
  s.swap(offsetof(XKMD, version));
  s.swap(offsetof(XKMD, report), 6);
  s.swap(offsetof(XKMD, priority), 2);
  s.swap(offsetof(XKMD, backoutCount));
  s.swap(offsetof(XKMD, putApplicationType));
  if (version >= XKMD_VERSION_2) s.swap(offsetof(XKMD, messageSequenceNumber), 4);
  constexpr Describes own = {offsetof(XKMD, encoding), offsetof(XKMD, characterSet),
                             offsetof(XKMD, format)};
  return failureOnly(link(s, rest, length, own, names));
}

xecReturnCode convertTransmissionHeader(Job& job, Fields& rest, bool converting) {
  Step s(job, rest, job.cv->sourceCcsid, job.cv->sourceEncoding, converting);
  uint32_t version = 0;
  if (!s.read(offsetof(wire::Xkxqh, version), version) || version != 1 ||
      rest.size() < sizeof(wire::Xkxqh))
    return XKRC_XQH_ERROR;
  s.limit(sizeof(wire::Xkxqh));
  if (xecReturnCode rc = s.begin()) return rc;
  if (s.chars() && !s.facts().compatible) {
    s.text(0, 4);
    s.text(offsetof(wire::Xkxqh, remoteQName), 96);
  }
  s.swap(offsetof(wire::Xkxqh, version));
  if (conversionFailed(s.result())) return s.result();
  Fields descriptor = rest.from(sizeof(wire::Xkxqh));
  xecReturnCode rc = convertMessageDescriptor(job, descriptor, converting);
  if (rc == 0) rest = descriptor;
  return rc;
}

void convertEmbeddedHeaders(RWRK* context, uint8_t* message, uint32_t length) {
  constexpr size_t kFormatAt = sizeof(wire::Xkxqh) + offsetof(XKMD, format);
  if (length < sizeof(wire::Xkxqh) + XKMD_LENGTH_1 ||
      std::memcmp(message + kFormatAt, "XK", 2) != 0)
    return;
  const uint32_t local = context->session->ccsid;
  RCVC cv;
  rriStartConversion(&cv, local, local, XKENC_NATIVE, local, XKENC_NATIVE);
  std::memcpy(cv.formatName, "XKXMIT  ", sizeof cv.formatName);
  const RERR before = context->errorBlock;
  uint8_t* next = nullptr;
  if (rriConvertMsgHdrs(context, rriFOLLOW_XMIT_HEADER, &cv, &length, message, &next) != 0)
    context->errorBlock = before;
}

}  // namespace xk::conv

XCS_BEGIN_C

xecReturnCode rriConvertMsgHdrs(RWRK* context, uint32_t mode, RCVC* conversion, uint32_t* length,
                                uint8_t* data, uint8_t** next) {
  using namespace xk::conv;
  xk::FunctionTrace trace(xk::fn::rriConvertMsgHdrs);
  Job job{context, context->session, conversion};
  Fields rest(data, *length);
  xecReturnCode rc = 0;
  const RCVC& cv = *conversion;
  while (rc == 0 && std::memcmp(cv.formatName, "XK", 2) == 0) {
    if (formatIs(cv, "XKXMIT  "))
      rc = convertTransmissionHeader(job, rest, mode == rriCONVERT_XMIT_HEADER);
    else if (formatIs(cv, "XKHDIST "))
      rc = convertDistributionHeader(job, rest);
    else if (formatIs(cv, "XKHMDE  "))
      rc = convertSimpleHeader(job, rest, kMde);
    else if (formatIs(cv, "XKHWIH  "))
      rc = convertSimpleHeader(job, rest, kWih);
    else if (formatIs(cv, "XKDEAD  "))
      rc = followDeadLetterHeader(job, rest);
    else if (std::memcmp(cv.formatName, "XKH", 3) == 0)
      rc = followHeader(job, rest);
    else
      break;
  }
  *length = rest.size();
  if (next != nullptr) *next = rest.data();
  return trace.exit(rc);
}

XCS_END_C
