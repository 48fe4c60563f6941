// Fuzzes the serving side's relocation of a safe-mode request: any bytes as a request block
// against a cache in private memory. A block that is taken must give addresses that all lie
// inside the block or the cache; they are read through here, so that an over-read shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache_access.h"
#include "workload.h"

namespace {

constexpr uint32_t kCacheBytes = 64 * 1024;

volatile uint8_t g_sink;

void touch(const void* p, size_t n) {
  for (size_t i = 0; i < n; ++i) g_sink = static_cast<const uint8_t*>(p)[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xk::cache;
  static std::vector<uint32_t> cache(kCacheBytes / 4);
  auto* header = reinterpret_cast<CacheHeader*>(cache.data());
  initHeader(header, kCacheBytes, 7);
  uint32_t blockSize = uint32_t((size + 255) / 256 * 256);
  if (blockSize < xk::workload::kRequestFixed) blockSize = 768;
  std::vector<uint8_t> block(blockSize, 0);
  std::memcpy(block.data(), data, size);
  auto* r = reinterpret_cast<RFXWLMRQ*>(block.data());
  uint32_t capacity = (blockSize - xk::workload::kRequestFixed) / 8;
  std::vector<void*> destinations(capacity), queues(capacity);
  XKWXP native{};
  if (rfxFixupWLMParms(r, blockSize, header, &native, destinations.data(), queues.data(),
                       capacity) != 0)
    return 0;
  if (native.MsgDescPtr != nullptr) touch(native.MsgDescPtr, sizeof(XKMD));
  if (native.MsgBufferPtr != nullptr) touch(native.MsgBufferPtr, size_t(native.MsgLength));
  for (int32_t i = 0; i < native.DestinationCount; ++i) {
    touch(native.DestinationArrayPtr[i], kClqmgrFixedLength);
    if (native.QArrayPtr != nullptr) touch(native.QArrayPtr[i], sizeof(ClqRecord));
  }
  return 0;
}
