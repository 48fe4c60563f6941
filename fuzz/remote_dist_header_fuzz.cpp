// Distribution header reader over arbitrary bytes: a header it accepts has every record
// inside the bytes given, and a descriptor extension it finds fits them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dist_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  xk::lists::DistHeader h;
  if (xk::lists::readDistHeader(bytes.data(), uint32_t(bytes.size()), h)) {
    const uint8_t* end = bytes.data() + bytes.size();
    if (h.objectRecords + size_t(h.count) * xk::lists::kObjectRecordLength > end) abort();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < h.count; ++i) {
      xk::lists::PutMsgRecord r = xk::lists::recordFields(h, i);
      for (const uint8_t* f : {r.messageId, r.correlationId, r.groupId, r.accountingToken})
        if (f != nullptr) sum += f[0];
    }
    (void)sum;
    if (h.putMsgRecords && h.putMsgRecords + size_t(h.count) * h.putMsgRecordLength > end) abort();
  }
  if (uint8_t* group = xk::lists::extensionGroupId(bytes.data(), uint32_t(bytes.size()))) {
    if (group + 24 > bytes.data() + bytes.size()) abort();
  }
  return 0;
}
