// Fuzzes the replay of repository-queue entries into a cluster cache: any bytes as the data of
// a checkpoint record, replayed into a cache in private memory while it is being restored (so
// nothing is written back); afterwards the store must still tile and its chains agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache_internal.h"
#include "channel_context.h"

namespace {

constexpr uint32_t kCacheBytes = 1 << 20;
constexpr uint32_t kBuckets = 31;

void buildCache(xk::cache::CacheHandle& h, std::vector<uint32_t>& memory) {
  using namespace xk::cache;
  memory.assign(kCacheBytes / 4, 0);
  auto* c = reinterpret_cast<CacheHeader*>(memory.data());
  initHeader(c, kCacheBytes, kBuckets);
  c->flags = kRestoring;
  std::memset(&h, 0, sizeof(h));
  h.flags = kHoldsMutex;  // the only user: no mutex to take
  h.header = c;
  h.queue = -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint32_t> memory;
  xk::cache::CacheHandle h;
  buildCache(h, memory);
  RWRK context{};
  std::memcpy(context.errorBlock.eyeCatcher, "RERR", 4);
  std::vector<uint8_t> copy(data, data + size);
  xk::cache::replayEntries(&context, h, 0x1, copy.data(), uint32_t(copy.size()));
  if (!xk::cache::checkStore(h).empty()) std::abort();
  return 0;
}
