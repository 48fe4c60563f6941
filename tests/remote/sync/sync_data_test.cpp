// Sync records in scratch pads found through the sync index, against a running queue manager:
// pad numbers, the in-doubt write and its resolve, the end of the writer or of the queue
// manager between the in-doubt write and its commit, deletion, and a lost index.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_record.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using sync::SyncRecord;

// Builds a record that serves both as data to write and as the key of a read. The pad number stays
// zero, because the sync calls find the pad by the three names and fill the number in.
SyncRecord recordFor(const std::string& channel, const std::string& xmitq = "XMITQ") {
  SyncRecord r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.key.transmissionQueue, blank(xmitq, 48).data(), 48);
  std::memcpy(r.key.channelName, blank(channel, 20).data(), 20);
  std::memcpy(r.key.connectionName, blank("host(1414)", 264).data(), 264);
  r.indoubt = 'N';
  r.length = sync::kRecordLength;
  r.channelType = 1;
  r.savedState = sync::kNoSavedState;
  return r;
}

void setLuw(uint8_t* luw, uint8_t v) { std::memset(luw, v, 8); }

class SyncTest : public RemoteTest {
 protected:
  // A failed open is recorded by EXPECT and the handle is returned as it is, since ASSERT cannot
  // be used in a function that returns a value.
  RSYN* open(AgentContext& a, uint32_t mode = rrxSYNC_OPEN_UPDATE) {
    RSYN* h = nullptr;
    EXPECT_EQ(0u, rrxOpenSync(mode, &h, a.get())) << std::hex << a.reason();
    return h;
  }
  // The caller's record is both key and output: its key must be filled in before the call, and a
  // successful read replaces the whole record.
  xecReturnCode read(AgentContext& a, RSYN* h, SyncRecord& r) {
    uint32_t length = sizeof r;
    return rrxReadSync(h, rrxSYNC_READ_KEY, sync::kKeyLength, reinterpret_cast<uint8_t*>(&r),
                       nullptr, 0, &length, reinterpret_cast<uint8_t*>(&r), a.get());
  }
  // Writes the record of a batch in doubt: messages up to sequence 10 committed (LUW 1), the
  // batch to 20 (LUW 2) prepared.
  SyncRecord writeIndoubt(AgentContext& a, RSYN* h, uint32_t committed = 10,
                          uint32_t indoubt = 20) {
    SyncRecord r = recordFor("TO.QM2");
    r.committedSequence = committed;
    setLuw(r.committedLuw, 1);
    r.batchSequence = indoubt;
    setLuw(r.batchLuw, 2);
    r.batchMessages = 10;
    r.indoubt = 'Y';
    // The unit of work is left open here. The caller decides its fate, by XKCMIT or by ending
    // without it.
    EXPECT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_INDOUBT, a.get()))
        << std::hex << a.reason();
    return r;
  }
};

TEST_F(SyncTest, FirstChannelGetsPadFourAndTheNextSix) {
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord first = recordFor("ONE"), second = recordFor("TWO");
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&first), rrxSYNC_WRITE_NOW, a.get()));
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&second), rrxSYNC_WRITE_NOW, a.get()));
  EXPECT_EQ(4u, first.key.padNumber);
  EXPECT_EQ(6u, second.key.padNumber);
  // This record starts with pad number zero again, so the 4 it gets back comes from the index
  // entry made for the same names.
  SyncRecord again = recordFor("ONE");
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&again), rrxSYNC_WRITE_NOW, a.get()));
  EXPECT_EQ(4u, again.key.padNumber);
  EXPECT_EQ(0u, rrxCloseSync(h, a.get()));
}

