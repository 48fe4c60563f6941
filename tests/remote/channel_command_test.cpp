// The stand-in's "xkqm channel" writes the queue manager's channel definition file as the
// channel code reads it.
#include <stdlib.h>

#include <cstring>

#include "channel_def.h"
#include "channel_def_layout.h"
#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using wire::ChannelDefinition;

class ChannelCommandTest : public RemoteTest {
 protected:
  // The definition as the channel code reads it from the queue manager's directory; false
  // when there is none.
  bool read(const std::string& name, ChannelDefinition& d) {
    // The channel code looks for the definition file in this directory. The variable is unset
    // again below so that it does not outlast the read.
    setenv("XKCHLLIB", XK_DATA_ROOT "/qmgrs/QM1", 1);
    RWRK context{};
    std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    // The file is read without a queue manager connection, so the handle is set to -1.
    context.connectionHandle = -1;
    RCHN* file = nullptr;
    EXPECT_EQ(0u, rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, &context));
    uint8_t record[kChannelDefBufferLength + 64];
    // Passed by address: it goes in as the room in the buffer.
    uint16_t length = sizeof record;
    // Each non-zero return counts as "not there", so false does not tell a missing channel from a
    // failed read.
    bool found = rrxReadChannelDef(file, blank(name, 20).data(), 0, &length, record, &context) == 0;
    rrxCloseChannelDef(file, &context);
    unsetenv("XKCHLLIB");
    // The copy is made in both cases; d means something only when the result is true.
    std::memcpy(&d, record, sizeof d);
    return found;
  }
};

TEST_F(ChannelCommandTest, DefineAlterAndDeleteReachTheDefinitionFile) {
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.QM2 ChannelType=1 "
                            "TransmissionQueueName=XMITQ 'ConnectionName=host(1414)'", &out))
      << out;
  ChannelDefinition d;
  ASSERT_TRUE(read("TO.QM2", d));
  EXPECT_EQ(1, d.ChannelType);
  EXPECT_EQ(blank("XMITQ", 48), std::string(d.TransmissionQueueName, 48));
  EXPECT_EQ(50, d.BatchSize) << "the defaults of a new definition";
  // Exit code 2 is the refusal, here for a duplicate name and below for an unknown field and a
  // missing channel.
  EXPECT_EQ(2, qmtest::xkqm("channel QM1 define TO.QM2 ChannelType=1")) << "it exists";
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QM2 MsgRetryCount=7"));
  ASSERT_TRUE(read("TO.QM2", d));
  EXPECT_EQ(7, d.MsgRetryCount);
  // The type given at define time is still 1, so alter changed the named field and left this one.
  EXPECT_EQ(1, d.ChannelType);
  EXPECT_EQ(2, qmtest::xkqm("channel QM1 alter TO.QM2 NoSuchField=1"));
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 delete TO.QM2"));
  EXPECT_FALSE(read("TO.QM2", d));
  EXPECT_EQ(2, qmtest::xkqm("channel QM1 delete TO.QM2"));
}

}  // namespace
}  // namespace xk::test
