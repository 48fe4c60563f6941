// The checked writer of command-format messages.
#include "pcf_writer.h"

#include <cstring>

namespace xk::pcf {
namespace {

constexpr size_t roundUp4(size_t n) { return (n + 3) & ~size_t(3); }
constexpr size_t kCountOffset = offsetof(XKCFH, ParameterCount);

}  // namespace

bool Writer::reserve(size_t size) {
  if (!ok_ || size > capacity_ - used_) ok_ = false;
  return ok_;
}

void Writer::countParameter() {
  ++count_;
  if (headerWritten_) std::memcpy(buffer_ + kCountOffset, &count_, sizeof count_);
}

void Writer::header(int32_t type, int32_t command, int32_t compCode, int32_t reason) {
  if (used_ != 0) ok_ = false;  // a header starts a message
  if (!reserve(sizeof(XKCFH))) return;
  const XKCFH h{type, XKCFH_STRUC_LENGTH, XKCFH_VERSION_1, command, 1, XKCFC_LAST,
                compCode, reason, count_};
  std::memcpy(buffer_, &h, sizeof h);
  used_ = sizeof h;
  headerWritten_ = true;
}

void Writer::integer(int32_t parameter, int32_t value) {
  if (!reserve(sizeof(XKCFIN))) return;
  const XKCFIN p{XKCFT_INTEGER, XKCFIN_STRUC_LENGTH, parameter, value};
  std::memcpy(buffer_ + used_, &p, sizeof p);
  used_ += sizeof p;
  countParameter();
}

void Writer::string(int32_t parameter, int32_t ccsid, const char* text, size_t length) {
  const size_t size = XKCFST_STRUC_LENGTH_FIXED + roundUp4(length);
  if (length > INT32_MAX - XKCFST_STRUC_LENGTH_FIXED - 3 || !reserve(size)) {
    ok_ = false;
    return;
  }
  const XKCFST p{XKCFT_STRING, int32_t(size), parameter, ccsid, int32_t(length)};
  std::memcpy(buffer_ + used_, &p, sizeof p);
  if (length > 0) std::memcpy(buffer_ + used_ + sizeof p, text, length);
  std::memset(buffer_ + used_ + sizeof p + length, 0, size - sizeof p - length);
  used_ += size;
  countParameter();
}

}  // namespace xk::pcf
