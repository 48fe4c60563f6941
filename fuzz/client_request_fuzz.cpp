// The client-call server reading a client's request of any content: the first byte chooses
// whether the session allows version-2 structures, the rest is the gathered request from its
// segment header on. Whatever it reads, every array and the message data it points at lie
// inside the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "byte_codec.h"
#include "channel_context.h"
#include "client_request.h"

namespace {

constexpr uint32_t kMaxMsgLength = 4194304;

bool inside(const uint8_t* p, size_t n, const uint8_t* begin, const uint8_t* end) {
  return p == nullptr || (p >= begin && p + n <= end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RSES session = {};
  if (data[0] & 1) session.sessionFlags = rriSESSION_VERSION2_STRUCTURES;
  const uint8_t* request = data + 1;
  const uint32_t length = uint32_t(size - 1);
  const uint32_t callLength = length >= 32 ? xk::load_be32(request + 28) : length;
  xk::server::ClientRequest call;
  const auto result = xk::server::decodeRequest(&session, request, length, callLength,
                                                kMaxMsgLength, call);
  if (result != xk::server::Decoded::ok) return 0;
  const uint8_t* end = request + length;
  if (!inside(call.data, size_t(call.bufferLength), request, end)) std::abort();
  if (!inside(reinterpret_cast<const uint8_t*>(call.charAttrs), size_t(call.charAttrLength),
              request, end))
    std::abort();
  if (call.bufferLength < 0 || call.selectors.size() != size_t(call.selectorCount)) std::abort();
  return 0;
}
