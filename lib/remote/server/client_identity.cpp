// The client's user-identifier segment, the accounting token of a security block, and the user
// that a connection adopts.
#include "client_identity.h"

#include <cctype>
#include <cstring>

namespace xk::server {
namespace {

constexpr uint32_t kUserIdAt = 32, kPasswordAt = 44, kLongUserIdAt = 56, kSecurityBlockAt = 120;
// 120 + 40 = 160 bytes. The short form needs only the password's end, 44 + 12 = 56.
constexpr uint32_t kLongFormLength = kSecurityBlockAt + kSecurityBlockLength;
constexpr uint8_t kLongFormLevel = 5;

void lowerCase(char* text, size_t n) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 may be.
  for (size_t i = 0; i < n; ++i) text[i] = char(std::tolower(uint8_t(text[i])));
}

uint32_t significantLength(const char* text, size_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return uint32_t(n);
}

}  // namespace

bool readUserIdSegment(const uint8_t* segment, uint32_t length, uint8_t protocolLevel,
                       ClientIdentity& out) {
  if (length < kPasswordAt + kShortUserLength) return false;
  // Clears what an earlier segment left; a segment refused above leaves the old identity
  // untouched.
  out = ClientIdentity{};
  std::memcpy(out.userId, segment + kUserIdAt, kShortUserLength);
  lowerCase(out.userId, kShortUserLength);
  std::memcpy(out.password, segment + kPasswordAt, kShortUserLength);
  std::memset(out.longUserId, ' ', kLongUserLength);
  // Both are required; a level 5 client that sends fewer than 160 bytes is read as the short form.
  if (protocolLevel >= kLongFormLevel && length >= kLongFormLength) {
    std::memcpy(out.longUserId, segment + kLongUserIdAt, kLongUserLength);
    std::memcpy(out.securityBlock, segment + kSecurityBlockAt, kSecurityBlockLength);
  } else {
    // The rest of the 64 bytes keeps the blanks set above, so "ann" gives a length of 3.
    std::memcpy(out.longUserId, out.userId, kShortUserLength);
  }
  lowerCase(out.longUserId, kLongUserLength);
  out.longLength = significantLength(out.longUserId, kLongUserLength);
  out.named = out.longLength > 0;
  return true;
}

bool adoptedUser(const ClientIdentity& identity, const char* mcaUserId, char user[kShortUserLength]) {
  const bool mcaBlank = significantLength(mcaUserId, kShortUserLength) == 0;
  // An MCA user set on the channel wins over the client's. `user` is not written on this path.
  if (!identity.named || !identity.authenticated || !mcaBlank) return false;
  put::userOfLongId(identity.longUserId, identity.longLength, user);
  return true;
}

}  // namespace xk::server