TEST_F(SyncTest, WriteInTheUnitIsSeenOnlyAfterCommit) {
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("TO.QM2");
  r.committedSequence = 5;
  // Unlike rrxSYNC_WRITE_NOW, this write belongs to the connection's current unit of work, so the
  // XKBACK below undoes it.
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE, a.get()));
  qmtest::Rc rc;
  XKBACK(a.get()->connectionHandle, &rc.cc, &rc.reason);
  SyncRecord back = recordFor("TO.QM2");
  // The pad was made by the write but its record went with the back-out.
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, h, back));
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE, a.get()));
  XKCMIT(a.get()->connectionHandle, &rc.cc, &rc.reason);
  ASSERT_EQ(0u, read(a, h, back));
  EXPECT_EQ(5u, back.committedSequence);
  // recordFor leaves the version at zero; the 3 is put in by the sync calls.
  EXPECT_EQ(3u, back.version);
  EXPECT_EQ('N', back.indoubt);
  rrxCloseSync(h, a.get());
}

TEST_F(SyncTest, PreparedRecordReadsInDoubtAndCommittedOneAsLastCommitted) {
  AgentContext a;
  RSYN* h = open(a);
  writeIndoubt(a, h);
  SyncRecord r = recordFor("TO.QM2");
  ASSERT_EQ(0u, read(a, h, r));
  EXPECT_EQ('Y', r.indoubt);
  EXPECT_EQ(20u, r.batchSequence);
  qmtest::Rc rc;
  XKCMIT(a.get()->connectionHandle, &rc.cc, &rc.reason);
  ASSERT_EQ(qmtest::kOk, rc);
  // Only XKCMIT lies between the two reads, with no second write. The batch to 20 therefore has to
  // read as the last committed one, with its LUW in both places and its message count back at
  // zero.
  ASSERT_EQ(0u, read(a, h, r));
  EXPECT_EQ('N', r.indoubt);
  EXPECT_EQ(20u, r.committedSequence);
  EXPECT_EQ(0, std::memcmp(r.committedLuw, r.batchLuw, 8));
  EXPECT_EQ(0u, r.batchMessages);
  EXPECT_EQ(0u, r.msgidsLength);
  rrxCloseSync(h, a.get());
}

TEST_F(SyncTest, ReadOfAnUnknownKeyAndAHandleWithoutItsEyeCatcherFail) {
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("NOBODY");
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, h, r));
  rrxCloseSync(h, a.get());
  // The array is larger than the text, so a look at the start of the supposed handle stays inside
  // it.
  char bogus[64] = "NOTASYNC";
  EXPECT_EQ(rrcE_BAD_PARAMETER, rrxCloseSync(bogus, a.get()));
}

TEST_F(SyncTest, OpenWithoutAConnectionFails) {
  AgentContext a;
  // The handle is spoiled in a copy, which leaves the agent's own context with its real
  // connection.
  RWRK copy = *a.get();
  copy.connectionHandle = -1;
  RSYN* h = nullptr;
  EXPECT_EQ(xecReturnCode(2018), rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, &copy));
  EXPECT_EQ(nullptr, h);
}

TEST_F(SyncTest, NextReadStepsOverTheControlRecordAndFiltersByChannel) {
  AgentContext a;
  RSYN* h = open(a);
  for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
    SyncRecord r = recordFor(name);
    ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()));
  }
  auto walk = [&](const char* filter) {
    std::vector<std::string> seen;
    // A key of zeros starts the walk before the first record. The loop does not touch the key
    // afterwards, so it is the read that moves it on.
    uint8_t key[sync::kKeyLength] = {};
    SyncRecord r;
    uint32_t length = sizeof r;
    // The padded filter is kept in a local because its data pointer is used by every read of the
    // loop.
    std::string f = filter ? blank(filter, 20) : "";
    while (rrxReadSync(h, rrxSYNC_READ_NEXT, sizeof key, key, filter ? f.data() : nullptr, 1,
                       &length, reinterpret_cast<uint8_t*>(&r), a.get()) == 0) {
      // Five characters are kept of a blank-padded name, which is why BETA is compared with a
      // trailing blank.
      seen.push_back(std::string(r.key.channelName, 5));
      // The length is the buffer size going in and the record's length coming out, so it has to be
      // set back before the next read.
      length = sizeof r;
    }
    return seen;
  };
  EXPECT_EQ((std::vector<std::string>{"ALPHA", "BETA ", "GAMMA"}), walk(nullptr));
  EXPECT_EQ((std::vector<std::string>{"BETA "}), walk("BETA"));
  rrxCloseSync(h, a.get());
}

