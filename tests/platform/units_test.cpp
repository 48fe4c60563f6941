// Units of work that outlive their process, scratch pads, and what a kill -9 of the daemon
// keeps.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "qmgr_fixture.h"

namespace qmtest {
namespace {

constexpr const char* kQ = "SYSTEM.CHANNEL.SYNCQ";
// The scratch pad calls take the name as a bare pointer without a length, so it is padded to its
// full 48 characters.
const std::string kPad = blank48("%CHLBATCH.4");

// The two parts of a query's buffer: the header, and the data that follows it at XKSPH_LENGTH.
struct PadImage {
  XKSPH header{};
  std::string data;
};

// Opens, reads and closes the pad in one go. A failed step is recorded as a test failure but does
// not stop the helper, so callers get an image either way.
PadImage queryPad(Conn& c, const std::string& name = kPad) {
  int32_t handle = -1;
  Rc r;
  lpiSPIOpenScratchPad(c.h, const_cast<char*>(name.data()), &handle, &r.cc, &r.reason);
  EXPECT_EQ(kOk, r);
  char buffer[468] = {};
  // Goes in as the size of the buffer and comes back as the bytes filled, header included; the
  // data is what remains after XKSPH_LENGTH.
  int32_t length = sizeof buffer;
  lpiSPIQueryScratchPad(c.h, handle, XKSP_QUERY_OPTIONS, &length, buffer, &r.cc, &r.reason);
  EXPECT_EQ(kOk, r);
  PadImage image;
  std::memcpy(&image.header, buffer, sizeof image.header);
  image.data.assign(buffer + XKSPH_LENGTH, size_t(length - XKSPH_LENGTH));
  lpiSPICloseScratchPad(c.h, &handle, &r.cc, &r.reason);
  EXPECT_EQ(-1, handle);
  return image;
}

// Returns the result of the open if that fails, else that of the update. The result of the close
// is kept apart so that it cannot hide a refused update. The text must fit in the buffer behind
// the header.
Rc writePad(Conn& c, const std::string& text, int32_t options, const std::string& name = kPad) {
  int32_t handle = -1;
  Rc r;
  lpiSPIOpenScratchPad(c.h, const_cast<char*>(name.data()), &handle, &r.cc, &r.reason);
  if (r != kOk) return r;
  char buffer[468] = {};
  std::memcpy(buffer + XKSPH_LENGTH, text.data(), text.size());
  // The length counts the header too: "now" is sent as XKSPH_LENGTH + 3 bytes, with the header
  // part left zero.
  lpiSPIUpdateScratchPad(c.h, handle, options, int32_t(XKSPH_LENGTH + text.size()), buffer,
                         &r.cc, &r.reason);
  Rc closed;
  lpiSPICloseScratchPad(c.h, &handle, &closed.cc, &closed.reason);
  return r;
}

Rc createPad(Conn& c, const std::string& name = kPad) {
  Rc r;
  lpiSPICreateScratchPad(c.h, const_cast<char*>(name.data()), 432, XKSP_CREATE_OPTIONS, &r.cc,
                         &r.reason);
  return r;
}

TEST_F(QmgrTest, ScratchPadIsCreatedWrittenReadAndDeleted) {
  Conn c;
  int32_t handle = -1;
  Rc r;
  lpiSPIOpenScratchPad(c.h, const_cast<char*>(kPad.data()), &handle, &r.cc, &r.reason);
  EXPECT_EQ((Rc{2, XKRC_UNKNOWN_OBJECT_NAME}), r);
  EXPECT_EQ(-1, handle);
  ASSERT_EQ(kOk, createPad(c));
  EXPECT_EQ((Rc{2, XKRC_OBJECT_ALREADY_EXISTS}), createPad(c));
  ASSERT_EQ(kOk, writePad(c, "now", XKSP_UPDATE_NOW));
  EXPECT_EQ("now", queryPad(c).data);
  ASSERT_EQ(kOk, writePad(c, "in unit", XKSP_UPDATE_IN_UOW));
  // The unit of this process still holds the pad, so an update from another process must be
  // refused until the unit ends.
  EXPECT_EQ(0, inChild([] {
    Conn other;
    return writePad(other, "other", XKSP_UPDATE_IN_UOW) == Rc{2, XKRC_OBJECT_IN_USE} ? 0 : 1;
  }));
  // Backing out drops "in unit" and brings back "now", which was written outside any unit.
  EXPECT_EQ(kOk, c.backout());
  EXPECT_EQ("now", queryPad(c).data);
  ASSERT_EQ(kOk, writePad(c, "committed", XKSP_UPDATE_IN_UOW));
  EXPECT_EQ(kOk, c.commit());
  PadImage image = queryPad(c);
  EXPECT_EQ("committed", image.data);
  EXPECT_EQ(int32_t(image.data.size()), image.header.dataLength);
  EXPECT_EQ(0, image.header.prepared);
  lpiSPIDeleteScratchPad(c.h, const_cast<char*>(kPad.data()), &r.cc, &r.reason);
  EXPECT_EQ(kOk, r);
  lpiSPIOpenScratchPad(c.h, const_cast<char*>(kPad.data()), &handle, &r.cc, &r.reason);
  EXPECT_EQ((Rc{2, XKRC_UNKNOWN_OBJECT_NAME}), r);
}

// How the in-doubt unit is ended, and whether the daemon is killed and started again before that.
struct InDoubt {
  int32_t action;
  bool restartDaemon;
};

void PrintTo(const InDoubt& c, std::ostream* out) {
  *out << (c.action == XKSP_RESOLVE_COMMIT ? "commit" : "back out")
       << (c.restartDaemon ? " after a daemon restart" : "");
}

class PreparedUnit : public QmgrTest, public ::testing::WithParamInterface<InDoubt> {};

// The preparing process gets the old message and puts a new one, writes the scratch pad in the
// unit, prepares, and is killed. A later connection finds the unit in doubt and resolves it.
TEST_P(PreparedUnit, SurvivesKillOfThePreparingProcessAndIsResolvedFromANewConnection) {
  {
    // The state to fall back to: "batch 1" in the pad and "old" on the queue, both written outside
    // a unit. The scope ends this connection before the child starts its own.
    Conn c;
    ASSERT_EQ(kOk, createPad(c));
    ASSERT_EQ(kOk, writePad(c, "batch 1", XKSP_UPDATE_NOW));
    ASSERT_EQ(kOk, c.put1(kQ, "old", XKPMO_NO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  }
  // -1 means that the child died by its signal, as intended; 1 to 5 would name the step where it
  // stopped instead.
  ASSERT_EQ(-1, inChild([] {
    Conn c;
    int32_t q = c.open(kQ, XKOO_INPUT_SHARED | XKOO_OUTPUT);
    std::string text;
    if (c.get(q, text, XKGMO_SYNCPOINT) != kOk) return 1;
    if (c.put(q, "new", XKPMO_SYNCPOINT, nullptr, XKPER_PERSISTENT) != kOk) return 2;
    if (writePad(c, "batch 2", XKSP_UPDATE_IN_UOW) != kOk) return 3;
    Rc r;
    lpiSPIPrepare(c.h, &r.cc, &r.reason);
    if (r != kOk) return 4;
    ::kill(::getpid(), SIGKILL);
    return 5;
  }));
  // After a restart the new daemon has to know the prepared unit from what the killed one had
  // stored.
  if (GetParam().restartDaemon) {
    killDaemon();
    startDaemon();
  }
  Conn c;
  PadImage inDoubt;
  // Asks again every 10 ms, up to 200 times or about 2 seconds, and keeps the last image for the
  // checks below.
  for (int i = 0; i < 200 && !(inDoubt = queryPad(c)).header.prepared; ++i) ::usleep(10000);
  ASSERT_NE(0, inDoubt.header.prepared);
  EXPECT_EQ("batch 2", inDoubt.data);
  // Both messages are tied up in the unit: "old" has been got and "new" has been put, and neither
  // may be seen until the unit is resolved.
  EXPECT_TRUE(c.browseAll(kQ).empty());
  // The unit stays its owner's until the daemon has seen the killed process's connection end,
  // which can come after the unit shows as prepared.
  Rc r;
  for (int i = 0; i < 200; ++i) {
    lpiSPIResolveTransaction(c.h, inDoubt.header.unitOfWork, GetParam().action, &r.cc, &r.reason);
    // Only XKRC_OBJECT_IN_USE is worth another try; success or any other failure ends the loop and
    // is judged below.
    if (r != Rc{2, XKRC_OBJECT_IN_USE}) break;
    ::usleep(10000);
  }
  ASSERT_EQ(kOk, r);
  PadImage after = queryPad(c);
  EXPECT_EQ(0, after.header.prepared);
  if (GetParam().action == XKSP_RESOLVE_COMMIT) {
    EXPECT_EQ("batch 2", after.data);
    // Committing keeps the unit's id in the header, so a later reader can still tell which unit
    // wrote the data.
    EXPECT_EQ(0, std::memcmp(after.header.unitOfWork, inDoubt.header.unitOfWork, 16));
    EXPECT_EQ((std::vector<std::string>{"new"}), c.browseAll(kQ));
  } else {
    // Backing out undoes the pad and the queue together: the earlier text returns, "old" is back
    // and "new" is gone.
    EXPECT_EQ("batch 1", after.data);
    EXPECT_EQ((std::vector<std::string>{"old"}), c.browseAll(kQ));
  }
  // The unit no longer exists, so resolving it a second time must fail, not succeed quietly.
  lpiSPIResolveTransaction(c.h, inDoubt.header.unitOfWork, GetParam().action, &r.cc, &r.reason);
  EXPECT_EQ((Rc{2, XKRC_UOW_NOT_AVAILABLE}), r);
}

INSTANTIATE_TEST_SUITE_P(BothWays, PreparedUnit,
                         ::testing::Values(InDoubt{XKSP_RESOLVE_COMMIT, false},
                                           InDoubt{XKSP_RESOLVE_BACKOUT, false},
                                           InDoubt{XKSP_RESOLVE_COMMIT, true},
                                           InDoubt{XKSP_RESOLVE_BACKOUT, true}),
                         [](const auto& info) {
                           // Gives names such as BackoutAfterDaemonRestart; googletest needs them
                           // unique within the suite and without blanks.
                           return std::string(info.param.action == XKSP_RESOLVE_COMMIT
                                                  ? "Commit"
                                                  : "Backout") +
                                  (info.param.restartDaemon ? "AfterDaemonRestart" : "");
                         });

TEST_F(QmgrTest, PreparedUnitIsCommittedByItsOwnConnection) {
  Conn c;
  ASSERT_EQ(kOk, createPad(c));
  int32_t q = c.open(kQ, XKOO_OUTPUT);
  ASSERT_EQ(kOk, c.put(q, "m", XKPMO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
  ASSERT_EQ(kOk, writePad(c, "record", XKSP_UPDATE_IN_UOW));
  Rc r;
  lpiSPIPrepare(c.h, &r.cc, &r.reason);
  ASSERT_EQ(kOk, r);
  EXPECT_NE(0, queryPad(c).header.prepared);
  // A prepared unit takes no further work; it can only be ended.
  EXPECT_EQ((Rc{2, XKRC_UOW_IN_PROGRESS}), c.put(q, "more", XKPMO_SYNCPOINT));
  lpiSPIResolveTransaction(c.h, queryPad(c).header.unitOfWork, XKSP_RESOLVE_COMMIT, &r.cc,
                           &r.reason);
  EXPECT_EQ((Rc{2, XKRC_OBJECT_IN_USE}), r) << "a live connection's unit is its own";
  // The refused resolve left the unit as it was, so its own connection can still commit it.
  EXPECT_EQ(kOk, c.commit());
  EXPECT_EQ(0, queryPad(c).header.prepared);
  EXPECT_EQ((std::vector<std::string>{"m"}), c.browseAll(kQ));
}

// Committed persistent messages come back exactly once after kill -9 and restart (twice, so
// that the rewritten journal is read again); uncommitted work and removed messages do not.
TEST_F(QmgrTest, KillOfTheDaemonKeepsEveryCommittedPersistentMessageOnce) {
  ASSERT_EQ(0, xkqm("define QM1 local DURABLE.Q MAX_Q_DEPTH=100"));
  {
    Conn c;
    int32_t q = c.open("DURABLE.Q", XKOO_OUTPUT | XKOO_INPUT_SHARED);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(kOk, c.put(q, "direct " + std::to_string(i), XKPMO_NO_SYNCPOINT, nullptr,
                           XKPER_PERSISTENT));
    ASSERT_EQ(kOk, c.put(q, "committed", XKPMO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
    ASSERT_EQ(kOk, c.commit());
    ASSERT_EQ(kOk, c.put(q, "volatile", XKPMO_NO_SYNCPOINT, nullptr, XKPER_NOT_PERSISTENT));
    std::string text;
    ASSERT_EQ(kOk, c.get(q, text, XKGMO_NO_SYNCPOINT));  // "direct 0" leaves for good
    ASSERT_EQ(kOk, c.get(q, text, XKGMO_SYNCPOINT));     // "direct 1" comes back
    ASSERT_EQ(kOk, c.put(q, "uncommitted", XKPMO_SYNCPOINT, nullptr, XKPER_PERSISTENT));
    // The daemon dies while c is still connected, so no call has ended the open unit, which holds
    // the get of "direct 1" and the put of "uncommitted".
    killDaemon();
  }
  // "direct 0" was got outside the unit, "volatile" is not persistent and "uncommitted" was never
  // committed, so those three are missing. "direct 1" returns to its old place at the front.
  const std::vector<std::string> expected = {"direct 1", "direct 2", "direct 3", "direct 4",
                                             "committed"};
  for (int round = 0; round < 2; ++round) {
    startDaemon();
    Conn c;
    EXPECT_EQ(expected, c.browseAll("DURABLE.Q")) << "after restart " << round + 1;
    killDaemon();
  }
  // The last round ended with a kill, so this leaves a daemon running at the end of the test, as
  // at its start.
  startDaemon();
}

TEST_F(QmgrTest, KillOfTheDaemonBreaksItsConnections) {
  Conn c;
  killDaemon();
  // The commit has no work to settle; it is simply the first call after the kill and must report
  // the loss.
  EXPECT_EQ((Rc{2, XKRC_CONNECTION_BROKEN}), c.commit());
  startDaemon();
  // The restart is checked with a new connection, not with the broken one.
  Conn again;
  EXPECT_EQ(kOk, again.rc);
}

}  // namespace
}  // namespace qmtest
