// Protected definition fields: the key setting, FF1 in place, and the masking of copies.
#include "field_protection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "channel_context.h"
#include "channel_def_layout.h"
#include "ff1.h"
#include "pvdr.h"
#include "return_codes.h"
#include "trace.h"
#include "xk_config.h"

namespace xk {
namespace {

constexpr uint32_t kRadix = 256;
const char kKeySetting[] = XK_DATA_ROOT "/channel_protection.key";

// The built-in key, used when the setting is absent.
constexpr uint8_t kBuiltInKey[16] = {0x5A, 0x3C, 0x91, 0x0E, 0xD4, 0x67, 0xB2, 0x18,
                                     0x8F, 0x43, 0xE6, 0x2D, 0x79, 0xC0, 0x15, 0xAB};

// Accepts both cases and gives -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The key of the setting: 32 hexadecimal digits, blanks and line ends around them allowed.
bool loadKey(uint8_t key[16]) {
  int fd = open(kKeySetting, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Only an absent file selects the built-in key. Any other failure, such as a symbolic link
    // refused by O_NOFOLLOW, is an error, because carrying on with a different key would garble
    // the fields.
    if (errno != ENOENT) return false;
    std::memcpy(key, kBuiltInKey, 16);
    return true;
  }
  char text[128];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  // A full buffer may mean that the file goes on, so 128 bytes or more are refused rather than
  // cut.
  if (n < 0 || n == ssize_t(sizeof text)) return false;
  std::string digits;
  for (ssize_t i = 0; i < n; ++i) {
    // White space is skipped wherever it stands, between digits too.
    if (std::isspace(static_cast<unsigned char>(text[i]))) continue;
    if (hexDigit(text[i]) < 0) return false;
    digits.push_back(text[i]);
  }
  if (digits.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i)
    key[i] = uint8_t(hexDigit(digits[2 * i]) << 4 | hexDigit(digits[2 * i + 1]));
  return true;
}

// Works in place for both directions. The length and the key are checked before the data is
// touched, so a failure leaves it as it was.
xecReturnCode transform(uint8_t* data, int32_t length, bool scramble, RWRK* context) {
  const xk::XkFunction function = scramble ? xk::fn::raiSaveData : xk::fn::raiRestoreData;
  FunctionTrace trace(function);
  // An empty field succeeds without the key being read.
  if (length == 0) return trace.exit(0);
  // The sign is tested before the cast to size_t. With radix 256, lengths from 3 to 24 bytes are
  // supported.
  if (length < 0 || !ff1Supports(kRadix, size_t(length))) {
    rrxError(&context->errorBlock, rrcE_BAD_PARAMETER, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(length), 0, nullptr, nullptr, nullptr};
    xcsPVDR(function, 0, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  uint8_t key[16];
  if (!loadKey(key)) {
    rrxError(&context->errorBlock, rrcE_INVALID_CONFIGURATION, 0, 0, -1, kKeySetting, 0,
             nullptr, 0, nullptr);
    return trace.exit(rrcE_INVALID_CONFIGURATION);
  }
  // Both directions must pass the same tweak, here an empty one, or the bytes would not come back.
  bool done = scramble ? ff1Encrypt(key, nullptr, 0, kRadix, data, size_t(length))
                       : ff1Decrypt(key, nullptr, 0, kRadix, data, size_t(length));
  std::memset(key, 0, sizeof key);
  return trace.exit(done ? 0 : rrcE_BAD_PARAMETER);
}

// One run of bytes that is enciphered as a whole, so its length must be one that ff1Supports
// accepts.
struct ProtectedField {
  uint32_t bit, offset, length;
};
constexpr ProtectedField kProtectedFields[] = {
    {kProtectedUserFields, kProtectedUserOffset, kProtectedUserLength},
    {kProtectedRemotePassword, kProtectedRemoteOffset, kProtectedRemoteLength},
};

}  // namespace

// Handles only the fields whose bits are set and does not know whether they are already scrambled;
// the caller has to. If the second field fails, the first has already been changed.
xecReturnCode protectDefinitionFields(uint8_t* definition, uint32_t fields, bool scramble,
                                      RWRK* context) {
  for (const ProtectedField& f : kProtectedFields) {
    if (!(fields & f.bit)) continue;
    if (xecReturnCode rc = transform(definition + f.offset, int32_t(f.length), scramble, context))
      return rc;
  }
  return 0;
}

// Meant for fields in clear text: a single byte other than blank or NUL marks the field. The
// result can be passed on as `fields` to protectDefinitionFields.
uint32_t protectedFieldsInUse(const uint8_t* definition) {
  uint32_t bits = 0;
  for (const ProtectedField& f : kProtectedFields)
    for (uint32_t i = 0; i < f.length; ++i)
      if (definition[f.offset + i] != ' ' && definition[f.offset + i] != '\0') bits |= f.bit;
  return bits;
}

// Overwrites the full width, padding included, so not even the length of a value shows. This
// cannot be undone, so use it on copies.
void maskProtectedFields(uint8_t* definition) {
  for (const ProtectedField& f : kProtectedFields) std::memset(definition + f.offset, '*', f.length);
}

}  // namespace xk

extern "C" {

xecReturnCode raiSaveData(uint8_t* data, int32_t length, RWRK* context) {
  return xk::transform(data, length, true, context);
}

// Needs the key that was in force when the data was saved. A different key is not noticed: the
// call succeeds and leaves other bytes.
xecReturnCode raiRestoreData(uint8_t* data, int32_t length, RWRK* context) {
  return xk::transform(data, length, false, context);
}

}  // extern "C"
