// The initial-data negotiation over a received initial data of any content, in either byte
// order: only the fields present in the bytes received are read, and applying the answer's
// error flags leaves a proposal that can be encoded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "initial_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const xk::Order order = data[0] & 1 ? xk::Order::big : xk::Order::little;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> segment(data + 1, data + size);
  xk::InitialDataView answer = xk::decodeInitialData(segment.data(), segment.size(), order);
  xk::SessionProposal proposal;
  proposal.transmissionSize = 32768;
  proposal.maxMsgLength = 4194304;
  proposal.batchSize = 50;
  proposal.heartbeatInterval = 300;
  xk::applyAnswer(proposal, answer, data[0] & 2, data[0] & 4);
  const uint8_t identifier[8] = {'I', 'D', ' ', ' ', 0, 0, 0, 0};
  std::vector<uint8_t> out(xk::initialDataLength(proposal.level) + 64);
  xk::encodeInitialData(proposal, identifier, out.data(), out.size());
  return 0;
}
