// The object base: attribute inquiries and sets, names and alternate identities.
#include <climits>
#include <cstdio>
#include <cstring>

#include "fields.h"
#include "fjo_objects.h"
#include "fjo_storage.h"
#include "object_support.h"
#include "xki.h"
#include "xko.h"

namespace fjo {

// Gives FJO objects attribute inquiries and sets over their open handle, plus the descriptor
// fields that must be in place before an open. inquire and set first pass openOrFail, telling it
// whether openOptions_ already covers the operation, then make one XKINQ or XKSET call and keep
// its codes through setErrorCodes. The name and identity setters write into descriptor_ and refuse
// while the object is open, so the descriptor goes on describing the handle in use.
void traceFormatted(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf keeps the last byte for the terminator, so longer texts are cut at 511 characters.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  FjoTrc::traceMessage(text);
}

// The count is widened to 64 bits before the product meets the 32-bit limit. With a width of 96,
// 1000 records give 96000 bytes, while 50000000 would need 4800000000 and return false with bytes
// untouched.
bool arraySize(long count, unsigned int width, size_t& bytes) {
  if (count < 0 || uint64_t(count) * width > UINT32_MAX) return false;
  bytes = size_t(count) * width;
  return true;
}

}  // namespace fjo

bool FjoObj::inquire(const long selector, long& value) {
  fjo::Traced traced(xk::fn::FjoObject_inquire, *this);
  // Both failure returns leave -2 in value for callers that ignore the result.
  value = -2;
  if (!openOrFail((openOptions_ & XKOO_INQUIRE) != 0, XKOO_INQUIRE, "FjoObject::inquire"))
    return false;
  int32_t selector32 = int32_t(selector), value32 = 0, completion = 0, reason = 0;
  XKINQ(int32_t(connectionHandle()), handle_, 1, &selector32, 1, &value32, 0, nullptr,
        &completion, &reason);
  setErrorCodes(completion, reason);
  if (completion == XKCC_FAILED) return false;
  value = value32;
  return true;
}

bool FjoObj::inquire(const long selector, char*& buffer, const unsigned int length) {
  fjo::Traced traced(xk::fn::FjoObject_inquire, *this);
  if (!openOrFail((openOptions_ & XKOO_INQUIRE) != 0, XKOO_INQUIRE, "FjoObject::inquire"))
    return false;
  int32_t selector32 = int32_t(selector), completion = 0, reason = 0;
  // The interface takes a signed length, so a larger one is clamped instead of turning negative.
  int32_t length32 = length > INT32_MAX ? INT32_MAX : int32_t(length);
  XKINQ(int32_t(connectionHandle()), handle_, 1, &selector32, 0, nullptr, length32, buffer,
        &completion, &reason);
  setErrorCodes(completion, reason);
  return completion != XKCC_FAILED;
}

// The local buffer has one byte more than the largest width, so a width of 256 still leaves
// local[256] for the terminator. A 48-byte name holding ORDERS and 42 blanks comes back as ORDERS;
// on failure value keeps what the caller had in it.
bool FjoObj::inquireText(long selector, unsigned int width, FjoStr& value) {
  char local[257] = {};
  char* buffer = local;
  if (width > 256 || !inquire(selector, buffer, width)) return false;
  local[width] = '\0';
  value = FjoStr(local);
  value.stripTrailing(' ');
  return true;
}

bool FjoObj::set(const long selector, const long value) {
  fjo::Traced traced(xk::fn::FjoObject_set, *this);
  // Tested before openOrFail, so a value such as 3000000000 is refused without any open.
  if (value < INT32_MIN || value > INT32_MAX)
    return failed("FjoObject::set (error): value does not fit", XKRC_INT_ATTRS_ARRAY_ERROR);
  if (!openOrFail((openOptions_ & XKOO_SET) != 0, XKOO_SET, "FjoObject::set")) return false;
  int32_t selector32 = int32_t(selector), value32 = int32_t(value), completion = 0, reason = 0;
  XKSET(int32_t(connectionHandle()), handle_, 1, &selector32, 1, &value32, 0, nullptr,
        &completion, &reason);
  setErrorCodes(completion, reason);
  return completion != XKCC_FAILED;
}

