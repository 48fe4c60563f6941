/*
 * Runs the channel status table through its calls, with real processes as rival agents. Child
 * agents from the fixture take entries in shared memory and report progress through the shared
 * step counters; the test process then makes the competing call and reads the raw entries to check
 * state, owner and generation. Many tests write a state straight into an entry to set up a case,
 * because the state decides whether a delete or the end of a process frees it. A child has to
 * report its entry before the test acts on it, and a context attaches by itself on its first add
 * or look-up.
 */
#include "status_table.h"

#include <signal.h>

#include <atomic>

#include <gtest/gtest.h>

#include "agent_services.h"
#include "job_control.h"
#include "mutex_sem.h"
#include "remote/jobs/job_process.h"
#include "remote/status/status_fixture.h"
#include "return_codes.h"
#include "threads.h"

namespace {

using xktest::agentContext;
using xktest::definition;
using xktest::rawEntry;
using xktest::tableOf;

using ChannelStatus = xktest::ChannelStatusFixture;

TEST_F(ChannelStatus, FirstAttachCreatesTheTableThatASecondProcessFindsAndReleases) {
  RWRK c = agentContext(subpool_);
  // This has to come before the creating call below: it shows that an attach without permission to
  // create fails quietly, with no error block filled in.
  EXPECT_EQ(rrcE_NOT_FOUND, rrxAccessStatusTable(0, &c)) << "no table and no permission";
  EXPECT_EQ(0u, c.errorBlock.reason) << "nothing recorded";
  ASSERT_EQ(0u, rrxAccessStatusTable(1, &c));
  const RSTH* h = tableOf(c);
  // With two initiator slots the first entry lies at 72 + 64 * 2 = 200, and eight channels bring
  // the table to 200 + 2284 * 8 = 18472 bytes.
  const uint32_t first = 72 + 64 * xktest::kMaxInitiators;
  EXPECT_EQ(0, std::memcmp(h->eyeCatcher, "RSTH", 4));
  EXPECT_EQ(4u, h->version);
  EXPECT_EQ(first, h->firstEntry);
  EXPECT_EQ(123u, h->generation);
  EXPECT_EQ(first + 2284u * xktest::kMaxChannels, h->tableSize);
  // The end offset bounds the entries made so far, not the capacity. In a new table it equals the
  // offset of the first entry, so a walk such as rawEntry's finds nothing.
  EXPECT_EQ(first, h->endOffset);
  EXPECT_EQ(StatusTable, c.statusTable);
  uint32_t size = h->tableSize;
  pid_t second = agent([size](RWRK& other) {
    CHILD_CHECK(rrxAccessStatusTable(0, &other) == 0);
    CHILD_CHECK(tableOf(other)->tableSize == size);
    CHILD_CHECK(rrxReleaseStatusTable(&other) == 0 && other.statusTable == nullptr);
    // The pointer belongs to the process: the child's release clears its own, while the parent
    // stays attached until its release below.
    CHILD_CHECK(StatusTable == nullptr);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(second), 0));
  EXPECT_EQ(0u, rrxReleaseStatusTable(&c));
  EXPECT_EQ(nullptr, StatusTable);
}

// Threads of one agent that attach all at once, while the first of them makes the table,
// each find it with its mutex: none may take the set before its creator has published it.
struct AttachRace {
  HSUBPOOL subpool;
  // The starting gate: the threads count themselves into ready and spin until this is set, so that
  // their attach calls overlap as far as possible.
  std::atomic<int> go{0};
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
};

// Each thread attaches with a context of its own. A successful attach is not enough to pass: the
// thread must also be able to take the table mutex at once, which fails if it got a table whose
// mutex handle was not yet in place.
void attachInRace(void* argument) {
  auto* race = static_cast<AttachRace*>(argument);
  RWRK c = agentContext(race->subpool);
  ++race->ready;
  while (race->go == 0) {
  }
  if (rrxAccessStatusTable(1, &c) != 0 || xcsRequestMutexSem(c.tableMutex, -1) != 0) {
    ++race->failed;
    return;
  }
  // The mutex goes back before the thread detaches; a thread that kept it would hold up the others
  // that still have to take it.
  xcsReleaseMutexSem(c.tableMutex);
  rrxReleaseStatusTable(&c);
}

// The race runs in a child that has opened the subpool but attached no table, so one of the
// sixteen threads has to create it while the rest arrive.
TEST_F(ChannelStatus, ThreadsAttachingWhileTheTableIsMadeEachGetItsMutex) {
  pid_t pid = agent([](RWRK& c) {
    constexpr int kThreads = 16;
    AttachRace race;
    race.subpool = c.subpool;
    uint32_t tids[kThreads] = {};
    for (uint32_t& tid : tids) CHILD_CHECK(xcsCreateThread(&tid, 2, attachInRace, &race) == 0);
    while (race.ready != kThreads) {
    }
    race.go = 1;
    // The race record lives on this stack frame, so every thread must have ended before the body
    // returns, and the failure count is final only then.
    for (uint32_t tid : tids) xcsWaitThread(tid);
    CHILD_CHECK(race.failed == 0);
    return 0;
  });
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(pid), 0));
}

