// The channel initiator's services: its settings and start throttle, the scan of the status
// table with the test clock, trigger messages and completion messages.
#include "initiator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "agent_services.h"
#include "channel_control.h"
#include "channel_def.h"
#include "channel_event.h"
#include "completion_message.h"
#include "cs/shared_memory_fixture.h"
#include "remote/control/control_fixture.h"
#include "remote/control/tracing_fixture.h"
#include "return_codes.h"
#include "status_access.h"
#include "status_table.h"
#include "xk_config.h"
#include "xkc.h"

namespace xk::test {
namespace {

using control::initiatorSettings;

// Stands in for the wall clock during the scan tests, which move time forward by adding seconds
// instead of waiting. InitiatorTest sets it to the real time before each test, so this value holds
// just until then.
time_t gNow = 1'800'000'000;
time_t testClock() { return gNow; }

// Every error log under the data root, one after the other.
std::string errorLogText() {
  namespace fs = std::filesystem;
  std::string all;
  for (const auto& f : fs::recursive_directory_iterator(XK_DATA_ROOT)) {
    // The match is on the exact, upper-case extension, so other files under the data root don't
    // count as logs.
    if (!f.is_regular_file() || f.path().extension() != ".LOG") continue;
    std::ifstream in(f.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}
bool errorLogsHold(const std::string& text) { return errorLogText().find(text) != std::string::npos; }

// Matches may overlap, because the search resumes one character after the last hit: "aa" is
// counted twice in "aaa". An empty search string would match at each position, the end included.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The settings belong to the process, not to the fixture, so they are reset on both sides of each
// test. The environment variables are removed as well, or the next reading of the settings would
// pick them up.
class InitiatorSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { control::resetInitiatorSettingsForTest(); }
  void TearDown() override {
    unsetenv("XK_START_INTERVAL");
    unsetenv("XK_CHIN_MIN_WAIT");
    control::resetInitiatorSettingsForTest();
  }
  // The throttle's answers for starts asked at the given seconds.
  std::vector<int32_t> answers(const char* interval, std::initializer_list<time_t> seconds) {
    // The interval is in milliseconds. It must be in the environment before
    // SetPerformanceVariables runs, since that call is what carries it into the settings.
    setenv("XK_START_INTERVAL", interval, 1);
    control::SetPerformanceVariables(false);
    std::vector<int32_t> out;
    for (time_t s : seconds) {
      // The throttle takes its time from this field, so a list of seconds replays a series of
      // starts without sleeping.
      initiatorSettings().now = s;
      out.push_back(control::CheckChannelStart());
    }
    return out;
  }
};

// At 250 ms a start, one second has room for 1000 / 250 = 4. The fifth and sixth starts in second
// 100 are told to wait 1 second, and second 101 opens a fresh allowance.
TEST_F(InitiatorSettingsTest, QuarterSecondIntervalStartsFourInOneSecond) {
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 1, 1, 0}),
            answers("250", {100, 100, 100, 100, 100, 100, 101}));
}

// The start at 100 makes 103 the next free second: another at 100 is told to wait 3, one at 101 to
// wait 2, and one at 103 goes ahead. The refused attempts don't push that time back.
TEST_F(InitiatorSettingsTest, ThreeSecondIntervalMakesALaterStartWait) {
  EXPECT_EQ((std::vector<int32_t>{0, 3, 2, 0}), answers("3000", {100, 100, 101, 103}));
}

