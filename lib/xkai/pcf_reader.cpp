// The checked reader of command-format messages.
#include "pcf_reader.h"

#include <cstring>

namespace xk::pcf {
namespace {

// Walks a message from front to back: header checks the fixed header and sets offset_ to the first
// parameter, then next checks one whole structure before moving offset_ past it. header must
// succeed before next is called. A refused structure leaves offset_ in place with start_ on it, so
// that a report can show it. The values handed out point into the message, which must outlive
// them.
constexpr size_t kTypeAndLength = 8;

size_t fixedLength(int32_t type) {
  switch (type) {
    case XKCFT_INTEGER: return XKCFIN_STRUC_LENGTH;
    case XKCFT_STRING: return XKCFST_STRUC_LENGTH_FIXED;
    case XKCFT_INTEGER_LIST: return XKCFIL_STRUC_LENGTH_FIXED;
    case XKCFT_STRING_LIST: return XKCFSL_STRUC_LENGTH_FIXED;
    default: return 0;
  }
}

}  // namespace

size_t reportedLength(int32_t type) {
  // The 12 bytes of an integer structure end before its value.
  return type == XKCFT_INTEGER ? 12 : fixedLength(type);
}

// The caller must have checked that 4 bytes lie at offset; the copy allows any alignment.
int32_t Reader::word(size_t offset) const {
  int32_t v;
  std::memcpy(&v, message_ + offset, sizeof v);
  return v;
}

bool Reader::header(XKCFH& header) {
  start_ = 0;
  if (length_ < sizeof header) return false;
  std::memcpy(&header, message_, sizeof header);
  offset_ = sizeof header;
  return header.StrucLength == XKCFH_STRUC_LENGTH && header.Version == XKCFH_VERSION_1 &&
         header.ParameterCount >= 0;
}

bool Reader::next(Parameter& p) {
  start_ = offset_;
  // Cannot wrap, because offset_ moves only by lengths already found to fit.
  const size_t left = length_ - offset_;
  if (left < kTypeAndLength) return false;
  p = Parameter{word(offset_), word(offset_ + 4), 0, 0, 1, 0, nullptr};
  const size_t fixed = fixedLength(p.type);
  if (fixed == 0 || p.strucLength < 0 || size_t(p.strucLength) > left ||
      size_t(p.strucLength) < fixed || p.strucLength % 4 != 0)
    return false;
  p.parameter = word(offset_ + 8);
  p.values = message_ + offset_ + fixed;
  int64_t valueBytes = 0;
  switch (p.type) {
    case XKCFT_INTEGER:
      // An integer has no variable part, so its length must match exactly.
      if (p.strucLength != XKCFIN_STRUC_LENGTH) return false;
      p.values = message_ + offset_ + offsetof(XKCFIN, Value);
      break;
    case XKCFT_STRING:
      p.ccsid = word(offset_ + offsetof(XKCFST, CodedCharSetId));
      p.stringLength = word(offset_ + offsetof(XKCFST, StringLength));
      valueBytes = p.stringLength;
      break;
    case XKCFT_INTEGER_LIST:
      p.count = word(offset_ + offsetof(XKCFIL, Count));
      valueBytes = int64_t(p.count) * 4;
      break;
    case XKCFT_STRING_LIST:
      p.ccsid = word(offset_ + offsetof(XKCFSL, CodedCharSetId));
      p.count = word(offset_ + offsetof(XKCFSL, Count));
      p.stringLength = word(offset_ + offsetof(XKCFSL, StringLength));
      valueBytes = int64_t(p.count) * p.stringLength;
      break;
  }
  // Products of two 32-bit fields are taken in 64 bits; a list of empty strings could
  // otherwise declare billions of values in a few bytes.
  if (p.count < 0 || p.stringLength < 0 || int64_t(fixed) + valueBytes > p.strucLength ||
      size_t(p.count) > length_)
    return false;
  // Moves by the declared length, not by the bytes of the values, so padding after them is
  // skipped.
  offset_ += size_t(p.strucLength);
  return true;
}

}  // namespace xk::pcf
