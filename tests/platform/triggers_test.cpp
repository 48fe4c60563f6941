// Trigger messages on the initiation queue for the first, every and depth conditions.
#include <cstring>

#include "qmgr_fixture.h"

namespace qmtest {
namespace {

constexpr const char* kInitq = "SYSTEM.DEFAULT.INITIATION.QUEUE";

// One row of the table: settings is appended to the definition of TRIG.Q, puts is the number of
// messages put there, and triggers is the number of trigger messages expected on the initiation
// queue.
struct TriggerCase {
  const char* name;
  const char* settings;
  int puts;
  int triggers;
};

void PrintTo(const TriggerCase& c, std::ostream* out) {
  *out << c.name << " (" << c.settings << ", " << c.puts << " puts)";
}

class Triggering : public QmgrTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(Triggering, PutsTheTriggerMessagesTheConditionAsksFor) {
  ASSERT_EQ(0, xkqm("define QM1 process PROC APPL_ID=/bin/prog USER_DATA=user APPL_TYPE=6"));
  // The row's settings come last, so the TRIGGER_CONTROL=0 of ControlOff follows the 1 given here
  // and has to override it.
  ASSERT_EQ(0, xkqm(std::string("define QM1 local TRIG.Q TRIGGER_CONTROL=1 PROCESS_NAME=PROC ") +
                    "TRIGGER_DATA=data INITIATION_Q_NAME=" + kInitq + " " + GetParam().settings));
  int puts = GetParam().puts;
  // The puts run in a process of their own, which has ended before the initiation queue is
  // browsed.
  ASSERT_EQ(0, inChild([puts] {
    Conn c;
    for (int i = 0; i < puts; ++i)
      if (c.put1("TRIG.Q", "m") != kOk) return 1;
    return 0;
  }));
  Conn c;
  std::vector<std::string> triggers = c.browseAll(kInitq);
  ASSERT_EQ(size_t(GetParam().triggers), triggers.size());
  // DepthNotReached and ControlOff expect no trigger message, so they have no content to check.
  if (triggers.empty()) return;
  const std::string& tm = triggers.front();
  // The fields sit at fixed offsets: two names of 48 bytes at 8 and 56, the trigger data at 104,
  // the integer application type at 168, the application id at 172 and the user data at 556.
  ASSERT_EQ(684u, tm.size());
  EXPECT_EQ("TM  ", tm.substr(0, 4));
  EXPECT_EQ(blank48("TRIG.Q"), tm.substr(8, 48));
  EXPECT_EQ(blank48("PROC"), tm.substr(56, 48));
  EXPECT_EQ("data", tm.substr(104, 4));
  int32_t applType;
  std::memcpy(&applType, tm.data() + 168, 4);
  EXPECT_EQ(XKAT_UNIX, applType);
  // The blank after the nine characters shows that the field is padded with blanks, not zeros.
  EXPECT_EQ("/bin/prog ", tm.substr(172, 10));
  EXPECT_EQ("user ", tm.substr(556, 5));
  int32_t q = c.open(kInitq, XKOO_INPUT_SHARED);
  XKMD md = XKMD_DEFAULT;
  std::string text;
  // browseAll returns only the texts, so a real get is needed to see the format in the descriptor.
  ASSERT_EQ(kOk, c.get(q, text, 0, 0, &md));
  EXPECT_EQ(std::string(XKFMT_TRIGGER), std::string(md.format, 8));
}

// Nothing reads TRIG.Q between the puts. With type 1 only the first of three puts finds it empty,
// which gives 1. With depth 3 the third of four puts triggers and switches triggering off, so the
// fourth adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Triggering,
    ::testing::Values(TriggerCase{"FirstOnlyOnce", "TRIGGER_TYPE=1", 3, 1},
                      TriggerCase{"EveryMessage", "TRIGGER_TYPE=2", 3, 3},
                      TriggerCase{"DepthNotReached", "TRIGGER_TYPE=3 TRIGGER_DEPTH=3", 2, 0},
                      TriggerCase{"DepthReachedOnce", "TRIGGER_TYPE=3 TRIGGER_DEPTH=3", 4, 1},
                      TriggerCase{"ControlOff", "TRIGGER_TYPE=2 TRIGGER_CONTROL=0", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QmgrTest, SyncpointPutTriggersOnlyWhenCommitted) {
  ASSERT_EQ(0, xkqm(std::string("define QM1 local TRIG.Q TRIGGER_CONTROL=1 TRIGGER_TYPE=2 ") +
                    "INITIATION_Q_NAME=" + kInitq));
  Conn c;
  int32_t q = c.open("TRIG.Q", XKOO_OUTPUT);
  ASSERT_EQ(kOk, c.put(q, "m", XKPMO_SYNCPOINT));
  // The put is still uncommitted, so the initiation queue has to be empty; the commit then brings
  // exactly one trigger message.
  EXPECT_TRUE(c.browseAll(kInitq).empty());
  ASSERT_EQ(kOk, c.commit());
  EXPECT_EQ(1u, c.browseAll(kInitq).size());
}

TEST_F(QmgrTest, DepthTriggerSwitchesTriggeringOff) {
  ASSERT_EQ(0, xkqm(std::string("define QM1 local TRIG.Q TRIGGER_CONTROL=1 TRIGGER_TYPE=3 ") +
                    "TRIGGER_DEPTH=1 INITIATION_Q_NAME=" + kInitq));
  Conn c;
  ASSERT_EQ(kOk, c.put1("TRIG.Q", "m"));
  int32_t q = c.open("TRIG.Q", XKOO_INQUIRE);
  // A depth of 1 is reached by the single put, and that must have turned the queue's own trigger
  // control off.
  EXPECT_EQ(XKTC_OFF, c.inqInt(q, XKIA_TRIGGER_CONTROL));
}

}  // namespace
}  // namespace qmtest