// A number followed by a unit is refused as a whole, not read up to the letters, so "12ms" leaves
// the interval at -1. The last case proves that good values do get through.
TEST_F(InitiatorSettingsTest, SettingsThatAreNotPositiveIntegersKeepTheDefaults) {
  const struct {
    const char* interval;
    const char* minWait;
    int32_t startInterval;
    int32_t expectedMinWait;
  } cases[] = {{"0", "0", -1, 2},
               {"abc", "x", -1, 2},
               {"-5", "-3", -1, 2},
               {"12ms", "4s", -1, 2},
               {"500", "7", 500, 7}};
  for (const auto& c : cases) {
    // Without this reset a value left by the case before could pass for a default.
    control::resetInitiatorSettingsForTest();
    setenv("XK_START_INTERVAL", c.interval, 1);
    setenv("XK_CHIN_MIN_WAIT", c.minWait, 1);
    control::SetPerformanceVariables(false);
    EXPECT_EQ(c.startInterval, initiatorSettings().startInterval) << c.interval;
    EXPECT_EQ(c.expectedMinWait, initiatorSettings().minWait) << c.minWait;
    EXPECT_TRUE(initiatorSettings().initialised);
  }
  // The last case left an interval of 500 in the settings, which has to go before the unthrottled
  // start is tried.
  control::resetInitiatorSettingsForTest();
  initiatorSettings().now = 5;
  EXPECT_EQ(0, control::CheckChannelStart()) << "no throttle without the setting";
}

// The labels are padded to nine characters so that they line up in columns. 0xFF has a label of
// its own, while 11, just past the last known state, falls back to "Unknown".
TEST(InitiatorLabels, EveryStateHasItsLabel) {
  const std::pair<uint8_t, const char*> labels[] = {
      {0, "Stopped  "},  {1, "Binding  "},    {2, "Ready    "}, {3, "Closing  "}, {4, "Retry    "},
      {5, "Disabled "},  {6, "Request. "},    {7, "Starting "}, {8, "Paused   "}, {9, "Started  "},
      {10, "Restart  "}, {0xFF, "No.Stat  "}, {11, "Unknown  "}};
  // The cast makes a failure print the state as a number; a uint8_t would be printed as a
  // character.
  for (auto [state, label] : labels) EXPECT_STREQ(label, control::ChStatus(state)) << int(state);
}

// Plays the initiator inside the test process: it holds an initiator slot and runs single scans
// over the status table. Tests change entries in the table directly to set up the situation that a
// scan should find.
class InitiatorTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    control::resetInitiatorSettingsForTest();
    // An earlier test may have moved the clock minutes ahead, so each one starts again from the
    // real time.
    gNow = std::time(nullptr);
    control::setClockForTest(testClock);
    ASSERT_EQ(0u,
              rriAccessInitEntry(blank("SYSTEM.CHANNEL.INITQ", 48).data(), 1, &slot_, context()));
  }
  void TearDown() override {
    control::setClockForTest(nullptr);
    control::resetInitiatorSettingsForTest();
    ControlTest::TearDown();
  }
  // The retry intervals are fixed here because tests calculate with them: a channel with short
  // retries left falls due 60 seconds after its change time. Retry counts are passed in `extra`.
  void define(const std::string& name, const std::string& extra = "") {
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("channel QM1 define " + name +
                                  " ChannelType=1 "
                                  "TransmissionQueueName=QMB 'ConnectionName=localhost(1)' "
                                  "ShortRetryInterval=60 LongRetryInterval=600 " +
                                  extra,
                              &out))
        << out;
  }
  // The first entry of the table in use, if any.
  RSTE* inUseEntry() {
    RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
    // Entries are found by offset from the start of the table. The bound asks for a whole entry
    // before endOffset, so a partial one at the end is never read.
    for (uint32_t at = h->firstEntry; at + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
         at += rriSTATUS_ENTRY_LENGTH) {
      auto* e = reinterpret_cast<RSTE*>(context()->statusTable + at);
      if (e->inUse != 0) return e;
    }
    return nullptr;
  }
  // The entry that an initiator makes for a defined channel.
  RSTE* entryFor(const std::string& name) {
    // Adding an entry needs the channel's definition, so that is read from the definition file
    // first. The checks are EXPECT and not ASSERT because ASSERT can't be used in a function that
    // returns a value.
    RCHN* file = nullptr;
    uint8_t* definition = nullptr;
    EXPECT_EQ(0u, rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, context()));
    EXPECT_EQ(0u,
              rriGetChannelDef(file, blank(name, 20).data(), 0, nullptr, &definition, context()));
    rrxCloseChannelDef(file, context());
    uint8_t* entry = nullptr;
    EXPECT_EQ(0u, rriAddStatusEntry(definition, rriADD_INITIATOR, &entry, context()));
    return reinterpret_cast<RSTE*>(entry);
  }
  int32_t scan() {
    // Starts at -1 so that a scan which sets no sleep time shows up in the result. The time is in
    // milliseconds, though the settings behind it are in seconds.
    int32_t sleepMs = -1;
    EXPECT_EQ(0u, riiCheckChannels(context(), slot_, &sleepMs, 0));
    return sleepMs;
  }
  RSTI* slot_ = nullptr;
};

