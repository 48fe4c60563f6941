/*
 * Prepares QM1 with a sender channel and stages the states that channel control has to deal with:
 * live or killed agents, sync records committed or in doubt, and events waiting on a queue. The
 * helpers share one agent context, made in ControlTest::SetUp, whose status table they read and
 * whose error they clear after expected failures. Work that must end by a kill runs in forked
 * children, which initialize services and a context of their own. PartnerTest builds on this with
 * a second queue manager, whose listener has to run before the sender can be pointed at its port.
 */
#include "remote/control/control_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agent_services.h"
#include "byte_codec.h"
#include "channel_def.h"
#include "channel_def_layout.h"
#include "startup.h"
#include "sync.h"
#include "status_table.h"
#include "xk_config.h"
#include "xkm.h"

namespace xk::test {
namespace {

// SetUp exports this directory as XKCHLLIB, and forked children inherit it, so parent and child
// read the same definition file.
constexpr char kChannelLibrary[] = XK_DATA_ROOT "/qmgrs/QM1";

// The CHANNELS settings of QM1's agents in these tests.
void configure(RWRK* c) {
  // The test's own context and that of each AgentChild both get these values, so the two sides
  // work under the same limits.
  c->config.loaded = 1;
  c->config.maxChannels = 8;
  c->config.maxInitiators = 2;
  c->config.maxActiveChannels = 8;
  c->config.maxActiveGiven = 0;
  c->config.adoptNewMCATimeout = 60;
  c->config.chinitDiscint = 600;
}

}  // namespace

// The constructor reports no failure itself: it waits up to 20 seconds for the child's byte and
// leaves the outcome in ready().
AgentChild::AgentChild(const std::string& channel) {
  int ready[2];
  if (pipe(ready) != 0) return;
  // Output still buffered would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // The child starts as a copy of the parent's memory, so inherited state is cleared before it
    // initializes for itself.
    xcsClearCS();
    HSUBPOOL h{};
    xcsInitialize(48, 0, nullptr, nullptr, &h);
    AgentContext agent;
    agent.get()->session = nullptr;
    configure(agent.get());
    RCHN* file = nullptr;
    uint8_t* definition = nullptr;
    // The child leaves by _exit, so the test program's exit handlers do not run a second time; the
    // codes 2, 3 and 4 tell which step failed.
    if (rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, agent.get()) != 0 ||
        rriGetChannelDef(file, blank(channel, 20).data(), 0, nullptr, &definition, agent.get()) !=
            0)
      _exit(2);
    rrxCloseChannelDef(file, agent.get());
    uint8_t* entry = nullptr;
    if (rriAddStatusEntry(definition, rriADD_START, &entry, agent.get()) != 0) _exit(3);
    // Sent only after the entry has been added, so a ready child is one whose entry is in the
    // table.
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(4);
    // pause returns after a handled signal, so the loop keeps the child and its entry until it is
    // killed.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that exits early closes the last one: poll returns
  // at once, read gives 0 bytes, and ready_ stays false without the full wait.
  close(ready[1]);
  pollfd p = {ready[0], POLLIN, 0};
  char got = 0;
  ready_ = pid_ > 0 && poll(&p, 1, 20000) == 1 && read(ready[0], &got, 1) == 1;
  close(ready[0]);
}

AgentChild::~AgentChild() {
  if (pid_ > 0 && !reaped_) kill9();
}

bool AgentChild::alive() const {
  if (reaped_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs and its pid once it has ended. That call also reaps it,
  // so the result is remembered for later calls and for the destructor.
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void AgentChild::kill9() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // Waits for the end, so on return the process is gone and its entry has a dead owner.
  waitpid(pid_, &status, 0);
  reaped_ = true;
}

void ControlTest::SetUp() {
  RemoteTest::SetUp();
  // Set before the channel is defined and before any child is forked, since both take the
  // directory from the environment.
  setenv("XKCHLLIB", kChannelLibrary, 1);
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.QMB ChannelType=1 TransmissionQueueName=QMB "
                            "'ConnectionName=localhost(1)'",
                            &out))
      << out;
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local QMB USAGE=1", &out)) << out;
  agent_ = std::make_unique<AgentContext>();
  context()->session = nullptr;
  configure(context());
  ASSERT_EQ(0u, rrxAccessStatusTable(1, context()));
}