TEST_F(ChannelStatus, SettingsOutOfRangeMakeNoTable) {
  RWRK c = agentContext(subpool_);
  c.config.maxChannels = 70000;
  EXPECT_EQ(rrcE_STATUS_TABLE_ERROR, rrxAccessStatusTable(1, &c));
  // A new context puts the channel count back to 8, so the second refusal can come only from the
  // number of initiators.
  c = agentContext(subpool_);
  // The first entry would start at 72 + 64 * 2000 = 128072, well above 65535.
  c.config.maxInitiators = 2000;  // the first entry would not fit its 16-bit offset
  EXPECT_EQ(rrcE_STATUS_TABLE_ERROR, rrxAccessStatusTable(1, &c));
}

TEST_F(ChannelStatus, SecondSenderOfAChannelIsRefusedWhileTheFirstRuns) {
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  // Returns once the child has its entry, so the start below meets a live owner. The fixture ends
  // the child at tear-down.
  runningAgent(sender);
  RWRK c = agentContext(subpool_);
  uint8_t* e = nullptr;
  EXPECT_EQ(rrcE_CHANNEL_IN_USE, rriAddStatusEntry(sender.data(), rriADD_START, &e, &c));
  EXPECT_EQ(rrcE_CHANNEL_IN_USE, c.errorBlock.reason);
  // A refusal for a channel in use hands out no entry, unlike the refusal of a sender by the
  // active limit, which does.
  EXPECT_EQ(nullptr, e);
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, EntryOfAKilledAgentIsReclaimedByTheNextLookUp) {
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  pid_t owner = runningAgent(sender);
  RWRK c = agentContext(subpool_);
  RHST* h = nullptr;
  ASSERT_EQ(0u, rrxAccessStatusEntry(xktest::channelName("TO.QM2").c_str(), &h, &c));
  // Saved while the owner still lives, to compare with the value after the entry has been
  // reclaimed.
  uint16_t generation = h->generation;
  EXPECT_EQ(rriSTATE_BINDING, h->entry->state);
  EXPECT_EQ(uint32_t(owner), h->entry->ownerPid);
  EXPECT_EQ(0u, rrxReleaseStatusEntry(h, &c));
  // Reaping matters as much as the kill: a dead child that has not been waited for still occupies
  // its process id and could pass for a live owner.
  xktest::killAndReap(owner);
  EXPECT_EQ(rrcE_NOT_FOUND, rrxAccessStatusEntry(xktest::channelName("TO.QM2").c_str(), &h, &c));
  // The entry is reset, not removed: the look-up by name reports nothing, yet the record is still
  // in the table and can be read raw.
  RSTE* e = rawEntry(c, "TO.QM2");
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(rriSTATE_INACTIVE, e->state);
  EXPECT_EQ(rriSTATE_INACTIVE, e->savedState);
  EXPECT_EQ(0u, e->inUse);
  // Releasing an entry raises its generation by one, which is how older handles find out. The cast
  // keeps the comparison right at the 16-bit wrap, where 65535 is followed by 0.
  EXPECT_EQ(uint16_t(generation + 1), e->generation);
  uint8_t* mine = nullptr;
  EXPECT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &mine, &c)) << "it can start again";
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, TableMutexOfAnAgentKilledHoldingItIsTakenOver) {
  pid_t holder = agent([this](RWRK& c) {
    CHILD_CHECK(rrxAccessStatusTable(1, &c) == 0);
    // The child stops with the mutex in its hands and reports that first, so the kill is certain
    // to hit a holder.
    CHILD_CHECK(xk::status::takeTableMutex(&c) == 0);
    steps_->step = 1;
    for (;;) pause();
    return 0;
  });
  ASSERT_TRUE(xktest::eventually([this] { return steps_->step == 1; }));
  xktest::killAndReap(holder);
  RWRK c = agentContext(subpool_);
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  uint8_t* entry = nullptr;
  // This call attaches the new context and needs the table mutex, so it succeeds only if the dead
  // holder's mutex can be taken over.
  EXPECT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &entry, &c));
  EXPECT_EQ(0u, c.tableMutexHolds) << "given back after the call";
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, OwnerWithAReusedProcessIdIsNoOwner) {
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  pid_t owner = runningAgent(sender);
  RWRK c = agentContext(subpool_);
  ASSERT_EQ(0u, rrxAccessStatusTable(0, &c));
  RSTE* e = rawEntry(c, "TO.QM2");
  ASSERT_NE(nullptr, e);
  // An owner is recognised by process id and start stamp together. Changing the stamp alone turns
  // the live child into a stranger that happens to have the same id.
  e->ownerStartStamp += 1;  // as if the live process under that id were a later one
  uint8_t* again = nullptr;
  EXPECT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &again, &c));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(e), again) << "the orphan's entry is reused";
  EXPECT_EQ(0, kill(owner, 0)) << "and nobody was killed for it";
  xktest::killAndReap(owner);
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, HandleOfAReleasedEntryFindsTheChannelAgainWithAWarning) {
  RWRK c = agentContext(subpool_);
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  uint8_t* entry = nullptr;
  ASSERT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &entry, &c));
  RSTE* e = reinterpret_cast<RSTE*>(entry);
  RHST* h = nullptr;
  ASSERT_EQ(0u, rrxAccessStatusEntry(e->channelName, &h, &c));
  // Delete goes by the state: it returns 0 for a running entry but leaves it in use, and frees it
  // once the state is stopping.
  e->state = rriSTATE_RUNNING;
  EXPECT_EQ(0u, rriDeleteStatusEntry(entry, &c));
  EXPECT_NE(0u, e->inUse) << "a running entry keeps its status";
  e->state = rriSTATE_STOPPING;
  uint16_t before = e->generation;
  EXPECT_EQ(0u, rriDeleteStatusEntry(entry, &c));
  EXPECT_EQ(0u, e->inUse);
  EXPECT_EQ(uint16_t(before + 1), e->generation);
  uint8_t status[rriSTATUS_DATA_LENGTH];
  // The handle still carries the generation from before the release, and no entry in use bears the
  // channel's name, so the query finds nothing.
  EXPECT_EQ(rrcE_NOT_FOUND, rrxQueryStatusEntry(h, status, &c));
  ASSERT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &entry, &c));
  // The channel is back under a newer generation. The first query finds it by name, warns and
  // brings the handle up to date, so the next one returns 0.
  EXPECT_EQ(rrcW_CHANNEL_CHANGED, rrxQueryStatusEntry(h, status, &c));
  EXPECT_EQ(0u, rrxQueryStatusEntry(h, status, &c));
  // The status data leaves out the first 40 bytes of the entry, so the name at entry offset 1900
  // is found at 1860 in the copy.
  EXPECT_EQ(0, std::memcmp(status + (1900 - 40), e->channelName, 20));
  EXPECT_EQ(0u, rrxReleaseStatusEntry(h, &c));
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, ThirdSenderIsHeldBackByTheActiveLimitButAPingIsNot) {
  // These two agents use up the limit of 2 that all the contexts in this test are given.
  for (const char* name : {"ONE", "TWO"}) runningAgent(definition(name, XKCHT_SENDER), 2);
  RWRK c = agentContext(subpool_, 2);
  auto third = definition("THREE", XKCHT_SENDER);
  uint8_t* entry = nullptr;
  EXPECT_EQ(rrcE_MAX_ACTIVE_CHANNELS, rriAddStatusEntry(third.data(), rriADD_START, &entry, &c));
  // An error code and an entry come back together here, so a caller cannot take the error to mean
  // that nothing was made. The entry waits in the starting state, marked as held back.
  ASSERT_NE(nullptr, entry) << "a sender's entry is still made";
  RSTE* e = reinterpret_cast<RSTE*>(entry);
  EXPECT_EQ(rriSTATE_STARTING, e->state);
  EXPECT_EQ(1u, e->heldBack);
  EXPECT_EQ(rrcE_MAX_ACTIVE_CHANNELS, c.errorBlock.reason);
  // The first insert of the error carries the limit that was reached.
  EXPECT_EQ(2, c.errorBlock.arith1);
  auto receiver = definition("FOUR", XKCHT_RECEIVER);
  EXPECT_EQ(rrcE_MAX_ACTIVE_CHANNELS, rriAddStatusEntry(receiver.data(), rriADD_ACCEPT, &entry, &c));
  // Both active places are still taken at this point, so the ping gets through because the limit
  // does not apply to it, not because a place came free.
  auto ping = definition("FIVE", XKCHT_SENDER);
  EXPECT_EQ(0u, rriAddStatusEntry(ping.data(), rriADD_PING, &entry, &c));
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, InitiatorRequestOnAnInitializingEntryIsAlreadyStarted) {
  RWRK c = agentContext(subpool_);
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  uint8_t* entry = nullptr;
  // A request from an initiator makes the entry before any agent runs the channel. It is therefore
  // initializing and has no owner, and a second request meets it as already started.
  ASSERT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_INITIATOR, &entry, &c));
  RSTE* e = reinterpret_cast<RSTE*>(entry);
  EXPECT_EQ(rriSTATE_INITIALIZING, e->state);
  EXPECT_EQ(0u, e->owned);
  EXPECT_EQ(rrcW_ALREADY_STARTED, rriAddStatusEntry(sender.data(), rriADD_INITIATOR, &entry, &c));
  // For a stopped channel the kind of request decides: an incoming accept is refused as disabled,
  // while an explicit start takes the entry.
  e->state = rriSTATE_STOPPED;
  EXPECT_EQ(rrcE_CHANNEL_DISABLED, rriAddStatusEntry(sender.data(), rriADD_ACCEPT, &entry, &c));
  EXPECT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &entry, &c)) << "its own program may";
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, FullTableIsRefusedAndChangesNothing) {
  RWRK c = agentContext(subpool_);
  uint8_t* entry = nullptr;
  for (int i = 0; i < xktest::kMaxChannels; ++i) {
    auto d = definition(("CH" + std::to_string(i)).c_str(), XKCHT_SENDER);
    ASSERT_EQ(0u, rriAddStatusEntry(d.data(), rriADD_START, &entry, &c)) << i;
  }
  // Taken when all eight places are in use, so the comparison shows that the refused ninth channel
  // did not push the end of the table out.
  uint32_t end = tableOf(c)->endOffset;
  auto extra = definition("EXTRA", XKCHT_SENDER);
  EXPECT_EQ(rrcE_STATUS_TABLE_FULL, rriAddStatusEntry(extra.data(), rriADD_START, &entry, &c));
  EXPECT_EQ(end, tableOf(c)->endOffset);
  rrxReleaseStatusTable(&c);
}

