// The TCP module's segment receive over a stream that carries any bytes and then ends: whole
// segments come back in buffers of their own length, and no claimed length makes it read,
// allocate or write beyond what it should.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conversation.h"
#include "error_block.h"
#include "tcp_conversation.h"

namespace {
// Inputs up to this size fit the stream's buffer, so the writer never waits for the reader.
constexpr size_t kLargestInput = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestInput) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  int buffer = int(2 * kLargestInput);
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (size > 0 && send(ends[1], data, size, MSG_NOSIGNAL) != ssize_t(size)) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  close(ends[1]);

  RERR block = {};
  std::memcpy(block.eyeCatcher, RERR_EYECATCHER, 4);
  CONV conv = {};
  std::memcpy(conv.eyeCatcher, CONV_EYECATCHER, 4);
  conv.protocol = ccxTRANSPORT_TCP;
  conv.errorBlock = &block;
  conv.maxSegmentLength = 32766;
  std::memset(conv.partnerAddress, ' ', ccxCONNECTION_NAME_SIZE);
  conv.ops.AllocMem = cciTcpAllocMem;
  conv.ops.FreeMem = cciTcpFreeMem;
  conv.socket = ends[0];
  for (;;) {
    uint32_t length = 0;
    uint8_t* segment = nullptr;
    int32_t retry = 0;
    block.reason = 0;
    if (cciTcpReceive(&conv, &length, &segment, &retry) != 0) break;
    // Every byte of the segment was received: reading all of them is safe.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = sum + segment[i];
    ccxFreeMem(&conv, segment);
  }
  if (conv.cachedBuffer != nullptr) cciTcpFreeMem(&conv, conv.cachedBuffer);
  close(ends[0]);
  return 0;
}