TEST_F(SyncTest, ShortBufferGetsTheLengthNeeded) {
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("TO.QM2");
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()));
  uint8_t small[100];
  uint32_t length = sizeof small;
  EXPECT_EQ(rrcW_TRUNCATED, rrxReadSync(h, rrxSYNC_READ_KEY, sync::kKeyLength,
                                        reinterpret_cast<uint8_t*>(&r), nullptr, 0, &length,
                                        small, a.get()));
  // The length comes back as the full record size, so a caller can try again with a buffer that
  // fits.
  EXPECT_EQ(sync::kRecordLength, length);
  rrxCloseSync(h, a.get());
}

// A batch left in doubt by a writer that has ended.
void indoubtInChild() {
  // The child reports failure through its return value, which is checked here. As this ASSERT
  // leaves only the helper, a test goes on after a failure.
  ASSERT_EQ(0, qmtest::inChild([] {
    AgentContext a;
    RSYN* h = nullptr;
    if (rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()) != 0) return 1;
    SyncRecord r = recordFor("TO.QM2");
    r.committedSequence = 10;
    r.batchSequence = 20;
    r.indoubt = 'Y';
    return int(rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_INDOUBT, a.get()) != 0);
  }));
}

TEST_F(SyncTest, DeleteRemovesRecordPadAndKeyAndBacksOutAPreparedUnit) {
  indoubtInChild();
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("TO.QM2");
  // The record's unit is still prepared when the delete is called, and nothing has resolved it
  // before.
  ASSERT_EQ(0u, rriDeleteSync(h, reinterpret_cast<uint8_t*>(&r), a.get()))
      << std::hex << a.reason();
  SyncRecord gone = recordFor("TO.QM2");
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, h, gone));
  // A record written again gets a new pad number: the key went with the record.
  SyncRecord again = recordFor("TO.QM2");
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&again), rrxSYNC_WRITE_NOW, a.get()));
  // The number 4 was used by the deleted key and is not given out again; the next one is two
  // higher.
  EXPECT_EQ(6u, again.key.padNumber);
  rrxCloseSync(h, a.get());
}

TEST_F(SyncTest, DeleteThroughAReadHandleOpensItsOwnForUpdate) {
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("TO.QM2");
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()));
  rrxCloseSync(h, a.get());
  RSYN* reader = open(a, rrxSYNC_OPEN_READ);
  EXPECT_EQ(0u, rriDeleteSync(reader, reinterpret_cast<uint8_t*>(&r), a.get()));
  SyncRecord gone = recordFor("TO.QM2");
  // The reader's own handle stays usable after the delete and sees its effect.
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, reader, gone));
  rrxCloseSync(reader, a.get());
}

TEST_F(SyncTest, ResolveMatchingNeitherNumberFailsAndLeavesTheUnitInDoubt) {
  indoubtInChild();
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord partner = recordFor("TO.QM2");
  // The stored numbers are 10 committed and 20 in doubt, so 15 tells neither that the batch
  // arrived nor that it did not.
  partner.committedSequence = 15;
  EXPECT_EQ(rrcE_RESOLVE_SCRATCHPAD_FAILED,
            rrxWriteSync(h, reinterpret_cast<uint8_t*>(&partner), rrxSYNC_RESOLVE, a.get()));
  EXPECT_EQ(rrcE_RESOLVE_SCRATCHPAD_FAILED, a.reason());
  SyncRecord r = recordFor("TO.QM2");
  ASSERT_EQ(0u, read(a, h, r));
  EXPECT_EQ('Y', r.indoubt);
  rrxCloseSync(h, a.get());
}

// How the writer of the in-doubt record ends before its commit.
enum class End { writerKilled, daemonKilled };