// Starts the senders A, B and C in this process.
bool startThree(RWRK& c) {
  // In a new table the three entries lie one after the other in this order; the callers rely on B
  // being in the middle.
  for (const char* n : {"A", "B", "C"}) {
    uint8_t* entry = nullptr;
    // The definition is a temporary, so the pointer passed here is good only for the length of
    // this call.
    if (rriAddStatusEntry(definition(n, XKCHT_SENDER).data(), rriADD_START, &entry, &c) != 0)
      return false;
  }
  return true;
}

TEST_F(ChannelStatus, CorruptEntryIsReportedAndIterationCutsTheTableThere) {
  RWRK c = agentContext(subpool_);
  ASSERT_TRUE(startThree(c));
  RSTE* second = rawEntry(c, "B");
  // A spoilt eye catcher is enough to make the entry count as corrupt; the rest of it is left as
  // it was.
  second->eyeCatcher[0] = 'X';
  RHST* h = nullptr;
  uint8_t status[rriSTATUS_DATA_LENGTH];
  ASSERT_EQ(0u, rrxGetNextStatusEntry(&h, status, &c));
  RHST* first = h;
  EXPECT_EQ(rrcE_STATUS_TABLE_CORRUPT, rrxGetNextStatusEntry(&h, status, &c));
  // On failure the caller's handle stays on the last good entry, so it still has to be released,
  // as is done below.
  EXPECT_EQ(first, h);
  // B is the second entry, at 200 + 2284 = 2484 in a new table. The end offset falls back to
  // there, which takes the intact entry C out of the table as well.
  EXPECT_EQ(uint32_t(reinterpret_cast<uint8_t*>(second) - c.statusTable), tableOf(c)->endOffset);
  EXPECT_EQ(0u, rrxReleaseStatusEntry(first, &c));
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, IterationVisitsEveryEntryInUseOnce) {
  RWRK c = agentContext(subpool_);
  ASSERT_TRUE(startThree(c));
  // Delete leaves a channel in use in some states, so B is first set to stopping. That makes a gap
  // in the middle for the iteration to step over.
  rawEntry(c, "B")->state = rriSTATE_STOPPING;
  ASSERT_EQ(0u, rriDeleteStatusEntry(reinterpret_cast<uint8_t*>(rawEntry(c, "B")), &c));
  std::string names;
  RHST* h = nullptr;
  uint8_t status[rriSTATUS_DATA_LENGTH];
  while (true) {
    // The next call continues from the handle it is given, so the old handle may be released only
    // after that call. Releasing it before the test for the end also covers the last one.
    RHST* previous = h;
    xecReturnCode rc = rrxGetNextStatusEntry(&h, status, &c);
    if (previous != nullptr) rrxReleaseStatusEntry(previous, &c);
    if (rc == rrcE_NOT_FOUND) break;
    ASSERT_EQ(0u, rc);
    names += status[1900 - 40];
  }
  EXPECT_EQ("AC", names);
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, QueryNeverReturnsAnEntryHalfChangedByAnotherProcess) {
  RWRK c = agentContext(subpool_);
  auto sender = definition("TO.QM2", XKCHT_SENDER);
  uint8_t* entry = nullptr;
  ASSERT_EQ(0u, rriAddStatusEntry(sender.data(), rriADD_START, &entry, &c));
  // An offset is handed over instead of a pointer, since another process may have the shared table
  // mapped at a different address.
  uint32_t offset = uint32_t(entry - c.statusTable);
  pid_t writer = agent([this, offset](RWRK& w) {
    CHILD_CHECK(rrxAccessStatusTable(0, &w) == 0);
    RSTE& e = *xk::status::entryAt(tableOf(w), offset);
    steps_->step = 1;
    // Each round writes one number into all six counters, so a copy with unequal counters must
    // have been taken in the middle of a change.
    for (uint32_t v = 1; steps_->step == 1; ++v) {
      {
        // The inner block ends the change before the pause below, so the entry is settled for a
        // while between rounds and queries can get through.
        xk::status::EntryChange change(e);
        uint32_t* counters[] = {&e.messages, &e.bytesSent, &e.bytesReceived, &e.batches,
                                &e.buffersSent, &e.buffersReceived};
        for (uint32_t* counter : counters) {
          // Relaxed stores keep a single counter whole but put the six in no order; keeping
          // readers from a mixture is left to the surrounding change object.
          __atomic_store_n(counter, v, __ATOMIC_RELAXED);
          sched_yield();  // leaves the change half done for a while
        }
      }
      usleep(2000);
    }
    return 0;
  });
  ASSERT_TRUE(xktest::eventually([this] { return steps_->step == 1; }));
  RHST* h = nullptr;
  ASSERT_EQ(0u, rrxAccessStatusEntry(reinterpret_cast<RSTE*>(entry)->channelName, &h, &c));
  uint32_t last = 0;
  for (int i = 0; i < 200; ++i) {
    uint8_t status[rriSTATUS_DATA_LENGTH];
    ASSERT_EQ(0u, rrxQueryStatusEntry(h, status, &c));
    uint32_t values[6];
    // These are offsets in the entry, so 40 is taken off for the status copy: the first counter,
    // at 2232, is read at 2192.
    const uint32_t at[] = {2232, 2236, 2240, 2244, 2252, 2256};
    for (int k = 0; k < 6; ++k) std::memcpy(&values[k], status + at[k] - 40, 4);
    for (int k = 1; k < 6; ++k) ASSERT_EQ(values[0], values[k]) << "torn copy at query " << i;
    // One writer counts upwards, so a value below the last one seen would mean that a query
    // returned old data.
    EXPECT_GE(values[0], last);
    last = values[0];
  }
  // Without this the test would also pass if every query had read the untouched zeros.
  EXPECT_GT(last, 0u) << "the writer was seen at work";
  steps_->step = 2;
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(writer), 0));
  rrxReleaseStatusEntry(h, &c);
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, EndOfAProcessFreesItsEntriesButKeepsThoseWithAStatusToKeep) {
  auto running = definition("RUNNING", XKCHT_SENDER);
  auto retrying = definition("RETRYING", XKCHT_SENDER);
  pid_t agentProcess = agent([running, retrying](RWRK& c) {
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    CHILD_CHECK(rriAddStatusEntry(running.data(), rriADD_START, &a, &c) == 0);
    CHILD_CHECK(rriAddStatusEntry(retrying.data(), rriADD_START, &b, &c) == 0);
    // The two states differ in what the end of the process does. The running entry is freed,
    // although an explicit delete would leave it in use; the retrying one keeps its status and
    // loses just its owner.
    reinterpret_cast<RSTE*>(a)->state = rriSTATE_RUNNING;
    reinterpret_cast<RSTE*>(b)->state = rriSTATE_RETRYING;
    return cccJobEnd(0, 0);
  });
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(agentProcess), 0));
  RWRK c = agentContext(subpool_);
  ASSERT_EQ(0u, rrxAccessStatusTable(0, &c));
  RSTE* a = rawEntry(c, "RUNNING");
  RSTE* b = rawEntry(c, "RETRYING");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(0u, a->inUse);
  EXPECT_EQ(uint16_t(124 + 1), a->generation) << "assigned at 124, released once";
  EXPECT_NE(0u, b->inUse);
  EXPECT_EQ(0u, b->owned);
  EXPECT_EQ(rriSTATE_RETRYING, b->state);
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, ProcessEndedByJobControlReleasesItsEntries) {
  auto running = definition("RUNNING", XKCHT_SENDER);
  xktest::RunningJob job(nullptr, "jobtest", [running] {
    HSUBPOOL sp{};
    CHILD_CHECK(xktest::openSubpool(sp));
    // Static, because the process goes on after this body has returned and the context must still
    // exist when job control ends it and its entries are released.
    static RWRK c = agentContext(sp);
    uint8_t* e = nullptr;
    CHILD_CHECK(rriAddStatusEntry(running.data(), rriADD_START, &e, &c) == 0);
  });
  ASSERT_TRUE(job.up());
  RWRK c = agentContext(subpool_);
  ASSERT_EQ(0u, rrxAccessStatusTable(0, &c));
  RSTE* e = rawEntry(c, "RUNNING");
  ASSERT_NE(nullptr, e);
  EXPECT_NE(0u, e->inUse);
  uint16_t generation = e->generation;
  int s = -1;
  ASSERT_EQ(0, cccProcessConnect(job.pid(), &s));
  cccJobMessage m = {};
  m.type = cccJOB_END_PROCESS;
  uint32_t n = 0;
  // The same message buffer carries the request out and the answer back, so the request is gone
  // after the receive.
  ASSERT_EQ(0, cccProcessSend(s, &m, cccJOB_REQUEST_LENGTH, &n));
  EXPECT_EQ(0, cccProcessReceive(s, &m, sizeof m, &n));
  cccProcessDisconnect(s);
  // Waiting for the exit comes first; the entry is checked only when the process has gone and its
  // clean-up is over.
  EXPECT_TRUE(xktest::exitedWith(job.reap(), cccJOB_END_EXIT_CODE));
  EXPECT_EQ(0u, e->inUse);
  EXPECT_EQ(uint16_t(generation + 1), e->generation);
  rrxReleaseStatusTable(&c);
}

