// The checked writer of command-format messages.
#include "pcf_writer.h"

#include <cstring>

namespace xk::pcf {
namespace {

// Appends structures to a fixed buffer at used_ and patches the header's parameter count, and an
// open list's count and length, as items arrive. needed_ also grows for what does not fit, so it
// ends as the size of the whole message. A failure clears ok_, which no method here sets again,
// and later calls only count. A list must be begun, filled and ended before the next structure
// starts.
constexpr size_t roundUp4(size_t n) { return (n + 3) & ~size_t(3); }
constexpr size_t kCountOffset = offsetof(XKCFH, ParameterCount);

}  // namespace

// Only checks and counts; the caller moves used_ after writing.
bool Writer::reserve(size_t size) {
  needed_ += size;
  if (!ok_ || size > capacity_ - used_) ok_ = false;
  return ok_;
}

void Writer::countParameter() {
  ++count_;
  if (headerWritten_) std::memcpy(buffer_ + kCountOffset, &count_, sizeof count_);
}

void Writer::header(int32_t type, int32_t command, int32_t compCode, int32_t reason) {
  header(XKCFH{type, XKCFH_STRUC_LENGTH, XKCFH_VERSION_1, command, 1, XKCFC_LAST, compCode,
               reason, 0});
}

void Writer::header(const XKCFH& given) {
  if (used_ != 0) ok_ = false;  // a header starts a message
  if (!reserve(sizeof(XKCFH))) return;
  XKCFH h = given;
  // The given count is replaced by the writer's own, which countParameter then keeps current.
  h.ParameterCount = count_;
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
  // The text is padded to a multiple of 4: 5 bytes take 8.
  const size_t size = XKCFST_STRUC_LENGTH_FIXED + roundUp4(length);
  // Leaves room for the fixed part and up to 3 bytes of padding, so that size fits the 32-bit
  // length field.
  if (length > INT32_MAX - XKCFST_STRUC_LENGTH_FIXED - 3) {
    needed_ += size;
    ok_ = false;
    return;
  }
  if (!reserve(size)) return;
  const XKCFST p{XKCFT_STRING, int32_t(size), parameter, ccsid, int32_t(length)};
  std::memcpy(buffer_ + used_, &p, sizeof p);
  if (length > 0) std::memcpy(buffer_ + used_ + sizeof p, text, length);
  std::memset(buffer_ + used_ + sizeof p + length, 0, size - sizeof p - length);
  used_ += size;
  countParameter();
}

void Writer::beginIntegerList(int32_t parameter) {
  listCount_ = 0;
  listLength_ = sizeof(XKCFIL);
  // Stays kNoList when the list's header does not fit; growList and endList then keep count
  // without patching the buffer.
  listOffset_ = kNoList;
  if (!reserve(sizeof(XKCFIL))) return;
  const XKCFIL p{XKCFT_INTEGER_LIST, int32_t(sizeof(XKCFIL)), parameter, 0};
  std::memcpy(buffer_ + used_, &p, sizeof p);
  listOffset_ = used_;
  used_ += sizeof p;
  countParameter();
}

void Writer::beginStringList(int32_t parameter, int32_t ccsid, int32_t stringLength) {
  listCount_ = 0;
  listLength_ = sizeof(XKCFSL);
  listStringLength_ = stringLength < 0 ? 0 : stringLength;
  listOffset_ = kNoList;
  if (!reserve(sizeof(XKCFSL))) return;
  const XKCFSL p{XKCFT_STRING_LIST, int32_t(sizeof(XKCFSL)), parameter, ccsid, 0,
                 listStringLength_};
  std::memcpy(buffer_ + used_, &p, sizeof p);
  listOffset_ = used_;
  used_ += sizeof p;
  countParameter();
}

// Adds a value's bytes to the list's count and structure length, in its header when that was
// written; a list whose length no longer fits its field fails the writer.
void Writer::growList(size_t size, size_t countOffset) {
  listLength_ += size;
  ++listCount_;
  // The margin of 3 is for the padding that endList may add.
  if (listLength_ > INT32_MAX - 3 || listCount_ == INT32_MAX) ok_ = false;
  if (!ok_ || listOffset_ == kNoList) return;
  const int32_t length = int32_t(listLength_);
  // StrucLength has the same offset in both kinds of list; only the count's offset differs and is
  // passed in.
  std::memcpy(buffer_ + listOffset_ + offsetof(XKCFIL, StrucLength), &length, sizeof length);
  std::memcpy(buffer_ + listOffset_ + countOffset, &listCount_, sizeof listCount_);
}

void Writer::listInteger(int32_t value) {
  if (reserve(sizeof value)) {
    std::memcpy(buffer_ + used_, &value, sizeof value);
    used_ += sizeof value;
  }
  // Runs even when the value did not fit, so that endList still works out the right padding for
  // needed_.
  growList(sizeof value, offsetof(XKCFIL, Count));
}

void Writer::listString(const char* text, size_t length) {
  const size_t size = size_t(listStringLength_);
  if (reserve(size)) {
    // A longer text is cut and a shorter one filled with zeros: in strings of 8, a text of 3 gets
    // 5 zeros.
    const size_t copied = length < size ? length : size;
    if (copied > 0) std::memcpy(buffer_ + used_, text, copied);
    std::memset(buffer_ + used_ + copied, 0, size - copied);
    used_ += size;
  }
  growList(size, offsetof(XKCFSL, Count));
}

void Writer::endList() {
  // Values are not padded one by one, only the list as a whole: 3 strings of 5 bytes make 15, so 1
  // byte is added.
  const size_t pad = size_t(roundUp4(listLength_) - listLength_);
  if (pad > 0 && reserve(pad)) {
    std::memset(buffer_ + used_, 0, pad);
    used_ += pad;
  }
  listLength_ += pad;
  if (ok_ && listOffset_ != kNoList && pad > 0) {
    const int32_t length = int32_t(listLength_);
    std::memcpy(buffer_ + listOffset_ + offsetof(XKCFIL, StrucLength), &length, sizeof length);
  }
  listOffset_ = kNoList;
}

}  // namespace xk::pcf