bool FjoObj::set(const long selector, const char* text, const unsigned int length) {
  fjo::Traced traced(xk::fn::FjoObject_set, *this);
  if (!openOrFail((openOptions_ & XKOO_SET) != 0, XKOO_SET, "FjoObject::set")) return false;
  if (length > INT32_MAX)
    return failed("FjoObject::set (error): storage not available", XKRC_STORAGE_NOT_AVAILABLE);
  // XKSET reads length bytes from its text argument, more than a short text has, so the text is
  // first laid out in an area of that size.
  char* area = static_cast<char*>(fjo::allocate(length));
  if (area == nullptr)
    return failed("FjoObject::set (error): storage not available", XKRC_STORAGE_NOT_AVAILABLE);
  FjoStr::copy(area, length, text != nullptr ? text : "", '\0');
  int32_t selector32 = int32_t(selector), completion = 0, reason = 0;
  XKSET(int32_t(connectionHandle()), handle_, 1, &selector32, 0, nullptr, int32_t(length), area,
        &completion, &reason);
  fjo::release(area);
  setErrorCodes(completion, reason);
  return completion != XKCC_FAILED;
}

bool FjoObj::name(FjoStr& name) {
  name = fjo::fieldText(descriptor_.od.ObjectName, XK_Q_NAME_LENGTH);
  return true;
}

FjoStr FjoObj::name() {
  FjoStr text;
  name(text);
  return text;
}

FjoStr FjoObj::description() {
  FjoStr text;
  if (!description(text)) return FjoStr();
  return text;
}

// ObjectType 5 is locked as soon as manager_ is connected, even if the object itself is not open;
// for other types being open is what locks the name.
bool FjoObj::setName(const char* name) {
  bool connectedQueueManager =
      descriptor_.od.ObjectType == 5 && manager_ != nullptr && manager_->isConnected();
  if (isOpen() || connectedQueueManager)
    return failed("FjoObject::setName (error): attribute locked", XKRC_ATTRIBUTE_LOCKED);
  fjo::setFieldText(descriptor_.od.ObjectName, XK_Q_NAME_LENGTH, name, '\0');
  return true;
}

bool FjoObj::setOpenOptions(const long options) {
  // inquire and set judge the handle by openOptions_, so the options must not drift from those it
  // was opened with.
  if (isOpen())
    return failed("FjoObject::setOpenOptions (error): attribute locked", XKRC_ATTRIBUTE_LOCKED);
  openOptions_ = int32_t(options);
  return true;
}

FjoStr FjoObj::alternateUserId() const {
  return fjo::fieldText(descriptor_.od.AlternateUserId, XK_USER_ID_LENGTH);
}

bool FjoObj::setAlternateUserId(const char* id) {
  if (isOpen())
    return failed("FjoObject::setAlternateUserId (error): attribute locked", XKRC_ATTRIBUTE_LOCKED);
  fjo::setFieldText(descriptor_.od.AlternateUserId, XK_USER_ID_LENGTH, id, '\0');
  return true;
}

FjoBin FjoObj::alternateSecurityId() const {
  return fjo::fieldBinary(descriptor_.od.AlternateSecurityId, XK_SECURITY_ID_LENGTH);
}

// A bare pointer carries no length, so it must lead to XK_SECURITY_ID_LENGTH bytes; the FjoBin
// overload can check the length and report a mismatch.
bool FjoObj::setAlternateSecurityId(const unsigned char* id) {
  if (isOpen())
    return failed("FjoObject::setAlternateSecurityId (error): attribute locked",
                  XKRC_ATTRIBUTE_LOCKED);
  fjo::setFieldBytes(descriptor_.od.AlternateSecurityId, XK_SECURITY_ID_LENGTH, id);
  return true;
}

bool FjoObj::setAlternateSecurityId(const FjoBin& id) {
  if (isOpen())
    return failed("FjoObject::setAlternateSecurityId (error): attribute locked",
                  XKRC_ATTRIBUTE_LOCKED);
  if (!fjo::setFieldBinary(descriptor_.od.AlternateSecurityId, XK_SECURITY_ID_LENGTH, id))
    return failed("FjoObject::setAlternateSecurityId (error): binary data length error",
                  XKRC_BINARY_DATA_LENGTH_ERROR);
  return true;
}

FJO_DEFINE_TEXT_ATTRIBUTE(FjoObj, alterationDate, 2027, 12)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoObj, alterationTime, 2028, 8)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoObj, queueManagerIdentifier, 2032, 48)