TEST_F(ChannelStatus, InitiatorSlotsAreClaimedAndTheBestInitiatorChosen) {
  RWRK c = agentContext(subpool_);
  std::string q1(48, ' '), q2(48, ' '), q3(48, ' ');
  q1.replace(0, 4, "IQ.1");
  q2.replace(0, 4, "IQ.2");
  q3.replace(0, 4, "IQ.3");
  RSTI* s1 = nullptr;
  RSTI* s2 = nullptr;
  RSTI* s3 = nullptr;
  EXPECT_EQ(rrcE_INIT_NOT_FOUND, rriAccessInitEntry(q1.c_str(), 0, &s1, &c));
  ASSERT_EQ(0u, rriAccessInitEntry(q1.c_str(), 1, &s1, &c));
  ASSERT_EQ(0u, rriAccessInitEntry(q2.c_str(), 1, &s2, &c));
  // The fixture sets up two initiator slots and both are claimed, so a third queue finds no room.
  EXPECT_EQ(rrcE_INIT_TABLE_FULL, rriAccessInitEntry(q3.c_str(), 1, &s3, &c));
  EXPECT_EQ(uint32_t(getpid()), s1->pid);
  uint32_t now = uint32_t(time(nullptr));
  // One initiator is due in 100 seconds and the other in 2. The nearer scan is soon enough, so
  // that initiator is chosen and need not be woken.
  s1->nextScan = now + 100;
  s2->nextScan = now + 2;
  uint8_t* chosen = nullptr;
  // Preset to a value that is neither of the expected answers, so the check for 0 proves that the
  // call wrote it.
  uint32_t send = 7;
  ASSERT_EQ(0u, rriCheckInitiators(&chosen, now, &send, &c));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(s2), chosen) << "it scans soon enough by itself";
  EXPECT_EQ(0u, send);
  // Now 10 seconds overdue, this initiator is passed over. The choice falls on the one due in 100
  // seconds, which is too late to wait for and so has to be woken.
  s2->nextScan = now - 10;
  ASSERT_EQ(0u, rriCheckInitiators(&chosen, now, &send, &c));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(s1), chosen) << "the latest scan, woken";
  EXPECT_EQ(1u, send);
  rrxReleaseStatusTable(&c);
}

}  // namespace

