// Sync records of earlier layouts, recognised by where Indoubt and Length sit and by the rule
// Length + 24 = Msgids + size, moved into the current layout.
#include "sync_convert.h"

#include <stdlib.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "byte_codec.h"
#include "function_ids.h"
#include "pvdr.h"
#include "return_codes.h"
#include "sync_record.h"

namespace xk::sync {
namespace {

constexpr uint32_t kLayout1 = 0, kLayout4 = 3, kCurrent = kLayoutCount - 1;
// The word at 336 above this says that the record has its Indoubt there (layouts 1 to 3).
constexpr uint32_t kOldHeadWordLimit = 500;

struct Fields {
  char indoubt = 0;
  bool present = false;  // all three fields lie within the bytes present
  uint16_t length = 0;
  uint16_t msgids = 0;
};

Fields fieldsOf(const uint8_t* p, uint32_t present, const Layout& l) {
  Fields f;
  if (l.indoubt + 1 > present || l.length + 2 > present || l.msgids + 2 > present) return f;
  f.present = true;
  f.indoubt = char(p[l.indoubt]);
  f.length = load_le16(p + l.length);
  f.msgids = load_le16(p + l.msgids);
  return f;
}

bool matches(const Fields& f, const Layout& l) {
  return f.present && (f.indoubt == 'Y' || f.indoubt == 'N') &&
         uint32_t(f.length) + kMsgIdLength == uint32_t(f.msgids) + l.size;
}

// The report of a record that no layout fits, with every layout's view of it.
void reportUnknownLayout(const uint8_t* p, uint32_t present, uint32_t capacity) {
  std::string text;
  char line[64];
  Fields current = fieldsOf(p, present, kLayouts[kCurrent]);
  std::snprintf(line, sizeof line, "Length=%d.", int(current.length));
  text += line;
  std::snprintf(line, sizeof line, "MaxSize=%d.", int(capacity));
  text += line;
  std::snprintf(line, sizeof line, "sizeof(rrxSYNC)=%d.", int(kLegacyRecordSize));
  text += line;
  for (size_t i = 0; i < kLayoutCount; ++i) {
    Fields f = fieldsOf(p, present, kLayouts[i]);
    std::snprintf(line, sizeof line, "v%zu.Indoubt=%c.v%zu.Length=%d.v%zu.Msgids=%d.", i + 1,
                  f.indoubt ? f.indoubt : ' ', i + 1, int(f.length), i + 1, int(f.msgids));
    text += line;
  }
  XMSA inserts = {{'X', 'M', 'S', 'A'}, present, capacity, text.c_str(), nullptr, nullptr};
  xcsDumpList dump{};
  dump.count = 1;
  dump.area[0] = {"sync record", p, present};
  xcsPVDR(xk::fn::ConvertSyncRecord, 1, rrcE_SYNC_FILE_ERROR, inserts, &dump, 0);
}

}  // namespace

xecReturnCode convertSyncRecord(uint8_t* buffer, uint32_t present, uint32_t capacity,
                                uint32_t* length, const ChannelTypeLookup& channelType) {
  if (present > capacity) present = capacity;
  size_t which = kLayoutCount;
  Fields f;
  for (size_t i = 0; i < kLayoutCount && which == kLayoutCount; ++i) {
    f = fieldsOf(buffer, present, kLayouts[i]);
    if (matches(f, kLayouts[i])) which = i;
  }
  bool keepList = true;
  if (which == kLayoutCount) {
    if (getenv("XKSYNCPVDR") != nullptr) {
      reportUnknownLayout(buffer, present, capacity);
      return rrcE_SYNC_FILE_ERROR;
    }
    uint32_t head = present >= 340 ? load_le32(buffer + 336) : 0;
    which = head > kOldHeadWordLimit ? kLayout1 : kLayout4;
    keepList = false;
  }
  const Layout& from = kLayouts[which];
  // The list as far as it is present after the old Msgids field.
  uint32_t listPresent = present > from.msgids + 2 ? present - (from.msgids + 2) : 0;
  // Whole message identifiers only, as many as were stated and came.
  uint32_t list = keepList ? std::min<uint32_t>(f.msgids, listPresent) : 0;
  list -= list % kMsgIdLength;
  uint32_t needed = kRecordLength + list;
  if (needed > capacity) {
    *length = needed;
    return rrcW_TRUNCATED;
  }
  if (which == kCurrent) {
    // Already laid out as now: only the version and the length are set.
    store_le32(buffer + offsetof(SyncRecord, version), kSyncVersion);
    store_le16(buffer + offsetof(SyncRecord, length), uint16_t(needed));
    store_le16(buffer + offsetof(SyncRecord, msgidsLength), uint16_t(list));
    if (present < kRecordLength) std::memset(buffer + present, 0, kRecordLength - present);
    *length = needed;
    return 0;
  }
  std::vector<uint8_t> old(buffer, buffer + present);
  old.resize(std::max<size_t>(present, kRecordLength), 0);
  SyncRecord r{};
  std::memcpy(&r, old.data(), kKeyLength);
  // Layouts 1 to 3 have the 32 bytes from Indoubt on four bytes earlier.
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + 340, old.data() + from.indoubt, 32);
  std::memset(reinterpret_cast<uint8_t*>(&r) + offsetof(SyncRecord, channelType), 0,
              offsetof(SyncRecord, msgidsLength) - offsetof(SyncRecord, channelType));
  int32_t type = 0;
  if (xecReturnCode rc = channelType(r.key.channelName, type)) return rc;
  r.channelType = type;
  r.version = kSyncVersion;
  r.migrated = 0;
  r.msgidsLength = uint16_t(list);
  r.length = uint16_t(needed);
  std::memcpy(buffer, &r, offsetof(SyncRecord, msgids));
  std::memmove(buffer + offsetof(SyncRecord, msgids), old.data() + from.msgids + 2, list);
  if (list < 2) std::memset(buffer + offsetof(SyncRecord, msgids) + list, 0, 2 - list);
  *length = needed;
  return 0;
}

}  // namespace xk::sync
