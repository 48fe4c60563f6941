// The client's user-identifier segment, the accounting token of a security block, and the user
// that a connection adopts.
#include "client_identity.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace xk::server {
namespace {

constexpr uint32_t kUserIdAt = 32, kPasswordAt = 44, kLongUserIdAt = 56, kSecurityBlockAt = 120;
constexpr uint32_t kLongFormLength = kSecurityBlockAt + kSecurityBlockLength;
constexpr uint8_t kLongFormLevel = 5;

constexpr uint8_t kBlockTypeToken = 1;
constexpr uint8_t kShortestBlock = 11, kLongestBlock = 37;
constexpr uint8_t kTokenTypeMark = 11;

void lowerCase(char* text, size_t n) {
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
  out = ClientIdentity{};
  std::memcpy(out.userId, segment + kUserIdAt, kShortUserLength);
  lowerCase(out.userId, kShortUserLength);
  std::memcpy(out.password, segment + kPasswordAt, kShortUserLength);
  std::memset(out.longUserId, ' ', kLongUserLength);
  if (protocolLevel >= kLongFormLevel && length >= kLongFormLength) {
    std::memcpy(out.longUserId, segment + kLongUserIdAt, kLongUserLength);
    std::memcpy(out.securityBlock, segment + kSecurityBlockAt, kSecurityBlockLength);
  } else {
    std::memcpy(out.longUserId, out.userId, kShortUserLength);
  }
  lowerCase(out.longUserId, kLongUserLength);
  out.longLength = significantLength(out.longUserId, kLongUserLength);
  out.named = out.longLength > 0;
  return true;
}

bool tokenFromSecurityBlock(const uint8_t block[kSecurityBlockLength],
                            uint8_t token[kAccountingTokenLength]) {
  if (block[1] != kBlockTypeToken) return false;
  std::memset(token, 0, kAccountingTokenLength);
  const uint8_t length = block[0];
  // Longer blocks would run past the token's last byte, which holds its type.
  if (length < kShortestBlock || length > kLongestBlock) return true;
  token[0] = uint8_t(length - 7);
  token[1] = block[2];
  token[2] = block[3];
  std::memcpy(token + 3, block + 10, size_t(length) - 10 + 1);
  token[kAccountingTokenLength - 1] = kTokenTypeMark;
  return true;
}

bool adoptedUser(const ClientIdentity& identity, const char* mcaUserId, char user[kShortUserLength]) {
  const bool mcaBlank = significantLength(mcaUserId, kShortUserLength) == 0;
  if (!identity.named || !identity.authenticated || !mcaBlank) return false;
  const char* begin = identity.longUserId;
  const char* end = begin + identity.longLength;
  const char* at = std::find(begin, end, '@');
  const size_t n = std::min<size_t>(size_t(at - begin), kShortUserLength);
  std::memset(user, ' ', kShortUserLength);
  std::memcpy(user, begin, n);
  return true;
}

}  // namespace xk::server