namespace {

// A responding agent's context for adoption: its session with the partner known.
struct Responder {
  // The context points at the session inside the same object, so a Responder must not be copied:
  // the copy's context would still point at the original's session.
  explicit Responder(HSUBPOOL subpool) : c(agentContext(subpool)) {
    std::memset(&session, 0, sizeof session);
    std::memcpy(session.eyeCatcher, RSES_EYECATCHER, 4);
    std::memset(session.partnerQMgrName, ' ', sizeof session.partnerQMgrName);
    c.session = &session;
    c.config.adoptNewMCA = 0x4;  // receivers
    c.config.adoptNewMCATimeout = 2;
  }
  RSES session;
  RWRK c;
};

TEST_F(ChannelStatus, NewReceiverAdoptsTheOldAgentPolitelyOrByForce) {
  xk::status::setWaitUnitForTest(50);
  auto receiver = definition("FROM.QM2", XKCHT_RECEIVER);
  // An old agent that ends when asked to.
  pid_t polite = agent([this, receiver](RWRK& c) {
    // The old agent takes the entry, reports it, and then watches the stop flag in shared memory.
    // When asked, it frees the entry itself, so the newcomer needs no force.
    uint8_t* e = nullptr;
    CHILD_CHECK(rriAddStatusEntry(receiver.data(), rriADD_ACCEPT, &e, &c) == 0);
    ++steps_->value;
    RSTE* entry = reinterpret_cast<RSTE*>(e);
    while (__atomic_load_n(&entry->stopRequested, __ATOMIC_ACQUIRE) == 0) usleep(1000);
    entry->state = rriSTATE_STOPPING;
    CHILD_CHECK(rriDeleteStatusEntry(e, &c) == 0);
    return 0;
  });
  ASSERT_TRUE(xktest::eventually([this] { return steps_->value == 1; }));
  Responder first(subpool_);
  uint8_t* entry = nullptr;
  EXPECT_EQ(0u, rriAddStatusEntry(receiver.data(), rriADD_ACCEPT, &entry, &first.c));
  EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(polite), 0)) << "it ended by itself";
  EXPECT_EQ(uint32_t(getpid()), reinterpret_cast<RSTE*>(entry)->ownerPid);

  // An old agent that does not: its process is ended once the time runs out.
  reinterpret_cast<RSTE*>(entry)->state = rriSTATE_STOPPING;
  // The test process owns the entry after the first adoption, so it must free it before the second
  // old agent can start the channel.
  ASSERT_EQ(0u, rriDeleteStatusEntry(entry, &first.c));
  Responder again(subpool_);
  pid_t stubborn = runningAgent(receiver);
  EXPECT_EQ(0u, rriAddStatusEntry(receiver.data(), rriADD_ACCEPT, &entry, &again.c))
      << "a second context of the thread shares its connection";
  int status = 0;
  // The stubborn agent is a child of this process, so it has to be reaped here. Polling with
  // WNOHANG lets the test fail in an orderly way instead of hanging if the process was not ended.
  EXPECT_TRUE(xktest::eventually([&] { return waitpid(stubborn, &status, WNOHANG) == stubborn; }));
  EXPECT_TRUE(WIFSIGNALED(status)) << "its process was ended";
  EXPECT_EQ(uint32_t(getpid()), reinterpret_cast<RSTE*>(entry)->ownerPid);
  rrxReleaseStatusTable(&again.c);
  rrxReleaseStatusTable(&first.c);
}