struct ResolveCase {
  End end;
  uint32_t committed, indoubt;  // the stored numbers
  uint32_t partnerCommitted;    // what the partner says it committed last
  uint8_t partnerLuw;           // 1 the earlier batch's LUW, 2 the in-doubt one's
  char afterwards;              // 'N' with the batch committed, or 'B' backed out
};

// SyncTest is a plain fixture, so the parameter comes in through WithParamInterface, and the
// TEST_F and TEST_P cases share the same helpers.
class SyncResolveTest : public SyncTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(SyncResolveTest, InDoubtRecordSurvivesItsWriterAndIsSettledBySequenceNumber) {
  const ResolveCase& c = GetParam();
  // The fork comes before this test makes an agent context, so parent and child each make their
  // own. The child leaves by _exit or a signal, which keeps it from running the fixture's
  // teardown.
  pid_t writer = ::fork();
  if (writer == 0) {
    AgentContext a;
    RSYN* h = nullptr;
    if (rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()) != 0) ::_exit(1);
    // This record is committed at once, so that a back-out of the in-doubt write has something to
    // return to: the earlier number and LUW 1.
    SyncRecord before = recordFor("TO.QM2");
    before.committedSequence = c.committed;
    setLuw(before.committedLuw, 1);
    if (rrxWriteSync(h, reinterpret_cast<uint8_t*>(&before), rrxSYNC_WRITE_NOW, a.get()) != 0)
      ::_exit(1);
    writeIndoubt(a, h, c.committed, c.indoubt);
    // Between the in-doubt write and its commit.
    if (c.end == End::writerKilled) ::raise(SIGKILL);
    ::pause();
    ::_exit(2);
  }
  if (c.end == End::daemonKilled) {
    // The record is in doubt once the pad reads so from here.
    for (int i = 0; i < 500; ++i) {
      // The probe lives for one round only, so it is gone before the daemon is killed. The wait
      // lasts about five seconds at most; if it runs out, the check for 'Y' further down fails.
      AgentContext probe;
      RSYN* h = nullptr;
      SyncRecord r = recordFor("TO.QM2");
      if (rrxOpenSync(rrxSYNC_OPEN_READ, &h, probe.get()) == 0) {
        // A successful read is not enough, because the earlier committed record can be read too
        // and gives 'N'.
        bool ready = read(probe, h, r) == 0 && r.indoubt == 'Y';
        rrxCloseSync(h, probe.get());
        if (ready) break;
      }
      ::usleep(10000);
    }
    // The daemon goes first, while the writer still waits in pause(). In the other order the
    // daemon could notice the writer's end, and this would become the writerKilled case.
    killDaemon();
    ::kill(writer, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
  // A writer that failed early leaves with an exit code instead of a signal, so its failure shows
  // here.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The daemon starts again only after the writer is reaped, so the in-doubt state has to come
  // from what outlived both of them.
  if (c.end == End::daemonKilled) startDaemon();

  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("TO.QM2");
  ASSERT_EQ(0u, read(a, h, r)) << std::hex << a.reason();
  EXPECT_EQ('Y', r.indoubt);
  SyncRecord partner = recordFor("TO.QM2");
  // The record passed to the resolve carries the partner's view: the last number and LUW it
  // committed, not new values to store.
  partner.committedSequence = c.partnerCommitted;
  setLuw(partner.committedLuw, c.partnerLuw);
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&partner), rrxSYNC_RESOLVE, a.get()))
      << std::hex << a.reason();
  ASSERT_EQ(0u, read(a, h, r));
  EXPECT_EQ('N', r.indoubt);
  if (c.afterwards == 'N') {
    EXPECT_EQ(c.indoubt, r.committedSequence);
    // With equal numbers the check above cannot tell the outcomes apart. This one can: a committed
    // batch has LUW 2 in both fields, while the earlier record has 1 in one and zeros in the
    // other.
    EXPECT_EQ(0, std::memcmp(r.committedLuw, r.batchLuw, 8));
  } else {
    // Backed out: the record the in-doubt write replaced.
    EXPECT_EQ(c.committed, r.committedSequence);
    // For the 7 and 7 case this byte is the proof of the back-out, since the sequence number is 7
    // either way.
    EXPECT_EQ(1, r.committedLuw[0]);
  }
  rrxCloseSync(h, a.get());
}

