// Sync record conversion over arbitrary stored records: the converted record stays inside the
// buffer and its lengths agree with it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sync_convert.h"
#include "sync_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 70000) return 0;
  // The first byte sets the room left after the record.
  const uint32_t spare = data[0];
  std::vector<uint8_t> buffer(data + 1, data + size);
  const uint32_t present = uint32_t(buffer.size());
  buffer.resize(present + spare);
  uint32_t length = 0;
  xecReturnCode rc = xk::sync::convertSyncRecord(
      buffer.data(), present, uint32_t(buffer.size()), &length,
      [](const char*, int32_t& type) -> xecReturnCode {
        type = 1;
        return 0;
      });
  if (rc == 0) {
    xk::sync::SyncRecord r;
    if (length > buffer.size() || length < sizeof r) abort();
    std::memcpy(&r, buffer.data(), sizeof r);
    if (r.length != length || uint32_t(r.msgidsLength) + xk::sync::kRecordLength != length) abort();
  }
  return 0;
}
