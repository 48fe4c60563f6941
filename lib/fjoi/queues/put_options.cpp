// The put-message options and the put-message and response records of a list put.
#include <cstring>
#include <mutex>

#include "fields.h"
#include "fjo_storage.h"
#include "object_support.h"
#include "queue_list.h"

// The version-2 options in their application form, with real record pointers.
static_assert(sizeof(XKPMO) == XKPMO_LENGTH_2);

namespace {

// Holds the options of a put and the two record arrays that a put to a list needs: one carrying
// message fields per member, one receiving result codes. The bits in putMsgRecordFields decide
// which fields a record has, and allocation, writing and reading all work out the layout from
// them, so the bits must stay the same from allocateRecords to freeRecords. The arrays belong to
// the FjoPmo that allocated them and are not passed on by copying.
constexpr int32_t kSyncPoint = 0x2;
constexpr int32_t kNoSyncPoint = 0x4;
constexpr int32_t kNewMessageId = 0x40;
constexpr int32_t kNewCorrelationId = 0x80;
constexpr int32_t kGroupAndSegmentFlags = 0x1F;

// The fields of a put-message record in their order, by their putMsgRecordFields bit.
struct RecordField {
  int32_t bit;
  unsigned int width;
};
// The order of this table is the order of fields inside a record; a field whose bit is off takes
// no room, and later ones move up.
constexpr RecordField kFields[] = {{XKPMRF_MSG_ID, XK_MSG_ID_LENGTH},
                                   {XKPMRF_CORREL_ID, XK_CORREL_ID_LENGTH},
                                   {XKPMRF_GROUP_ID, XK_GROUP_ID_LENGTH},
                                   {XKPMRF_FEEDBACK, 4},
                                   {XKPMRF_ACCOUNTING_TOKEN, XK_ACCOUNTING_TOKEN_LENGTH}};

// The template is built once, even when several threads construct their first options together,
// and is then copied into each new FjoPmo.
const XKPMO& defaultOptions() {
  static std::once_flag gbDefaultPmoInitialised;
  static XKPMO gxkpmoDefault;
  std::call_once(gbDefaultPmoInitialised, [] {
    std::memset(&gxkpmoDefault, 0, sizeof gxkpmoDefault);
    std::memcpy(gxkpmoDefault.eyeCatcher, XKPMO_STRUC_ID, 4);
    gxkpmoDefault.version = XKPMO_VERSION_1;
    gxkpmoDefault.timeout = -1;
  });
  return gxkpmoDefault;
}

// A value of any other length becomes zero bytes instead of being cut or read past its end.
void copyBinary(uint8_t* to, const FjoBin& value, unsigned int width) {
  if (value.dataLength() == width) std::memcpy(to, value.dataPointer(), width);
  else std::memset(to, 0, width);
}

}  // namespace

FjoPmo::FjoPmo() : options_(defaultOptions()) {}

// The record pointers are cleared because two objects holding them would both release the same
// arrays.
FjoPmo::FjoPmo(const FjoPmo& other) : FjoErr(other), options_(other.options_) {
  options_.putMsgRecPtr = nullptr;
  options_.responseRecPtr = nullptr;
  options_.recsPresent = 0;
}

FjoPmo& FjoPmo::operator=(const FjoPmo& other) {
  if (this == &other) return *this;
  FjoErr::operator=(other);
  // Has to run before options_ is overwritten, or the pointers to the arrays held so far would be
  // lost.
  freeRecords();
  context_ = other.context_;
  options_ = other.options_;
  // The records stay with the options that allocated them.
  options_.putMsgRecPtr = nullptr;
  options_.responseRecPtr = nullptr;
  options_.recsPresent = 0;
  return *this;
}

FjoPmo::~FjoPmo() { freeRecords(); }

FjoStr FjoPmo::resolvedQueueName() const {
  return fjo::fieldText(options_.resolvedQueueName, XK_Q_NAME_LENGTH);
}
FjoStr FjoPmo::resolvedQueueManagerName() const {
  return fjo::fieldText(options_.resolvedQueueManagerName, XK_Q_MGR_NAME_LENGTH);
}
bool FjoPmo::syncPointParticipation() const { return (options_.options & kSyncPoint) != 0; }
void FjoPmo::setSyncPointParticipation(const unsigned char participate) {
  // Both bits are cleared first so that exactly one of the pair is set afterwards.
  options_.options &= ~(kSyncPoint | kNoSyncPoint);
  options_.options |= participate ? kSyncPoint : kNoSyncPoint;
}

unsigned int FjoPmo::recordLength() const {
  unsigned int length = 0;
  for (const RecordField& f : kFields)
    if (options_.putMsgRecordFields & f.bit) length += f.width;
  return length;
}

