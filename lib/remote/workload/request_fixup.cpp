// The serving side of a safe-mode request: the shared block is checked against its own size
// before anything in it is followed, and the exit gets a native parameter block whose
// addresses lie in the reader's own mappings.
#include <cstring>

#include "cache_access.h"
#include "return_codes.h"
#include "trace.h"
#include "workload.h"

using namespace xk::workload;

namespace {

// The sums run in 64 bits, since 32-bit counts read from the block could wrap and pass. Each
// destination is charged 8 bytes, an offset in each of two arrays, even when no queues were
// copied. Three destinations and 100 bytes of data need 680 + 24 + 100 = 804, so the smallest size
// that passes is 1024.
bool blockHoldsTogether(const RFXWLMRQ* r, uint32_t size, uint32_t capacity) {
  if (std::memcmp(r->eye, "ZLWR", 4) != 0 || size < kRequestFixed || r->size != size ||
      size % kRequestRound != 0)
    return false;
  const RFXWLMXP& x = r->parameters;
  uint64_t arrays = 8ull * x.DestinationCount;
  uint64_t data = r->dataCopied ? uint64_t(x.MsgLength) : 0;
  return r->descriptorCopied <= 1 && r->dataCopied <= 1 && r->queuesCopied <= 1 &&
         x.DestinationCount <= capacity && kRequestFixed + arrays + data <= size;
}

// The record at a cache offset, when one of length bytes fits in the cache.
void* record(const void* cache, uint32_t offset, uint32_t length) {
  const auto* header = static_cast<const xk::cache::CacheHeader*>(cache);
  // In 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass. An offset inside
  // the cache header, 0 included, names no record.
  if (offset < sizeof(xk::cache::CacheHeader) || uint64_t(offset) + length > header->size)
    return nullptr;
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(cache)) + offset;
}

}  // namespace

XCS_BEGIN_C

xecReturnCode rfxFixupWLMParms(RFXWLMRQ* request, uint32_t size, const void* cache,
                               XKWXP* native, void** destinations, void** queues,
                               uint32_t capacity) {
  xk::FunctionTrace trace(xk::fn::rfxFixUpWLMParms);
  if (!blockHoldsTogether(request, size, capacity) || cache == nullptr)
    return trace.exit(rrcE_BAD_PARAMETER);
  auto* bytes = reinterpret_cast<uint8_t*>(request);
  const RFXWLMXP& x = request->parameters;
  uint32_t count = x.DestinationCount;
  const auto* array = reinterpret_cast<const uint32_t*>(bytes + kRequestFixed);
  for (uint32_t i = 0; i < count; ++i) {
    destinations[i] = record(cache, array[i], xk::cache::kClqmgrFixedLength);
    if (destinations[i] == nullptr) return trace.exit(rrcE_BAD_PARAMETER);
  }
  bool withQueues = request->queuesCopied && count > 0;
  for (uint32_t i = 0; withQueues && i < count; ++i) {
    // The queue offsets follow all the destination offsets: with count 3, the queue of destination
    // 1 is array[4].
    queues[i] = record(cache, array[count + i], sizeof(xk::cache::ClqRecord));
    if (queues[i] == nullptr) return trace.exit(rrcE_BAD_PARAMETER);
  }
  std::memset(native, 0, sizeof(*native));
  // Up to the first pointer slot, 80 bytes in, this relies on both blocks having the same layout;
  // the pointer slots are set one by one, because the native ones hold addresses.
  std::memcpy(native, &x, offsetof(RFXWLMXP, MsgDescOffset));
  native->MsgDescPtr =
      request->descriptorCopied ? reinterpret_cast<XKMD*>(request->messageDescriptor) : nullptr;
  // Data starts after room for both arrays, at 680 + 24 = 704 for three destinations, whether or
  // not queues were copied.
  native->MsgBufferPtr = request->dataCopied ? bytes + kRequestFixed + 8 * count : nullptr;
  native->MsgLength = request->dataCopied ? int32_t(x.MsgLength) : 0;
  native->MsgBufferLength = int32_t(x.MsgBufferLength);
  std::memcpy(native->Reserved2, x.Reserved2, sizeof(native->Reserved2));
  native->DestinationCount = int32_t(count);
  native->DestinationChosen = x.DestinationChosen;
  native->DestinationArrayPtr = count > 0 ? destinations : nullptr;
  native->QArrayPtr = withQueues ? queues : nullptr;
  request->zero = 0;
  return trace.exit(0);
}

// Anything else the exit changed in its native block is not carried back.
void rfxAnswerWLMParms(RFXWLMRQ* request, const XKWXP* native) {
  RFXWLMXP& x = request->parameters;
  std::memcpy(x.ExitUserArea, native->ExitUserArea, sizeof(x.ExitUserArea));
  x.DestinationChosen = native->DestinationChosen;
  x.ExitResponse = native->ExitResponse;
}

XCS_END_C
