// The partner's user on a message channel between QMA and QMB: the receiving agent puts the
// messages under the user that the receiver's security exit named in the session's security
// exchange, with the accounting token of its security block; a user nobody authenticated is
// never adopted, and the channel then stays its own agent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "remote/reliability/channel_pair_fixture.h"
#include "xk_config.h"

namespace xk::test {
namespace {

constexpr char kAdoptionLog[] = XK_DATA_ROOT "/adoptions.log";
constexpr int kUndoAdoption = 16;

std::string zeros(int bytes) { return std::string(size_t(bytes) * 2, '0'); }

struct PartnerUserCase {
  const char* name;
  const char* securityExitData;  // null: the receiver has no security exit
  // The one adoption of the session (options, user, token in hexadecimal); empty: none.
  std::string adoption;
};
void PrintTo(const PartnerUserCase& c, std::ostream* os) { *os << c.name; }

const PartnerUserCase kCases[] = {
    {"WithoutSecurityExitNothingIsAdopted", nullptr, ""},
    {"ExitThatNamesNoUserAdoptsNothing", "S=8", ""},
    {"NamedUserIsCutAtItsAt", "S=8 W=partner@example.org", "1 partner      " + zeros(32)},
    {"NamedUserIsCutToTwelve", "S=8 W=averyverylongname", "1 averyverylon " + zeros(32)},
    // Length byte 20: the token is 13, the block's bytes 2 and 3 and 10 to 20, zeros, then 11.
    {"TypeOneBlockMakesTheToken", "S=8 W=partner@ex.org Y=20",
     "5 partner      0d82838a8b8c8d8e8f9091929394" + zeros(17) + "0b"},
    {"LongestBlockThatFitsTheToken", "S=8 W=partner@ex.org Y=37",
     "5 partner      1e8283" "8a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5" "0b"},
    // 38 and 39 would run into the token's last byte: no token.
    {"BlockTooLongForTheTokenGivesZeros", "S=8 W=partner@ex.org Y=38",
     "5 partner      " + zeros(32)},
    {"BlockTooShortGivesZeros", "S=8 W=partner@ex.org Y=10", "5 partner      " + zeros(32)},
};

// The adoptions the queue managers saw, without the undoing at each session's end.
std::vector<std::string> adoptions() {
  std::vector<std::string> lines;
  std::ifstream in(kAdoptionLog);
  for (std::string line; std::getline(in, line);)
    if (std::atoi(line.c_str()) != kUndoAdoption) lines.push_back(line);
  return lines;
}

class AdoptionTest : public ChannelPairTest {
 protected:
  void SetUp() override {
    // The queue managers' daemons, started by the fixture, log what their connections adopt.
    ::setenv("XKQMD_ADOPTION_LOG", kAdoptionLog, 1);
    ChannelPairTest::SetUp();
  }
  void TearDown() override {
    ChannelPairTest::TearDown();
    ::unsetenv("XKQMD_ADOPTION_LOG");
  }
  static std::string securityExit(const char* data) {
    return std::string("'SecurityExitName=") + XK_TEST_EXIT + "(ScriptExit)' " +
           "'SecurityExitData=" + data + "'";
  }
};

class PartnerUserTest : public AdoptionTest,
                        public ::testing::WithParamInterface<PartnerUserCase> {};

TEST_P(PartnerUserTest, ReceiverAdoptsOnlyWhatItsSecurityExchangeAuthenticated) {
  const PartnerUserCase& c = GetParam();
  Load load;
  if (c.securityExitData != nullptr) load.receiverFields = securityExit(c.securityExitData);
  putLoad(load);
  ASSERT_EQ(1, runUntilComplete(1));
  expectExactlyOnce(load);
  const std::vector<std::string> expected =
      c.adoption.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.adoption};
  EXPECT_EQ(expected, adoptions());
}

// The queue manager refuses the adoption: the receiver refuses the batch with 0x20009557 and
// nothing is put; once the queue manager takes it, the next run moves every message once.
TEST_F(AdoptionTest, RefusedAdoptionRefusesTheBatchUntilItIsTaken) {
  Load load;
  load.receiverFields = securityExit("S=8 W=partner@ex.org");
  putLoad(load);
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("fault QMB ADOPT '*' 2035 1", &out)) << out;
  const int before = logged("VDX9557");
  EXPECT_NE(0, runSender());
  EXPECT_TRUE(targetMessages().empty());
  for (int i = 0; i < 500 && logged("VDX9557") == before; ++i) usleep(10000);
  EXPECT_EQ(before + 1, logged("VDX9557"));
  EXPECT_TRUE(adoptions().empty());
  ASSERT_GT(runUntilComplete(3), 0);
  expectExactlyOnce(load);
  EXPECT_EQ(std::vector<std::string>{"1 partner      " + zeros(32)}, adoptions());
}

INSTANTIATE_TEST_SUITE_P(SecurityExchanges, PartnerUserTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xk::test
