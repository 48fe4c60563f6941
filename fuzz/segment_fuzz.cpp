// Received segments: the header decoder and the error-data analysis of status and heartbeat
// segments read only the bytes received, whatever they claim.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_context.h"
#include "error_segment.h"
#include "segment_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> segment(data, data + size);
  xk::SegmentHeaderView header;
  xk::decodeSegmentPrefix(segment.data(), segment.size(), header);
  xk::decodeSegmentHeader(segment.data(), segment.size(), header);
  std::vector<uint8_t> entry(2308, 0);
  RSES session = {};
  session.statusEntry = entry.data();
  RWRK context = {};
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  context.session = &session;
  rriAnalyseErrorSegment(&context, uint32_t(segment.size()), segment.data());
  return 0;
}