void ControlTest::TearDown() {
  // A failed assertion in SetUp still leads here, possibly before the context was made. The table
  // is released first because that needs the context.
  if (agent_ != nullptr) rrxReleaseStatusTable(context());
  agent_.reset();
  unsetenv("XKCHLLIB");
  RemoteTest::TearDown();
}

bool ControlTest::entryOf(const std::string& channel, RSTE& out) {
  RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
  const std::string name = blank(channel, 20);
  // Entries lie at a fixed stride from firstEntry; the bound admits only those that fit whole
  // before endOffset.
  for (uint32_t at = h->firstEntry; at + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
       at += rriSTATUS_ENTRY_LENGTH) {
    const auto* e = reinterpret_cast<const RSTE*>(context()->statusTable + at);
    if (e->inUse != 0 && std::memcmp(e->channelName, name.data(), 20) == 0) {
      // The caller gets a snapshot that later changes to the table do not reach; without a match,
      // out is left as it was.
      std::memcpy(&out, e, sizeof out);
      return true;
    }
  }
  return false;
}

void ControlTest::freeEntries() {
  RSTH* h = reinterpret_cast<RSTH*>(context()->statusTable);
  for (uint32_t at = h->firstEntry; at + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
       at += rriSTATUS_ENTRY_LENGTH)
    reinterpret_cast<RSTE*>(context()->statusTable + at)->inUse = 0;
  context()->errorBlock.reason = 0;
}

void PartnerTest::SetUp() {
  ControlTest::SetUp();
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm("create QMB", &out)) << out;
  // QMB's listener answers from its own definitions, not QM1's.
  const std::string library = getenv("XKCHLLIB");
  unsetenv("XKCHLLIB");
  ASSERT_EQ(0, qmtest::xkqm("start QMB --listener", &out)) << out;
  setenv("XKCHLLIB", library.c_str(), 1);
  // Takes the second line of the output without its final newline: in "started\n5000\n" the first
  // newline is at 7 and the size is 13, so 4 characters from position 8 give 5000.
  port_ = out.substr(out.find('\n') + 1, out.size() - out.find('\n') - 2);
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 alter TO.QMB DiscInterval=1 BatchSize=4 "
                            "'ConnectionName=localhost(" +
                                port_ + ")'",
                            &out))
      << out;
  ASSERT_EQ(0, qmtest::xkqm("channel QMB define TO.QMB ChannelType=3", &out)) << out;
  // The responding agents read the system directory's definition file: the receiver's.
  ASSERT_EQ(0, std::system("cp " XK_DATA_ROOT "/qmgrs/QMB/VDXRFCDA.DAT " XK_DATA_ROOT
                           "/qmgrs/@SYSTEM/VDXRFCDA.DAT"));
}

void PartnerTest::TearDown() {
  // The logs are printed while QMB is still up and only for a failed test; the sort drops lines
  // that repeat from the second field on.
  if (HasFailure())
    std::system("grep -H VDX " XK_DATA_ROOT "/qmgrs/*/errors/*.LOG | sort -u -k2 >&2");
  qmtest::xkqm("stop QMB");
  ControlTest::TearDown();
}

// Reads the file in the directory XKCHLLIB names at the moment, so a test can switch it to see
// QMB's definitions. The copy is made in either case, so d means something only when the result is
// true.
bool ControlTest::definition(const std::string& channel, wire::ChannelDefinition& d) {
  RCHN* file = nullptr;
  EXPECT_EQ(0u, rrxOpenChannelDef(rrxOPEN_READ, 0, rrxCHANNEL_DEF_FILE_NAME, &file, context()));
  uint8_t record[kChannelDefBufferLength + 64];
  uint16_t length = sizeof record;
  bool found =
      rrxReadChannelDef(file, blank(channel, 20).data(), 0, &length, record, context()) == 0;
  rrxCloseChannelDef(file, context());
  // A channel that is not found leaves an error in the shared context, which must not reach the
  // next call.
  context()->errorBlock.reason = 0;
  std::memcpy(&d, record, sizeof d);
  return found;
}

