// Trigger message reader over arbitrary bytes: it takes a message only when the whole
// structure is there with its eye-catcher.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "initiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XKTM tm;
  if (!xk::control::readTriggerMessage(bytes.data(), bytes.size(), tm)) return 0;
  if (size < sizeof tm || std::memcmp(tm.eyeCatcher, XKTM_STRUC_ID, 4) != 0) abort();
  if (std::memcmp(tm.queueName, bytes.data() + offsetof(XKTM, queueName), 48) != 0) abort();
  return 0;
}
