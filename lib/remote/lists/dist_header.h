/* Internal header of the message channel agent: the distribution header "DH  " (format
 * "XKHDIST ") that a distribution-list message carries after its transmission header and
 * descriptor, with its object records and put-message records, and the message descriptor
 * extension "MDE " (format "XKHMDE  ") that may begin the data. Integers in the machine's byte
 * order; every count, length and offset is checked against the bytes present before use. */
#ifndef XK_REMOTE_DIST_HEADER_H
#define XK_REMOTE_DIST_HEADER_H

#include <cstddef>
#include <cstdint>

namespace xk::lists {

struct XKDH {
  char eyeCatcher[4];  // "DH  "
  int32_t version;     // 1
  int32_t strucLength; // the header with its records
  int32_t encoding;    // of the data after the header
  int32_t characterSet;
  char format[8];
  int32_t flags;       // 1: the destinations get new message identifiers
  int32_t putMsgRecFields;
  int32_t recsPresent;
  int32_t objectRecOffset;  // from the header's start
  int32_t putMsgRecOffset;
};
static_assert(sizeof(XKDH) == 48 && offsetof(XKDH, flags) == 28 &&
              offsetof(XKDH, putMsgRecOffset) == 44);

struct XKMDE {
  char eyeCatcher[4];  // "MDE "
  int32_t version;     // 2
  int32_t strucLength;
  int32_t encoding;
  int32_t characterSet;
  char format[8];
  int32_t flags;
  uint8_t groupId[24];
  int32_t messageSequenceNumber;
  int32_t offset;
  int32_t messageFlags;
  int32_t originalLength;
};
static_assert(sizeof(XKMDE) == 72 && offsetof(XKMDE, groupId) == 32);

inline constexpr char kDistFormat[] = "XKHDIST ";
inline constexpr char kMdeFormat[] = "XKHMDE  ";
inline constexpr int32_t kNewMsgIds = 1;
inline constexpr uint32_t kObjectRecordLength = 96;
// A list larger than this is refused as damaged, whatever its header says.
inline constexpr int32_t kMaxRecords = 1 << 20;

// A distribution header found valid in the bytes given: the header and where its records sit.
struct DistHeader {
  XKDH header;
  const uint8_t* objectRecords;   // recsPresent × 96
  const uint8_t* putMsgRecords;   // recsPresent × putMsgRecordLength, null with no fields
  uint32_t putMsgRecordLength;
  uint32_t count;
};

// Length of a put-message record of the fields.
uint32_t putMsgRecordLength(int32_t fields);
// Reads the header at the start of the bytes; false (the message is damaged: 2135) unless its
// eye-catcher, version, length, count, offsets and record length all fit them.
bool readDistHeader(const uint8_t* bytes, uint32_t length, DistHeader& out);
// The descriptor extension that begins the data, when its length fits them; else null.
uint8_t* extensionGroupId(uint8_t* data, uint32_t length);

// The fields of one put-message record.
struct PutMsgRecord {
  const uint8_t* messageId = nullptr;
  const uint8_t* correlationId = nullptr;
  const uint8_t* groupId = nullptr;
  const uint8_t* feedback = nullptr;
  const uint8_t* accountingToken = nullptr;
};
PutMsgRecord recordFields(const DistHeader& h, uint32_t index);

}  // namespace xk::lists

#endif