xecReturnCode ControlTest::writeSyncBy(RWRK* c, char indoubt, const SyncSubject& subject) {
  sync::SyncRecord r;
  // Fields not set below stay zero, which for a record not in doubt includes those of the open
  // batch.
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.key.transmissionQueue, blank(subject.transmissionQueue, 48).data(), 48);
  std::memcpy(r.key.channelName, blank(subject.channel, 20).data(), 20);
  std::memcpy(r.key.connectionName, blank("localhost(1)", 264).data(), 264);
  r.version = sync::kSyncVersion;
  r.indoubt = indoubt;
  r.length = uint16_t(sync::kRecordLength);
  r.channelType = subject.channelType;
  r.savedState = sync::kNoSavedState;
  r.committedSequence = kCommitted;
  std::memcpy(r.committedLuw, kCommittedLuw, 8);
  // The committed values stay beside those of the open batch: sequence 3 is confirmed while a
  // batch of two messages ending at 7 waits for its outcome.
  if (indoubt == 'Y') {
    r.batchMessages = 2;
    r.batchSequence = kInDoubt;
    std::memcpy(r.batchLuw, kInDoubtLuw, 8);
  }
  RSYN* s = nullptr;
  xecReturnCode rc = rrxOpenSync(rrxSYNC_OPEN_UPDATE, &s, c);
  // An in-doubt batch is written with its unit of work left prepared.
  if (rc == 0)
    rc = rrxWriteSync(s, reinterpret_cast<uint8_t*>(&r),
                      indoubt == 'Y' ? rrxSYNC_INDOUBT : rrxSYNC_WRITE_NOW, c);
  // Closes after a failed write too, and rc keeps the result of the open or the write.
  if (s != nullptr) rrxCloseSync(s, c);
  return rc;
}

void ControlTest::writeSync(char indoubt, const SyncSubject& subject) {
  EXPECT_EQ(0u, writeSyncBy(context(), indoubt, subject));
}

// The child first writes a settled record and then the in-doubt one, so the second write updates
// an existing record as a running sender's would.
void ControlTest::leaveInDoubt(const SyncSubject& subject) {
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    xcsClearCS();
    HSUBPOOL h{};
    xcsInitialize(48, 0, nullptr, nullptr, &h);
    AgentContext agent;
    if (writeSyncBy(agent.get(), 'N', subject) != 0 || writeSyncBy(agent.get(), 'Y', subject) != 0)
      _exit(1);
    // SIGKILL cannot be caught, so no cleanup runs that could settle the prepared unit of work.
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  // An exit code instead of a signal means that one of the two writes failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before its death";
  ASSERT_EQ('Y', syncRecord(subject.channel).indoubt);
}

sync::SyncRecord ControlTest::syncRecord(const std::string& channel) {
  RSYN* s = nullptr;
  EXPECT_EQ(0u, rrxOpenSync(rrxSYNC_OPEN_READ, &s, context()));
  uint8_t key[sync::kKeyLength] = {};
  // The buffer has room for data after the fixed record, but only the fixed part is returned.
  std::vector<uint8_t> record(sync::kRecordLength + 25000);
  uint32_t length = uint32_t(record.size());
  EXPECT_EQ(0u, rrxReadSync(s, rrxSYNC_READ_NEXT, sizeof key, key, blank(channel, 20).data(), 0,
                            &length, record.data(), context()));
  rrxCloseSync(s, context());
  sync::SyncRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  return r;
}