// The two arrays are independent: with no record fields chosen the record length is 0 and just the
// responses are allocated. A count below 1 frees the old arrays and succeeds.
bool FjoPmo::allocateRecords(const int count, const unsigned char withResponses) {
  freeRecords();
  if (count < 1) return true;
  size_t recordBytes = 0, responseBytes = 0;
  bool sized = fjo::arraySize(count, recordLength(), recordBytes) &&
               fjo::arraySize(count, XKRR_LENGTH, responseBytes);
  uint8_t* records = nullptr;
  XKRR* responses = nullptr;
  bool allocated = sized;
  if (sized && recordBytes != 0) {
    records = static_cast<uint8_t*>(fjo::allocate(recordBytes));
    allocated = records != nullptr;
  }
  if (allocated && withResponses) {
    responses = static_cast<XKRR*>(fjo::allocate(responseBytes));
    allocated = responses != nullptr;
  }
  if (!allocated) {
    // Covers the case where the records were obtained but the responses were not.
    fjo::release(records);
    return failed("FjoPutMessageOptions::allocateRecords (error): storage not available",
                  XKRC_STORAGE_NOT_AVAILABLE);
  }
  if (records != nullptr) std::memset(records, 0, recordBytes);
  if (responses != nullptr) std::memset(responses, 0, responseBytes);
  options_.putMsgRecPtr = records;
  options_.responseRecPtr = responses;
  // With neither array present the count stays 0, as freeRecords left it.
  if (records != nullptr || responses != nullptr) options_.recsPresent = count;
  return true;
}

void FjoPmo::freeRecords() {
  fjo::release(options_.putMsgRecPtr);
  fjo::release(options_.responseRecPtr);
  options_.putMsgRecPtr = nullptr;
  options_.responseRecPtr = nullptr;
  options_.recsPresent = 0;
}

// With the feedback bit alone a record is 4 bytes long, so index 3 starts at byte 8. Null is
// returned for an index outside 1 to recsPresent, and the callers then do nothing.
uint8_t* FjoPmo::record(int index) const {
  if (options_.putMsgRecPtr == nullptr || index < 1 || index > options_.recsPresent) return nullptr;
  return static_cast<uint8_t*>(options_.putMsgRecPtr) + size_t(index - 1) * recordLength();
}

void FjoPmo::writeRecord(const int index, const FjoMtr& source) {
  uint8_t* at = record(index);
  if (at == nullptr) return;
  for (const RecordField& f : kFields) {
    if ((options_.putMsgRecordFields & f.bit) == 0) continue;
    if (f.bit == XKPMRF_MSG_ID) copyBinary(at, source.messageId(), f.width);
    else if (f.bit == XKPMRF_CORREL_ID) copyBinary(at, source.correlationId(), f.width);
    else if (f.bit == XKPMRF_GROUP_ID) copyBinary(at, source.groupId(), f.width);
    else if (f.bit == XKPMRF_ACCOUNTING_TOKEN) copyBinary(at, source.accountingToken(), f.width);
    else {
      int32_t feedback = int32_t(source.feedback());
      // Copied bytewise, as the records are a plain byte array whose fields need not be aligned
      // for an int32_t.
      std::memcpy(at, &feedback, sizeof feedback);
    }
    at += f.width;
  }
}

// Just the three identifiers are taken back into the target; feedback and accounting token are
// stepped over.
void FjoPmo::readRecord(const int index, FjoMtr& target) {
  const uint8_t* at = record(index);
  if (at == nullptr) return;
  for (const RecordField& f : kFields) {
    if ((options_.putMsgRecordFields & f.bit) == 0) continue;
    if (f.bit == XKPMRF_MSG_ID) target.setMessageId(at);
    else if (f.bit == XKPMRF_CORREL_ID) target.setCorrelationId(at);
    else if (f.bit == XKPMRF_GROUP_ID) target.setGroupId(at);
    at += f.width;
  }
}

void FjoPmo::readResponse(const int index, FjoErr& target) {
  if (options_.responseRecPtr == nullptr || index < 1 || index > options_.recsPresent) return;
  const XKRR& response = options_.responseRecPtr[index - 1];
  setErrorCodesOf(target, response.completionCode, response.reason);
}

// When new identifiers are asked for, each member's record needs a field to receive its own. Bits
// are added and not removed, so fields the application chose remain. Any of the low five message
// flags brings in the group identifier.
void ensureNewIdsReturned(const FjoMsg& message, FjoPmo& options) {
  XKPMO& pmo = options.options();
  if (pmo.options & kNewMessageId) pmo.putMsgRecordFields |= XKPMRF_MSG_ID;
  if (pmo.options & kNewCorrelationId) pmo.putMsgRecordFields |= XKPMRF_CORREL_ID;
  if (message.descriptor().messageFlags & kGroupAndSegmentFlags)
    pmo.putMsgRecordFields |= XKPMRF_GROUP_ID;
}