TEST_F(InitiatorTest, RetryingChannelWithNoRetriesLeftStops) {
  define("GIVES.UP");
  RSTE* e = entryFor("GIVES.UP");
  e->state = rriSTATE_RETRYING;
  // Both counts must be zero: long retries are what a channel goes on to when its short ones are
  // used up.
  e->shortRetriesLeft = e->longRetriesLeft = 0;
  scan();
  EXPECT_EQ(rriSTATE_STOPPED, e->state);
}

TEST_F(InitiatorTest, ChannelStartedByCommandThatRunsOutOfRetriesRaisesTheStoppedEvent) {
  // A thread channel's operator start leaves the agent to an initiator, which never comes.
  define("BY.COMMAND", "ShortRetryCount=0 LongRetryCount=0 MCAType=2");
  // Has no retries either, but wasn't started by an operator. It is the control case: it must stop
  // without an event.
  define("BY.TRIGGER", "ShortRetryCount=0 LongRetryCount=0");
  // Discards the events raised so far, so that the later checks see just those of the start and
  // the scan.
  takeEvents();
  ASSERT_EQ(0u, rrxStartChannel(blank("BY.COMMAND", 20).data(), 1, context()));
  RSTE* byTrigger = entryFor("BY.TRIGGER");
  byTrigger->state = rriSTATE_RETRYING;
  RSTE* byCommand = nullptr;
  RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
  for (uint32_t at = h->firstEntry; at + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
       at += rriSTATUS_ENTRY_LENGTH) {
    auto* e = reinterpret_cast<RSTE*>(context()->statusTable + at);
    // Names in the table are padded with blanks to 20 bytes and have no terminator, so the padded
    // form is compared over the full width.
    if (e->inUse != 0 && std::memcmp(e->channelName, blank("BY.COMMAND", 20).data(), 20) == 0)
      byCommand = e;
  }
  ASSERT_NE(nullptr, byCommand) << "the start made the channel's entry";
  EXPECT_EQ(rriSTATE_INITIALIZING, byCommand->state);
  EXPECT_EQ(std::vector<int32_t>{rriEVENT_STARTED}, takeEvents());
  // The operator's channel is not taken by an agent within the minute that a started channel
  // is given; the other one has used up its retries.
  gNow += 120;
  scan();
  EXPECT_EQ(rriSTATE_STOPPED, byCommand->state);
  EXPECT_EQ(rriSTATE_STOPPED, byTrigger->state);
  const std::vector<std::string> events = takeEventMessages();
  ASSERT_EQ(1u, events.size()) << "only the operator's channel is told of";
  int32_t reason = 0;
  std::memcpy(&reason, events[0].data() + 28, sizeof reason);
  EXPECT_EQ(rriEVENT_STOPPED, reason);
  EXPECT_EQ(10, eventInteger(events[0], 1020)) << "the reason qualifier";
  EXPECT_EQ(0, byCommand->agentFlags & status::kEntryStartedByCommand) << "told once";
  // Sends the same entry through a second stop. With the started-by-command flag now cleared, this
  // one must raise no event.
  byCommand->state = rriSTATE_RETRYING;
  scan();
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(InitiatorTest, ActiveLimitStartsTheMostOverdueAndHoldsTheRest) {
  const char* names[] = {"LATE.ONE", "LATER.ONE", "LATEST.ONE"};
  RSTE* entries[3];
  for (int i = 0; i < 3; ++i) {
    define(names[i], "ShortRetryCount=2 LongRetryCount=0");
    entries[i] = entryFor(names[i]);
    entries[i]->state = rriSTATE_RETRYING;
    // A retry is due 60 seconds after the change time, so a change 100 seconds ago is 40 overdue.
    // The definition order is the reverse of the urgency, so a scan that simply took entries in
    // table order would fail the test.
    entries[i]->changeTime = uint32_t(gNow - 100 - 100 * i);  // overdue by 40, 140, 240
  }
  context()->config.maxActiveChannels = 2;
  context()->config.maxActiveGiven = 1;
  takeEvents();
  EXPECT_EQ(60000, scan()) << "after a start the next scan is within a minute";
  EXPECT_EQ(rriSTATE_STARTING, entries[0]->state) << "the least overdue waits for a slot";
  // The held channel's change time becomes the moment it fell due, 100 - 60 = 40 seconds ago, and
  // not the time of the scan. That keeps its place by age against other waiting channels.
  EXPECT_EQ(uint32_t(gNow - 40), entries[0]->changeTime) << "its overdue time is kept";
  EXPECT_NE(rriSTATE_STARTING, entries[1]->state);
  EXPECT_NE(rriSTATE_STARTING, entries[2]->state);
  EXPECT_EQ(1u, entries[1]->shortRetriesLeft) << "one short retry used";
  std::vector<int32_t> events = takeEvents();
  EXPECT_EQ(1, std::count(events.begin(), events.end(), 2296));
  EXPECT_EQ(1u, reinterpret_cast<RSTH*>(context()->statusTable)->waitingCount);
}

// The pass without tracing has to come first: reports stay under the data root, so one written by
// the traced pass would break the check that there is none.
TEST_F(InitiatorTest, AgentGoneForFiveMinutesIsFreedWithALoggedWarning) {
  // The warning also writes a first-failure report while the process traces.
  for (bool tracing : {false, true}) {
    SCOPED_TRACE(tracing ? "tracing" : "not tracing");
    AgentChild agent("TO.QMB");
    ASSERT_TRUE(agent.ready());
    RSTE* e = nullptr;
    ASSERT_TRUE(xktest::eventually([&] { return (e = inUseEntry()) != nullptr; }));
    // A killed process can't clean up after itself, so its entry stays in use until a scan
    // notices.
    agent.kill9();
    // Both times are set to now, so that the step of 301 seconds puts them just over the
    // five-minute limit, whatever the agent had stamped.
    e->activityTime = e->startCheckTime = uint32_t(gNow);
    gNow += 301;
    {
      // The optional switches tracing on for this block alone; its destructor clears the mask
      // before the results are checked.
      std::optional<TracingOn> on;
      if (tracing) on.emplace();
      scan();
    }
    EXPECT_EQ(0u, e->inUse);
    EXPECT_EQ(rriSTATE_INACTIVE, e->state);
    EXPECT_TRUE(errorLogsHold("VDX9999"));
    EXPECT_EQ(tracing, reportsHold(kTerminationReportTitle));
    EXPECT_EQ(tracing, reportsHold("riiCheckChannels")) << "the report names the scan";
  }
}

TEST_F(InitiatorTest, LiveAgentCheckedAfterFiveMinutesKeepsItsEntry) {
  AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
  auto* e = reinterpret_cast<RSTE*>(context()->statusTable + h->firstEntry);
  e->activityTime = e->startCheckTime = uint32_t(gNow);
  // 400 seconds is past the five-minute limit, so the scan does look at the agent. The renewed
  // check time shows that the entry was kept because its process lives, not because it was
  // skipped.
  gNow += 400;
  scan();
  EXPECT_EQ(1u, e->inUse);
  EXPECT_EQ(uint32_t(gNow), e->startCheckTime) << "checked now";
}

TEST_F(InitiatorTest, SleepStaysBetweenTheShortestWaitAndTheDisconnectInterval) {
  context()->config.chinitDiscint = 600;
  EXPECT_EQ(600000, scan()) << "an empty table sleeps the disconnect interval";
  EXPECT_EQ(uint32_t(gNow + 600), slot_->nextScan) << "the slot tells when the next scan is";
  AgentChild agent("TO.QMB");
  ASSERT_TRUE(agent.ready());
  RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
  auto* e = reinterpret_cast<RSTE*>(context()->statusTable + h->firstEntry);
  // The 10-second recheck lies below the 600-second disconnect interval and so decides the sleep.
  // With the interval cut to 5 seconds, the interval decides instead.
  e->state = rriSTATE_STOPPING;  // with its owner: due again in 10 seconds
  EXPECT_EQ(10000, scan());
  context()->config.chinitDiscint = 5;
  EXPECT_EQ(5000, scan());
  // Clears the settings already read, so that the next scan reads the environment again and finds
  // the 7.
  control::resetInitiatorSettingsForTest();
  setenv("XK_CHIN_MIN_WAIT", "7", 1);
  EXPECT_EQ(7000, scan()) << "the shortest wait wins over a shorter disconnect interval";
  // This fixture's TearDown resets the settings but not the environment, so the variable must be
  // removed here.
  unsetenv("XK_CHIN_MIN_WAIT");
}

// Builds a trigger message whose text fields are padded with blanks and not terminated. Filling
// the whole structure with blanks first gives the fields not set here a valid empty value.
XKTM trigger(const std::string& queue, const std::string& triggerData) {
  XKTM tm;
  std::memset(&tm, ' ', sizeof tm);
  std::memcpy(tm.eyeCatcher, XKTM_STRUC_ID, 4);
  tm.version = XKTM_VERSION_1;
  std::memcpy(tm.queueName, blank(queue, 48).data(), 48);
  std::memcpy(tm.triggerData, blank(triggerData, 64).data(), 64);
  return tm;
}

TEST_F(InitiatorTest, TriggerForAQueueThatNoChannelServesIsRefused) {
  // With no trigger data to name a channel, the queue name is all there is to go by, and no
  // channel uses this queue.
  XKTM tm = trigger("NOBODYS.QUEUE", "");
  EXPECT_EQ(rrcE_CHANNEL_NOT_AVAILABLE,
            riiTriggerMessage(context(), nullptr, reinterpret_cast<uint8_t*>(&tm), sizeof tm));
}

TEST_F(InitiatorTest, ShortOrForeignTriggerIsRefused) {
  XKTM tm = trigger("QMB", "TO.QMB");
  // One byte less than the structure is enough for a refusal. The full length is then sent with a
  // wrong eye-catcher, so each check is tested on its own.
  EXPECT_EQ(rrcE_BAD_PARAMETER,
            riiTriggerMessage(context(), nullptr, reinterpret_cast<uint8_t*>(&tm), sizeof tm - 1));
  std::memcpy(tm.eyeCatcher, "XXXX", 4);
  EXPECT_EQ(rrcE_BAD_PARAMETER,
            riiTriggerMessage(context(), nullptr, reinterpret_cast<uint8_t*>(&tm), sizeof tm));
  RSTE e;
  EXPECT_FALSE(entryOf("TO.QMB", e)) << "nothing started";
}

TEST_F(InitiatorTest, TriggerThatTheThrottleHoldsLeavesTheChannelToRestart) {
  setenv("XK_START_INTERVAL", "3000", 1);
  control::SetPerformanceVariables(false);
  // The interval is already in the settings, so the throttle still works while later tests find
  // the environment unchanged.
  unsetenv("XK_START_INTERVAL");
  // A start is recorded for this very second, so with the 3-second interval the triggered one
  // comes too early. The call still returns 0: the trigger is accepted and the start put off.
  initiatorSettings().lastStart = gNow;
  XKTM tm = trigger("QMB", "");
  ASSERT_EQ(0u, riiTriggerMessage(context(), nullptr, reinterpret_cast<uint8_t*>(&tm), sizeof tm));
  RSTE e;
  ASSERT_TRUE(entryOf("TO.QMB", e)) << "found through its transmission queue";
  EXPECT_EQ(rriSTATE_STARTING_DEFERRED, e.state);
}

// Runs without a queue manager or a context. The feedback in the message descriptor tells how the
// channel ended, and the tests vary it while the error block stays the same.
class CompletionMessage : public RemoteTest {
 protected:
  RCOM message(uint32_t reason) {
    RCOM m;
    std::memset(&m, 0, sizeof m);
    std::memcpy(m.channelName, blank("TO.QMB", 20).data(), 20);
    std::memcpy(m.agentPid, "4242", 4);
    std::memcpy(m.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    m.errorBlock.reason = reason;
    m.errorBlock.text1Length = 255;  // a length at the field's end: the text is cut there
    // Fills the field to its end with no terminator, so the stated length of 255 is what has to
    // limit the text.
    std::memset(m.errorBlock.text1, 'T', sizeof m.errorBlock.text1);
    return m;
  }
  xecReturnCode complete(int32_t feedback, const RCOM& m, uint32_t length = sizeof(RCOM)) {
    XKMD md = XKMD_DEFAULT;
    md.feedback = feedback;
    return riiCompletionMessage(nullptr, &md, reinterpret_cast<const uint8_t*>(&m), length);
  }
};

// What the completion message wrote (without a queue manager's error log, the messages go to
// the process's own output).
std::string written(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A failed expectation inside the body prints into the captured output too. It still fails the
  // test, but its text ends up in the returned string and not on the screen.
  body();
  std::string out = ::testing::internal::GetCapturedStdout();
  return out + ::testing::internal::GetCapturedStderr();
}

TEST_F(CompletionMessage, RetryingEndIsLoggedOnceWithoutTheEndWarning) {
  std::string out = written([&] { EXPECT_EQ(0u, complete(263, message(rrcE_CHANNEL_NOT_FOUND))); });
  // The messages may land in the output or in a log file, so the counts are taken over both
  // together.
  out += errorLogText();
  EXPECT_EQ(1u, occurrences(out, "VDX9519"));
  EXPECT_EQ(0u, occurrences(out, "VDX9999"));
  // Finding 255 of the letters in a row but not 256 shows that the text was cut at exactly that
  // length.
  EXPECT_NE(std::string::npos, out.find(std::string(255, 'T'))) << "the text insert, cut at 255";
  EXPECT_EQ(std::string::npos, out.find(std::string(256, 'T')));
}

TEST_F(CompletionMessage, FailedEndAlsoLogsTheAbnormalEnd) {
  std::string out = written([&] { EXPECT_EQ(0u, complete(264, message(rrcE_CHANNEL_NOT_FOUND))); });
  out += errorLogText();
  EXPECT_EQ(2u, occurrences(out, "VDX9519")) << "the log and the operator";
  EXPECT_EQ(1u, occurrences(out, "VDX9999"));
}

TEST_F(CompletionMessage, NormalEndAndShortMessagesLogNothingOfTheirs) {
  std::string out = written([&] {
    EXPECT_EQ(0u, complete(262, message(rrcE_CHANNEL_NOT_FOUND)));
    // Feedback 264 would log the message if it were accepted, so the silence here comes from the
    // missing byte alone.
    EXPECT_EQ(rrcE_BAD_PARAMETER,
              complete(264, message(rrcE_CHANNEL_NOT_FOUND), sizeof(RCOM) - 1));
  });
  EXPECT_EQ(0u, occurrences(out + errorLogText(), "VDX9519"));
}

}  // namespace
}  // namespace xk::test