void ControlTest::migrateBatch(const sync::SyncRecord& record, uint32_t committed,
                               uint32_t batchSequence, const uint8_t batchLuw[8], int listed,
                               int onQueue) {
  qmtest::Rc rc;
  // The pad's name comes from the record's key: pad number 5 gives %CHLBATCH.5, padded to 48.
  std::string pad = qmtest::blank48("%CHLBATCH." + std::to_string(record.key.padNumber));
  lpiSPIDeleteScratchPad(context()->connectionHandle, pad.data(), &rc.cc, &rc.reason);
  ASSERT_EQ(qmtest::kOk, rc);
  const uint32_t idsLength = uint32_t(listed) * sync::kMsgIdLength;
  std::string body(sync::kRecordLength + idsLength, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(body.data());
  std::memcpy(p, &record.key, sync::kKeyLength);
  store_le32(p + 336, 2);  // the version of the sync messages' layout
  p[340] = 'Y';
  store_le16(p + 342, uint16_t(body.size()));
  store_le32(p + 344, committed);
  std::memcpy(p + 348, record.committedLuw, 8);
  store_le32(p + 356, uint32_t(listed));
  store_le32(p + 360, batchSequence);
  std::memcpy(p + 364, batchLuw, 8);
  store_le32(p + 372, record.channelType);
  store_le16(p + 428, uint16_t(idsLength));
  // Each identifier is one byte value repeated, 0x40 plus its index, so two listed messages give
  // one of all 0x40 and one of all 0x41.
  for (uint32_t i = 0; i < idsLength; ++i) p[430 + i] = uint8_t(0x40 + i / sync::kMsgIdLength);
  qmtest::Conn app;
  for (int i = 0; i < onQueue; ++i) {
    XKMD md = XKMD_DEFAULT;
    // The same byte pattern as in the list, so message i on the queue matches identifier i. With
    // onQueue below listed, the later identifiers have no message there.
    std::memset(md.messageId, 0x40 + i, sizeof md.messageId);
    md.persistence = XKPER_PERSISTENT;
    ASSERT_EQ(qmtest::kOk, app.put1("QMB", transmissionMessage("TARGET", "QMB", "sent"),
                                    XKPMO_NO_SYNCPOINT, &md));
  }
  XKMD md = XKMD_DEFAULT;
  std::memset(md.messageId, 0, sizeof md.messageId);
  store_le32(md.messageId, record.key.padNumber + 1);  // the newer message of the pad's pair
  ASSERT_EQ(qmtest::kOk, app.put1(rrxSYNC_QUEUE_NAME, body, XKPMO_NO_SYNCPOINT, &md));
}

std::pair<int32_t, int32_t> ControlTest::takeQueueAttributes() {
  qmtest::Conn app;
  int32_t hobj = app.open("QMB", XKOO_INQUIRE | XKOO_SET);
  // Both values are read before the sets below overwrite them; the inhibit value comes first in
  // the pair.
  std::pair<int32_t, int32_t> values{app.inqInt(hobj, XKIA_INHIBIT_GET),
                                     app.inqInt(hobj, XKIA_TRIGGER_CONTROL)};
  app.setInt(hobj, XKIA_INHIBIT_GET, XKQA_GET_ALLOWED);
  app.setInt(hobj, XKIA_TRIGGER_CONTROL, XKTC_ON);
  app.close(hobj);
  return values;
}

std::vector<std::string> ControlTest::takeEventMessages() {
  qmtest::Conn app;
  std::vector<std::string> events;
  int32_t hobj = app.open("SYSTEM.ADMIN.CHANNEL.EVENT", XKOO_INPUT_SHARED);
  std::string text;
  while (app.get(hobj, text) == qmtest::kOk) events.push_back(text);
  app.close(hobj);
  return events;
}

std::vector<int32_t> ControlTest::takeEvents() {
  std::vector<int32_t> reasons;
  for (const std::string& text : takeEventMessages()) {
    int32_t reason = 0;
    // The reason is the eighth word, bytes 28 to 31. A shorter message counts as reason 0, so the
    // result still has one element per event.
    if (text.size() >= 32) std::memcpy(&reason, text.data() + 28, sizeof reason);
    reasons.push_back(reason);
  }
  return reasons;
}

int32_t ControlTest::eventInteger(const std::string& event, int32_t parameter) {
  // After the 36-byte header, each parameter begins with its type, its length and its number;
  // an integer (type 3) has its value next.
  constexpr int32_t kIntegerType = 3;
  // Four words are read at each step, so the loop needs 16 bytes left; an integer parameter fills
  // exactly that.
  for (size_t at = 36; at + 16 <= event.size();) {
    int32_t words[4];
    std::memcpy(words, event.data() + at, sizeof words);
    // A length under 12 cannot cover the three leading words, and 0 or less would keep the walk
    // from moving forward.
    if (words[1] < 12) break;
    if (words[0] == kIntegerType && words[2] == parameter) return words[3];
    at += size_t(words[1]);
  }
  return -1;
}

}  // namespace xk::test
