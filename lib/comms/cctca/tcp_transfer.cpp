// Writing and reading whole transmission segments on a TCP conversation.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "pvdr.h"
#include "return_codes.h"
#include "segment_header.h"
#include "tcp_common.h"
#include "tcp_conversation.h"
#include "trace.h"

namespace {

using namespace xk::tcp;

constexpr uint32_t kFirstBuffer = 4094;
constexpr uint32_t kPrefix = 8;  // eye-catcher and length
constexpr uint32_t kBadHeaderProbe = 51;
constexpr uint32_t kTraceReceived = 300;
constexpr uint32_t kTraceSent = 301;

enum class ReadResult { done, closed, failed };

// The socket carries the conversation's receive time-out itself, so that a read takes bytes
// that are there at once and waits only when there are none.
bool applyTimeout(CONV* conv, int& error) {
  if (conv->socketTimeout == conv->receiveTimeout) return true;
  struct timeval limit = {conv->receiveTimeout > 0 ? conv->receiveTimeout : 0, 0};
  if (setsockopt(conv->socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    error = errno;
    return false;
  }
  conv->socketTimeout = conv->receiveTimeout;
  return true;
}

ReadResult timedOut(CONV* conv) {
  char partner[ccxPARTNER_ADDRESS_SIZE];
  partnerText(conv, partner);
  xtr_parms("Aborting connection %d to %.32s after %lu seconds", conv->socket, partner,
            (unsigned long)conv->receiveTimeout);
  return ReadResult::closed;
}

// One read of at most room bytes into buffer, retried when a signal cut it short.
ReadResult readSome(CONV* conv, uint8_t* buffer, uint32_t room, uint32_t& got, int& error) {
  for (;;) {
    ssize_t n = recv(conv->socket, buffer, room, 0);
    if (n > 0) {
      got = uint32_t(n);
      return ReadResult::done;
    }
    if (n == 0) return ReadResult::closed;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && conv->receiveTimeout > 0)
      return timedOut(conv);
    error = errno;
    return ReadResult::failed;
  }
}

// Reads exactly count bytes from the socket.
ReadResult readn(CONV* conv, uint8_t* buffer, uint32_t count, int& error) {
  for (uint32_t got = 0, n = 0; got < count; got += n) {
    ReadResult r = readSome(conv, buffer + got, count - got, n, error);
    if (r != ReadResult::done) return r;
  }
  return ReadResult::done;
}

// Makes the read-ahead hold at least a segment's prefix: a short segment usually arrives
// whole with the read that brings its prefix, and so does a short one behind it.
ReadResult readPrefix(CONV* conv, int& error) {
  uint32_t held = conv->readAheadEnd - conv->readAheadStart;
  memmove(conv->readAhead, conv->readAhead + conv->readAheadStart, held);
  conv->readAheadStart = 0;
  conv->readAheadEnd = held;
  while (conv->readAheadEnd < kPrefix) {
    uint32_t n = 0;
    ReadResult r = readSome(conv, conv->readAhead + conv->readAheadEnd,
                            ccxREAD_AHEAD_SIZE - conv->readAheadEnd, n, error);
    if (r != ReadResult::done) return r;
    conv->readAheadEnd += n;
  }
  return ReadResult::done;
}

// Moves up to count bytes of the read-ahead into buffer; how many it moved.
uint32_t takeReadAhead(CONV* conv, uint8_t* buffer, uint32_t count) {
  uint32_t held = conv->readAheadEnd - conv->readAheadStart;
  uint32_t n = held < count ? held : count;
  memcpy(buffer, conv->readAhead + conv->readAheadStart, n);
  conv->readAheadStart += n;
  return n;
}

xecReturnCode readFailure(CONV* conv, ReadResult result, int error) {
  char partner[ccxPARTNER_ADDRESS_SIZE];
  partnerText(conv, partner);
  if (result == ReadResult::closed) {
    cciReportError(conv, rrcE_CONNECTION_CLOSED, 0, 0, partner, kProtocolName, nullptr);
    return rrcE_CONNECTION_CLOSED;
  }
  cciReportError(conv, rrcE_RECEIVE_FAILED, error, error, partner, kProtocolName, " (read)");
  return rrcE_RECEIVE_FAILED;
}

// A segment whose eye-catcher or length cannot be a segment's is refused before anything is
// allocated for it or read behind its first 8 bytes.
xecReturnCode badHeader(CONV* conv, const uint8_t* prefix) {
  xtr_comm(kTraceReceived, prefix, kPrefix, conv->traceIdentifier);
  char partner[ccxPARTNER_ADDRESS_SIZE];
  partnerText(conv, partner);
  cciReportError(conv, rrcE_BAD_DATA_RECEIVED, 0, 0, partner, kProtocolName, nullptr);
  const RERR* block = conv->errorBlock;
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(block->arith1), uint32_t(block->arith2),
                  block->text1, block->text2, block->text3};
  xcsDumpList* dump = nullptr;
  xcsBuildDumpPtr(&dump, 1, "Dump of Transmission Segment Header", prefix, kPrefix);
  xcsPVDR(xk::fn::cciTcpReceive, kBadHeaderProbe, rrcE_BAD_DATA_RECEIVED, inserts, dump, 0);
  return rrcE_BAD_DATA_RECEIVED;
}