// An agent on a listener's thread ends with its channel stopped while the listener goes on.
TEST_F(ChannelStatus, ListenerThreadAgentGivesUpAStoppedEntryButAServerConnectionKeepsIt) {
  struct Case {
    const char* name;
    int32_t type;
    // Whether the entry still counts as owned after the delete, which decides how the next accept
    // on the same channel ends.
    bool stillOwned;
    xecReturnCode nextAccept;
  };
  const Case cases[] = {
      // The channel is stopped, not in use by a thread that is gone; an operator start frees it.
      {"FROM.QM2", XKCHT_RECEIVER, false, rrcE_CHANNEL_DISABLED},
      {"FROM.QM3", XKCHT_REQUESTER, false, rrcE_CHANNEL_DISABLED},
      // Each client has an instance of its own: a later client gets another.
      {"TO.CLIENTS", XKCHT_SVRCONN, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto def = definition(k.name, k.type);
    RWRK c = agentContext(subpool_);
    // Marks the agent as one thread of a process that lives on. Its process id stays valid after
    // the agent has ended, so a check for a dead owner would not free the entry and ownership has
    // to be given up in the delete.
    c.agentFlags |= rriAGENT_THREADED;
    uint8_t* entry = nullptr;
    ASSERT_EQ(0u, rriAddStatusEntry(def.data(), rriADD_ACCEPT, &entry, &c));
    RSTE* e = reinterpret_cast<RSTE*>(entry);
    e->state = rriSTATE_STOPPED;
    ASSERT_EQ(0u, rriDeleteStatusEntry(entry, &c));
    EXPECT_NE(0u, e->inUse) << "the stopped status is kept";
    EXPECT_EQ(rriSTATE_STOPPED, e->state);
    EXPECT_EQ(k.stillOwned, e->owned != 0);
    RWRK next = agentContext(subpool_);
    next.agentFlags |= rriAGENT_THREADED;
    uint8_t* nextEntry = nullptr;
    EXPECT_EQ(k.nextAccept, rriAddStatusEntry(def.data(), rriADD_ACCEPT, &nextEntry, &next));
    if (k.nextAccept == 0) EXPECT_NE(entry, nextEntry);
    rrxReleaseStatusTable(&next);
    rrxReleaseStatusTable(&c);
  }
}

// A requester's accept meets the entry of the channel's previous agent: one still requesting is
// waited for up to the requester time-out; any other gets one second chance of five units.
TEST_F(ChannelStatus, RequesterWaitsForARequestingAgentAndGivesADuplicateOneSecondChance) {
  xk::status::setWaitUnitForTest(50);  // the wait is 15 units, the second chance 5
  struct Case {
    const char* name;
    uint8_t oldState;
    int releaseAfterMs;  // -1: the old agent never lets go
    xecReturnCode expected;
  };
  // At 50 ms a unit the second chance lasts 250 ms and the requester wait 750 ms. A release after
  // 450 ms therefore falls between the two, and one after 100 ms is inside both.
  const Case cases[] = {
      // Longer than the second chance: only the requester wait lets it through.
      {"REQ.WAITED", rriSTATE_REQUESTING, 450, 0},
      {"REQ.SECOND", rriSTATE_RUNNING, 100, 0},
      {"REQ.HELD", rriSTATE_RUNNING, -1, rrcE_CHANNEL_IN_USE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto requester = definition(k.name, XKCHT_REQUESTER);
    // Reset before the next old agent starts; a 1 left from the round before would let it go ahead
    // at once.
    steps_->step = 0;
    uint32_t before = steps_->value;
    pid_t old = agent([this, requester, k](RWRK& c) {
      uint8_t* e = nullptr;
      CHILD_CHECK(rriAddStatusEntry(requester.data(), rriADD_ACCEPT, &e, &c) == 0);
      reinterpret_cast<RSTE*>(e)->state = k.oldState;
      ++steps_->value;
      while (steps_->step == 0) usleep(1000);
      // This agent holds its entry until the fixture kills it at tear-down.
      if (k.releaseAfterMs < 0) for (;;) pause();
      usleep(useconds_t(k.releaseAfterMs) * 1000u);
      reinterpret_cast<RSTE*>(e)->state = rriSTATE_STOPPING;
      CHILD_CHECK(rriDeleteStatusEntry(e, &c) == 0);
      return 0;
    });
    ASSERT_TRUE(xktest::eventually([&] { return steps_->value > before; }));
    RWRK c = agentContext(subpool_);
    uint8_t* entry = nullptr;
    // Set right before the accept, so that the old agent's delay runs alongside the wait being
    // tested.
    steps_->step = 1;
    EXPECT_EQ(k.expected, rriAddStatusEntry(requester.data(), rriADD_ACCEPT, &entry, &c));
    if (k.expected == 0) {
      EXPECT_EQ(uint32_t(getpid()), reinterpret_cast<RSTE*>(entry)->ownerPid);
      EXPECT_TRUE(xktest::exitedWith(xktest::waitFor(old), 0));
      reinterpret_cast<RSTE*>(entry)->state = rriSTATE_STOPPING;
      EXPECT_EQ(0u, rriDeleteStatusEntry(entry, &c));
    }
    rrxReleaseStatusTable(&c);
  }
}

}  // namespace