// With 10 committed and 20 in doubt, a partner at 20 has the batch, so it is committed; a partner
// at 10 never got it, so it is backed out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncResolveTest,
    ::testing::Values(ResolveCase{End::writerKilled, 10, 20, 20, 2, 'N'},
                      ResolveCase{End::writerKilled, 10, 20, 10, 1, 'B'},
                      ResolveCase{End::daemonKilled, 10, 20, 20, 2, 'N'},
                      ResolveCase{End::daemonKilled, 10, 20, 10, 1, 'B'},
                      // Equal numbers after a wrap: the LUW identifiers decide.
                      ResolveCase{End::writerKilled, 7, 7, 7, 2, 'N'},
                      ResolveCase{End::writerKilled, 7, 7, 7, 1, 'B'}));

TEST_F(SyncTest, ProcessesCreatingKeysAtOnceGetDistinctPadNumbers) {
  constexpr int kProcesses = 4, kKeys = 8;
  std::vector<int> pipes;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::signal(SIGPIPE, SIG_IGN);  // as in every channel process
      AgentContext a;
      RSYN* h = nullptr;
      if (rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()) != 0) ::_exit(1);
      for (int k = 0; k < kKeys; ++k) {
        SyncRecord r = recordFor("C" + std::to_string(p) + "." + std::to_string(k));
        if (rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()) != 0)
          ::_exit(2);
        // A child sends 8 numbers of 4 bytes, 32 bytes in all, which a pipe holds without a
        // reader. No child blocks while the parent drains the pipes one after another.
        if (::write(fds[1], &r.key.padNumber, 4) != 4) ::_exit(3);
      }
      rrxCloseSync(h, a.get());
      ::_exit(0);
    }
    ::close(fds[1]);
    pipes.push_back(fds[0]);
    children.push_back(pid);
  }
  std::set<uint32_t> numbers;
  for (int fd : pipes) {
    std::string bytes;
    char buffer[64];
    // The loop ends at end of file, which comes once the child has gone. That works because the
    // parent closes its write end before the next fork, so no later child inherits it. A read that
    // fails is tried again.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;)
      if (n > 0) bytes.append(buffer, size_t(n));
    ::close(fd);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      uint32_t number;
      std::memcpy(&number, bytes.data() + at, 4);
      numbers.insert(number);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A number given out twice would collapse in the set and leave fewer than 32.
  EXPECT_EQ(size_t(kProcesses * kKeys), numbers.size());
  EXPECT_EQ(4u, *numbers.begin());
  // 32 keys in steps of two from 4 end at 4 + 2 * 31 = 66; a skipped number would push the highest
  // one beyond that.
  EXPECT_EQ(4u + 2u * (kProcesses * kKeys - 1), *numbers.rbegin());
}

TEST_F(SyncTest, LostIndexWithPadsLeftIsReported) {
  {
    AgentContext a;
    RSYN* h = open(a);
    SyncRecord r = recordFor("TO.QM2");
    ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()));
    rrxCloseSync(h, a.get());
  }
  // The handle is closed and the first agent context has left its scope before the index file is
  // removed. The pad of TO.QM2 stays in the queue manager.
  ASSERT_EQ(0, ::unlink(XK_DATA_ROOT "/qmgrs/QM1/" rrxSYNC_INDEX_NAME));
  AgentContext a;
  RSYN* h = open(a);
  SyncRecord r = recordFor("OTHER");
  // Opening without the index succeeds, and the write is where the loss shows. Numbering afresh
  // from 4 would give OTHER the pad number that TO.QM2 was given, so the write has to fail
  // instead.
  EXPECT_EQ(rrcE_SYNC_FILE_ERROR,
            rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()));
  EXPECT_EQ(rrcE_SYNC_FILE_ERROR, a.reason());
  rrxCloseSync(h, a.get());
}

}  // namespace
}  // namespace xk::test
