// The client request engine reading the reply segments of a queuing call, of any content:
// CONN, OPEN, GET, PUT, PUT1, INQ, SET and CMIT with the caller's records and buffers of their
// own sizes. Every length and offset of a reply is checked against the segment received, and
// the caller's storage is written only within the sizes it gave. The first byte picks the
// call; the rest is a list of reply segments ("u16 length, segment" each).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "call_channel.h"
#include "fuzz_input.h"
#include "channel_context.h"
#include "make_call.h"
#include "return_codes.h"
#include "segment_header.h"
#include "xkc.h"

namespace {

// Answers every receive with the next segment of the input, each in a buffer of its own
// exact size; the requests sent are dropped.
class ReplayChannel : public xk::call::CallChannel {
 public:
  ReplayChannel(const uint8_t* p, size_t n) {
    session_.sessionFlags = rriSESSION_VERSION2_STRUCTURES;
    for (auto& piece : xk::fuzz::lengthPrefixedPieces(p, n)) replies_.push_back(std::move(piece));
  }
  RSES* session() override { return &session_; }
  uint32_t transmissionSize() const override { return 32768; }
  uint8_t protocolLevel() const override { return 5; }
  uint16_t ccsid() const override { return 819; }
  uint32_t maxMessageLength() const override { return 4194304; }
  void allowVersion2Structures() override {}
  xecReturnCode allocSendBuffer(uint32_t length, uint8_t** buffer) override {
    *buffer = new uint8_t[length];
    return 0;
  }
  void freeSendBuffer(uint8_t* buffer) override { delete[] buffer; }
  xecReturnCode send(uint8_t*, uint32_t) override { return 0; }
  xecReturnCode receive(uint8_t** segment, uint32_t* length) override {
    if (replies_.empty()) return rrcE_BAD_PARAMETER;  // the partner sent nothing more
    std::vector<uint8_t>& next = replies_.front();
    *length = uint32_t(next.size());
    *segment = new uint8_t[next.size()];
    if (!next.empty()) std::memcpy(*segment, next.data(), next.size());
    replies_.pop_front();
    return 0;
  }
  void releaseReceived(uint8_t* segment) override { delete[] segment; }
  xecReturnCode echoHeartbeat(uint8_t*) override { return 0; }
  void setWaiting(bool) override {}
  xecReturnCode protocolError(uint8_t) override { return rrcE_PROTOCOL_ERROR; }

 private:
  RSES session_{};
  std::deque<std::vector<uint8_t>> replies_;
};

constexpr uint8_t kCalls[] = {rriSEG_CLIENT_CONN, rriSEG_CLIENT_OPEN, rriSEG_CLIENT_GET,
                              rriSEG_CLIENT_PUT,  rriSEG_CLIENT_PUT1, rriSEG_CLIENT_INQ,
                              rriSEG_CLIENT_SET,  rriSEG_CLIENT_CMIT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t call = kCalls[data[0] % sizeof kCalls];
  ReplayChannel channel(data + 1, size - 1);
  XKOD od = XKOD_DEFAULT;
  XKMD md = XKMD_DEFAULT;
  XKGMO gmo = XKGMO_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  char qmgr[48];
  std::memset(qmgr, ' ', sizeof qmgr);
  std::vector<uint8_t> buffer(data[0] >> 3);  // 0 to 31 bytes, exact
  int32_t bufferLength = int32_t(buffer.size()), dataLength = 0, options = 0;
  int32_t selectors[3] = {13, 2015, 2016};
  int32_t ints[2] = {}, selectorCount = 3, intCount = 2, charLength = 16;
  char chars[16];
  xk::call::CallArgs a;
  switch (call) {
    case rriSEG_CLIENT_CONN:
      a.p7 = qmgr, a.p11 = &options;
      break;
    case rriSEG_CLIENT_OPEN:
      a.p7 = &od, a.p11 = &options;
      break;
    case rriSEG_CLIENT_GET:
      a.p8 = &md, a.p9 = &gmo, a.p10 = buffer.data(), a.p11 = &bufferLength, a.p12 = &dataLength;
      break;
    case rriSEG_CLIENT_PUT:
    case rriSEG_CLIENT_PUT1:
      if (call == rriSEG_CLIENT_PUT1) a.p7 = &od;
      a.p8 = &md, a.p9 = &pmo, a.p10 = buffer.data(), a.p11 = &bufferLength;
      break;
    case rriSEG_CLIENT_INQ:
    case rriSEG_CLIENT_SET:
      a.p7 = selectors, a.p8 = ints, a.p9 = chars;
      a.p11 = &selectorCount, a.p12 = &intCount, a.p13 = &charLength;
      break;
    default:
      break;
  }
  int32_t hobj = 1, cc = 0, reason = 0;
  xk::call::runCall(channel, call, &hobj, &cc, &reason, a);
  return 0;
}
