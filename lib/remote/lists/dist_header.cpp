// The distribution header and the descriptor extension, read with every length checked.
#include "dist_header.h"

#include <cstring>

#include "xkc.h"

namespace xk::lists {

// Sums the packed size of one record, so message id plus feedback gives 24 + 4 = 28. Bits outside
// the five fields add nothing; readDistHeader refuses them before the length is used.
uint32_t putMsgRecordLength(int32_t fields) {
  uint32_t n = 0;
  if (fields & XKPMRF_MSG_ID) n += 24;
  if (fields & XKPMRF_CORREL_ID) n += 24;
  if (fields & XKPMRF_GROUP_ID) n += 24;
  if (fields & XKPMRF_FEEDBACK) n += 4;
  if (fields & XKPMRF_ACCOUNTING_TOKEN) n += 32;
  return n;
}

// On success the record pointers in out point into bytes, so that buffer must outlive every use of
// out. On false, out may be partly filled and must not be read.
bool readDistHeader(const uint8_t* bytes, uint32_t length, DistHeader& out) {
  if (length < sizeof(XKDH)) return false;
  XKDH& h = out.header;
  std::memcpy(&h, bytes, sizeof h);
  if (std::memcmp(h.eyeCatcher, "DH  ", 4) != 0 || h.version != 1) return false;
  // The signed comparison comes first: it rejects negative lengths before the cast to unsigned
  // could turn them into large ones.
  if (h.strucLength < int32_t(sizeof(XKDH)) || uint32_t(h.strucLength) > length) return false;
  if (h.recsPresent <= 0 || h.recsPresent > kMaxRecords) return false;
  const uint64_t end = uint64_t(h.strucLength);
  // Offset plus count times record length is summed in 64 bits. Two object records at offset 48
  // end at 48 + 2 × 96 = 240, so strucLength must be at least 240.
  const uint64_t count = uint64_t(h.recsPresent);
  if (h.objectRecOffset < int32_t(sizeof(XKDH)) ||
      uint64_t(h.objectRecOffset) + count * kObjectRecordLength > end)
    return false;
  // An unknown field bit would make the record length, and so the place of every later record,
  // uncertain.
  if (h.putMsgRecFields & ~(XKPMRF_MSG_ID | XKPMRF_CORREL_ID | XKPMRF_GROUP_ID |
                            XKPMRF_FEEDBACK | XKPMRF_ACCOUNTING_TOKEN))
    return false;
  out.putMsgRecordLength = putMsgRecordLength(h.putMsgRecFields);
  out.putMsgRecords = nullptr;
  if (out.putMsgRecordLength > 0) {
    if (h.putMsgRecOffset < int32_t(sizeof(XKDH)) ||
        uint64_t(h.putMsgRecOffset) + count * out.putMsgRecordLength > end)
      return false;
    out.putMsgRecords = bytes + h.putMsgRecOffset;
  }
  out.objectRecords = bytes + h.objectRecOffset;
  out.count = uint32_t(h.recsPresent);
  return true;
}

// The result points into data itself, so a caller that writes through it changes the message in
// place.
uint8_t* extensionGroupId(uint8_t* data, uint32_t length) {
  if (length < sizeof(XKMDE) || std::memcmp(data, "MDE ", 4) != 0) return nullptr;
  int32_t strucLength;
  std::memcpy(&strucLength, data + offsetof(XKMDE, strucLength), sizeof strucLength);
  if (strucLength < int32_t(sizeof(XKMDE)) || uint32_t(strucLength) > length) return nullptr;
  return data + offsetof(XKMDE, groupId);
}

// Walks the packed fields in the order putMsgRecordLength counts them; an absent field stays null.
// The index is not checked and must be below count. With message id and feedback, the feedback of
// record 2 is at 2 × 28 + 24 = 80.
PutMsgRecord recordFields(const DistHeader& h, uint32_t index) {
  PutMsgRecord r;
  if (h.putMsgRecords == nullptr) return r;
  const uint8_t* p = h.putMsgRecords + size_t(index) * h.putMsgRecordLength;
  const int32_t f = h.header.putMsgRecFields;
  if (f & XKPMRF_MSG_ID) r.messageId = p, p += 24;
  if (f & XKPMRF_CORREL_ID) r.correlationId = p, p += 24;
  if (f & XKPMRF_GROUP_ID) r.groupId = p, p += 24;
  if (f & XKPMRF_FEEDBACK) r.feedback = p, p += 4;
  if (f & XKPMRF_ACCOUNTING_TOKEN) r.accountingToken = p;
  return r;
}

}  // namespace xk::lists
