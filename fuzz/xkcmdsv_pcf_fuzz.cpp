// The stand-in command server's reader of command messages: any bytes, read within their
// length; what reads cleanly is written again, and when that reads back (a list of empty
// strings may claim more strings than the shorter message written has bytes), it writes the
// same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pcf_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xkcmd::PcfMessage message;
  if (!xkcmd::readPcf(data, size, message)) return 0;
  const std::vector<uint8_t> written = xkcmd::writePcf(message);
  xkcmd::PcfMessage again;
  if (xkcmd::readPcf(written.data(), written.size(), again) &&
      (again.parameters.size() != message.parameters.size() || xkcmd::writePcf(again) != written))
    std::abort();
  return 0;
}
