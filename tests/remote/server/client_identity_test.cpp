// The client's user-identifier segment, the accounting token of a security block, and the
// user a connection adopts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_identity.h"

namespace xk::server {
namespace {

std::string text(const char* p, size_t n) { return std::string(p, n); }

// Lays out a 160-byte segment: the "UID " mark at 28, the 12-byte user at 32, the password at 44,
// the 64-byte long identifier at 56 and the 40-byte security block at 120. The user must fit in 12
// bytes and the long identifier in 64, or they run into the next field.
std::vector<uint8_t> userIdSegment(const std::string& user, const std::string& longUser,
                                   uint8_t blockLength, uint8_t blockType) {
  std::vector<uint8_t> s(160, 0);
  std::memcpy(s.data() + 28, "UID ", 4);
  std::memset(s.data() + 32, ' ', 24);
  std::memcpy(s.data() + 32, user.data(), user.size());
  std::memcpy(s.data() + 44, "secret", 6);
  std::memset(s.data() + 56, ' ', 64);
  std::memcpy(s.data() + 56, longUser.data(), longUser.size());
  s[120] = blockLength;
  s[121] = blockType;
  // Each filler byte holds its own index, so bytes copied from a wrong position would differ.
  for (int i = 2; i < 40; ++i) s[120 + i] = uint8_t(i);
  return s;
}

TEST(ClientIdentity, UserIdSegmentFromLevelFiveCarriesTheLongIdentifier) {
  auto s = userIdSegment("ALICE", "Alice.Long@Example", 20, 1);
  ClientIdentity who;
  ASSERT_TRUE(readUserIdSegment(s.data(), uint32_t(s.size()), 5, who));
  // The identifier comes back in lower case, still padded to its 12 bytes.
  EXPECT_EQ(text(who.userId, 12), "alice       ");
  EXPECT_EQ(text(who.longUserId, who.longLength), "alice.long@example");
  EXPECT_EQ(who.securityBlock[0], 20);
  EXPECT_TRUE(who.named);
  EXPECT_FALSE(who.authenticated);
}

TEST(ClientIdentity, UserIdSegmentBeforeLevelFiveHasTheShortIdentifierOnly) {
  auto s = userIdSegment("BOB", "ignored", 20, 1);
  ClientIdentity who;
  // The 56 bytes end just before the long identifier, so "ignored" must not appear although the
  // vector holds it.
  ASSERT_TRUE(readUserIdSegment(s.data(), 56, 4, who));
  EXPECT_EQ(text(who.longUserId, who.longLength), "bob");
  EXPECT_EQ(who.securityBlock[0], 0);
  // 50 bytes end inside the password field, which is too short even for the older form.
  EXPECT_FALSE(readUserIdSegment(s.data(), 50, 4, who));
}

// Length bytes 11 to 37 make a token; 38 and 39 would run over its last byte.
TEST(ClientIdentity, TokenOnlyForLengthBytesElevenToThirtySeven) {
  struct Case {
    uint8_t length;
    bool made;
  } cases[] = {{10, false}, {11, true}, {20, true}, {37, true}, {38, false}, {39, false}, {255, false}};
  for (const Case& c : cases) {
    uint8_t block[kSecurityBlockLength] = {c.length, 1};
    for (int i = 2; i < 40; ++i) block[i] = uint8_t(0x40 + i);
    uint8_t token[kAccountingTokenLength];
    // The fill shows that the zeros expected for a refused length were written by the call.
    std::memset(token, 0xEE, sizeof token);
    // The call succeeds for each length here, because the block type is 1; a bad length shows only
    // as a token of zeros.
    ASSERT_TRUE(tokenFromSecurityBlock(block, token));
    if (!c.made) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(token), 32), std::string(32, '\0')) << int(c.length);
      continue;
    }
    // For length 20 the token starts with 13, then block bytes 2 and 3, then the 11 bytes from
    // block offset 10, filling token bytes 3 to 13.
    EXPECT_EQ(token[0], c.length - 7) << int(c.length);
    EXPECT_EQ(token[1], block[2]);
    EXPECT_EQ(token[2], block[3]);
    EXPECT_EQ(0, std::memcmp(token + 3, block + 10, size_t(c.length) - 9)) << int(c.length);
    // Length 37 copies 28 bytes into token bytes 3 to 30, just short of this last byte; 38 would
    // copy 29 and overwrite it.
    EXPECT_EQ(token[31], 11) << int(c.length);
  }
  // A block type other than 1 is refused outright, even with a length that would do.
  uint8_t other[kSecurityBlockLength] = {20, 2};
  uint8_t token[kAccountingTokenLength];
  EXPECT_FALSE(tokenFromSecurityBlock(other, token));
}

TEST(ClientIdentity, OnlyAnIdentityThatAnExitAcceptedIsAdopted) {
  // Length and type are zero, so the identity arrives with no security block content to rely on.
  auto s = userIdSegment("ALICE", "alice.long@example", 0, 0);
  ClientIdentity who;
  ASSERT_TRUE(readUserIdSegment(s.data(), uint32_t(s.size()), 5, who));
  const char blankMca[12] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char user[12];
  EXPECT_FALSE(adoptedUser(who, blankMca, user)) << "no security exit accepted it";
  // Set by hand here, in place of a security exit's acceptance.
  who.authenticated = true;
  ASSERT_TRUE(adoptedUser(who, blankMca, user));
  EXPECT_EQ(text(user, 12), "alice.long  ");  // cut at the '@'
  // The same accepted identity is now refused, so the channel's user outranks it.
  const char mca[12] = {'m', 'c', 'a', 'u', 's', 'e', 'r', ' ', ' ', ' ', ' ', ' '};
  EXPECT_FALSE(adoptedUser(who, mca, user)) << "the channel names its own user";
}

}  // namespace
}  // namespace xk::server
