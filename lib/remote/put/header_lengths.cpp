// The lengths of the chained headers ("XKH..." formats) at the front of a message's data.
#include <cstring>

#include "byte_codec.h"
#include "code_conversion.h"
#include "cs_control.h"
#include "function_ids.h"
#include "put.h"
#include "trace.h"
#include "xkc.h"

namespace {

constexpr uint32_t kDefaultProcessCcsid = 850;
// Eye-catcher, version, length, encoding, character set and format: what every chained header
// begins with.
constexpr uint32_t kChainedFixedPart = 28;
constexpr uint32_t kLengthOffset = 8, kEncodingOffset = 12, kCcsidOffset = 16, kFormatOffset = 20;
constexpr int32_t kCcsidInherit = -2;

uint32_t processCcsid() {
  uint32_t ccsid = CSCtrl != nullptr ? CSCtrl->xihProcessCCSID : 0;
  return ccsid != 0 ? ccsid : kDefaultProcessCcsid;
}

// Integers of the header are reversed unless its encoding's integer part is 0 or 2.
uint32_t headerWord(const uint8_t* p, int32_t encoding) {
  int32_t integers = encoding & 0x0F;
  return integers == 0 || integers == 2 ? xk::load_le32(p) : xk::load_be32(p);
}

}  // namespace

XCS_BEGIN_C

xecReturnCode GetXKHdrsLen(RWRK*, const XKMD* md, const uint8_t* data, uint32_t length,
                           uint32_t* headerLength) {
  uint32_t total = *headerLength;
  if (total >= length) {
    *headerLength = length;
    return 0;
  }
  char format[XK_FORMAT_LENGTH];
  std::memcpy(format, md->format, sizeof format);
  int32_t encoding = md->encoding;
  int32_t ccsid = md->characterSet;
  // The headers are at the front of the data; what the caller counts already (the first 100
  // bytes of an exception report) only shortens what they may take.
  uint32_t remaining = length - total;
  uint32_t position = 0;
  while (std::memcmp(format, "XKH", 3) == 0) {
    const uint8_t* header = data + position;
    uint32_t structLength = remaining >= kChainedFixedPart
                                ? headerWord(header + kLengthOffset, encoding)
                                : 0;
    if (structLength < kChainedFixedPart || structLength >= remaining) {
      *headerLength = length;
      return 0;
    }
    remaining -= structLength;
    position += structLength;
    total += structLength;
    std::memcpy(format, header + kFormatOffset, sizeof format);
    if (ccsid != 0 && uint32_t(ccsid) != processCcsid()) {
      char converted[XK_FORMAT_LENGTH];
      uint32_t room = sizeof converted;
      if (xcsConvertString(uint32_t(ccsid), processCcsid(), format, sizeof format, converted,
                           &room, 0) == 0 && room == sizeof converted)
        std::memcpy(format, converted, sizeof format);
    }
    int32_t nextCcsid = int32_t(headerWord(header + kCcsidOffset, encoding));
    int32_t nextEncoding = int32_t(headerWord(header + kEncodingOffset, encoding));
    if (nextCcsid != kCcsidInherit) ccsid = nextCcsid;
    encoding = nextEncoding;
  }
  *headerLength = total;
  return 0;
}

XCS_END_C