xecReturnCode receive(CONV* conv, uint32_t* length, uint8_t** segment) {
  int error = 0;
  if (!applyTimeout(conv, error)) return readFailure(conv, ReadResult::failed, error);
  ReadResult r = readPrefix(conv, error);
  if (r != ReadResult::done) return readFailure(conv, r, error);
  const uint8_t* prefix = conv->readAhead + conv->readAheadStart;
  xk::SegmentHeaderView header;
  xk::decodeSegmentPrefix(prefix, kPrefix, header);
  if (!header.eyeCatcherValid() || header.length < rriTSH_LENGTH ||
      header.length > conv->maxSegmentLength)
    return badHeader(conv, prefix);

  void* buffer = nullptr;
  if (xecReturnCode rc = ccxAllocMem(conv, 0, kFirstBuffer, &buffer)) return rc;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  if (header.length > kFirstBuffer) {
    // Too long for the first buffer: move to one of the segment's length.
    void* larger = nullptr;
    if (xecReturnCode rc = ccxAllocMem(conv, 0, header.length, &larger)) {
      ccxFreeMem(conv, bytes);
      return rc;
    }
    bytes[0] = '?';
    ccxFreeMem(conv, bytes);
    bytes = static_cast<uint8_t*>(larger);
  }
  uint32_t held = takeReadAhead(conv, bytes, header.length);
  r = readn(conv, bytes + held, header.length - held, error);
  if (r != ReadResult::done) {
    bytes[0] = '?';
    ccxFreeMem(conv, bytes);
    return readFailure(conv, r, error);
  }
  xtr_comm(kTraceReceived, bytes, header.length, conv->traceIdentifier);
  *segment = bytes;
  *length = header.length;
  return 0;
}

}  // namespace

xecReturnCode cciTcpSend(CONV* conv, uint32_t length, uint8_t* segment, int32_t* retry) {
  xk::FunctionTrace trace(xk::fn::cciTcpSend);
  uint32_t sent = 0;
  while (sent < length) {
    ssize_t n = send(conv->socket, segment + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : 0;
      char partner[ccxPARTNER_ADDRESS_SIZE];
      partnerText(conv, partner);
      cciReportError(conv, rrcE_SEND_FAILED, error, error, partner, kProtocolName, "(write)");
      *retry = 1;
      return trace.exit(rrcE_SEND_FAILED);
    }
    sent += uint32_t(n);
  }
  xtr_comm(kTraceSent, segment, length, conv->traceIdentifier);
  return trace.exit(0);
}

xecReturnCode cciTcpReceive(CONV* conv, uint32_t* length, uint8_t** segment, int32_t* retry) {
  xk::FunctionTrace trace(xk::fn::cciTcpReceive);
  *segment = nullptr;
  xecReturnCode rc = receive(conv, length, segment);
  if (rc != 0) *retry = 1;
  return trace.exit(rc);
}
